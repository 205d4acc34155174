#pragma once
// The one reading of a whole number written in decimal, for 8-bit text and for UTF-16 alike:
// an optional "+" or "-" and one digit or more, nothing before, between or after them. The
// magnitude is kept whole up to 64 bits, so that each caller applies its own range (a signed
// column, an unsigned one, a port) and its own message; blanks around a number are the caller's.
// Inline: every integer value of every fetched row goes through it.
#include <cstdint>
#include <limits>
#include <optional>
#include <string_view>
#include <type_traits>

namespace rivalon {

struct TIntegerText {
    bool Negative = false;
    std::uint64_t Magnitude = 0;
};

namespace detail {

template <class Char>
constexpr std::optional<TIntegerText>
ParseIntegerDigits(std::basic_string_view<Char> text) noexcept {
    TIntegerText n;
    std::size_t i = 0;
    if (i < text.size() && (text[i] == Char('-') || text[i] == Char('+')))
        n.Negative = text[i++] == Char('-');
    if (i == text.size()) return std::nullopt;
    std::uint64_t v = 0;
    // Nineteen digits cannot pass 64 bits: only the digits after them are checked for it.
    const std::size_t unchecked = text.size() - i > 19 ? i + 19 : text.size();
    for (; i < unchecked; ++i) {
        const std::uint32_t digit =
            static_cast<std::uint32_t>(static_cast<std::make_unsigned_t<Char>>(text[i])) - 0x30u;
        if (digit > 9) return std::nullopt;
        v = v * 10 + digit;
    }
    for (; i < text.size(); ++i) {
        const std::uint32_t digit =
            static_cast<std::uint32_t>(static_cast<std::make_unsigned_t<Char>>(text[i])) - 0x30u;
        if (digit > 9) return std::nullopt;
        if (v > (std::numeric_limits<std::uint64_t>::max() - digit) / 10) return std::nullopt;
        v = v * 10 + digit;
    }
    n.Magnitude = v;
    return n;
}

} // namespace detail

constexpr std::optional<TIntegerText> ParseIntegerText(std::string_view text) noexcept {
    return detail::ParseIntegerDigits(text);
}

constexpr std::optional<TIntegerText> ParseIntegerText(std::u16string_view text) noexcept {
    return detail::ParseIntegerDigits(text);
}

// The number within the signed 64-bit range; nullopt beyond it.
constexpr std::optional<std::int64_t> SignedValue(const TIntegerText& n) noexcept {
    constexpr std::uint64_t kMax = std::numeric_limits<std::int64_t>::max();
    if (n.Negative) {
        if (n.Magnitude > kMax + 1) return std::nullopt;
        return static_cast<std::int64_t>(0 - n.Magnitude);
    }
    if (n.Magnitude > kMax) return std::nullopt;
    return static_cast<std::int64_t>(n.Magnitude);
}

// The signed 64-bit value of text that must be a number in that range; nullopt otherwise.
constexpr std::optional<std::int64_t> ParseInt64(std::string_view text) noexcept {
    const std::optional<TIntegerText> n = ParseIntegerText(text);
    return n ? SignedValue(*n) : std::nullopt;
}

constexpr std::optional<std::int64_t> ParseInt64(std::u16string_view text) noexcept {
    const std::optional<TIntegerText> n = ParseIntegerText(text);
    return n ? SignedValue(*n) : std::nullopt;
}

} // namespace rivalon
