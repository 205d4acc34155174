/*
 * Lays out column values in fixed-size row images and reads and writes them. InitRecordSize gives
 * each stored column an offset in a data area and puts one null byte per column after it, so it
 * must run after the columns are added and before any record is read or written. Every writer
 * checks the column's type and its slot with CheckRecord, stores the bytes and clears the null
 * flag last. Every reader checks the null flag first. Ext columns keep a length word and a
 * reference into the shared TStringHeap, and large objects keep a reference into FBlobs; SetNull,
 * a new value and FreeComplexFields release what these references hold.
 */
#include "dac/common/RecordCodec.h"

#include "dac/common/Decimal.h"
#include "dac/common/RowBytes.h"
#include "platform/CodePage.h"

#include <algorithm>
#include <cstring>
#include <limits>

namespace rivalon {

namespace {

// The largest count a 16-bit length word can hold. A longer Ext value stores this number, and
// readers then take its real length from the size of its heap buffer.
constexpr size_t MaxValueLen = std::numeric_limits<uint16_t>::max();

// An out-of-line value's slot: the length word and the reference of its heap buffer. The old
// buffer goes only once the new one is held, so a failed allocation leaves the slot valid.
void StoreHeapValue(TStringHeap& heap, uint8_t* slot, size_t length, THeapRef ref) {
    // DisposeBuf returns at once for reference 0, so a slot that never held a buffer can be
    // overwritten here without a special case.
    heap.DisposeBuf(LoadAt<THeapRef>(slot + 2));
    // Example: a 70 000-byte value stores 65 535 in its length word, and the reference added next
    // leads to a buffer of the exact size.
    StoreAt<uint16_t>(slot, uint16_t(std::min(length, MaxValueLen)));
    StoreAt<THeapRef>(slot + 2, ref);
}

} // namespace

// Each TData owns its own heap from construction on, so StringHeap() and the writers can
// dereference FStringHeap without checking it.
TData::TData() : FStringHeap(std::make_unique<TStringHeap>()) {}

TData::~TData() = default;

void TData::Open() {
    // Calling Open on an active object does nothing, so InternalOpen does not run twice.
    if (FActive) return;
    // The counts, heap and blobs are reset before the provider opens, so a reopened object starts
    // with no leftover values.
    InitData();
    try {
        InternalOpen();
    } catch (...) {
        // FActive is still false here, so a failed Open leaves the object closed and empty.
        FreeData();
        throw;
    }
    FActive = true;
}

void TData::Close() {
    // The guard's destructor runs whether InternalClose returns or throws, so the data is freed
    // and FActive is cleared in both cases. Close itself does not check FActive.
    struct Release {
        TData* d;
        ~Release() {
            d->FreeData();
            d->FActive = false;
        }
    } release{this};
    InternalClose();
}

void TData::InitData() {
    FRecordCount = 0;
    FBOF = true;
    FEOF = true;
    FStringHeap->Clear();
    FBlobs.Clear();
}

// Resets the same state as InitData. Open calls it after a failed InternalOpen, and Close calls it
// after InternalClose.
void TData::FreeData() {
    FRecordCount = 0;
    FBOF = true;
    FEOF = true;
    FStringHeap->Clear();
    FBlobs.Clear();
}

std::u16string TData::DecodeText(std::string_view bytes) const {
    return FTextCodeset.empty() ? AnsiToUtf16(bytes) : CodesetToUtf16(bytes, FTextCodeset);
}

TFieldDesc& TData::Field(int index) const {
    // The index is 0-based, unlike FFieldNo.
    if (index < 0 || index >= FieldCount()) throw EStoreError("Column index out of range");
    return *FFields[size_t(index)];
}

TFieldDesc* TData::FindField(std::u16string_view name) const {
    // Names are compared without regard to case. When two columns share a name, the one added
    // first is returned.
    for (const auto& f : FFields)
        if (SameTextIgnoringCase(f->FName, name)) return f.get();
    return nullptr;
}

TFieldDesc& TData::AddField(std::unique_ptr<TFieldDesc> field) {
    // Only a null pointer is refused here. FFieldNo and the offsets are neither checked nor set
    // until InitRecordSize runs.
    if (!field) throw EStoreError("No column description");
    FFields.push_back(std::move(field));
    return *FFields.back();
}

std::unique_ptr<TFieldDesc> TData::CreateFieldDesc() const {
    return std::make_unique<TFieldDesc>();
}

void TData::ClearFields() {
    FFields.clear();
    // The sizes drop to zero along with the columns, and only InitRecordSize builds a layout
    // again.
    FDataSize = FRecordSize = 0;
}

void TData::InitRecordSize() {
    // Example: a dtString of Size 5 followed by a dtWideString of Size 8 (2 columns) get offsets 0
    // and 6, because 5 is odd and is raised to 6. FDataSize is then 14, the null bytes sit at 14
    // and 15, and FRecordSize is RoundUp(16, 2) = 16.
    int64_t running = 0;
    const int count = FieldCount();
    for (const auto& f : FFields) {
        // FFieldNo must lie in 1..FieldCount because it picks the column's null byte at FDataSize
        // + FFieldNo - 1.
        if (f->FFieldNo < 1 || f->FFieldNo > count) throw EStoreError("Invalid column number");
        // Calculated and child columns get no offset and take no room in the data area, but they
        // still count toward the null bytes.
        if (f->FFieldDescKind == fdkCalculated || f->HasParent()) continue;
        // 16-bit characters stay on even offsets.
        if ((f->DataType() == dtWideString || f->DataType() == dtFixedWideChar) && (running & 1))
            ++running;
        if (f->Size() < 0) throw EStoreError("Invalid column size");
        f->SetOffset(int(running));
        running += f->Size();
    }
    // One null byte per column follows the data area.
    const int64_t total = int64_t(RoundUp(size_t(running) + size_t(count), 2));
    // The total is computed in 64 bits so that it can be checked before it is narrowed to int32_t.
    if (total > std::numeric_limits<int32_t>::max() / 2) throw EStoreError("Record too large");
    FDataSize = int32_t(running);
    FRecordSize = int32_t(total);
}

void TData::SetNull(const TFieldDesc& field, TRecord record, bool isNull) {
    const size_t at = size_t(FDataSize) + field.FFieldNo - 1;
    if (field.FFieldNo < 1 || at >= record.size()) throw EStoreError("Column outside the record");
    // The blob slot is zeroed and its object released before the flag is set.
    if (isNull && field.IsBlob()) ReleaseBlob(field, record);
    // Clearing all 6 bytes zeroes both the length word and the reference, so a later GetHeapRef
    // reads 0.
    if (isNull && field.IsExternal()) {
        // A NULL keeps no text: its slot refers to nothing.
        CheckRecord(field, record, 6, field.Offset());
        uint8_t* slot = record.data() + field.Offset();
        FStringHeap->DisposeBuf(LoadAt<THeapRef>(slot + 2));
        std::memset(slot, 0, 6);
    }
    // When isNull is false only the flag changes, and the slot keeps whatever bytes it had.
    record[at] = isNull ? 1 : 0;
}

THeapRef TData::GetHeapRef(const TFieldDesc& field, TConstRecord record) const {
    // A column that is not Ext gives 0, the same value as an Ext slot with no buffer.
    if (!field.IsExternal()) return 0;
    CheckRecord(field, record, 4, field.DataOffset());
    return LoadAt<THeapRef>(record.data() + field.DataOffset());
}

bool TData::GetField(const TFieldDesc& field, TConstRecord record, std::string& dest) const {
    dest.clear();
    // The null flag is checked before the type, so a NULL column of any type returns false with
    // dest empty.
    if (GetNull(field, record)) return false;
    const uint16_t dt = field.DataType();
    const uint8_t* base = record.data();
    uint16_t len = 0;
    // For columns with a value length, the 16-bit length word sits at Offset and the value bytes
    // start at DataOffset.
    if (field.HasValueLen()) {
        CheckRecord(field, record, 2, field.Offset());
        len = LoadAt<uint16_t>(base + field.Offset());
    }
    auto inlineBytes = [&](int bytes, int room) {
        // Checking the stored length against the slot's room makes a corrupt length word throw
        // instead of copying bytes from the next column.
        if (bytes > room) throw EStoreError("Corrupt value length");
        CheckRecord(field, record, bytes, field.DataOffset());
        dest.assign(reinterpret_cast<const char*>(base + field.DataOffset()), size_t(bytes));
    };
    // unit: bytes per character, also the size of the buffer's terminator.
    auto heapBytes = [&](size_t unit) {
        const THeapRef ref = GetHeapRef(field, record);
        if (!ref) return; // a NULL value's slot, or an empty value
        const auto buf = FStringHeap->Buffer(ref);
        // A full length word: the value may be longer, and its buffer has its exact size.
        const size_t bytes =
            len == MaxValueLen && buf.size() >= unit ? buf.size() - unit : len * unit;
        if (bytes > buf.size()) throw EStoreError("Corrupt value length");
        dest.assign(reinterpret_cast<const char*>(buf.data()), bytes);
    };
    switch (dt) {
    case dtBlob:
    case dtMemo:
    case dtWideMemo:
        // Large objects copy the blob's data and return before the trimming below. If there is no
        // blob object, dest stays empty but the result is still true.
        if (const TBlob* blob = GetBlob(field, record)) dest.assign(blob->Data());
        return true;
    case dtString:
    case dtFixedChar:
    case dtGuid:
        // The room is Size less the 2-byte length word and the 1-byte terminator that PutString
        // writes.
        inlineBytes(len, field.Size() - 3);
        break;
    case dtExtString:
        heapBytes(1);
        break;
    case dtWideString:
    case dtFixedWideChar:
        // Here len counts 16-bit characters, and the room leaves out the length word and a 2-byte
        // terminator.
        inlineBytes(2 * len, field.Size() - 4);
        break;
    case dtExtWideString:
        heapBytes(2);
        break;
    case dtBytes:
        inlineBytes(len, field.Size() - 2);
        // dtBytes comes back padded with zero bytes up to the column's Length, whatever length was
        // stored.
        if (dest.size() < field.Length()) dest.resize(field.Length(), '\0');
        break;
    case dtVarBytes:
        inlineBytes(len, field.Size() - 2);
        // The length word is put in front in the machine's byte order. For dtExtVarBytes it is the
        // clamped word (65 535 for a longer value), while the bytes after it are complete.
        dest.insert(0, reinterpret_cast<const char*>(&len), 2);
        break;
    case dtExtVarBytes:
        heapBytes(1);
        dest.insert(0, reinterpret_cast<const char*>(&len), 2);
        break;
    default:
        // Every other type is copied as its whole Size bytes from DataOffset, with no length word
        // and no trimming.
        CheckRecord(field, record, field.Size(), field.DataOffset());
        dest.assign(reinterpret_cast<const char*>(base + field.DataOffset()), size_t(field.Size()));
        return true;
    }
    // dtGuid counts as text but is never trimmed.
    if (field.IsText() && dt != dtGuid) {
        const bool fixed = field.FFixed || dt == dtFixedChar || dt == dtFixedWideChar;
        if ((fixed && FTrimFixedChar) || (!fixed && FTrimVarChar)) {
            if (field.IsWide()) {
                size_t n = dest.size() / 2;
                // A wide space is the byte pair ' ' then 0, and only whole 2-byte characters are
                // removed.
                while (n > 0 && dest[2 * n - 2] == ' ' && dest[2 * n - 1] == 0)
                    --n;
                dest.resize(2 * n);
            } else {
                size_t n = dest.size();
                while (n > 0 && dest[n - 1] == ' ')
                    --n;
                dest.resize(n);
            }
        }
    }
    return true;
}

bool TData::GetTextView(const TFieldDesc& field, TConstRecord record,
                        std::string_view& view) const {
    view = {};
    const uint16_t dt = field.DataType();
    // The type is checked before the null flag, so a column of another type throws even when it is
    // NULL.
    if (dt != dtString && dt != dtFixedChar && dt != dtExtString)
        throw EStoreError("Column is not an 8-bit text column");
    if (GetNull(field, record)) return false;
    CheckRecord(field, record, 2, field.Offset());
    const size_t len = LoadAt<uint16_t>(record.data() + field.Offset());
    if (dt == dtExtString) {
        const THeapRef ref = GetHeapRef(field, record);
        // A slot with no buffer reads as an empty value and returns true, not false.
        if (!ref) return true; // an empty value
        const auto buf = FStringHeap->Buffer(ref);
        // A full length word: the value may be longer, and its buffer has its exact size.
        const size_t bytes = len == MaxValueLen && !buf.empty() ? buf.size() - 1 : len;
        if (bytes > buf.size()) throw EStoreError("Corrupt value length");
        view = {reinterpret_cast<const char*>(buf.data()), bytes};
    } else {
        // This is the same room check as GetField's: Size less the length word and terminator.
        if (int(len) > field.Size() - 3) throw EStoreError("Corrupt value length");
        CheckRecord(field, record, int(len), field.DataOffset());
        view = {reinterpret_cast<const char*>(record.data() + field.DataOffset()), len};
    }
    const bool fixed = field.FFixed || dt == dtFixedChar;
    if ((fixed && FTrimFixedChar) || (!fixed && FTrimVarChar)) {
        // Trimming only shortens the view, so the stored bytes are not changed.
        while (!view.empty() && view.back() == ' ')
            view.remove_suffix(1);
    }
    return true;
}

bool TData::GetInteger(const TFieldDesc& field, TConstRecord record, int64_t& value) const {
    value = 0;
    if (GetNull(field, record)) return false;
    const int at = field.DataOffset();
    const uint8_t* p = record.data() + at;
    // Each case reads exactly its type's width from DataOffset and widens it, with signed types
    // sign-extended. dtUInt64 is read through int64_t, so its bits come back unchanged as a signed
    // value. dtBoolean comes back as 0 or -1.
    switch (field.DataType()) {
    case dtInt8:
        CheckRecord(field, record, 1, at);
        value = LoadAt<int8_t>(p);
        break;
    case dtUInt8:
        CheckRecord(field, record, 1, at);
        value = LoadAt<uint8_t>(p);
        break;
    case dtInt16:
    case dtBoolean:
        CheckRecord(field, record, 2, at);
        value = LoadAt<int16_t>(p);
        break;
    case dtUInt16:
        CheckRecord(field, record, 2, at);
        value = LoadAt<uint16_t>(p);
        break;
    case dtInt32:
        CheckRecord(field, record, 4, at);
        value = LoadAt<int32_t>(p);
        break;
    case dtUInt32:
        CheckRecord(field, record, 4, at);
        value = LoadAt<uint32_t>(p);
        break;
    case dtInt64:
    case dtUInt64:
        CheckRecord(field, record, 8, at);
        value = LoadAt<int64_t>(p);
        break;
    default:
        throw EStoreError("Column is not an integer");
    }
    return true;
}

void TData::PutInteger(const TFieldDesc& field, TRecord record, int64_t value) {
    const int at = field.DataOffset();
    uint8_t* p = record.data() + at;
    // Values are narrowed to their low bits: 300 into dtInt8 stores 44, and 70 000 into dtInt16
    // stores 4 464.
    switch (field.DataType()) {
    case dtInt8:
    case dtUInt8:
        // The 8-bit types first zero a 16-bit word and then set its first byte, so their slot must
        // give two bytes from DataOffset or CheckRecord throws.
        CheckRecord(field, record, 2, at);
        StoreAt<uint16_t>(p, 0);
        StoreAt<uint8_t>(p, uint8_t(value));
        break;
    case dtInt16:
    case dtUInt16:
        CheckRecord(field, record, 2, at);
        StoreAt<uint16_t>(p, uint16_t(value));
        break;
    case dtBoolean:
        CheckRecord(field, record, 2, at);
        // Any nonzero value stores -1, and zero stores 0.
        StoreAt<int16_t>(p, value ? -1 : 0);
        break;
    case dtInt32:
    case dtUInt32:
        CheckRecord(field, record, 4, at);
        StoreAt<uint32_t>(p, uint32_t(value));
        break;
    case dtInt64:
    case dtUInt64:
        CheckRecord(field, record, 8, at);
        StoreAt<int64_t>(p, value);
        break;
    default:
        throw EStoreError("Column is not an integer");
    }
    ClearNull(field, record);
}

void TData::PutFloat(const TFieldDesc& field, TRecord record, double value) {
    const int at = field.DataOffset();
    uint8_t* p = record.data() + at;
    switch (field.DataType()) {
    case dtSingle:
        CheckRecord(field, record, 4, at);
        // The double is narrowed to float, so it loses precision.
        StoreAt<float>(p, float(value));
        break;
    case dtFloat:
    case dtDate:
    case dtTime:
    case dtDateTime:
        CheckRecord(field, record, 8, at);
        StoreAt<double>(p, value);
        break;
    case dtCurrency: {
        // Currency is a 64-bit count of ten-thousandths.
        CheckRecord(field, record, 8, at);
        // Example: 1.23456 scales to 12345.6 and rounds half away from zero to 12346, and -1.23456
        // gives -12346. The range test is negated so that NaN is also rejected, since every
        // comparison with NaN is false.
        const double scaled = value * 10000.0;
        if (!(scaled >= -9.2233720368547758e18 && scaled <= 9.2233720368547748e18))
            throw EStoreError("Currency value out of range");
        StoreAt<int64_t>(p, int64_t(scaled < 0 ? scaled - 0.5 : scaled + 0.5));
        break;
    }
    default:
        throw EStoreError("Column is not a floating-point number");
    }
    // The flag is cleared only after a successful store. A throw leaves both the slot and the flag
    // as they were.
    ClearNull(field, record);
}

void TData::PutString(const TFieldDesc& field, TRecord record, std::string_view bytes) {
    uint8_t* base = record.data();
    switch (field.DataType()) {
    case dtString:
    case dtFixedChar:
    case dtGuid:
    case dtBytes:
    case dtVarBytes: {
        // dtGuid is treated as text here, so it gets the one-byte terminator and the smaller room.
        const bool text = field.DataType() != dtBytes && field.DataType() != dtVarBytes;
        const int room = field.Size() - (text ? 3 : 2);
        if (room < 0) throw EStoreError("Invalid column size");
        // Longer input is cut without an error. With Size 13 a text column has room 10, so a
        // 12-byte value keeps its first 10 bytes, stores length 10 and gets its terminator right
        // after them.
        const size_t n = std::min(bytes.size(), size_t(room));
        CheckRecord(field, record, int(n) + 2 + (text ? 1 : 0), field.Offset());
        StoreAt<uint16_t>(base + field.Offset(), uint16_t(n));
        if (n) std::memcpy(base + field.DataOffset(), bytes.data(), n);
        if (text) base[field.DataOffset() + n] = 0;
        break;
    }
    case dtExtString:
    case dtExtVarBytes: {
        CheckRecord(field, record, 6, field.Offset());
        // The whole value goes to the heap uncut, and the row keeps only the clamped length word
        // and the reference.
        StoreHeapValue(*FStringHeap, base + field.Offset(), bytes.size(),
                       FStringHeap->AllocStr(bytes));
        break;
    }
    default:
        throw EStoreError("Column is not an 8-bit text or bytes column");
    }
    ClearNull(field, record);
}

void TData::PutWideString(const TFieldDesc& field, TRecord record, std::u16string_view text) {
    uint8_t* base = record.data();
    switch (field.DataType()) {
    case dtWideString:
    case dtFixedWideChar: {
        // The room is counted in 16-bit characters: Size 24 gives 10 characters, and longer text
        // is cut to that.
        const int room = (field.Size() - 4) / 2;
        if (room < 0) throw EStoreError("Invalid column size");
        const size_t n = std::min(text.size(), size_t(room));
        CheckRecord(field, record, int(2 * n) + 4, field.Offset());
        StoreAt<uint16_t>(base + field.Offset(), uint16_t(n));
        if (n) std::memcpy(base + field.DataOffset(), text.data(), 2 * n);
        // Two zero bytes end the inline wide value.
        StoreAt<uint16_t>(base + field.DataOffset() + 2 * n, 0);
        break;
    }
    case dtExtWideString: {
        CheckRecord(field, record, 6, field.Offset());
        StoreHeapValue(*FStringHeap, base + field.Offset(), text.size(),
                       FStringHeap->AllocWideStr(text));
        break;
    }
    default:
        throw EStoreError("Column is not a wide text column");
    }
    ClearNull(field, record);
}

void TData::PutFixed(const TFieldDesc& field, TRecord record, std::span<const uint8_t> bytes) {
    // Columns with a length word or a heap reference are refused, because their slots are not laid
    // out as plain bytes.
    if (field.HasValueLen() || field.IsExternal()) throw EStoreError("Column has a value length");
    if (bytes.size() > size_t(field.Size())) throw EStoreError("Value larger than its column");
    CheckRecord(field, record, field.Size(), field.DataOffset());
    uint8_t* p = record.data() + field.DataOffset();
    // The whole slot is zeroed first, so shorter input is followed by zeros: 3 bytes into an
    // 8-byte slot leave 5 zero bytes after them.
    std::memset(p, 0, size_t(field.Size()));
    if (!bytes.empty()) std::memcpy(p, bytes.data(), bytes.size());
    ClearNull(field, record);
}

TBlobRef TData::BlobSlot(const TFieldDesc& field, TConstRecord record) const {
    // Only large-object columns have a blob reference. It is the 4 bytes at DataOffset.
    if (!field.IsBlob()) throw EStoreError("Column is not a large object");
    CheckRecord(field, record, 4, field.DataOffset());
    return LoadAt<TBlobRef>(record.data() + field.DataOffset());
}

void TData::ReleaseBlob(const TFieldDesc& field, TRecord record) {
    const TBlobRef ref = BlobSlot(field, record);
    // The slot is zeroed before the object is released, so it never refers to a released blob.
    StoreAt<TBlobRef>(record.data() + field.DataOffset(), 0);
    FBlobs.Release(ref);
}

void TData::PutBlob(const TFieldDesc& field, TRecord record, std::string_view bytes) {
    // The new value is copied before the old one goes: `bytes` may be the old value's.
    const TBlobRef old = BlobSlot(field, record);
    StoreAt<TBlobRef>(record.data() + field.DataOffset(),
                      FBlobs.Add(field.DataType() == dtWideMemo, bytes));
    FBlobs.Release(old);
    ClearNull(field, record);
}

void TData::PutWideBlob(const TFieldDesc& field, TRecord record, std::u16string_view text) {
    // The UTF-16 text is passed as its raw bytes, two per character, without a terminator.
    PutBlob(field, record,
            std::string_view(reinterpret_cast<const char*>(text.data()), text.size() * 2));
}

const TBlob* TData::GetBlob(const TFieldDesc& field, TConstRecord record) const {
    // The slot is read before the null check, so a column that is not a blob throws even when it
    // is NULL.
    const TBlobRef ref = BlobSlot(field, record);
    if (GetNull(field, record)) return nullptr;
    return FBlobs.Get(ref);
}

bool TData::PutDecimal(const TFieldDesc& field, TRecord record, std::string_view text) {
    const int at = field.DataOffset();
    switch (field.DataType()) {
    case dtBCD: {
        int64_t v;
        // Text that does not convert returns false before the record is touched, so the old value
        // and the null flag remain.
        if (!DecimalToBcd(text, v)) return false;
        CheckRecord(field, record, 8, at);
        StoreAt<int64_t>(record.data() + at, v);
        break;
    }
    case dtFMTBCD: {
        uint8_t slot[FmtBcdSize];
        // The value is converted into a local buffer first, so a failure leaves the record as it
        // was.
        if (!DecimalToFmtBcd(text, slot)) return false;
        CheckRecord(field, record, int(FmtBcdSize), at);
        std::memcpy(record.data() + at, slot, FmtBcdSize);
        break;
    }
    default:
        throw EStoreError("Column is not an exact decimal");
    }
    ClearNull(field, record);
    return true;
}

bool TData::GetDecimal(const TFieldDesc& field, TConstRecord record, std::string& text) const {
    text.clear();
    if (GetNull(field, record)) return false;
    const int at = field.DataOffset();
    switch (field.DataType()) {
    case dtBCD:
        CheckRecord(field, record, 8, at);
        text = BcdToDecimal(LoadAt<int64_t>(record.data() + at),
                            std::min<int>(field.FScale, BcdScale));
        return true;
    case dtFMTBCD:
        CheckRecord(field, record, int(FmtBcdSize), at);
        text = FmtBcdToDecimal(record.data() + at);
        return true;
    default:
        throw EStoreError("Column is not an exact decimal");
    }
}

void TData::FreeComplexFields(TRecord record) {
    for (const auto& f : FFields) {
        // Calculated and child columns are skipped here as in InitRecordSize, since they have no
        // slot. The null flags are not changed.
        if (f->IsBlob() && f->FFieldDescKind != fdkCalculated && !f->HasParent()) {
            ReleaseBlob(*f, record);
            continue;
        }
        if (!f->IsExternal() || f->FFieldDescKind == fdkCalculated || f->HasParent()) continue;
        CheckRecord(*f, record, 4, f->DataOffset());
        uint8_t* slot = record.data() + f->DataOffset();
        // The reference is zeroed after release, so a second call finds 0, which DisposeBuf
        // ignores.
        FStringHeap->DisposeBuf(LoadAt<THeapRef>(slot));
        StoreAt<THeapRef>(slot, 0);
    }
}

} // namespace rivalon
