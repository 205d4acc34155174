/*
 * Hands out reference-counted byte buffers named by 32-bit references, each preceded by a header
 * holding its size, reference count and tag. Small sizes are rounded to a size class and carved
 * one after another from fixed-size blocks. A freed small buffer goes onto its class's free list,
 * linked through its first 4 data bytes, and is reused from there. Larger sizes are separate
 * allocations of their exact size held in a slot table whose freed slots are reused. The public
 * entry points take the optional lock, and Chunk checks every reference against the blocks, slots
 * and headers before use.
 */
#include "dac/common/StringHeap.h"

#include "dac/common/MemTypes.h"
#include "dac/common/RowBytes.h"

#include <algorithm>
#include <cassert>
#include <cstring>
#include <new>

namespace rivalon {

std::unique_lock<std::mutex> TStringHeap::Lock() const {
    // With thread safety off, the returned lock owns no mutex. std::mutex is not recursive, so a
    // locked entry point calls only helpers that do not lock.
    return FThreadSafety ? std::unique_lock<std::mutex>(FLock) : std::unique_lock<std::mutex>();
}

THeapRef TStringHeap::NewBuf(size_t size) {
    auto lock = Lock();
    const size_t rounded = RoundSize(size);
    // Only a size that rounds past SmallSize becomes a large buffer, and that buffer gets the
    // unrounded size.
    const THeapRef ref = rounded > SmallSize ? AllocLarge(size) : AllocSmall(rounded);
    const auto area = Buffer(ref);
    // The whole buffer is zeroed, including a small buffer's rounded-up tail.
    std::memset(area.data(), 0, area.size());
    return ref;
}

THeapRef TStringHeap::AllocStr(std::string_view bytes) {
    auto lock = Lock();
    // The extra byte holds the terminator, so even an empty value takes a one-byte buffer.
    const size_t rounded = RoundSize(bytes.size() + 1);
    uint8_t* chunk = nullptr;
    const THeapRef ref =
        rounded > SmallSize ? AllocLarge(bytes.size() + 1) : AllocSmall(rounded, &chunk);
    // A chunk just carved is known; only a large or recycled one is looked up.
    uint8_t* data = (chunk ? chunk : Chunk(ref)) + HeaderSize;
    if (!bytes.empty()) std::memcpy(data, bytes.data(), bytes.size());
    data[bytes.size()] = 0;
    return ref;
}

THeapRef TStringHeap::AllocWideStr(std::u16string_view text) {
    auto lock = Lock();
    const size_t bytes = text.size() * 2;
    const size_t rounded = RoundSize(bytes + 2);
    const THeapRef ref = rounded > SmallSize ? AllocLarge(bytes + 2) : AllocSmall(rounded);
    uint8_t* data = Chunk(ref) + HeaderSize;
    if (bytes) std::memcpy(data, text.data(), bytes);
    data[bytes] = 0;
    data[bytes + 1] = 0;
    return ref;
}

THeapRef TStringHeap::AllocSmall(size_t rounded, uint8_t** carved) {
    // The class index is the size in Align units, less one: a rounded size of 3 * Align uses list
    // 2.
    const size_t cls = rounded / Align - 1;
    if (const THeapRef head = FFreeLists[cls]) {
        Header& h = HeaderOf(head);
        // A buffer on a free list must carry the free mark and its own size.
        assert(h.Ref == RefFree && h.Size == rounded);
        // A free buffer's first 4 data bytes hold the next reference of its list, and 0 ends the
        // list.
        FFreeLists[cls] = LoadAt<uint32_t>(Chunk(head) + HeaderSize);
        h.Ref = RefOne;
        return head;
    }
    const size_t need = HeaderSize + rounded;
    if (FBlocks.empty() || FUsed + need > BlockSize) {
        if (!FBlocks.empty()) {
            // The tail of the full block becomes a free buffer of its own size class.
            const size_t rest = BlockSize - FUsed;
            if (rest >= HeaderSize + Align) {
                const size_t restSize = rest - HeaderSize;
                uint8_t* chunk = FBlocks.back().get() + FUsed;
                StoreAt(chunk, Header{uint32_t(restSize), RefFree, TagSmall});
                const THeapRef restRef =
                    THeapRef((FBlocks.size()) << OffsetBits) | THeapRef(FUsed / Align);
                PushFree(restRef, restSize);
            }
            // The block is marked full before the exhaustion check, so if that check throws, a
            // later call cannot hand out the same tail again.
            FUsed = BlockSize;
        }
        // The block number must fit in the bits above OffsetBits within 31 bits.
        if (FBlocks.size() + 1 >= (size_t(1) << (31 - OffsetBits)))
            throw EStoreError("String heap exhausted");
        FBlocks.push_back(std::make_unique_for_overwrite<uint8_t[]>(BlockSize));
        FUsed = 0;
    }
    uint8_t* chunk = FBlocks.back().get() + FUsed;
    StoreAt(chunk, Header{uint32_t(rounded), RefOne, TagSmall});
    const THeapRef ref = THeapRef(FBlocks.size() << OffsetBits) | THeapRef(FUsed / Align);
    FUsed += need;
    if (carved) *carved = chunk;
    return ref;
}

THeapRef TStringHeap::AllocLarge(size_t size) {
    if (size > std::numeric_limits<uint32_t>::max() - HeaderSize)
        throw EStoreError("String heap buffer too large");
    // Never recycled by size class, so it records the exact size: the length of a value too
    // long for a row's length word.
    auto mem = std::make_unique_for_overwrite<uint8_t[]>(HeaderSize + size);
    // The header is written before the slot is taken, so a failed allocation leaves the table
    // unchanged.
    StoreAt(mem.get(), Header{uint32_t(size), RefOne, TagLarge});
    uint32_t slot;
    if (!FLargeFreeSlots.empty()) {
        slot = FLargeFreeSlots.back();
        FLargeFreeSlots.pop_back();
        FLarge[slot] = std::move(mem);
    } else {
        if (FLarge.size() >= LargeBit - 1) throw EStoreError("String heap exhausted");
        slot = uint32_t(FLarge.size());
        FLarge.push_back(std::move(mem));
    }
    ++FLargeCount;
    // The slot is stored plus one, so a large reference is never LargeBit alone.
    return LargeBit | (slot + 1);
}

void TStringHeap::PushFree(THeapRef ref, size_t rounded) {
    const size_t cls = rounded / Align - 1;
    StoreAt<uint32_t>(Chunk(ref) + HeaderSize, FFreeLists[cls]);
    FFreeLists[cls] = ref;
}

uint8_t* TStringHeap::Chunk(THeapRef ref) const {
    // A reference of 0, an unknown or freed large slot, a wrong tag, or a size that runs past its
    // block throws instead of giving a pointer.
    if (ref == 0) throw EStoreError("Invalid string heap reference");
    if (ref & LargeBit) {
        const uint32_t slot = (ref & ~LargeBit) - 1;
        if (slot >= FLarge.size() || !FLarge[slot])
            throw EStoreError("Invalid string heap reference");
        uint8_t* chunk = FLarge[slot].get();
        if (LoadAt<Header>(chunk).Tag != TagLarge) throw EStoreError("Corrupt string heap buffer");
        return chunk;
    }
    const size_t block = (ref >> OffsetBits) - 1;
    const size_t offset = size_t(ref & ((1u << OffsetBits) - 1)) * Align;
    if (block >= FBlocks.size() || offset + HeaderSize > BlockSize)
        throw EStoreError("Invalid string heap reference");
    uint8_t* chunk = FBlocks[block].get() + offset;
    const Header h = LoadAt<Header>(chunk);
    if (h.Tag != TagSmall || h.Size == 0 || h.Size > SmallSize ||
        offset + HeaderSize + h.Size > BlockSize)
        throw EStoreError("Corrupt string heap buffer");
    return chunk;
}

TStringHeap::Header& TStringHeap::HeaderOf(THeapRef ref) const {
    // Chunks start on 8-byte boundaries of 8-aligned allocations, so the header is aligned.
    return *std::launder(reinterpret_cast<Header*>(Chunk(ref)));
}

void TStringHeap::AddRef(THeapRef ref) {
    auto lock = Lock();
    Header& h = HeaderOf(ref);
    assert(h.Ref > RefFree);
    // Incrementing stops at the 16-bit maximum with an error instead of wrapping to zero.
    if (h.Ref <= RefFree || h.Ref == std::numeric_limits<uint16_t>::max())
        throw EStoreError("Invalid string heap reference count");
    ++h.Ref;
}

void TStringHeap::DisposeBuf(THeapRef ref) {
    // Reference 0, which empty slots hold, returns without taking the lock.
    if (ref == 0) return;
    auto lock = Lock();
    Header& h = HeaderOf(ref);
    // Releasing a buffer that is already free would link it twice into its free list.
    assert(h.Ref > RefFree);
    if (h.Ref <= RefFree) return;
    // A shared buffer only loses one count, and the last release frees it.
    if (h.Ref > RefOne) {
        --h.Ref;
        return;
    }
    if (ref & LargeBit) {
        const uint32_t slot = (ref & ~LargeBit) - 1;
        // A large buffer's memory is returned at once and its slot is queued for reuse. Small
        // buffers stay in their blocks until Clear.
        FLarge[slot].reset();
        FLargeFreeSlots.push_back(slot);
        --FLargeCount;
        return;
    }
    // The free mark is set before the buffer is linked, so AllocSmall's assertion and the check
    // above recognize it.
    h.Ref = RefFree;
    PushFree(ref, h.Size);
}

void TStringHeap::Clear() {
    auto lock = Lock();
    FBlocks.clear();
    // With no blocks left, the next small allocation starts a new block. Every reference handed
    // out before Clear is now invalid.
    FUsed = BlockSize;
    for (auto& head : FFreeLists)
        head = 0;
    FLarge.clear();
    FLargeFreeSlots.clear();
    FLargeCount = 0;
}

std::span<uint8_t> TStringHeap::Buffer(THeapRef ref) {
    uint8_t* chunk = Chunk(ref);
    return {chunk + HeaderSize, LoadAt<Header>(chunk).Size};
}

std::span<const uint8_t> TStringHeap::Buffer(THeapRef ref) const {
    const uint8_t* chunk = Chunk(ref);
    return {chunk + HeaderSize, LoadAt<Header>(chunk).Size};
}

uint16_t TStringHeap::RefCount(THeapRef ref) const {
    return LoadAt<Header>(Chunk(ref)).Ref;
}

size_t TStringHeap::FreeListLength(size_t roundedSize) const {
    if (roundedSize == 0 || roundedSize > SmallSize || roundedSize % Align) return 0;
    size_t n = 0;
    for (THeapRef r = FFreeLists[roundedSize / Align - 1]; r;
         r = LoadAt<uint32_t>(Chunk(r) + HeaderSize)) {
        // The count is capped so that a free list that loops back on itself throws instead of
        // running forever.
        if (++n > BlockSize * FBlocks.size()) throw EStoreError("Corrupt string heap free list");
    }
    return n;
}

} // namespace rivalon
