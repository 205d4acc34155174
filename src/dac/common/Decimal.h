#pragma once
// Exact decimals of the record store, never through a double.
//   dtBCD    (8 bytes): a 64-bit count of ten-thousandths, for values of at most 4 decimals
//                       whose ten-thousandths fit 64 bits.
//   dtFMTBCD (34 bytes): byte 0 the scale (digits after the point), byte 1 the sign (1 for
//                       negative), bytes 2..33 the unscaled magnitude as a 256-bit little-endian
//                       number: every DECIMAL a server has (65 digits) with room to spare.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace rivalon {

inline constexpr std::size_t FmtBcdSize = 34;
inline constexpr int BcdScale = 4;

// A decimal's text ("-123.4500", "0", ".5") split into sign, digits and scale; nullopt for
// text that is not a plain decimal number (no exponent, at most one point).
struct TDecimalParts {
    bool Negative = false;
    std::string Digits; // without the point, at least one digit
    int Scale = 0;      // how many of Digits follow the point
};
std::optional<TDecimalParts> SplitDecimal(std::string_view text);

// The slot's value for the text; false when it does not fit exactly.
bool DecimalToFmtBcd(std::string_view text, uint8_t (&slot)[FmtBcdSize]);
std::string FmtBcdToDecimal(const uint8_t* slot);
bool DecimalToBcd(std::string_view text, int64_t& tenThousandths);
// The value with `scale` decimals (0 to 4; the stored value has at most 4).
std::string BcdToDecimal(int64_t tenThousandths, int scale = BcdScale);

} // namespace rivalon
