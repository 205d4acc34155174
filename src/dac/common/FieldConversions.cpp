/*
 * Implements the conversions the fields share. These are shortest round-trip float text, strict
 * integer and float parsing that trims blanks and tabs, narrowing to 32 bits with an error naming
 * the field, decoding of the 80-bit extended format, proleptic Gregorian day counts, and
 * zero-padded number text.
 */
#include "dac/common/FieldConversions.h"

#include "dac/common/DatabaseError.h"
#include "platform/Exception.h"
#include "platform/IntegerText.h"

#include <cmath>
#include <cstring>
#include <limits>
#include <optional>

namespace rivalon {

std::u16string FloatText(double v) {
    char buf[40];
    // Without a format, to_chars gives the shortest text that reads back to the same double; 40
    // chars hold any such text.
    auto r = std::to_chars(buf, buf + sizeof buf, v);
    return AsciiToUtf16(std::string_view(buf, size_t(r.ptr - buf)));
}

namespace {

// The text without the blanks and tabs around it.
std::u16string_view TrimBlanksAndTabs(std::u16string_view t) {
    while (!t.empty() && (t.front() == u' ' || t.front() == u'\t'))
        t.remove_prefix(1);
    while (!t.empty() && (t.back() == u' ' || t.back() == u'\t'))
        t.remove_suffix(1);
    return t;
}

// The message quotes the text as given, before trimming.
[[noreturn]] void NotValid(std::u16string_view text, std::u16string_view kind) {
    throw Exception(u"'" + std::u16string(text) + u"' is not a valid " + std::u16string(kind) +
                    u" value");
}

} // namespace

int64_t ParseInteger(std::u16string_view text) {
    const std::optional<int64_t> v = ParseInt64(TrimBlanksAndTabs(text));
    if (!v) NotValid(text, u"integer");
    return *v;
}

double ParseFloat(std::u16string_view text) {
    // Decimal text with at most one sign; from_chars takes a "-" but no "+".
    const std::u16string_view t = TrimBlanksAndTabs(text);
    std::string s;
    s.reserve(t.size());
    for (char16_t c : t) {
        // Any non-ASCII character makes the text invalid before from_chars sees it.
        if (c >= 0x80) NotValid(text, u"floating point");
        s.push_back(char(c));
    }
    double v = 0;
    const char* b = s.data();
    const char* e = b + s.size();
    // A leading "+" is skipped only when a "-" does not follow it, so "+-1" and a lone "+" still
    // fail.
    if (b != e && *b == '+' && (e - b == 1 || b[1] != '-')) ++b;
    const auto r = std::from_chars(b, e, v);
    if (s.empty() || r.ec != std::errc() || r.ptr != e) NotValid(text, u"floating point");
    return v;
}

int32_t NarrowInteger(int64_t v, const std::u16string& fieldName) {
    if (v < std::numeric_limits<int32_t>::min() || v > std::numeric_limits<int32_t>::max())
        throw EDatabaseError(u"Value of field '" + fieldName + u"' is out of the Integer range");
    return int32_t(v);
}

// Bytes 0..7 hold the mantissa and bytes 8..9 the sign and exponent. For example, 1.0 has mantissa
// 2^63 and exponent 16383, giving 2^63 * 2^(16383-16383-63) = 1.
double ExtendedToDouble(const uint8_t* p) {
    uint64_t mantissa;
    uint16_t se;
    std::memcpy(&mantissa, p, 8);
    std::memcpy(&se, p + 8, 2);
    const bool negative = se & 0x8000;
    const int exponent = se & 0x7FFF;
    double v;
    if (exponent == 0x7FFF)
        v = (mantissa << 1) ? std::numeric_limits<double>::quiet_NaN()
                            : std::numeric_limits<double>::infinity();
    else
        v = std::ldexp(double(mantissa), (exponent ? exponent : 1) - 16383 - 63);
    return negative ? -v : v;
}

void CivilFromDays(int64_t z, int64_t& y, unsigned& m, unsigned& d) {
    z += 719468;
    const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const unsigned doe = unsigned(z - era * 146097);
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    y = int64_t(yoe) + era * 400;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    d = doy - (153 * mp + 2) / 5 + 1;
    m = mp < 10 ? mp + 3 : mp - 9;
    if (m <= 2) ++y;
}

int64_t DaysFromCivil(int64_t y, unsigned m, unsigned d) {
    // Inverse of CivilFromDays: January and February are moved to the previous March-based year
    // before the era split.
    y -= m <= 2;
    const int64_t era = (y >= 0 ? y : y - 399) / 400;
    const unsigned yoe = static_cast<unsigned>(y - era * 400);
    const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

// The width counts digits only: -5 with width 3 gives "-005".
std::u16string PadNumber(int64_t v, int width) {
    std::u16string s = IntText(v < 0 ? -v : v);
    while (int(s.size()) < width)
        s.insert(s.begin(), u'0');
    return v < 0 ? u"-" + s : s;
}

} // namespace rivalon
