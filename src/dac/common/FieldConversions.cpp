#include "dac/common/FieldConversions.h"

#include "dac/common/DatabaseError.h"
#include "platform/Exception.h"

#include <cmath>
#include <cstring>
#include <limits>

namespace rivalon {

std::u16string FloatText(double v) {
    char buf[40];
    auto r = std::to_chars(buf, buf + sizeof buf, v);
    return AsciiToUtf16(std::string_view(buf, size_t(r.ptr - buf)));
}

namespace {

std::string TrimAscii(std::u16string_view text, bool& ascii) {
    size_t b = 0, e = text.size();
    while (b < e && (text[b] == u' ' || text[b] == u'\t'))
        ++b;
    while (e > b && (text[e - 1] == u' ' || text[e - 1] == u'\t'))
        --e;
    std::string out;
    ascii = true;
    for (size_t i = b; i < e; ++i) {
        if (text[i] >= 0x80) ascii = false;
        out.push_back(char(text[i]));
    }
    return out;
}

// Decimal text with blanks around it and at most one sign; from_chars takes a "-" but no "+".
template <typename T> T ParseNumber(std::u16string_view text, std::u16string_view kind) {
    bool ascii;
    const std::string s = TrimAscii(text, ascii);
    T v{};
    const char* b = s.data();
    const char* e = b + s.size();
    if (b != e && *b == '+' && (e - b == 1 || b[1] != '-')) ++b;
    auto r = std::from_chars(b, e, v);
    if (!ascii || s.empty() || r.ec != std::errc() || r.ptr != e)
        throw Exception(u"'" + std::u16string(text) + u"' is not a valid " + std::u16string(kind) +
                        u" value");
    return v;
}

} // namespace

int64_t ParseInteger(std::u16string_view text) {
    return ParseNumber<int64_t>(text, u"integer");
}

double ParseFloat(std::u16string_view text) {
    return ParseNumber<double>(text, u"floating point");
}

int32_t NarrowInteger(int64_t v, const std::u16string& fieldName) {
    if (v < std::numeric_limits<int32_t>::min() || v > std::numeric_limits<int32_t>::max())
        throw EDatabaseError(u"Value of field '" + fieldName + u"' is out of the Integer range");
    return int32_t(v);
}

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
    y -= m <= 2;
    const int64_t era = (y >= 0 ? y : y - 399) / 400;
    const unsigned yoe = static_cast<unsigned>(y - era * 400);
    const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

std::u16string PadNumber(int64_t v, int width) {
    std::u16string s = IntText(v < 0 ? -v : v);
    while (int(s.size()) < width)
        s.insert(s.begin(), u'0');
    return v < 0 ? u"-" + s : s;
}

} // namespace rivalon
