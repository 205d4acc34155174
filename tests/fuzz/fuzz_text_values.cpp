// libFuzzer entry for the text row's value conversions (preset "fuzz"); see FuzzHarness.h for the
// input layout.
#include "fuzz/FuzzHarness.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    rivalon::fuzz::FuzzTextValues({data, size});
    return 0;
}
