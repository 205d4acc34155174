/*
 * Character and number helpers for the MySQL provider: ASCII-only lowercasing of UTF-16 text, an
 * ASCII digit test, and a parser that turns optionally signed decimal text into a sign flag and a
 * 64-bit magnitude. The parser fails on empty, sign-only, non-digit or overflowing input.
 */
#include "dac/mysql/MyClassesInternal.h"

#include <algorithm>
#include <limits>

namespace rivalon::detail {

std::u16string LowerAscii(std::u16string s) {
    for (auto& c : s)
        if (c >= u'A' && c <= u'Z') c = static_cast<char16_t>(c - u'A' + u'a');
    return s;
}

bool IsDigit(char16_t c) {
    return c >= u'0' && c <= u'9';
}

bool ParseInteger(std::string_view s, bool& negative, uint64_t& magnitude) {
    std::size_t i = 0;
    negative = false;
    if (i < s.size() && (s[i] == '-' || s[i] == '+')) negative = s[i++] == '-';
    if (i >= s.size()) return false;
    uint64_t v = 0;
    // Nineteen digits cannot pass 64 bits: only the digits after them are checked for it.
    const std::size_t unchecked = std::min(s.size(), i + 19);
    for (; i < unchecked; ++i) {
        const unsigned digit = static_cast<unsigned char>(s[i]) - '0';
        if (digit > 9) return false;
        v = v * 10 + digit;
    }
    for (; i < s.size(); ++i) {
        const unsigned digit = static_cast<unsigned char>(s[i]) - '0';
        if (digit > 9) return false;
        // A digit is rejected when it would pass the maximum. At 1844674407370955161 the digit 5
        // still fits and gives 18446744073709551615, while 6 fails.
        if (v > (std::numeric_limits<uint64_t>::max() - digit) / 10) return false;
        v = v * 10 + digit;
    }
    magnitude = v;
    return true;
}

} // namespace rivalon::detail
