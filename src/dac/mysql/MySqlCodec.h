#pragma once
// The byte codec of the protocol: its sizes, the length-encoded integer, the bounds-checked
// payload reader and the growable buffer the packet layer keeps payloads in.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace rivalon {

constexpr int NET_HEADER_SIZE = 4;
constexpr int COMP_HEADER_SIZE = 3;
constexpr int BUFFER_LENGTH = 8192;
constexpr int MAX_ALLOWED_PACKET = 0x40000000;
constexpr int MAX_PACKET_LENGTH = 0xFFFFFF;
constexpr int NULL_LENGTH = -1;

// 3-byte little-endian lengths of the frame headers.
inline void Put24(std::uint8_t* p, std::size_t v) {
    p[0] = static_cast<std::uint8_t>(v);
    p[1] = static_cast<std::uint8_t>(v >> 8);
    p[2] = static_cast<std::uint8_t>(v >> 16);
}

inline std::size_t Get24(const std::uint8_t* p) {
    return static_cast<std::size_t>(p[0]) | static_cast<std::size_t>(p[1]) << 8 |
           static_cast<std::size_t>(p[2]) << 16;
}

// The one decoder of the protocol's length-encoded integers in server data. Reads the integer at
// `p` (before `end`) into `value` and returns the position after it, or nullptr when the bytes
// are too few or the prefix is the invalid 0xFF; `isNull` tells the NULL prefix 0xFB (value 0).
// Inline: every value of every row goes through it.
[[nodiscard]] inline const std::uint8_t* DecodeFieldLength(const std::uint8_t* p,
                                                           const std::uint8_t* end,
                                                           std::uint64_t& value,
                                                           bool& isNull) noexcept {
    isNull = false;
    if (p == end) return nullptr;
    const std::uint8_t c = *p++;
    if (c < 0xFB) {
        value = c;
        return p;
    }
    std::size_t bytes;
    switch (c) {
    case 0xFB:
        isNull = true;
        value = 0;
        return p;
    case 0xFC:
        bytes = 2;
        break;
    case 0xFD:
        bytes = 3;
        break;
    case 0xFE:
        bytes = 8;
        break;
    default:
        return nullptr;
    }
    if (static_cast<std::size_t>(end - p) < bytes) return nullptr;
    std::uint64_t v = 0;
    for (std::size_t i = bytes; i-- > 0;)
        v = v << 8 | p[i];
    value = v;
    return p + bytes;
}

// A cursor over the bytes of one payload. Every read checks the remaining length first: a
// payload shorter than its fields raises EMySqlException 2027 "Malformed packet", so no decoder
// can run past the end. All integers are little-endian.
class TMySqlReader {
public:
    TMySqlReader() = default;
    TMySqlReader(const std::uint8_t* data, std::size_t length, std::size_t position = 0);
    explicit TMySqlReader(std::string_view bytes);

    std::size_t Position() const noexcept { return FPos; }
    void SetPosition(std::size_t position);
    std::size_t Length() const noexcept { return FLength; }
    std::size_t Remaining() const noexcept { return FLength - FPos; }
    bool AtEnd() const noexcept { return FPos == FLength; }
    const std::uint8_t* Data() const noexcept { return FData; }

    std::uint8_t PeekByte() const;
    std::uint8_t ReadByte();
    std::int16_t ReadInt16();
    std::uint16_t ReadUInt16();
    std::int32_t ReadInt24();
    // The four bytes as an unsigned value, in a 32-bit signed result (as the protocol's flags).
    std::int32_t ReadInt32();
    std::uint32_t ReadUInt32();
    std::int64_t ReadInt64();
    std::uint64_t ReadUInt64();
    // Length-encoded integer: NULL_LENGTH for 0xFB; the invalid prefix 0xFF is malformed (2027).
    std::int64_t ReadFieldLength();
    // The same for a count that must not be NULL (2027); all 64 bits are kept.
    std::uint64_t ReadCount();
    void ReadBytes(std::uint8_t* target, std::size_t count);
    std::string_view ReadView(std::size_t count);
    void Skip(std::size_t count);
    // Bytes up to the next zero byte (moving past it); the rest of the payload when there is
    // none; empty at the very end.
    std::string ReadString();
    std::string_view ReadStringView();
    // A length-encoded string; nullopt for NULL. Its length must fit in the payload.
    std::optional<std::string_view> ReadLenString();
    std::string_view ReadRest();

private:
    void Need(std::size_t count) const;

    const std::uint8_t* FData = nullptr;
    std::size_t FLength = 0;
    std::size_t FPos = 0;
};

// A growable byte buffer with a length (bytes valid) and a read/write position.
class TMySqlBuffer {
public:
    explicit TMySqlBuffer(std::size_t capacity = 0);

    std::uint8_t* Data() noexcept { return FData.get(); }
    const std::uint8_t* Data() const noexcept { return FData.get(); }
    std::size_t Capacity() const noexcept { return FCapacity; }
    std::size_t Length() const noexcept { return FLength; }
    std::size_t Position() const noexcept { return FPosition; }
    void SetPosition(std::size_t position) noexcept { FPosition = position; }
    // Grows the capacity as needed, keeping the valid bytes.
    void SetLength(std::size_t length);
    void Reserve(std::size_t capacity);
    void Reset() noexcept { FLength = FPosition = 0; }
    void Release() noexcept;
    std::span<const std::uint8_t> Bytes() const noexcept { return {FData.get(), FLength}; }

private:
    std::unique_ptr<std::uint8_t[]> FData;
    std::size_t FCapacity = 0;
    std::size_t FLength = 0;
    std::size_t FPosition = 0;
};

} // namespace rivalon
