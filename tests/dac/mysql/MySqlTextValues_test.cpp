// The text-protocol values from their bytes alone: each decoder's accepted forms, its boundaries
// and its refusals, every value read from a heap copy of its own size so that the sanitizers see
// any read past its end.
#include "dac/mysql/MySqlTextValues.h"
#include "platform/CodePage.h"
#include "platform/Exception.h"

#include <cstdint>
#include <gtest/gtest.h>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

using namespace rivalon;
using namespace std::string_view_literals;

namespace {

// A heap copy of exactly the value's bytes, alive as long as the view is used.
class TExactCopy {
public:
    explicit TExactCopy(std::string_view s)
        : FBytes(new char[s.size() + (s.empty() ? 1 : 0)]), FSize(s.size()) {
        std::copy(s.begin(), s.end(), FBytes.get());
    }
    std::string_view View() const { return {FBytes.get(), FSize}; }

private:
    std::unique_ptr<char[]> FBytes;
    std::size_t FSize;
};

// The message of the exception a conversion raised (whole, zero bytes included); empty when it
// raised none.
template <class F> std::string Refusal(F&& convert) {
    try {
        convert();
    } catch (const Exception& e) {
        return Utf16ToUtf8(e.Message());
    }
    return {};
}

constexpr std::int64_t kInt64Min = std::numeric_limits<std::int64_t>::min();

struct TIntegerCase {
    std::string_view Text;
    std::optional<std::int64_t> Value; // nullopt: refused
};

const TIntegerCase kIntegers[] = {
    {"0", 0},
    {"7", 7},
    {"+5", 5},
    {"-1", -1},
    {"-0", 0},
    {"0042", 42},
    {"9223372036854775807", std::numeric_limits<std::int64_t>::max()},
    {"-9223372036854775808", kInt64Min},
    // BIGINT UNSIGNED keeps its 64 bits.
    {"18446744073709551615", -1},
    {"18446744073709551616", std::nullopt},
    {"99999999999999999999", std::nullopt},
    // Digits past the nineteenth are checked for overflow, whatever the leading zeros.
    {"0000000000000000000042", 42},
    {"-00000000000000000009223372036854775808", kInt64Min},
    {"000000000000000000018446744073709551616", std::nullopt},
    {"1999999999999999999", 1999999999999999999},
    {"", std::nullopt},
    {"-", std::nullopt},
    {"+", std::nullopt},
    {" 1", std::nullopt},
    {"1 ", std::nullopt},
    {"1a", std::nullopt},
    {"1.0", std::nullopt},
    {"--1", std::nullopt},
    {"1e3", std::nullopt},
    {"1\0"sv, std::nullopt},
};

} // namespace

TEST(MySqlTextValues, Integers) {
    for (const TIntegerCase& c : kIntegers) {
        const TExactCopy copy(c.Text);
        if (c.Value) {
            EXPECT_EQ(ParseTextInteger(copy.View()), *c.Value) << "'" << c.Text << "'";
        } else {
            EXPECT_EQ(Refusal([&] { ParseTextInteger(copy.View()); }),
                      "'" + std::string(c.Text) + "' is not a valid integer value")
                << "'" << c.Text << "'";
        }
    }
}

TEST(MySqlTextValues, BitsAreBigEndianBytes) {
    const struct {
        std::string_view Bytes;
        std::int64_t Value;
    } cases[] = {
        {"", 0},
        {"\x00"sv, 0},
        {"\x01", 1},
        {"\x01\x02", 0x0102},
        {"\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF", -1},
        {"\x80\x00\x00\x00\x00\x00\x00\x00"sv, kInt64Min},
        // Only the low 64 bits of a longer value count.
        {"\x12\x34\x56\x78\x9A\xBC\xDE\xF0\x11", static_cast<std::int64_t>(0x3456789ABCDEF011)},
    };
    for (const auto& c : cases) {
        const TExactCopy copy(std::string(c.Bytes.data(), c.Bytes.size()));
        EXPECT_EQ(ParseBitValue(copy.View()), c.Value) << c.Bytes.size() << " bytes";
    }
}

TEST(MySqlTextValues, Floats) {
    const struct {
        std::string_view Text;
        std::optional<double> Value;
    } cases[] = {
        {"2.5", 2.5},
        {"-1e3", -1000.0},
        {"+1", 1.0},
        {"1E-2", 0.01},
        {"0", 0.0},
        {".5", 0.5},
        {"1.7976931348623157e308", std::numeric_limits<double>::max()},
        {"", std::nullopt},
        {"+", std::nullopt},
        {"-", std::nullopt},
        {"++1", std::nullopt},
        {"1.2.3", std::nullopt},
        {"1e", std::nullopt},
        {"inf", std::nullopt},
        {"nan", std::nullopt},
        {"0x1p3", std::nullopt},
        {" 1", std::nullopt},
        // Beyond a double's range: no infinity comes out of a column.
        {"1e999", std::nullopt},
    };
    for (const auto& c : cases) {
        const TExactCopy copy(c.Text);
        if (c.Value) {
            EXPECT_EQ(ParseTextFloat(copy.View()), *c.Value) << "'" << c.Text << "'";
        } else {
            EXPECT_EQ(Refusal([&] { ParseTextFloat(copy.View()); }),
                      "'" + std::string(c.Text) + "' is not a valid floating point value")
                << "'" << c.Text << "'";
        }
    }
}

namespace {

// 1970-01-01 in the day count (0 = 1899-12-30).
constexpr double kUnixDay = 25569;

enum TTemporal { tDate, tTime, tDateTime };

struct TTemporalCase {
    TTemporal Kind;
    std::string_view Text;
    std::optional<double> Days; // nullopt: no date the calendar has
};

const TTemporalCase kTemporals[] = {
    {tDate, "1970-01-01", kUnixDay},
    {tDate, "1899-12-30", 0.0},
    {tDate, "0001-01-01", -693593.0},
    {tDate, "9999-12-31", 2958465.0},
    {tDate, "2024-02-29", kUnixDay + 19782},
    // A date reads its ten bytes; what follows is not its business.
    {tDate, "1970-01-01 12:00:00", kUnixDay},
    {tDate, "0000-00-00", std::nullopt},
    {tDate, "2023-02-29", std::nullopt},
    {tDate, "1900-02-29", std::nullopt},
    {tDate, "2020-13-01", std::nullopt},
    {tDate, "2020-04-31", std::nullopt},
    {tDate, "2020-01-00", std::nullopt},
    {tDate, "2020-1-01", std::nullopt},
    {tDate, "2020-01-0", std::nullopt},
    {tDate, "2020/01/01", std::nullopt},
    {tDate, "202a-01-01", std::nullopt},
    {tDate, "", std::nullopt},

    {tTime, "00:00:00", 0.0},
    {tTime, "12:00:00", 0.5},
    {tTime, "-12:00:00", -0.5},
    {tTime, "6:00:00", 0.25},
    {tTime, "838:59:59", (838 * 3600 + 59 * 60 + 59) / 86400.0},
    {tTime, "-838:59:59", -(838 * 3600 + 59 * 60 + 59) / 86400.0},
    {tTime, "00:00:01.5", 1.5 / 86400.0},
    {tTime, "00:00:00.000001", 0.000001 / 86400.0},
    // A point without digits adds nothing.
    {tTime, "01:00:00.", 1 / 24.0},
    // The most hours 64 bits hold with their minutes and seconds; one more is refused.
    {tTime, "2562047788015214:00:00", 2562047788015214.0 * 3600 / 86400.0},
    {tTime, "2562047788015215:00:00", std::nullopt},
    {tTime, "99999999999999999999999:00:00", std::nullopt},
    {tTime, "01:60:00", std::nullopt},
    {tTime, "01:00:60", std::nullopt},
    {tTime, ":00:00", std::nullopt},
    {tTime, "-:00:00", std::nullopt},
    {tTime, "--1:00:00", std::nullopt},
    {tTime, "+1:00:00", std::nullopt},
    {tTime, "1:2:3", std::nullopt},
    {tTime, "01:00", std::nullopt},
    {tTime, "01:00:0", std::nullopt},
    {tTime, "01:00:00x", std::nullopt},
    {tTime, "01:00:00.5x", std::nullopt},
    {tTime, "01:00:00,5", std::nullopt},
    {tTime, "1a:00:00", std::nullopt},
    {tTime, "", std::nullopt},
    {tTime, "-", std::nullopt},

    {tDateTime, "1970-01-01", kUnixDay},
    {tDateTime, "1970-01-01 12:00:00", kUnixDay + 0.5},
    {tDateTime, "1970-01-01 23:59:59.999999", kUnixDay + 86399.999999 / 86400.0},
    {tDateTime, "1970-01-01 00:00:00.25", kUnixDay + 0.25 / 86400.0},
    {tDateTime, "1970-01-01 -06:00:00", kUnixDay - 0.25},
    {tDateTime, "1899-12-30 00:00:00", 0.0},
    {tDateTime, "1970-01-01 24:00:00", std::nullopt},
    {tDateTime, "1970-01-01T12:00:00", std::nullopt},
    {tDateTime, "1970-01-01 ", std::nullopt},
    {tDateTime, "1970-01-01 12:00", std::nullopt},
    {tDateTime, "0000-00-00 00:00:00", std::nullopt},
    {tDateTime, "2023-02-29 00:00:00", std::nullopt},
    {tDateTime, "1970-01-01 12:00:00 ", std::nullopt},
};

std::optional<double> ParseTemporal(TTemporal kind, std::string_view text) {
    switch (kind) {
    case tDate:
        return ParseTextDate(text);
    case tTime:
        return ParseTextTime(text);
    default:
        return ParseTextDateTime(text);
    }
}

} // namespace

TEST(MySqlTextValues, DatesAndTimes) {
    for (const TTemporalCase& c : kTemporals) {
        const TExactCopy copy(c.Text);
        const std::optional<double> days = ParseTemporal(c.Kind, copy.View());
        if (!c.Days) {
            EXPECT_FALSE(days.has_value()) << "'" << c.Text << "' gave " << days.value_or(0);
            continue;
        }
        ASSERT_TRUE(days.has_value()) << "'" << c.Text << "'";
        EXPECT_DOUBLE_EQ(*days, *c.Days) << "'" << c.Text << "'";
    }
}

TEST(MySqlTextValues, EveryCutOfATimeIsRefusedOrAValue) {
    // Every prefix of a full value: whatever is accepted lies within the day of the whole one.
    const std::string full = "2024-02-29 23:59:59.123456";
    const double whole = *ParseTextDateTime(full);
    for (std::size_t n = 0; n < full.size(); ++n) {
        const TExactCopy copy(std::string_view(full).substr(0, n));
        const std::optional<double> days = ParseTextDateTime(copy.View());
        if (days) {
            EXPECT_LE(*days, whole) << n;
            EXPECT_GE(*days, whole - 1) << n;
        }
    }
}

TEST(MySqlTextValues, FixedCharBlanks) {
    const struct {
        std::string_view Value;
        bool Utf8;
        std::size_t Chars, Bytes, Blanks;
    } cases[] = {
        {"ab", false, 5, 5, 3},
        {"", false, 3, 3, 3},
        {"abcde", false, 5, 5, 0},
        // Longer than its column: nothing to add, nothing cut.
        {"abcdef", false, 5, 5, 0},
        // The byte room bounds the blanks before the character count does.
        {"ab", false, 5, 3, 1},
        {"ab", false, 5, 2, 0},
        // UTF-8: two bytes for one character, room for four bytes a character.
        {"\xC3\xA9", true, 3, 12, 2},
        {"\xC3\xA9\xC3\xA9\xC3\xA9", true, 3, 12, 0},
        {"\xE2\x82\xAC", true, 2, 3, 0},
        // The same bytes counted one character each in a single-byte set.
        {"\xC3\xA9", false, 3, 12, 1},
        // A stray continuation byte is no character.
        {"\x80\x80", true, 2, 8, 2},
        {"x", true, 0, 8, 0},
    };
    for (const auto& c : cases) {
        const TExactCopy copy(c.Value);
        EXPECT_EQ(FixedCharBlanks(copy.View(), c.Utf8, c.Chars, c.Bytes), c.Blanks)
            << "'" << c.Value << "' utf8=" << c.Utf8 << " chars=" << c.Chars
            << " bytes=" << c.Bytes;
    }
}
