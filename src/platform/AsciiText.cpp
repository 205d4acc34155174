/*
 * Shared templates hold the ASCII case change and the blank trimming once for 8-bit and UTF-16
 * text; the exported functions only pick the character type and the letter range.
 */
#include "platform/AsciiText.h"

#include <type_traits>

namespace rivalon {

namespace {

template <class Char> std::basic_string_view<Char> Trimmed(std::basic_string_view<Char> s) {
    const auto blank = [](Char c) {
        // Comparing as unsigned keeps bytes of 0x80 and above, negative as signed char, from
        // counting as blanks.
        return static_cast<std::make_unsigned_t<Char>>(c) <= static_cast<unsigned>(' ');
    };
    while (!s.empty() && blank(s.front()))
        s.remove_prefix(1);
    while (!s.empty() && blank(s.back()))
        s.remove_suffix(1);
    return s;
}

template <class Char> Char ChangeCase(Char c, Char from, Char to) {
    // Only the 26 codes from `from` on move, e.g. 'c' is 0x63 - 0x61 + 0x41 = 0x43, 'C'; every
    // other code is returned as it is.
    return c >= from && c <= static_cast<Char>(from + 25) ? static_cast<Char>(c - from + to) : c;
}

template <class Char>
std::basic_string<Char> WithCase(std::basic_string_view<Char> text, Char from, Char to) {
    std::basic_string<Char> result(text);
    for (Char& c : result)
        c = ChangeCase(c, from, to);
    return result;
}

} // namespace

char16_t UpCaseAscii(char16_t c) {
    return ChangeCase(c, u'a', u'A');
}

std::u16string UpperCaseAscii(std::u16string_view text) {
    return WithCase(text, u'a', u'A');
}

std::string UpperCaseAscii(std::string_view text) {
    return WithCase(text, 'a', 'A');
}

std::u16string LowerCaseAscii(std::u16string_view text) {
    return WithCase(text, u'A', u'a');
}

std::u16string TrimBlanks(std::u16string_view s) {
    return std::u16string(Trimmed(s));
}

// The result is a view into the caller's text and lives only as long as that text.
std::string_view TrimBlanks(std::string_view s) {
    return Trimmed(s);
}

} // namespace rivalon
