/*
 * Keeps fetched rows as items in blocks of its TBlockManager, linked into one doubly linked row
 * list from FFirstItem to FLastItem, and runs the block fetch for each provider. InternalFetch
 * allocates a block, lets the provider's FetchBlock fill it, links the filled items at the tail
 * with rising Order numbers and puts unused items on the free list; a forward-only or fetch-back
 * store then frees the block it held before. InitData, FreeData and InitRecordSize drop all blocks
 * and reset list and counters. SetToBegin, SetToEnd, GetNextRecord and GetPriorRecord move the
 * store's own FCurrentItem.
 */
#include "dac/common/MemData.h"

namespace rivalon {

TMemData::~TMemData() = default;

void TMemData::InitData() {
    FBlockMan.FreeAllBlocks();
    FFirstItem = FLastItem = FCurrentItem = nullptr;
    FRowsFetched = 0;
    FFetchEnded = false;
    TData::InitData();
}

void TMemData::FreeData() {
    FBlockMan.FreeAllBlocks();
    FFirstItem = FLastItem = FCurrentItem = nullptr;
    FRowsFetched = 0;
    FFetchEnded = false;
    TData::FreeData();
}

void TMemData::InitRecordSize() {
    // Rows laid out for other columns cannot be kept.
    FreeData();
    TData::InitRecordSize();
    // The block manager gets the new size only after the base class computed FRecordSize.
    FBlockMan.SetRecordSize(FRecordSize);
}

TRecord TMemData::BlockRecord(TBlockHeader* block, int index) {
    return FBlockMan.GetRecordPtr(FBlockMan.ItemAt(block, index));
}

// Complex fields are freed for every item, free ones too; only items in use are unlinked, moving
// FFirstItem or FLastItem at the ends and clearing FCurrentItem if it pointed there.
void TMemData::ClearBlock(TBlockHeader* block) {
    for (int i = 0; i < block->ItemCount; ++i) {
        TItemHeader* item = FBlockMan.ItemAt(block, i);
        FreeComplexFields(FBlockMan.GetRecordPtr(item));
        if (item->Flag != flUsed) continue;
        // Take the row out of the row list.
        if (item->Prev)
            item->Prev->Next = item->Next;
        else
            FFirstItem = item->Next;
        if (item->Next)
            item->Next->Prev = item->Prev;
        else
            FLastItem = item->Prev;
        if (FCurrentItem == item) FCurrentItem = nullptr;
        item->Prev = item->Next = nullptr;
    }
    FBlockMan.ResetBlock(block);
}

bool TMemData::Fetch(bool fetchBack) {
    return InternalFetch(fetchBack);
}

// Ends at the first fetch returning false, including one whose exception ProcessFetchedException
// swallowed.
void TMemData::FetchAll() {
    while (Fetch(false)) {
    }
}

bool TMemData::InternalFetch(bool fetchBack) {
    StartFetching();
    if (!FetchingAccessible(fetchBack)) return false;
    if (FFetchRows <= 0) throw EStoreError("Invalid fetch row count");

    // Orders continue from the last held row: after rows 1 to 25 the next block is numbered 26 to
    // 50, even when the old block is then freed.
    int32_t lastOrder = FLastItem ? FLastItem->Order : 0;
    // A forward-only store keeps one block: the rows held so far go once the next block has
    // rows, so a final fetch that finds none leaves the last rows (and the current one) in place.
    TBlockHeader* previous = (FUniDirectional || CanFetchBack()) ? FBlockMan.FirstBlock() : nullptr;
    TBlockHeader* block = FBlockMan.AllocBlock(FFetchRows);
    int added = 0, fetched = 0;
    try {
        AllocFetchBuffer();
        InitBlock(block);
        const int rows = FetchBlock(block, fetchBack);
        // A count outside 0..ItemCount would link unfilled items, so it is a store error.
        if (rows < 0 || rows > block->ItemCount) throw EStoreError("Invalid count of fetched rows");
        if (rows == 0) {
            ClearBlock(block);
            FBlockMan.FreeBlock(block);
            block = nullptr;
            FreeFetchBuffer();
            ProcessNoResult(fetchBack);
            if (!FBlockMan.FirstBlock()) {
                // Nothing held any more; a forward-only store still counts what it has read.
                const int32_t count = FRecordCount, fetched = FRowsFetched;
                InitData();
                FRecordCount = count;
                FRowsFetched = fetched;
            }
            FFetchEnded = true;
            return false;
        }
        for (int i = 0; i < block->ItemCount; ++i) {
            TItemHeader* item = FBlockMan.ItemAt(block, i);
            // Items past the fetched count go to the free list: 10 rows in a 25-item block leave
            // 15 free.
            if (i >= rows) {
                FBlockMan.AddFreeItem(item);
                continue;
            }
            FBlockMan.MarkUsed(item);
            item->Status = isUnmodified;
            item->UpdateResult = urNone;
            item->FilterResult = fsNotChecked;
            item->Order = ++lastOrder;
            item->Prev = FLastItem;
            item->Next = nullptr;
            if (FLastItem)
                FLastItem->Next = item;
            else
                FFirstItem = item;
            FLastItem = item;
        }
        // Rows fetched backwards are not added to FRecordCount, but all count in FRowsFetched.
        if (!fetchBack) {
            FRecordCount += rows;
            added = rows;
        }
        FRowsFetched += rows;
        fetched = rows;
        // The old block goes only after the new rows are linked, so its rows stay held if anything
        // above threw.
        if (previous) {
            ClearBlock(previous);
            FBlockMan.FreeBlock(previous);
            previous = nullptr;
        }
        ProcessFetchedBlock(block, fetchBack);
        if (IsFetchFinished()) {
            FreeFetchBuffer();
            FFetchEnded = true;
        }
        return true;
    } catch (...) {
        // added and fetched are still zero unless the counters were raised, so the rollback undoes
        // only this call's counts.
        if (block) {
            ClearBlock(block); // also unlinks the rows of this block
            FBlockMan.FreeBlock(block);
            FRecordCount -= added;
            FRowsFetched -= fetched;
        }
        if (ProcessFetchedException(std::current_exception())) return false;
        throw;
    }
}

void TMemData::SetToBegin() {
    FCurrentItem = nullptr;
    FBOF = true;
    FEOF = false;
}

void TMemData::SetToEnd() {
    FCurrentItem = nullptr;
    FBOF = false;
    FEOF = true;
}

TItemHeader* TMemData::GetNextRecord() {
    // With no current item, the begin position yields the first row; after SetToEnd the result is
    // null and Eof stays set.
    TItemHeader* next = FCurrentItem ? FCurrentItem->Next : (FBOF ? FFirstItem : nullptr);
    if (next) {
        FCurrentItem = next;
        FBOF = FEOF = false;
    } else {
        FCurrentItem = nullptr;
        FEOF = true;
    }
    return next;
}

TItemHeader* TMemData::GetPriorRecord() {
    // With no current item, the end position yields the last row; after SetToBegin the result is
    // null and Bof stays set.
    TItemHeader* prior = FCurrentItem ? FCurrentItem->Prev : (FEOF ? FLastItem : nullptr);
    if (prior) {
        FCurrentItem = prior;
        FBOF = FEOF = false;
    } else {
        FCurrentItem = nullptr;
        FBOF = true;
    }
    return prior;
}

} // namespace rivalon
