#pragma once
// Helpers the MySQL provider's sources (MyClasses*.cpp) share: ASCII case and digits, the data
// sets' day count, the integers of parameter and warning texts. Not part of the provider's
// interface.
#include <cstdint>
#include <string>
#include <string_view>

namespace rivalon::detail {

std::u16string LowerAscii(std::u16string s);

bool IsDigit(char16_t c);

// ---- dates: the data sets' day count (0 = 1899-12-30) <-> civil dates ----

constexpr int64_t UnixDayOffset = 25569; // 1970-01-01 in the day count

// The civil-date arithmetic itself is FieldConversions' (DaysFromCivil, CivilFromDays).

// ---- numbers from server text ----

// Digits with an optional sign, as the server writes integer columns; anything else is refused.
bool ParseInteger(std::string_view s, bool& negative, uint64_t& magnitude);

} // namespace rivalon::detail
