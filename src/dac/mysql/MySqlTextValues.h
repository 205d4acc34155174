#pragma once
// The values of a text-protocol row, converted from the bytes the server wrote: pure functions
// over one value's bytes, no session, no record store. Each reads its value through one checked
// cursor, so none can look past the value's end; a text that is no value of its column is refused
// the way the row reader must report it (an exception, or no value for the dates the calendar
// does not have).
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

namespace rivalon {

// An integer column (and a boolean one): digits with an optional sign, as the server writes them.
// A magnitude beyond 64 bits, a blank or any other byte raises Exception "'<value>' is not a valid
// integer value". Magnitudes above the signed range keep their 64 bits (BIGINT UNSIGNED).
std::int64_t ParseTextInteger(std::string_view value);

// A BIT column: its bytes as a big-endian number (the low 64 bits of a longer value); empty is 0.
std::int64_t ParseBitValue(std::string_view value);

// A FLOAT or DOUBLE column: digits, sign, point and exponent only; raises Exception "'<value>' is
// not a valid floating point value" otherwise.
double ParseTextFloat(std::string_view value);

// The temporal columns as the data sets' day count (0 = 1899-12-30, the fraction of a day after
// the point). nullopt for the zero date and every other date or time the calendar does not have.
// DATE: "YYYY-MM-DD" (whatever follows the day is not read).
std::optional<double> ParseTextDate(std::string_view value);
// TIME: "[-]H..H:MM:SS[.f..f]", hours without an upper bound below what 64 bits count, so a
// value may be negative or longer than a day.
std::optional<double> ParseTextTime(std::string_view value);
// DATETIME and TIMESTAMP: "YYYY-MM-DD" alone or followed by " " and a time of less than a day.
std::optional<double> ParseTextDateTime(std::string_view value);

// The blanks a CHAR value lacks: the server strips the trailing ones, and the column holds
// `columnChars` characters in at most `columnBytes` bytes. Characters are counted as UTF-8 when
// `utf8` (continuation bytes are no characters), else one per byte.
std::size_t FixedCharBlanks(std::string_view value, bool utf8, std::size_t columnChars,
                            std::size_t columnBytes);

} // namespace rivalon
