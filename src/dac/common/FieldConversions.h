#pragma once
// Conversions shared by the fields and the data set: numbers to and from text, the 80-bit
// extended value, civil dates.
#include "platform/CodePage.h"

#include <charconv>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace rivalon {

template <typename T> std::u16string IntText(T v) {
    char buf[24];
    auto r = std::to_chars(buf, buf + sizeof buf, v);
    return AsciiToUtf16(std::string_view(buf, size_t(r.ptr - buf)));
}

std::u16string FloatText(double v);
// Decimal text with blanks around it and at most one sign; raises Exception "'<text>' is not a
// valid integer value" (or "floating point") otherwise.
int64_t ParseInteger(std::u16string_view text);
double ParseFloat(std::u16string_view text);
// Raises EDatabaseError "Value of field '<name>' is out of the Integer range" beyond 32 bits.
int32_t NarrowInteger(int64_t v, const std::u16string& fieldName);
// An 80-bit extended value (sign, 15-bit exponent, 64-bit mantissa with explicit integer bit).
double ExtendedToDouble(const uint8_t* p);
// The data sets' day count (0 = 1899-12-30) of 1970-01-01.
constexpr int64_t UnixDayOffset = 25569;
// Days since 1970-01-01 to a civil date, and back (proleptic Gregorian).
void CivilFromDays(int64_t z, int64_t& y, unsigned& m, unsigned& d);
int64_t DaysFromCivil(int64_t y, unsigned m, unsigned d);
// The decimal digits of |v| padded with zeros to `width`, after a "-" when negative.
std::u16string PadNumber(int64_t v, int width);

} // namespace rivalon
