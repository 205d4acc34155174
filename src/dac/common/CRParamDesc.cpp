/*
 * Keeps a parameter description's value and NULL flag consistent, and gives the owning list its
 * add and case-insensitive lookup.
 */
#include "dac/common/CRParamDesc.h"

#include "dac/common/CRParser.h"

namespace rivalon {

TParamDesc::~TParamDesc() = default;

void TParamDesc::SetValue(TVariant value) {
    // Both NULL and empty (unassigned) variants count as null, but the value is stored exactly as
    // given.
    FIsNull = VarIsNull(value) || VarIsEmpty(value);
    FData = std::move(value);
}

void TParamDesc::SetNull(bool isNull) {
    FIsNull = isNull;
    // Clearing the flag keeps the current value; setting it replaces the value with NULL.
    if (isNull) FData = TVarNull{};
}

void TParamDesc::Clear() {
    FData = TVarNull{};
    FIsNull = true;
}

TParamDesc* TParamDescs::Add(std::unique_ptr<TParamDesc> param) {
    FItems.push_back(std::move(param));
    return FItems.back().get();
}

TParamDesc* TParamDescs::FindParam(std::u16string_view name) const {
    for (const auto& p : FItems)
        if (SameTextAscii(p->GetName(), name)) return p.get();
    return nullptr;
}

} // namespace rivalon
