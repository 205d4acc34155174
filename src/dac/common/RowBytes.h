#pragma once
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace rivalon {

// Byte helpers of the row images and heap chunks. They are not aligned per value: every
// multi-byte value goes through memcpy.
template <typename T> T LoadAt(const uint8_t* p) {
    T v;
    std::memcpy(&v, p, sizeof(T));
    return v;
}

template <typename T> void StoreAt(uint8_t* p, T v) {
    std::memcpy(p, &v, sizeof(T));
}

constexpr size_t RoundUp(size_t n, size_t a) {
    return (n + a - 1) / a * a;
}

} // namespace rivalon
