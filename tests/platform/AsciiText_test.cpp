// ASCII case and blank trimming: only A-Z and a-z change, every other code stays, in 8-bit text
// and in UTF-16 alike; the blanks and control characters at both ends go, the ones inside stay.
#include "platform/AsciiText.h"

#include <gtest/gtest.h>
#include <string>
#include <string_view>

using namespace rivalon;
using namespace std::string_view_literals;

TEST(AsciiText, CaseOfAsciiLettersOnly) {
    const struct {
        std::u16string_view Text, Upper, Lower;
    } cases[] = {
        {u"", u"", u""},
        {u"caching_sha2_Password", u"CACHING_SHA2_PASSWORD", u"caching_sha2_password"},
        {u"@[`{AZaz09", u"@[`{AZAZ09", u"@[`{azaz09"},
        // Latin-1 and beyond keep their case: these are no ASCII letters.
        {u"\u00e9\u00c9\u0131\u0130\uff41", u"\u00e9\u00c9\u0131\u0130\uff41",
         u"\u00e9\u00c9\u0131\u0130\uff41"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(UpperCaseAscii(c.Text), c.Upper);
        EXPECT_EQ(LowerCaseAscii(c.Text), c.Lower);
        std::u16string one;
        for (char16_t ch : c.Text)
            one += UpCaseAscii(ch);
        EXPECT_EQ(one, c.Upper);
    }
    EXPECT_EQ(UpperCaseAscii("verify_ca-\xE9\xC3\xA9z"sv), "VERIFY_CA-\xE9\xC3\xA9Z");
    EXPECT_EQ(UpperCaseAscii(std::string_view("a\0b", 3)), std::string("A\0B", 3));
}

TEST(AsciiText, TrimBlanksAndControlCharacters) {
    const struct {
        std::string_view Text, Trimmed;
    } cases[] = {
        {"", ""},
        {"   ", ""},
        {"abc", "abc"},
        {" \t\r\nabc def\x01\x1F ", "abc def"},
        {"\x00x\x00"sv, "x"},
        // The first code above the space stays, and so do bytes above 0x7F.
        {"!x!", "!x!"},
        {"\xA0x\xA0", "\xA0x\xA0"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(TrimBlanks(c.Text), c.Trimmed) << "'" << c.Text << "'";
        const std::u16string wide(c.Text.begin(), c.Text.end());
        const std::u16string expected(c.Trimmed.begin(), c.Trimmed.end());
        // Widened bytes above 0x7F become code units far above the space: they stay too.
        EXPECT_EQ(TrimBlanks(std::u16string_view(wide)), expected) << "'" << c.Text << "'";
    }
    EXPECT_EQ(TrimBlanks(u"\u3000x\u3000"), u"\u3000x\u3000");
}
