/*
 * Copies UTF-16 code units between std::u16string and QString unchanged, relying on QChar and
 * char16_t both being 16-bit units.
 */
#include "platform/qt/QtText.h"

namespace rivalon {

QString ToQString(std::u16string_view text) {
    return QString(reinterpret_cast<const QChar*>(text.data()),
                   static_cast<qsizetype>(text.size()));
}

std::u16string ToU16String(const QString& text) {
    return std::u16string(reinterpret_cast<const char16_t*>(text.utf16()),
                          static_cast<std::size_t>(text.size()));
}

} // namespace rivalon
