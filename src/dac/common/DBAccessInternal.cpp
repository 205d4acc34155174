/*
 * Reads a property of a TCRObject as a bool or a 64-bit integer, returning the caller's fallback
 * when the property cannot be read, holds an empty or null variant, or throws an Exception during
 * conversion.
 */
#include "dac/common/DBAccessInternal.h"

#include "dac/common/CRObject.h"
#include "dac/common/CRVariant.h"
#include "platform/Exception.h"

namespace rivalon::detail {

bool GetBoolProp(const TCRObject& object, int prop, bool fallback) {
    TVariant v;
    if (!object.GetProp(prop, v) || VarIsEmpty(v) || VarIsNull(v)) return fallback;
    try {
        return VarToBool(v);
    } catch (const Exception&) {
        return fallback;
    }
}

int64_t GetIntProp(const TCRObject& object, int prop, int64_t fallback) {
    TVariant v;
    if (!object.GetProp(prop, v) || VarIsEmpty(v) || VarIsNull(v)) return fallback;
    try {
        return VarToInt64(v);
    } catch (const Exception&) {
        return fallback;
    }
}

} // namespace rivalon::detail
