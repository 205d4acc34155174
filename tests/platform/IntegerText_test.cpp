// The one reading of decimal whole numbers: the same answers from 8-bit text and from UTF-16, the
// 64-bit bounds of the magnitude and of the signed value, and everything that is no number.
#include "platform/IntegerText.h"

#include <cstdint>
#include <gtest/gtest.h>
#include <limits>
#include <optional>
#include <string>
#include <string_view>

using namespace rivalon;
using namespace std::string_view_literals;

namespace {

constexpr std::uint64_t kU64Max = std::numeric_limits<std::uint64_t>::max();
constexpr std::int64_t kI64Max = std::numeric_limits<std::int64_t>::max();
constexpr std::int64_t kI64Min = std::numeric_limits<std::int64_t>::min();

struct TCase {
    std::string_view Text;
    bool Number;                        // read as a number at all
    bool Negative = false;              // its sign and magnitude when it is
    std::uint64_t Magnitude = 0;        //
    std::optional<std::int64_t> Signed; // its value in the signed range, if it has one
};

const TCase kCases[] = {
    {"0", true, false, 0, 0},
    {"-0", true, true, 0, 0},
    {"+0", true, false, 0, 0},
    {"42", true, false, 42, 42},
    {"+42", true, false, 42, 42},
    {"-42", true, true, 42, -42},
    {"007", true, false, 7, 7},
    {"9223372036854775807", true, false, 9223372036854775807u, kI64Max},
    {"9223372036854775808", true, false, 9223372036854775808u, std::nullopt},
    {"-9223372036854775808", true, true, 9223372036854775808u, kI64Min},
    {"-9223372036854775809", true, true, 9223372036854775809u, std::nullopt},
    {"18446744073709551615", true, false, kU64Max, std::nullopt},
    {"-18446744073709551615", true, true, kU64Max, std::nullopt},
    {"18446744073709551616", false, false, 0, std::nullopt},
    {"184467440737095516150", false, false, 0, std::nullopt},
    {"", false, false, 0, std::nullopt},
    {"+", false, false, 0, std::nullopt},
    {"-", false, false, 0, std::nullopt},
    {"+-1", false, false, 0, std::nullopt},
    {"-+1", false, false, 0, std::nullopt},
    {"--1", false, false, 0, std::nullopt},
    {" 1", false, false, 0, std::nullopt},
    {"1 ", false, false, 0, std::nullopt},
    {"1_000", false, false, 0, std::nullopt},
    {"1.5", false, false, 0, std::nullopt},
    {"1e3", false, false, 0, std::nullopt},
    {"0x10", false, false, 0, std::nullopt},
    {"\t1", false, false, 0, std::nullopt},
    {"1\0"sv, false, false, 0, std::nullopt},
    {"\xD9\xA1", false, false, 0,
     std::nullopt}, // ARABIC-INDIC DIGIT ONE in UTF-8: no decimal digit here
};

std::u16string Widen(std::string_view s) {
    return std::u16string(s.begin(), s.end());
}

} // namespace

TEST(IntegerText, SameAnswerForBytesAndUtf16) {
    for (const TCase& c : kCases) {
        const std::u16string wide = Widen(c.Text);
        const std::optional<TIntegerText> narrow = ParseIntegerText(c.Text);
        const std::optional<TIntegerText> utf16 = ParseIntegerText(std::u16string_view(wide));
        ASSERT_EQ(narrow.has_value(), c.Number) << "'" << c.Text << "'";
        ASSERT_EQ(utf16.has_value(), c.Number) << "'" << c.Text << "' as UTF-16";
        EXPECT_EQ(ParseInt64(c.Text), c.Number ? c.Signed : std::nullopt) << "'" << c.Text << "'";
        EXPECT_EQ(ParseInt64(std::u16string_view(wide)), c.Number ? c.Signed : std::nullopt)
            << "'" << c.Text << "' as UTF-16";
        if (!c.Number) continue;
        EXPECT_EQ(narrow->Negative, c.Negative) << "'" << c.Text << "'";
        EXPECT_EQ(narrow->Magnitude, c.Magnitude) << "'" << c.Text << "'";
        EXPECT_EQ(utf16->Negative, c.Negative) << "'" << c.Text << "'";
        EXPECT_EQ(utf16->Magnitude, c.Magnitude) << "'" << c.Text << "'";
    }
}

TEST(IntegerText, Utf16DigitsOutsideAsciiAreNoDigits) {
    // Code units whose low byte is an ASCII digit, and the full-width and Arabic-Indic digits.
    for (const char16_t c : {u'\u0131', u'\u0231', u'\uFF11', u'\u0661', u'\uFF0D'}) {
        const std::u16string text = std::u16string(1, c) + u"1";
        EXPECT_FALSE(ParseIntegerText(std::u16string_view(text)).has_value())
            << static_cast<unsigned>(c);
    }
}
