#include "platform/CodePage.h"
#include "platform/Exception.h"

#include <gtest/gtest.h>
#include <string>

using namespace rivalon;

TEST(CodePage, Utf8RoundTrip) {
    const std::u16string text = u"Fim do Combate! Empate ap\u00f3s 1000 rodadas. \u20ac \U0001F3B2";
    EXPECT_EQ(Utf8ToUtf16(Utf16ToUtf8(text)), text);
    EXPECT_EQ(Utf16ToUtf8(u"vers\u00e3o"), "vers\xc3\xa3o");
}

TEST(CodePage, IllFormedInputBecomesReplacement) {
    struct Case {
        std::string in;
        std::u16string out;
    } cases[] = {
        {"a\xff"
         "b",
         u"a\ufffdb"},
        {"\xc3", u"\ufffd"},                     // truncated two-byte sequence at the end
        {"\xe2\x82", u"\ufffd"},                 // truncated three-byte sequence at the end
        {"\xc0\xaf", u"\ufffd\ufffd"},           // overlong
        {"\xed\xa0\x80", u"\ufffd\ufffd\ufffd"}, // encoded surrogate
        {"\xf4\x90\x80\x80", u"\ufffd\ufffd\ufffd\ufffd"}, // above U+10FFFF
    };
    for (const auto& c : cases)
        EXPECT_EQ(Utf8ToUtf16(c.in), c.out) << c.in;
    EXPECT_EQ(Utf16ToUtf8(std::u16string(1, char16_t(0xD800))), "\xef\xbf\xbd");
}

// The conversions write into room sized from the input: texts at the bounds of that room (one
// unit per byte, two units per four bytes, an ASCII run ending in a wider character).
TEST(CodePage, ConversionsAtTheirSizeBounds) {
    struct Case {
        std::string utf8;
        std::u16string utf16;
    } cases[] = {
        {"", u""},
        {std::string(300, 'x'), std::u16string(300, u'x')},
        {"\xf0\x9f\x8e\xb2\xf0\x9f\x8e\xb2", u"\U0001F3B2\U0001F3B2"},
        {std::string(40, 'a') + "\xc3\xa3", std::u16string(40, u'a') + u"\u00e3"},
        {std::string(17, 'a') + "\xe2\x82\xac" + std::string(17, 'b'),
         std::u16string(17, u'a') + u"\u20ac" + std::u16string(17, u'b')},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Utf8ToUtf16(c.utf8), c.utf16) << c.utf8;
        EXPECT_EQ(Utf16ToUtf8(c.utf16), c.utf8) << c.utf8;
    }
    // Every byte ill-formed: one replacement each, the most units the input can give.
    EXPECT_EQ(Utf8ToUtf16(std::string(64, '\xff')), std::u16string(64, u'\ufffd'));
    EXPECT_EQ(Utf16ToUtf8(u"ab" + std::u16string(1, char16_t(0xDC00)) + u"c"), "ab\xef\xbf\xbd"
                                                                               "c");
}

TEST(CodePage, ExceptionCarriesBothForms) {
    Exception e(u"Ocorreu o seguinte erro: n\u00e3o");
    EXPECT_EQ(std::string(e.what()), "Ocorreu o seguinte erro: n\xc3\xa3o");
    EXPECT_EQ(Exception("abc").Message(), u"abc");
}

TEST(CodePage, CaseFoldingOfNames) {
    struct Case {
        char16_t upper, lower;
    } pairs[] = {
        {u'A', u'a'},           {u'Z', u'z'},           {u'\u00c0', u'\u00e0'},
        {u'\u00c7', u'\u00e7'}, {u'\u00d5', u'\u00f5'}, {u'\u00de', u'\u00fe'},
        {u'\u0100', u'\u0101'}, {u'\u0136', u'\u0137'}, {u'\u0139', u'\u013a'},
        {u'\u0147', u'\u0148'}, {u'\u014a', u'\u014b'}, {u'\u0176', u'\u0177'},
        {u'\u0178', u'\u00ff'}, {u'\u0179', u'\u017a'}, {u'\u017d', u'\u017e'},
    };
    for (const auto& p : pairs) {
        EXPECT_EQ(LowerCaseChar(p.upper), p.lower) << int(p.upper);
        EXPECT_EQ(LowerCaseChar(p.lower), p.lower) << int(p.lower); // folding is idempotent
    }
    // Signs, the dotted capital I, letters outside Latin Extended-A and digits keep their form.
    for (char16_t c :
         {u'\u00d7', u'\u00f7', u'\u0130', u'\u0138', u'\u0149', u'\u017f', u'\u0391', u'0', u'_'})
        EXPECT_EQ(LowerCaseChar(c), c) << int(c);
    EXPECT_EQ(LowerCase(u"VA_ID_CONTA \u00c7\u00c3O"), u"va_id_conta \u00e7\u00e3o");
    EXPECT_TRUE(SameTextIgnoringCase(u"Pontua\u00c7\u00e3o", u"PONTUA\u00c7\u00c3O"));
    EXPECT_FALSE(SameTextIgnoringCase(u"abc", u"abcd"));
    EXPECT_FALSE(SameTextIgnoringCase(u"\u0391", u"\u03b1"));
}

TEST(CodePage, AsciiWidensByteForByte) {
    EXPECT_EQ(AsciiToUtf16(""), u"");
    EXPECT_EQ(AsciiToUtf16("-9223372036854775808"), u"-9223372036854775808");
    EXPECT_EQ(AsciiToUtf16(std::string("a\0b", 3)), std::u16string(u"a\0b", 3));
}
