/*
 * Manages blocks of row items. Each block is a header followed by ItemCount items of ItemStride
 * bytes and sits on a doubly linked block list, while the free items of all blocks share one
 * doubly linked free list. AllocItem takes the head of the free list, first allocating a block and
 * adding its items when the list is empty. FreeItem clears the record and returns the item to the
 * list, or frees the whole block when it was the block's last used item. The memory of one
 * released block is kept as a spare for the next allocation of the same byte size.
 */
#include "dac/common/BlockManager.h"

#include "dac/common/RowBytes.h"

#include <cassert>
#include <cstring>
#include <limits>
#include <new>

namespace rivalon {

TBlockManager::~TBlockManager() {
    // FreeAllBlocks can leave one block's memory in FSpare, so that is deleted afterwards.
    FreeAllBlocks();
    ::operator delete(FSpare);
}

void TBlockManager::ItemIndexOutOfRange() {
    throw EStoreError("Item index out of range");
}

void TBlockManager::Release(TBlockHeader* block) {
    // Keeps at most one spare: the first released block is kept with its byte size, and any later
    // one is deleted at once.
    if (FSpare) {
        ::operator delete(static_cast<void*>(block));
        return;
    }
    FSpare = block;
    FSpareBytes = BlockHeaderSize() + size_t(block->ItemCount) * ItemStride();
}

void TBlockManager::SetRecordSize(int size) {
    // Refused once FFirstBlock is set, so the blocks on the list keep the layout they were built
    // with.
    if (FFirstBlock) throw EStoreError("Record size changed while rows are held");
    if (size < 0) throw EStoreError("Invalid record size");
    FRecordSize = size;
}

TBlockHeader* TBlockManager::AllocBlock(int itemCount, bool standAlone) {
    // ItemCount is stored as uint16_t, so the count must be between 1 and 65535.
    if (itemCount <= 0 || itemCount > std::numeric_limits<uint16_t>::max())
        throw EStoreError("Invalid block item count");
    const size_t stride = ItemStride();
    const size_t bytes = BlockHeaderSize() + size_t(itemCount) * stride;
    void* raw = nullptr;
    // The spare is reused only when its byte size matches exactly.
    if (FSpare && FSpareBytes == bytes) {
        raw = FSpare;
        FSpare = nullptr;
    } else {
        // A spare of another size would only hold memory.
        ::operator delete(FSpare);
        FSpare = nullptr;
        raw = ::operator new(bytes);
    }
    auto* mem = static_cast<uint8_t*>(raw);
    // The whole block, item records included, is zeroed before the headers are filled, so each
    // item's Prev and Next start null.
    std::memset(mem, 0, bytes);
    auto* block = reinterpret_cast<TBlockHeader*>(mem);
    block->ItemCount = uint16_t(itemCount);
    block->UsedItems = 0;
    block->Prev = nullptr;
    block->Next = nullptr;
    for (int i = 0; i < itemCount; ++i) {
        auto* item = reinterpret_cast<TItemHeader*>(mem + BlockHeaderSize() + size_t(i) * stride);
        item->Block = block;
        item->Flag = flFree;
        item->Status = isUnmodified;
        item->UpdateResult = urNone;
        item->FilterResult = fsNotChecked;
    }
    // A stand-alone block stays off the block list, so FreeAllBlocks and BlockCount never see it;
    // it is freed through FreeBlock with standAlone true.
    if (!standAlone) {
        block->Next = FFirstBlock;
        if (FFirstBlock) FFirstBlock->Prev = block;
        FFirstBlock = block;
    }
    return block;
}

void TBlockManager::UnlinkFree(TItemHeader* item) {
    // An item with no Prev is on the list only when it is the head; otherwise the call does
    // nothing.
    if (item->Prev)
        item->Prev->Next = item->Next;
    else if (FFirstFree == item)
        FFirstFree = item->Next;
    else
        return; // not on the free list
    if (item->Next) item->Next->Prev = item->Prev;
    item->Prev = item->Next = nullptr;
}

void TBlockManager::FreeBlock(TBlockHeader* block, bool standAlone) {
    if (!block) return;
    // Free items are unlinked before the memory goes, so the free list never points into a
    // released block.
    for (int i = 0; i < block->ItemCount; ++i) {
        TItemHeader* item = ItemAt(block, i);
        if (item->Flag == flFree) UnlinkFree(item);
    }
    if (!standAlone) {
        if (block->Prev)
            block->Prev->Next = block->Next;
        else if (FFirstBlock == block)
            FFirstBlock = block->Next;
        if (block->Next) block->Next->Prev = block->Prev;
    }
    Release(block);
}

void TBlockManager::FreeAllBlocks() {
    while (FFirstBlock) {
        TBlockHeader* next = FFirstBlock->Next;
        Release(FFirstBlock);
        FFirstBlock = next;
    }
    FFirstFree = nullptr;
}

void TBlockManager::ResetBlock(TBlockHeader* block) {
    for (int i = 0; i < block->ItemCount; ++i) {
        TItemHeader* item = ItemAt(block, i);
        if (item->Flag == flFree) UnlinkFree(item);
        // Each item is zeroed whole and marked free but left off the free list.
        std::memset(static_cast<void*>(item), 0, ItemStride());
        item->Block = block;
        item->Flag = flFree;
        item->UpdateResult = urNone;
    }
    block->UsedItems = 0;
}

TItemHeader* TBlockManager::AllocItem() {
    if (!FFirstFree) {
        TBlockHeader* block = AllocBlock(DefaultItemCount);
        for (int i = block->ItemCount - 1; i >= 0; --i)
            AddFreeItem(ItemAt(block, i));
    }
    TItemHeader* item = FFirstFree;
    // Everything on the free list must be marked free.
    assert(item->Flag == flFree);
    // This check stays in builds where assert is compiled out, turning a corrupted list into a
    // store error.
    if (item->Flag != flFree) throw EStoreError("Corrupt free list");
    UnlinkFree(item);
    MarkUsed(item);
    return item;
}

void TBlockManager::MarkUsed(TItemHeader* item) {
    assert(item->Flag == flFree);
    item->Flag = flUsed;
    ++item->Block->UsedItems;
}

void TBlockManager::FreeItem(TItemHeader* item) {
    assert(item->Flag == flUsed);
    if (item->Flag != flUsed) throw EStoreError("Item freed twice");
    TBlockHeader* block = item->Block;
    const TRecord rec = GetRecordPtr(item);
    std::memset(rec.data(), 0, rec.size());
    item->Flag = flFree;
    item->Prev = item->Next = nullptr;
    // Freeing a block's last used item frees the whole block, whose other items are unlinked from
    // the free list first.
    if (--block->UsedItems == 0)
        FreeBlock(block);
    else
        AddFreeItem(item);
}

int TBlockManager::BlockCount() const {
    int n = 0;
    for (auto* b = FFirstBlock; b; b = b->Next)
        ++n;
    return n;
}

int TBlockManager::FreeCount() const {
    int n = 0;
    for (auto* i = FFirstFree; i; i = i->Next)
        ++n;
    return n;
}

} // namespace rivalon
