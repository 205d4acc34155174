#pragma once
// Helpers the provider-neutral components' sources (DBAccess*.cpp) share. Not part of their
// interface.
#include <cstdint>
#include <vector>

namespace rivalon {
class TCRObject;
}

namespace rivalon::detail {

template <class T> void EraseValue(std::vector<T>& v, const T& value) {
    std::erase(v, value);
}

bool GetBoolProp(const TCRObject& object, int prop, bool fallback);

int64_t GetIntProp(const TCRObject& object, int prop, int64_t fallback);

} // namespace rivalon::detail
