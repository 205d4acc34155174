#pragma once
#include "dac/common/Blob.h"
#include "dac/common/FieldDesc.h"
#include "dac/common/MemTypes.h"
#include "dac/common/StringHeap.h"

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>

namespace rivalon {

// TData: columns, row image layout, value access, open/close.
class TData {
public:
    TData();
    virtual ~TData();
    TData(const TData&) = delete;
    TData& operator=(const TData&) = delete;

    // Opening runs InternalOpen once; a failure frees the data and propagates.
    virtual void Open();
    virtual void Close();
    bool Active() const { return FActive; }

    // Columns. FFieldNo of each is its 1-based position.
    const TFieldDescs& Fields() const { return FFields; }
    int FieldCount() const { return static_cast<int>(FFields.size()); }
    TFieldDesc& Field(int index) const;
    TFieldDesc* FindField(std::u16string_view name) const;
    TFieldDesc& AddField(std::unique_ptr<TFieldDesc> field);
    virtual std::unique_ptr<TFieldDesc> CreateFieldDesc() const;
    void ClearFields();
    // Offsets, the null-flag area and the record size from the columns.
    virtual void InitRecordSize();

    int DataSize() const { return FDataSize; }
    int RecordSize() const { return FRecordSize; }
    virtual int GetRecordCount() const { return FRecordCount; }
    TStringHeap& StringHeap() { return *FStringHeap; }
    const TStringHeap& StringHeap() const { return *FStringHeap; }
    bool Bof() const { return FBOF; }
    bool Eof() const { return FEOF; }

    // Reading. GetField copies the value as a field reads it — texts without their terminator,
    // trimmed by the trimming rules; dtBytes padded to the length; dtVarBytes and dtExtVarBytes
    // as a 16-bit length (65 535 for a longer value) and all the bytes; other types their FSize
    // bytes — and returns false for NULL (dest is then empty).
    bool GetField(const TFieldDesc& field, TConstRecord record, std::string& dest) const;
    bool GetNull(const TFieldDesc& field, TConstRecord record) const {
        const size_t at = size_t(FDataSize) + field.FFieldNo - 1;
        if (field.FFieldNo < 1 || at >= record.size())
            throw EStoreError("Column outside the record");
        return record[at] != 0;
    }
    // An 8-bit text column's value (dtString, dtFixedChar, dtExtString) as GetField copies it,
    // but seen in place: valid while the record and the heap are unchanged. False for NULL;
    // an EStoreError for a column of another type.
    bool GetTextView(const TFieldDesc& field, TConstRecord record, std::string_view& view) const;
    // Integer types (and dtBoolean as 0/-1) as a 64-bit value; false when NULL.
    bool GetInteger(const TFieldDesc& field, TConstRecord record, int64_t& value) const;

    // Writing (providers). SetNull(true) on an Ext column also releases its heap buffer and
    // clears its slot. Each writer clears the null flag; they check the type, the record
    // size and the field's room and never write outside the field's slot.
    void SetNull(const TFieldDesc& field, TRecord record, bool isNull);
    void PutInteger(const TFieldDesc& field, TRecord record, int64_t value);
    void PutFloat(const TFieldDesc& field, TRecord record, double value);
    // 8-bit text and bytes: dtString/dtFixedChar/dtGuid/dtBytes/dtVarBytes keep at most FLength
    // bytes in the row; the Ext types take a heap buffer holding the whole value. A value longer
    // than the 16-bit length word can count keeps 65 535 there, and the heap buffer (then one of
    // exactly the value's size) gives its length.
    void PutString(const TFieldDesc& field, TRecord record, std::string_view bytes);
    void PutWideString(const TFieldDesc& field, TRecord record, std::u16string_view text);
    // Raw bytes for the other fixed-size types, at most FSize of them.
    void PutFixed(const TFieldDesc& field, TRecord record, std::span<const uint8_t> bytes);
    // Large objects (dtBlob, dtMemo, dtWideMemo): the slot refers to a blob object of the
    // store that owns its copy of the value; a wide memo's value is UTF-16.
    void PutBlob(const TFieldDesc& field, TRecord record, std::string_view bytes);
    void PutWideBlob(const TFieldDesc& field, TRecord record, std::u16string_view text);
    // The blob object of a value; null for NULL.
    const TBlob* GetBlob(const TFieldDesc& field, TConstRecord record) const;
    // Exact decimals (dtBCD, dtFMTBCD) from and to their text; false when the text does not
    // fit the column's type exactly. GetDecimal gives false for NULL.
    bool PutDecimal(const TFieldDesc& field, TRecord record, std::string_view text);
    bool GetDecimal(const TFieldDesc& field, TConstRecord record, std::string& text) const;
    // Releases the heap buffers and blob objects a record refers to and clears their slots.
    void FreeComplexFields(TRecord record);
    // The heap reference held by an Ext column (0 when none).
    THeapRef GetHeapRef(const TFieldDesc& field, TConstRecord record) const;

    // Trimming rules of GetField.
    bool FTrimFixedChar = true;
    bool FTrimVarChar = false;
    // The character set of the 8-bit texts (an iconv name; empty: the process code page), so
    // that a text reads back as the session sent it.
    std::string FTextCodeset;
    std::u16string DecodeText(std::string_view bytes) const;
    const TBlobTable& Blobs() const { return FBlobs; }

protected:
    virtual void InternalOpen() {}
    virtual void InternalClose() {}
    // Empties the row storage; the columns stay.
    virtual void InitData();
    virtual void FreeData();
    // Inline: every value written or read passes here.
    void CheckRecord(const TFieldDesc& field, TConstRecord record, int bytes, int at) const {
        if (at < 0 || bytes < 0 || size_t(at) + size_t(bytes) > record.size() ||
            at + bytes > FDataSize || at < field.Offset() ||
            at + bytes > field.Offset() + field.Size())
            throw EStoreError("Column value outside its record slot");
    }

    TFieldDescs FFields;
    int32_t FRecordCount = 0;
    int32_t FDataSize = 0;
    int32_t FRecordSize = 0;
    bool FBOF = true;
    bool FEOF = true;
    bool FActive = false;
    std::unique_ptr<TStringHeap> FStringHeap;
    TBlobTable FBlobs;

private:
    // SetNull(false): the writers' last step.
    void ClearNull(const TFieldDesc& field, TRecord record) {
        const size_t at = size_t(FDataSize) + field.FFieldNo - 1;
        if (field.FFieldNo < 1 || at >= record.size())
            throw EStoreError("Column outside the record");
        record[at] = 0;
    }
    TBlobRef BlobSlot(const TFieldDesc& field, TConstRecord record) const;
    void ReleaseBlob(const TFieldDesc& field, TRecord record);
};

} // namespace rivalon
