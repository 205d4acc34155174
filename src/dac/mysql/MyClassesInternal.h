#pragma once
// Helpers the MySQL provider's sources (MyClasses*.cpp) share: ASCII digits and the data sets'
// day count. Not part of the provider's interface.
#include <cstdint>
#include <string>
#include <string_view>

namespace rivalon::detail {

bool IsDigit(char16_t c);

// ---- dates: the data sets' day count (0 = 1899-12-30) <-> civil dates ----

constexpr int64_t UnixDayOffset = 25569; // 1970-01-01 in the day count

// The civil-date arithmetic itself is FieldConversions' (DaysFromCivil, CivilFromDays).

} // namespace rivalon::detail
