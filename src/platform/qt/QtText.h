#pragma once
// The one conversion between the system's UTF-16 texts and Qt's strings (both UTF-16: the code
// units are copied as they are).
#include <QString>
#include <string>
#include <string_view>

namespace rivalon {

QString ToQString(std::u16string_view text);
std::u16string ToU16String(const QString& text);

} // namespace rivalon
