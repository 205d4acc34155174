#pragma once
// The record store: column descriptions, fixed-size row images kept in blocks of items, the string
// heap for out-of-line texts, and the block fetch that a provider record set drives.
//
// Record-set contract (how a provider plugs in). A provider record set (TCRRecordSet and the
// MySQL record set below it) derives from TMemData and:
//   1. in InternalOpen executes its command, describes the columns — AddField() of TFieldDesc
//      objects made by CreateFieldDesc(), with SetDataType()/SetLength() (which set the buffer
//      size) and a 1-based FFieldNo — calls InitRecordSize(), then fetches (Fetch()/FetchAll());
//   2. overrides FetchBlock(): write up to FetchRows() row images into the block's items
//      (BlockRecord(block, i)) with the bounds-checked writers PutInteger/PutFloat/PutString/
//      PutWideString/PutFixed/SetNull, and return the number of rows written;
//   3. overrides, when it needs them, the other fetch hooks (protected section below):
//      StartFetching (cursor state to fetching), FetchingAccessible (false once the cursor is
//      fully fetched: a data set may ask for one more block at the end), AllocFetchBuffer,
//      FreeFetchBuffer, InitBlock, ProcessFetchedBlock, ProcessNoResult, ProcessFetchedException,
//      CanFetchBack, IsFetchFinished (cursor inactive or fetched);
//   4. sets FFetchRows / FUniDirectional / FTrimFixedChar / FTrimVarChar from its properties.
// InternalFetch (one block) and FetchAll are implemented here once for every provider.
#include "dac/common/BlockManager.h"
#include "dac/common/RecordCodec.h"

#include <exception>

namespace rivalon {

// TMemData: the row list in blocks and the block fetch.
class TMemData : public TData {
public:
    TMemData() = default;
    ~TMemData() override;

    // One block; false when nothing was fetched.
    virtual bool Fetch(bool fetchBack = false);
    // Blocks until a fetch reports nothing.
    virtual void FetchAll();

    TItemHeader* FirstItem() const { return FFirstItem; }
    TItemHeader* LastItem() const { return FLastItem; }
    TItemHeader* CurrentItem() const { return FCurrentItem; }
    static TItemHeader* NextItem(const TItemHeader* item) { return item ? item->Next : nullptr; }
    static TItemHeader* PriorItem(const TItemHeader* item) { return item ? item->Prev : nullptr; }
    TConstRecord RecordOf(const TItemHeader* item) const { return FBlockMan.GetRecordPtr(item); }
    TRecord RecordOf(TItemHeader* item) { return FBlockMan.GetRecordPtr(item); }
    // Current-row navigation of the store itself.
    void SetToBegin();
    void SetToEnd();
    TItemHeader* GetNextRecord();
    TItemHeader* GetPriorRecord();

    const TBlockManager& BlockManager() const { return FBlockMan; }
    int RowsFetched() const { return FRowsFetched; }
    int FetchRows() const { return FFetchRows; }
    bool UniDirectional() const { return FUniDirectional; }
    // The provider reported the end of its rows (a block without rows, or a finished cursor)
    // since the store was opened; a data set then asks for no more blocks.
    bool FetchEnded() const { return FFetchEnded; }
    void InitRecordSize() override;

protected:
    void InitData() override;
    void FreeData() override;

    // The block fetch and its hooks.
    virtual bool InternalFetch(bool fetchBack);
    virtual void StartFetching() {}
    virtual bool FetchingAccessible(bool /*fetchBack*/) { return true; }
    virtual bool CanFetchBack() const { return false; }
    virtual void AllocFetchBuffer() {}
    virtual void FreeFetchBuffer() {}
    virtual void InitBlock(TBlockHeader* /*block*/) {}
    // Fills up to FetchRows() items of the block; returns the number of rows obtained.
    virtual int FetchBlock(TBlockHeader* /*block*/, bool /*fetchBack*/) { return 0; }
    virtual void ProcessFetchedBlock(TBlockHeader* /*block*/, bool /*fetchBack*/) {}
    virtual void ProcessNoResult(bool /*fetchBack*/) {}
    // True swallows an exception raised while a block was fetched.
    virtual bool ProcessFetchedException(std::exception_ptr /*error*/) { return false; }
    // True when the cursor has nothing more to give (the fetch buffer can go).
    virtual bool IsFetchFinished() const { return false; }

    // The record of the i-th item of a block being filled.
    TRecord BlockRecord(TBlockHeader* block, int index);
    void ClearBlock(TBlockHeader* block);

    TItemHeader* FFirstItem = nullptr;
    TItemHeader* FLastItem = nullptr;
    TItemHeader* FCurrentItem = nullptr;
    TBlockManager FBlockMan;
    int32_t FRowsFetched = 0;
    int32_t FFetchRows = 25;
    bool FUniDirectional = false;
    bool FFetchEnded = false;
};

} // namespace rivalon
