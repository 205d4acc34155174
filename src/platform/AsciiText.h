#pragma once
// ASCII helpers every layer shares: the case of ASCII letters, and the blanks around a text. Only
// the letters A to Z and a to z change case (names of plugins, modes, code sets, keywords); every
// other byte or code unit stays as it is, whatever the locale.
#include <string>
#include <string_view>

namespace rivalon {

char16_t UpCaseAscii(char16_t c);
std::u16string UpperCaseAscii(std::u16string_view text);
std::string UpperCaseAscii(std::string_view text);
std::u16string LowerCaseAscii(std::u16string_view text);

// The text without the blanks and control characters (every code up to the space) at either end;
// the 8-bit one is a view of its argument.
std::u16string TrimBlanks(std::u16string_view s);
std::string_view TrimBlanks(std::string_view s);

} // namespace rivalon
