#pragma once
// The tests' one pseudo-random source. Seeded by each test, so a failing round repeats.
#include <cstddef>
#include <cstdint>
#include <random>

namespace rivalon::test {

class TSeededRandom {
public:
    explicit TSeededRandom(std::uint32_t seed) : FEngine(seed) {}

    // Uniform over the 32-bit values.
    std::uint32_t operator()() { return static_cast<std::uint32_t>(FEngine()); }
    // Uniform in [0, n); n must be above 0.
    std::size_t Below(std::size_t n) {
        return std::uniform_int_distribution<std::size_t>(0, n - 1)(FEngine);
    }

private:
    std::mt19937 FEngine;
};

} // namespace rivalon::test
