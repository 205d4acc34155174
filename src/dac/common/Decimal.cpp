/*
 * Converts decimal text to and from the two exact record-store formats without going through a
 * double. SplitDecimal turns the text into sign, digit string and scale. The dtFMTBCD path builds
 * a 256-bit magnitude in eight 32-bit limbs with MulAdd and reads it back by repeated division by
 * ten with DivMod10. The dtBCD path builds a 64-bit count of ten-thousandths. Join puts the point
 * and the sign back for both output paths.
 */
#include "dac/common/Decimal.h"

#include <algorithm>
#include <cstring>

namespace rivalon {

namespace {

constexpr int Limbs = 8; // 8 x 32 bits

// magnitude = magnitude * 10 + digit; false on overflow of 256 bits.
bool MulAdd(uint32_t (&m)[Limbs], unsigned digit) {
    // The carry starts as the digit, so the multiply and the add happen in one pass from the least
    // significant limb; e.g. limb 0 holding 12 with digit 3 gives 123 and carry 0.
    uint64_t carry = digit;
    for (uint32_t& limb : m) {
        const uint64_t v = uint64_t(limb) * 10 + carry;
        limb = uint32_t(v);
        carry = v >> 32;
    }
    return carry == 0;
}

// magnitude /= 10, giving the remainder.
unsigned DivMod10(uint32_t (&m)[Limbs]) {
    // Long division from the most significant limb down; rest is always below 10, so (rest << 32)
    // | limb fits in 64 bits.
    uint64_t rest = 0;
    for (int i = Limbs - 1; i >= 0; --i) {
        const uint64_t v = (rest << 32) | m[i];
        m[i] = uint32_t(v / 10);
        rest = v % 10;
    }
    return unsigned(rest);
}

bool IsZero(const uint32_t (&m)[Limbs]) {
    return std::all_of(std::begin(m), std::end(m), [](uint32_t v) { return v == 0; });
}

// Leading zeros keep one digit before the point: "5" with scale 2 becomes "005" and then "0.05".
// The sign is dropped when every digit is zero, so a negative zero prints as "0.00".
std::string Join(bool negative, std::string digits, int scale) {
    if (scale > 0) {
        if (digits.size() <= size_t(scale))
            digits.insert(0, size_t(scale) + 1 - digits.size(), '0');
        digits.insert(digits.size() - size_t(scale), 1, '.');
    }
    const bool zero = digits.find_first_not_of("0.") == std::string::npos;
    return negative && !zero ? "-" + digits : digits;
}

} // namespace

// Accepts an optional sign, at most one point anywhere, and digits only: ".5" gives Digits "5",
// Scale 1, and "5." gives Scale 0. A second point, any other character, or no digit at all ("-",
// ".") gives nullopt.
std::optional<TDecimalParts> SplitDecimal(std::string_view text) {
    TDecimalParts p;
    std::size_t i = 0;
    if (i < text.size() && (text[i] == '-' || text[i] == '+')) p.Negative = text[i++] == '-';
    bool point = false;
    for (; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '.' && !point) {
            point = true;
        } else if (c >= '0' && c <= '9') {
            p.Digits += c;
            if (point) ++p.Scale;
        } else {
            return std::nullopt;
        }
    }
    if (p.Digits.empty()) return std::nullopt;
    return p;
}

bool DecimalToFmtBcd(std::string_view text, uint8_t (&slot)[FmtBcdSize]) {
    const auto p = SplitDecimal(text);
    // The scale must fit byte 0 of the slot.
    if (!p || p->Scale > 255) return false;
    uint32_t m[Limbs] = {};
    for (char c : p->Digits)
        if (!MulAdd(m, unsigned(c - '0'))) return false;
    // The slot is cleared only after the whole magnitude fits, so a failed conversion leaves it
    // untouched.
    std::memset(slot, 0, FmtBcdSize);
    slot[0] = uint8_t(p->Scale);
    slot[1] = p->Negative && !IsZero(m) ? 1 : 0;
    for (int i = 0; i < Limbs; ++i)
        for (int b = 0; b < 4; ++b)
            slot[2 + 4 * i + b] = uint8_t(m[i] >> (8 * b));
    return true;
}

std::string FmtBcdToDecimal(const uint8_t* slot) {
    uint32_t m[Limbs] = {};
    for (int i = 0; i < Limbs; ++i)
        for (int b = 0; b < 4; ++b)
            m[i] |= uint32_t(slot[2 + 4 * i + b]) << (8 * b);
    std::string digits;
    // do-while so a zero magnitude still yields the digit "0".
    do {
        digits += char('0' + DivMod10(m));
    } while (!IsZero(m));
    std::reverse(digits.begin(), digits.end());
    return Join(slot[1] != 0, std::move(digits), slot[0]);
}

bool DecimalToBcd(std::string_view text, int64_t& tenThousandths) {
    auto p = SplitDecimal(text);
    if (!p) return false;
    // Extra decimals are accepted only when they are zeros: the value stays exact.
    while (p->Scale > BcdScale) {
        if (p->Digits.back() != '0') return false;
        p->Digits.pop_back();
        --p->Scale;
    }
    // Padding to four decimals makes the digits the count of ten-thousandths: "12.5" becomes
    // digits "125", then "125000".
    p->Digits.append(size_t(BcdScale - p->Scale), '0');
    uint64_t v = 0;
    for (char c : p->Digits) {
        const unsigned d = unsigned(c - '0');
        // Checked before multiplying so the 64-bit accumulator never wraps.
        if (v > (UINT64_MAX - d) / 10) return false;
        v = v * 10 + d;
    }
    if (p->Negative) {
        // A negative value may reach INT64_MAX + 1 so that INT64_MIN fits; 0 - v in unsigned
        // arithmetic gives its two's-complement form.
        if (v > uint64_t(INT64_MAX) + 1) return false;
        tenThousandths = v == 0 ? 0 : int64_t(0 - v);
    } else {
        if (v > uint64_t(INT64_MAX)) return false;
        tenThousandths = int64_t(v);
    }
    return true;
}

std::string BcdToDecimal(int64_t tenThousandths, int scale) {
    scale = std::clamp(scale, 0, BcdScale);
    const bool negative = tenThousandths < 0;
    uint64_t v = negative ? 0 - uint64_t(tenThousandths) : uint64_t(tenThousandths);
    std::string digits = std::to_string(v);
    // Padding to at least five digits keeps an integer digit after the resize: 125000 with scale 2
    // gives "125000", resized to "1250", then "12.50".
    if (digits.size() <= size_t(BcdScale))
        digits.insert(0, size_t(BcdScale) + 1 - digits.size(), '0');
    // Drop the stored decimals beyond the column's scale (they are zeros for a column's value).
    digits.resize(digits.size() - size_t(BcdScale - scale));
    return Join(negative, std::move(digits), scale);
}

} // namespace rivalon
