#pragma once
// Builders of wire bytes for byte fixtures: little-endian integers, the protocol's
// length-encoded integers and strings, column definitions, and views of a fixture's bytes.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace rivalon::test {

inline const std::uint8_t* BytePtr(std::string_view s) {
    return reinterpret_cast<const std::uint8_t*>(s.data());
}
inline std::span<const std::uint8_t> ByteSpan(std::string_view s) {
    return {BytePtr(s), s.size()};
}

// The low `width` bytes of `value`, little-endian.
inline std::string LittleEndian(std::uint64_t value, std::size_t width) {
    std::string out;
    for (std::size_t i = 0; i < width; ++i)
        out += static_cast<char>((value >> (8 * i)) & 0xFF);
    return out;
}
inline std::string Le24(std::size_t n) {
    return LittleEndian(n, 3);
}

// A MySQL frame: 3-byte little-endian length, the sequence byte, the payload (at most 16777215).
inline std::string MakeFrame(std::uint8_t sequence, std::string_view payload) {
    return Le24(payload.size()) + static_cast<char>(sequence) + std::string(payload);
}

// A length-encoded integer in its shortest form: one byte below 251, else 0xFC + 2 bytes,
// 0xFD + 3 bytes or 0xFE + 8 bytes.
inline std::string LenInt(std::uint64_t n) {
    if (n < 251) return std::string(1, static_cast<char>(n));
    if (n < 0x10000) return '\xFC' + LittleEndian(n, 2);
    if (n < 0x1000000) return '\xFD' + LittleEndian(n, 3);
    return '\xFE' + LittleEndian(n, 8);
}

// A length-encoded string.
inline std::string LenStr(std::string_view s) {
    return LenInt(s.size()) + std::string(s);
}

// A protocol-4.1 column definition of table db.t: the name as both names, character set 33,
// length 11, the type, no flags or decimals.
inline std::string ColumnDefinition(const std::string& name, std::uint8_t type) {
    std::string d =
        LenStr("def") + LenStr("db") + LenStr("t") + LenStr("t") + LenStr(name) + LenStr(name);
    d += std::string("\x0C\x21\x00\x0B\x00\x00\x00", 7);
    d += static_cast<char>(type);
    d += std::string("\x00\x00\x00\x00\x00", 5);
    return d;
}

} // namespace rivalon::test
