/*
 * Checks that PackCompressedFrame writes a header with a 24-bit packed length at offset 0, the
 * sequence byte at offset 3 and a 24-bit unpacked length at offset 4. Short payloads are stored as
 * they are, with unpacked length zero, and longer ones are deflated. UnpackCompressedFrame must
 * restore a deflated body only when it inflates to exactly the stated length.
 */
#include "dac/mysql/MySqlCompression.h"

#include <cstdint>
#include <gtest/gtest.h>
#include <string>

namespace rivalon {
namespace {

// Header fields read from a packed frame; body points into the source buffer, so it is usable only
// while that buffer lives unchanged.
struct Frame {
    std::size_t packed, unpacked;
    std::uint8_t sequence;
    const std::uint8_t* body;
};

Frame HeaderOf(const TMySqlBuffer& out) {
    return {Get24(out.Data()), Get24(out.Data() + 4), out.Data()[3],
            out.Data() + COMP_FRAME_HEADER_SIZE};
}

TEST(MySqlCompression, ShortWritesAreStoredLongOnesDeflatedAndBothComeBack) {
    struct Case {
        std::string bytes;
        bool deflated;
    } cases[] = {
        {"", false},
        {"select 1", false},
        {std::string(50, 'a'), false},             // at the stored limit
        {std::string(51, 'a'), true},              // just above it, and compressible
        {std::string(100000, 'x') + "tail", true}, // many times the block
    };
    // Incremented only after a deflated case, since stored cases continue early: the first four
    // cases use 7 and the 100004-byte case uses 8.
    std::uint8_t sequence = 7;
    for (const auto& k : cases) {
        TMySqlBuffer out;
        const auto* bytes = reinterpret_cast<const std::uint8_t*>(k.bytes.data());
        const std::size_t total = PackCompressedFrame(bytes, k.bytes.size(), sequence, out);
        const Frame f = HeaderOf(out);
        EXPECT_EQ(f.sequence, sequence);
        // The returned size covers the whole frame, header plus packed body.
        EXPECT_EQ(total, COMP_FRAME_HEADER_SIZE + f.packed) << k.bytes.size();
        if (!k.deflated) {
            EXPECT_EQ(f.unpacked, 0u);
            EXPECT_EQ(std::string(reinterpret_cast<const char*>(f.body), f.packed), k.bytes);
            continue;
        }
        EXPECT_EQ(f.unpacked, k.bytes.size());
        // Deflating must actually shrink these compressible inputs, or the frame would not be
        // worth sending compressed.
        EXPECT_LT(f.packed, k.bytes.size());
        std::string back(f.unpacked, '\0');
        ASSERT_TRUE(UnpackCompressedFrame(
            f.body, f.packed, reinterpret_cast<std::uint8_t*>(back.data()), back.size()));
        EXPECT_EQ(back, k.bytes);
        ++sequence;
    }
}

TEST(MySqlCompression, BytesThatDoNotInflateToTheStatedLengthAreRefused) {
    const std::string text(4096, 'q');
    TMySqlBuffer out;
    PackCompressedFrame(reinterpret_cast<const std::uint8_t*>(text.data()), text.size(), 0, out);
    const Frame f = HeaderOf(out);
    // One byte longer than the text so the longer stated length below still fits in real memory,
    // and the refusal can only come from the length mismatch.
    std::string target(text.size() + 1, '\0');
    auto* t = reinterpret_cast<std::uint8_t*>(target.data());
    EXPECT_FALSE(UnpackCompressedFrame(f.body, f.packed, t, text.size() - 1)); // too little room
    EXPECT_FALSE(UnpackCompressedFrame(f.body, f.packed, t, text.size() + 1)); // longer stated
    EXPECT_FALSE(UnpackCompressedFrame(f.body, f.packed - 1, t, text.size())); // truncated
    std::string garbage = "not zlib at all";
    EXPECT_FALSE(UnpackCompressedFrame(reinterpret_cast<const std::uint8_t*>(garbage.data()),
                                       garbage.size(), t, text.size()));
    // The untouched frame with the exact length still unpacks after the failed attempts.
    EXPECT_TRUE(UnpackCompressedFrame(f.body, f.packed, t, text.size()));
}

} // namespace
} // namespace rivalon
