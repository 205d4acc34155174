#pragma once
#include <cstdint>
#include <string>
#include <variant>

namespace rivalon {

// Values passed with SetProp/GetProp, held by parameter descriptions and by option defaults.

struct TVarNull {
    bool operator==(const TVarNull&) const = default;
};
// Unassigned (monostate), NULL, or a value of one of the kinds the components exchange; 8-bit
// texts and byte values are std::string.
using TVariant = std::variant<std::monostate, TVarNull, bool, int32_t, int64_t, double,
                              std::u16string, std::string>;

inline bool VarIsEmpty(const TVariant& v) {
    return std::holds_alternative<std::monostate>(v);
}
inline bool VarIsNull(const TVariant& v) {
    return std::holds_alternative<TVarNull>(v);
}
// Conversions for settings; a value of an unfitting kind raises Exception.
bool VarToBool(const TVariant& v);
int32_t VarToInt(const TVariant& v);
int64_t VarToInt64(const TVariant& v);
std::u16string VarToStr(const TVariant& v);
// Raises Exception "Invalid variant type conversion": a value of an unfitting kind.
[[noreturn]] void RaiseVariantConversion();

} // namespace rivalon
