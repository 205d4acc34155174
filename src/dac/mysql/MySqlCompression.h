#pragma once
// The zlib codec of the compressed protocol: one frame at a time. Sequence numbers, the channel
// and the stream of decompressed bytes stay with the packet layer.
#include "dac/mysql/MySqlCodec.h"

#include <cstddef>
#include <cstdint>

namespace rivalon {

// The 7-byte header of a compressed frame: packed length, sequence number, unpacked length
// (0 when the bytes are stored as they are).
constexpr std::size_t COMP_FRAME_HEADER_SIZE = NET_HEADER_SIZE + COMP_HEADER_SIZE;

// Builds in `out` the frame that carries `count` bytes (at most MAX_PACKET_LENGTH) under
// `sequence`: deflated when that pays, stored otherwise (short writes, a failed or oversized
// deflate). Returns the frame's whole length, header included.
std::size_t PackCompressedFrame(const std::uint8_t* bytes, std::size_t count, std::uint8_t sequence,
                                TMySqlBuffer& out);

// Inflates `packed` bytes into exactly `unpacked` bytes at `target`; false when the bytes do not
// inflate or give another length.
bool UnpackCompressedFrame(const std::uint8_t* packed, std::size_t packedLength,
                           std::uint8_t* target, std::size_t unpacked);

} // namespace rivalon
