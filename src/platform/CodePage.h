#pragma once
#include <string>
#include <string_view>

namespace rivalon {

// UTF-16 <-> UTF-8. Ill-formed input (lone surrogates, bad UTF-8 sequences) becomes U+FFFD, so a
// conversion never fails and never reads past its input.
std::string Utf16ToUtf8(std::u16string_view text);
std::u16string Utf8ToUtf16(std::string_view bytes);

// The process's 8-bit code page (the "ANSI code page"): taken once from the locale of the
// environment (LC_ALL / LC_CTYPE / LANG). Reported as the Windows code page number that the
// data-access layers map to MySQL character sets: UTF-8 is 65001, ISO-8859-1 28591 and so on.
// A C or POSIX locale counts as UTF-8, as on a current desktop.
int GetACP();
// The locale's codeset name as iconv knows it ("UTF-8", "ISO-8859-1", ...).
const std::string& AnsiCodesetName();
bool AnsiIsUtf8();

// UTF-16 <-> the process code page. Characters the code page cannot hold become '?'; bytes that
// are no character of it become U+FFFD.
std::string Utf16ToAnsi(std::u16string_view text);
std::u16string AnsiToUtf16(std::string_view bytes);

// The process code page <-> UTF-8.
std::string AnsiToUtf8(std::string_view bytes);
std::string Utf8ToAnsi(std::string_view bytes);

// UTF-16 <-> a named iconv codeset ("GBK", "CP1252", ...), for texts of a session whose character
// set is not the process code page. Characters the codeset cannot hold become '?'; bytes that are
// no character of it become U+FFFD. An unknown codeset name gives an empty result.
std::string Utf16ToCodeset(std::u16string_view text, const std::string& codeset);
std::u16string CodesetToUtf16(std::string_view bytes, const std::string& codeset);

// ASCII bytes as UTF-16, one code unit per byte: numbers and words the program writes itself.
std::u16string AsciiToUtf16(std::string_view ascii);

// Case folding under which names are compared without regard to case: ASCII and the Latin-1 /
// Latin Extended-A letters (the letters of Portuguese names); other characters stay as they are.
char16_t LowerCaseChar(char16_t c);
std::u16string LowerCase(std::u16string_view text);
bool SameTextIgnoringCase(std::u16string_view a, std::u16string_view b);

} // namespace rivalon
