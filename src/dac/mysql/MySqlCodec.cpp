/*
 * Implements the bounds-checked payload reader and the growable byte buffer. TMySqlReader borrows
 * a pointer and a length and moves a position that never passes the length. Fixed-size reads go
 * through Need, which throws through RaiseMalformedPacket before any byte past the end is touched.
 * Length-encoded reads go through DecodeFieldLength, with the payload's end as the limit. Returned
 * views point into the borrowed bytes, so they stay valid only as long as those bytes do.
 * TMySqlBuffer owns its storage and keeps the valid bytes whenever it grows.
 */
#include "dac/mysql/MySqlCodec.h"

#include "dac/mysql/MySqlErrors.h"

#include <algorithm>
#include <cstring>
#include <limits>

namespace rivalon {

TMySqlReader::TMySqlReader(const std::uint8_t* data, std::size_t length, std::size_t position)
    : FData(data), FLength(length), FPos(position) {
    // Rejecting a start past the end keeps FPos <= FLength, which Need and Remaining rely on so
    // that FLength - FPos cannot wrap.
    if (position > length) RaiseMalformedPacket();
}

TMySqlReader::TMySqlReader(std::string_view bytes)
    : FData(reinterpret_cast<const std::uint8_t*>(bytes.data())), FLength(bytes.size()) {}

void TMySqlReader::Need(std::size_t count) const {
    // Comparing count with the bytes left, instead of computing FPos + count, cannot overflow even
    // for a huge count taken from a 64-bit length field.
    if (count > FLength - FPos) RaiseMalformedPacket();
}

void TMySqlReader::SetPosition(std::size_t position) {
    if (position > FLength) RaiseMalformedPacket();
    FPos = position;
}

std::uint8_t TMySqlReader::PeekByte() const {
    Need(1);
    return FData[FPos];
}

std::uint8_t TMySqlReader::ReadByte() {
    Need(1);
    return FData[FPos++];
}

std::uint16_t TMySqlReader::ReadUInt16() {
    Need(2);
    const std::uint8_t* p = FData + FPos;
    FPos += 2;
    // Little-endian: the bytes 0x34 0x12 give 0x1234.
    return static_cast<std::uint16_t>(p[0] | p[1] << 8);
}

std::int16_t TMySqlReader::ReadInt16() {
    return static_cast<std::int16_t>(ReadUInt16());
}

std::int32_t TMySqlReader::ReadInt24() {
    Need(3);
    std::size_t v = Get24(FData + FPos);
    FPos += 3;
    // Get24 yields at most 0xFFFFFF, so the signed result is never negative; there is no sign
    // extension of the top byte.
    return static_cast<std::int32_t>(v);
}

std::uint32_t TMySqlReader::ReadUInt32() {
    Need(4);
    const std::uint8_t* p = FData + FPos;
    FPos += 4;
    return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
           static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}

std::int32_t TMySqlReader::ReadInt32() {
    return static_cast<std::int32_t>(ReadUInt32());
}

std::uint64_t TMySqlReader::ReadUInt64() {
    Need(8);
    std::uint64_t v = 0;
    // Bytes are taken from the last to the first, so byte 0 ends up least significant.
    for (int i = 7; i >= 0; --i)
        v = v << 8 | FData[FPos + static_cast<std::size_t>(i)];
    FPos += 8;
    return v;
}

std::int64_t TMySqlReader::ReadInt64() {
    return static_cast<std::int64_t>(ReadUInt64());
}

std::int64_t TMySqlReader::ReadFieldLength() {
    std::uint64_t v = 0;
    bool isNull = false;
    // The position moves only after a successful decode; a missing byte or the prefix 0xFF throws
    // with the position unchanged.
    const std::uint8_t* next = DecodeFieldLength(FData + FPos, FData + FLength, v, isNull);
    if (!next) RaiseMalformedPacket();
    FPos = static_cast<std::size_t>(next - FData);
    return isNull ? NULL_LENGTH : static_cast<std::int64_t>(v);
}

std::uint64_t TMySqlReader::ReadCount() {
    std::uint64_t v = 0;
    bool isNull = false;
    const std::uint8_t* next = DecodeFieldLength(FData + FPos, FData + FLength, v, isNull);
    // Every 64-bit value is a count the protocol allows (an insert id of 2^64-1 is real).
    if (!next || isNull) RaiseMalformedPacket();
    FPos = static_cast<std::size_t>(next - FData);
    return v;
}

void TMySqlReader::ReadBytes(std::uint8_t* target, std::size_t count) {
    Need(count);
    // The copy is skipped for zero bytes, so a null target is not passed to memcpy on an empty
    // read.
    if (count > 0) std::memcpy(target, FData + FPos, count);
    FPos += count;
}

std::string_view TMySqlReader::ReadView(std::size_t count) {
    Need(count);
    std::string_view v(reinterpret_cast<const char*>(FData) + FPos, count);
    FPos += count;
    return v;
}

void TMySqlReader::Skip(std::size_t count) {
    Need(count);
    FPos += count;
}

std::string_view TMySqlReader::ReadStringView() {
    const std::uint8_t* start = FData + FPos;
    const std::size_t left = FLength - FPos;
    // Example: at position 0 over "ab\0c" this yields "ab" and leaves the position at 3, past the
    // terminator.
    const void* zero = left > 0 ? std::memchr(start, 0, left) : nullptr;
    if (zero == nullptr) {
        // With no terminator the rest of the payload is the string and the reader ends up at its
        // end.
        FPos = FLength;
        return {reinterpret_cast<const char*>(start), left};
    }
    std::size_t n = static_cast<std::size_t>(static_cast<const std::uint8_t*>(zero) - start);
    FPos += n + 1;
    return {reinterpret_cast<const char*>(start), n};
}

std::string TMySqlReader::ReadString() {
    return std::string(ReadStringView());
}

std::optional<std::string_view> TMySqlReader::ReadLenString() {
    std::uint64_t n = 0;
    bool isNull = false;
    const std::uint8_t* next = DecodeFieldLength(FData + FPos, FData + FLength, n, isNull);
    // The length is checked against the bytes after the prefix before it is narrowed to size_t, so
    // an oversized 64-bit length cannot wrap into a small one.
    if (!next || n > static_cast<std::uint64_t>(FData + FLength - next)) RaiseMalformedPacket();
    FPos = static_cast<std::size_t>(next - FData);
    // For NULL the position has already moved past the 0xFB byte, so the next field is read
    // correctly.
    if (isNull) return std::nullopt;
    return ReadView(static_cast<std::size_t>(n));
}

std::string_view TMySqlReader::ReadRest() {
    return ReadView(Remaining());
}

// ---------------------------------------------------------------------------------------------
// TMySqlBuffer

TMySqlBuffer::TMySqlBuffer(std::size_t capacity) {
    // A capacity of 0 allocates nothing, because Reserve returns at once.
    Reserve(capacity);
}

void TMySqlBuffer::Reserve(std::size_t capacity) {
    if (capacity <= FCapacity) return;
    // Growth is at least half again: from capacity 100, asking for 120 gives 150, while asking for
    // 200 gives exactly 200.
    std::size_t grown = std::max(capacity, FCapacity + FCapacity / 2);
    // New storage is left uninitialised; only the FLength valid bytes are copied, so bytes past
    // the length have no defined contents.
    auto data = std::make_unique_for_overwrite<std::uint8_t[]>(grown);
    if (FLength > 0) std::memcpy(data.get(), FData.get(), FLength);
    FData = std::move(data);
    FCapacity = grown;
}

void TMySqlBuffer::SetLength(std::size_t length) {
    Reserve(length);
    // The position is left as it was, and bytes beyond the old length are uninitialised.
    FLength = length;
}

void TMySqlBuffer::Release() noexcept {
    FData.reset();
    // After Release the buffer is empty and owns no storage; the next Reserve allocates afresh.
    FCapacity = FLength = FPosition = 0;
}

} // namespace rivalon
