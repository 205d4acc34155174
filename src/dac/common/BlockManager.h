#pragma once
#include "dac/common/MemTypes.h"

#include <cstddef>
#include <cstdint>

namespace rivalon {

// Items and blocks of the row list.
struct TBlockHeader;

// Packed, as the row images that follow it: a row costs the 44 bytes of its header and its
// image, with no padding between items (the images are read through memcpy, see RowBytes.h).
struct __attribute__((packed)) TItemHeader {
    TBlockHeader* Block;
    TItemHeader* Prev;
    TItemHeader* Next;
    TItemHeader* Rollback;
    TItemStatus Status;
    TUpdateRecAction UpdateResult;
    int32_t Order;
    int32_t SavedOrder;
    uint8_t Flag;
    TItemFilterState FilterResult;
};

struct TBlockHeader {
    uint16_t ItemCount;
    uint16_t UsedItems;
    TBlockHeader* Prev;
    TBlockHeader* Next;
};

static_assert(sizeof(TItemHeader) == 44);

// One allocation per block: the header, then ItemCount items of (item header, row image).
// Blocks are listed newest first; unused items wait on a doubly linked free list.
class TBlockManager {
public:
    static constexpr int DefaultItemCount = 25;

    TBlockManager() = default;
    TBlockManager(const TBlockManager&) = delete;
    TBlockManager& operator=(const TBlockManager&) = delete;
    ~TBlockManager();

    // Row image size; only while no block exists.
    void SetRecordSize(int size);
    int RecordSize() const { return FRecordSize; }

    // A zeroed block whose items are all marked free but not on the free list. Unless
    // stand-alone, it is linked at the head of the block list.
    TBlockHeader* AllocBlock(int itemCount, bool standAlone = false);
    // Unlinks the block (and its free items) and releases it.
    void FreeBlock(TBlockHeader* block, bool standAlone = false);
    void FreeAllBlocks();
    // Marks every item of the block free and off the free list, zeroes the row images.
    void ResetBlock(TBlockHeader* block);

    // An item from the free list (a new block of DefaultItemCount when it is empty), in use.
    TItemHeader* AllocItem();
    // Returns an item in use to the free list; the block goes when its last item does.
    void FreeItem(TItemHeader* item);
    // Puts an unused slot of a fetched block onto the free list.
    void AddFreeItem(TItemHeader* item) {
        item->Flag = flFree;
        item->Status = isUnmodified;
        item->UpdateResult = urNone;
        item->Prev = nullptr;
        item->Next = FFirstFree;
        if (FFirstFree) FFirstFree->Prev = item;
        FFirstFree = item;
    }
    void MarkUsed(TItemHeader* item);

    // Inline: the fetch walks every item of each block.
    TItemHeader* ItemAt(TBlockHeader* block, int index) const {
        if (!block || index < 0 || index >= block->ItemCount) ItemIndexOutOfRange();
        auto* mem = reinterpret_cast<uint8_t*>(block);
        return reinterpret_cast<TItemHeader*>(mem + BlockHeaderSize() +
                                              size_t(index) * ItemStride());
    }
    TRecord GetRecordPtr(TItemHeader* item) const {
        return {reinterpret_cast<uint8_t*>(item) + sizeof(TItemHeader), size_t(FRecordSize)};
    }
    TConstRecord GetRecordPtr(const TItemHeader* item) const {
        return {reinterpret_cast<const uint8_t*>(item) + sizeof(TItemHeader), size_t(FRecordSize)};
    }

    TBlockHeader* FirstBlock() const { return FFirstBlock; }
    TItemHeader* FirstFree() const { return FFirstFree; }
    int BlockCount() const;
    int FreeCount() const;

private:
    size_t ItemStride() const { return sizeof(TItemHeader) + size_t(FRecordSize); }
    static size_t BlockHeaderSize() { return sizeof(TBlockHeader); }
    [[noreturn]] static void ItemIndexOutOfRange();
    void UnlinkFree(TItemHeader* item);
    // Releases a block's memory, or keeps it as the spare when there is none: a store that is
    // reopened for small results then takes its first block without a heap allocation.
    void Release(TBlockHeader* block);

    int FRecordSize = 0;
    TItemHeader* FFirstFree = nullptr;
    TBlockHeader* FFirstBlock = nullptr;
    void* FSpare = nullptr;
    size_t FSpareBytes = 0;
};

} // namespace rivalon
