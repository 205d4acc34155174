#include "dac/mysql/MySqlTextValues.h"

#include "dac/common/FieldConversions.h"
#include "dac/mysql/MyClassesInternal.h"
#include "platform/Exception.h"
#include "platform/IntegerText.h"

#include <algorithm>
#include <charconv>
#include <limits>
#include <string>

namespace rivalon {

namespace {

// The most hours a time may count: hours, minutes and seconds together stay within 64 bits.
constexpr std::int64_t kMaxHours = (std::numeric_limits<std::int64_t>::max() - 3599) / 3600;

// A cursor over the bytes of one value. Every read checks what is left first and answers false
// instead of reading past the end; a read that fails may have moved the cursor, and the caller
// then refuses the whole value.
class TTextCursor {
public:
    explicit TTextCursor(std::string_view text) noexcept : FText(text) {}

    bool AtEnd() const noexcept { return FPos == FText.size(); }

    // Moves past the next byte when it is `c`.
    bool Skip(char c) noexcept {
        if (FPos == FText.size() || FText[FPos] != c) return false;
        ++FPos;
        return true;
    }

    // Exactly `count` decimal digits.
    bool Digits(std::size_t count, std::int64_t& out) noexcept {
        if (FText.size() - FPos < count) return false;
        std::int64_t v = 0;
        for (std::size_t k = 0; k < count; ++k) {
            const unsigned digit = Digit(FText[FPos + k]);
            if (digit > 9) return false;
            v = v * 10 + digit;
        }
        FPos += count;
        out = v;
        return true;
    }

    // One digit or more up to the next byte that is none; refused above `max`.
    bool Number(std::int64_t max, std::int64_t& out) noexcept {
        const std::size_t from = FPos;
        std::int64_t v = 0;
        for (; FPos < FText.size(); ++FPos) {
            const unsigned digit = Digit(FText[FPos]);
            if (digit > 9) break;
            if (v > (max - static_cast<std::int64_t>(digit)) / 10) return false;
            v = v * 10 + digit;
        }
        out = v;
        return FPos > from;
    }

    // The digits of a fraction after its point, to the end of the value, as the part of one.
    bool Fraction(double& out) noexcept {
        double fraction = 0;
        double scale = 0.1;
        for (; FPos < FText.size(); ++FPos) {
            const unsigned digit = Digit(FText[FPos]);
            if (digit > 9) return false;
            fraction += digit * scale;
            scale /= 10;
        }
        out = fraction;
        return true;
    }

private:
    static unsigned Digit(char c) noexcept {
        return static_cast<unsigned>(static_cast<unsigned char>(c)) - '0';
    }

    std::string_view FText;
    std::size_t FPos = 0;
};

[[noreturn]] void RaiseInvalid(std::string_view value, std::string_view what) {
    std::string message;
    message.reserve(value.size() + what.size() + 20);
    message += '\'';
    message += value;
    message += "' is not a valid ";
    message += what;
    throw Exception(message);
}

bool ValidDate(std::int64_t y, std::int64_t m, std::int64_t d) {
    if (y < 1 || y > 9999 || m < 1 || m > 12 || d < 1) return false;
    static constexpr std::int64_t kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    const bool leap = (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
    return d <= kDays[m - 1] + (m == 2 && leap ? 1 : 0);
}

// "YYYY-MM-DD" as a day count.
bool ReadDate(TTextCursor& c, double& days) {
    std::int64_t y = 0, m = 0, d = 0;
    if (!(c.Digits(4, y) && c.Skip('-') && c.Digits(2, m) && c.Skip('-') && c.Digits(2, d) &&
          ValidDate(y, m, d)))
        return false;
    days = static_cast<double>(
        DaysFromCivil(y, static_cast<unsigned>(m), static_cast<unsigned>(d)) + UnixDayOffset);
    return true;
}

// "[-]H..H:MM:SS[.f..f]" to the end of the value, as a part of a day.
bool ReadTime(TTextCursor& c, double& days) {
    const bool negative = c.Skip('-');
    std::int64_t h = 0, mi = 0, se = 0;
    if (!(c.Number(kMaxHours, h) && c.Skip(':') && c.Digits(2, mi) && c.Skip(':') &&
          c.Digits(2, se) && mi <= 59 && se <= 59))
        return false;
    double fraction = 0;
    if (!c.AtEnd() && !(c.Skip('.') && c.Fraction(fraction))) return false;
    days = ((h * 3600 + mi * 60 + se) + fraction) / 86400.0;
    if (negative) days = -days;
    return true;
}

} // namespace

std::int64_t ParseTextInteger(std::string_view value) {
    const std::optional<TIntegerText> n = ParseIntegerText(value);
    if (!n) RaiseInvalid(value, "integer value");
    return n->Negative ? static_cast<std::int64_t>(0 - n->Magnitude)
                       : static_cast<std::int64_t>(n->Magnitude);
}

std::int64_t ParseBitValue(std::string_view value) {
    std::uint64_t u = 0;
    for (char b : value)
        u = (u << 8) | static_cast<std::uint8_t>(b);
    return static_cast<std::int64_t>(u);
}

double ParseTextFloat(std::string_view value) {
    // from_chars alone would take "inf", "nan" and hexadecimal digits, which no column holds.
    for (char c : value)
        if (!((c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.' || c == 'e' || c == 'E'))
            RaiseInvalid(value, "floating point value");
    std::string_view t = value;
    if (!t.empty() && t.front() == '+') t.remove_prefix(1);
    double d;
    const auto r = std::from_chars(t.data(), t.data() + t.size(), d);
    if (value.empty() || r.ec != std::errc() || r.ptr != t.data() + t.size())
        RaiseInvalid(value, "floating point value");
    return d;
}

std::optional<double> ParseTextDate(std::string_view value) {
    TTextCursor c(value);
    double days = 0;
    if (!ReadDate(c, days)) return std::nullopt;
    return days;
}

std::optional<double> ParseTextTime(std::string_view value) {
    TTextCursor c(value);
    double days = 0;
    if (!ReadTime(c, days)) return std::nullopt;
    return days;
}

std::optional<double> ParseTextDateTime(std::string_view value) {
    TTextCursor c(value);
    double days = 0;
    if (!ReadDate(c, days)) return std::nullopt;
    if (c.AtEnd()) return days;
    double time = 0;
    if (!(c.Skip(' ') && ReadTime(c, time) && time < 1.0)) return std::nullopt;
    return days + time;
}

std::size_t FixedCharBlanks(std::string_view value, bool utf8, std::size_t columnChars,
                            std::size_t columnBytes) {
    std::size_t chars = 0;
    for (char b : value)
        if (!utf8 || (static_cast<std::uint8_t>(b) & 0xC0) != 0x80) ++chars;
    if (chars >= columnChars || value.size() >= columnBytes) return 0;
    return std::min(columnChars - chars, columnBytes - value.size());
}

} // namespace rivalon
