#pragma once
// Helpers the MySQL provider's sources (MyClasses*.cpp) share: ASCII digits and the data sets'
// day count. Not part of the provider's interface.
#include <cstdint>
#include <string>
#include <string_view>

namespace rivalon::detail {

bool IsDigit(char16_t c);

// The data sets' day count and the civil-date arithmetic are FieldConversions' (UnixDayOffset,
// DaysFromCivil, CivilFromDays).

} // namespace rivalon::detail
