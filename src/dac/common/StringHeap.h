#pragma once
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <span>
#include <string_view>
#include <vector>

namespace rivalon {

// String heap: out-of-line texts of the Ext types. Requests are rounded to 8 bytes; up to 2000
// bytes they come from per-size free lists or are carved from 16 384-byte blocks, larger ones
// from the general allocator. Each buffer is preceded by its rounded size and a reference word
// (101 = one reference, 100 = free). Rows hold a 32-bit reference (THeapRef, 0 = none) instead
// of an address, so a row slot stays 4 bytes and every access is range-checked.
using THeapRef = uint32_t;

class TStringHeap {
public:
    static constexpr size_t Align = 8;
    static constexpr size_t SmallSize = 2000;
    static constexpr size_t SizeClasses = SmallSize / Align; // 250
    static constexpr size_t BlockSize = 16384;
    static constexpr size_t HeaderSize = 8; // 4-byte size, 2-byte reference word, 2-byte tag
    static constexpr uint16_t RefFree = 100;
    static constexpr uint16_t RefOne = 101;

    TStringHeap() = default;
    TStringHeap(const TStringHeap&) = delete;
    TStringHeap& operator=(const TStringHeap&) = delete;
    ~TStringHeap() = default;

    // A buffer of at least `size` bytes, contents zeroed, with one reference.
    THeapRef NewBuf(size_t size);
    // The bytes followed by a zero byte.
    THeapRef AllocStr(std::string_view bytes);
    // The code units followed by a zero code unit.
    THeapRef AllocWideStr(std::u16string_view text);
    void AddRef(THeapRef ref);
    // Drops one reference; the last returns the buffer to its free list (or the allocator).
    void DisposeBuf(THeapRef ref);
    // Frees every block and large buffer and empties the free lists.
    void Clear();

    // The buffer's whole area: its rounded size, or for a buffer above 2000 bytes exactly the
    // size asked for (the value and its terminator for AllocStr/AllocWideStr).
    std::span<uint8_t> Buffer(THeapRef ref);
    std::span<const uint8_t> Buffer(THeapRef ref) const;
    uint16_t RefCount(THeapRef ref) const;
    static size_t RoundSize(size_t size) {
        return size == 0 ? Align : (size + Align - 1) & ~(Align - 1);
    }

    bool Empty() const { return FBlocks.empty() && FLargeCount == 0; }
    size_t BlockCount() const { return FBlocks.size(); }
    size_t LargeCount() const { return FLargeCount; }
    // Buffers waiting on the free list of the class of `roundedSize` (for checks and tests).
    size_t FreeListLength(size_t roundedSize) const;

    void SetThreadSafety(bool on) { FThreadSafety = on; }

private:
    struct Header {
        uint32_t Size;
        uint16_t Ref;
        uint16_t Tag;
    };
    static_assert(sizeof(Header) == HeaderSize);
    static constexpr uint16_t TagSmall = 0x5348; // "HS"
    static constexpr uint16_t TagLarge = 0x4C48; // "HL"
    static constexpr uint32_t LargeBit = 0x80000000u;
    static constexpr unsigned OffsetBits = 11; // 16 384 / 8 chunk positions per block

    std::unique_lock<std::mutex> Lock() const;
    // `carved`, when given, receives the header address of a buffer carved from a block.
    THeapRef AllocSmall(size_t rounded, uint8_t** carved = nullptr);
    THeapRef AllocLarge(size_t size);
    void PushFree(THeapRef ref, size_t rounded);
    uint8_t* Chunk(THeapRef ref) const; // header address, range-checked
    Header& HeaderOf(THeapRef ref) const;

    std::vector<std::unique_ptr<uint8_t[]>> FBlocks;
    size_t FUsed = BlockSize; // bytes taken in the newest block
    THeapRef FFreeLists[SizeClasses] = {};
    std::vector<std::unique_ptr<uint8_t[]>> FLarge;
    std::vector<uint32_t> FLargeFreeSlots;
    size_t FLargeCount = 0;
    bool FThreadSafety = false;
    mutable std::mutex FLock;
};

} // namespace rivalon
