/*
 * Packs and unpacks single frames of the compressed protocol with zlib's one-shot compress and
 * uncompress. PackCompressedFrame writes the 7-byte header and the body at the start of out's
 * storage through Reserve and Data only, so out's length and position are left for the caller to
 * set from the returned size. UnpackCompressedFrame accepts a frame only when it inflates to
 * exactly the length its header announced.
 */
#include "dac/mysql/MySqlCompression.h"

#include <cstring>
#include <zlib.h>

namespace rivalon {

namespace {

// Writes up to this many bytes stay stored: deflate would not shorten them.
constexpr std::size_t kStoredFrameMax = 50;

} // namespace

std::size_t PackCompressedFrame(const std::uint8_t* bytes, std::size_t count, std::uint8_t sequence,
                                TMySqlBuffer& out) {
    constexpr std::size_t kFrameHeader = COMP_FRAME_HEADER_SIZE;
    const std::size_t stored = count;
    std::size_t packed = 0;
    // This room covers deflate's growth on data that will not shrink and also holds the stored
    // form; for 1000 bytes it is 7 + 1000 + 200 + 12 = 1219.
    const std::size_t work = kFrameHeader + count + count / 5 + 12;
    out.Reserve(work);
    std::uint8_t* p = out.Data();
    if (count > kStoredFrameMax) {
        uLongf destLen = static_cast<uLongf>(work - kFrameHeader);
        // A failed or oversized deflate falls back to the stored form.
        if (compress(p + kFrameHeader, &destLen, bytes, static_cast<uLong>(count)) == Z_OK &&
            destLen <= static_cast<std::size_t>(MAX_PACKET_LENGTH)) {
            packed = destLen;
        }
    }
    // A packed length of 0 means stored: 30 bytes give a header of 30, the sequence number and 0,
    // followed by the 30 bytes copied as they are.
    Put24(p, packed > 0 ? packed : stored);
    p[3] = sequence;
    Put24(p + 4, packed > 0 ? count : 0);
    if (packed == 0) std::memcpy(p + kFrameHeader, bytes, count);
    return kFrameHeader + (packed > 0 ? packed : stored);
}

bool UnpackCompressedFrame(const std::uint8_t* packed, std::size_t packedLength,
                           std::uint8_t* target, std::size_t unpacked) {
    uLongf destLen = static_cast<uLongf>(unpacked);
    const int rc = uncompress(target, &destLen, packed, static_cast<uLong>(packedLength));
    // Checking the length as well as the result code rejects frames that inflate to fewer bytes
    // than their header claims.
    return rc == Z_OK && destLen == unpacked;
}

} // namespace rivalon
