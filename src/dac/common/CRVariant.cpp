/*
 * Converts TVariant values to bool, integers and text, raising through RaiseVariantConversion for
 * any kind not handled; a double converts to none of them, and the empty or NULL states convert
 * only to text, as an empty string.
 */
#include "dac/common/CRVariant.h"

#include "platform/CodePage.h"
#include "platform/Exception.h"

#include <climits>
#include <string>

namespace rivalon {

void RaiseVariantConversion() {
    throw Exception(std::string_view("Invalid variant type conversion"));
}

bool VarToBool(const TVariant& v) {
    if (auto b = std::get_if<bool>(&v)) return *b;
    if (auto i = std::get_if<int32_t>(&v)) return *i != 0;
    if (auto l = std::get_if<int64_t>(&v)) return *l != 0;
    // Control never passes this call, which is [[noreturn]].
    RaiseVariantConversion();
}

int64_t VarToInt64(const TVariant& v) {
    if (auto i = std::get_if<int32_t>(&v)) return *i;
    if (auto l = std::get_if<int64_t>(&v)) return *l;
    if (auto b = std::get_if<bool>(&v)) return *b ? 1 : 0;
    RaiseVariantConversion();
}

int32_t VarToInt(const TVariant& v) {
    const int64_t value = VarToInt64(v);
    // The range check works on the 64-bit value, so an int64 of 3000000000 raises instead of
    // wrapping.
    if (value < INT32_MIN || value > INT32_MAX) RaiseVariantConversion();
    return static_cast<int32_t>(value);
}

std::u16string VarToStr(const TVariant& v) {
    if (auto s = std::get_if<std::u16string>(&v)) return *s;
    // An 8-bit text is converted through AnsiToUtf16.
    if (auto a = std::get_if<std::string>(&v)) return AnsiToUtf16(*a);
    if (VarIsEmpty(v) || VarIsNull(v)) return {};
    if (auto i = std::get_if<int32_t>(&v)) return AsciiToUtf16(std::to_string(*i));
    if (auto l = std::get_if<int64_t>(&v)) return AsciiToUtf16(std::to_string(*l));
    // Booleans become "True" or "False".
    if (auto b = std::get_if<bool>(&v)) return *b ? u"True" : u"False";
    RaiseVariantConversion();
}

} // namespace rivalon
