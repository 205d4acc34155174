/*
 * Presents a TMemData record store as a navigable data set. Open runs OpenCursor and then
 * InternalOpen, which opens the store, builds definitions from its plain data columns, creates one
 * default field per definition unless persistent fields were added, and binds each field to its
 * column description. Navigation moves FCurrent along the store's item list and fetches further
 * blocks on demand. LoadCurrent copies the current row image, a TRecInfo and a bookmark into
 * FBuffer, and the field readers take their values from that copy. Each open bumps
 * FRefreshIteration so bookmarks belong to one open, and opens, closes and scrolls are reported to
 * listeners through DataEvent.
 */
#include "dac/common/MemDS.h"

#include "dac/common/FieldConversions.h"
#include "platform/CodePage.h"

#include <cstring>
#include <limits>

namespace rivalon {

TMemDataSet::TMemDataSet() = default;

TMemDataSet::~TMemDataSet() {
    // Fields refer to the store's columns; they must not outlive an open store.
    UnbindFields();
}

// Refused while open, because bound fields point at column descriptions of the current store.
void TMemDataSet::SetData(TMemData* data) {
    if (Active()) Error(u"Cannot perform this operation on an open dataset");
    FData = data;
}

// An added persistent field first discards any default fields, so from then on only added fields
// exist; the name index is rebuilt on each addition.
TField& TMemDataSet::AddField(std::unique_ptr<TField> field) {
    if (!field) Error(u"No field given");
    if (Active()) Error(u"Cannot perform this operation on an open dataset");
    if (FDefaultFields) DestroyDefaultFields();
    field->FDataSet = this;
    FFields.push_back(std::move(field));
    RebuildIndex();
    return *FFields.back();
}

TField& TMemDataSet::Fields(int index) const {
    if (index < 0 || index >= FieldCount()) Error(u"List index out of bounds");
    return *FFields[size_t(index)];
}

TField* TMemDataSet::FindField(std::u16string_view name) const {
    // A few fields are searched in place (the first of equal names, as the index keeps it);
    // only a wide result pays for folding the probe and hashing it.
    if (FFields.size() <= kFieldIndexFrom) {
        for (const auto& f : FFields)
            if (SameTextIgnoringCase(f->FieldName(), name)) return f.get();
        return nullptr;
    }
    // Index keys were folded with LowerCase, so the probe is folded the same way before the
    // lookup.
    auto it = FFieldIndex.find(LowerCase(name));
    return it == FFieldIndex.end() ? nullptr : it->second;
}

TField& TMemDataSet::FieldByName(std::u16string_view name) const {
    if (TField* f = FindField(name)) return *f;
    Error(u"Field '" + std::u16string(name) + u"' not found");
}

// With kFieldIndexFrom (8) fields or fewer the map stays empty and FindField scans instead;
// emplace never overwrites a key, so of two names folding alike the earlier field is indexed.
void TMemDataSet::RebuildIndex() {
    FFieldIndex.clear();
    if (FFields.size() <= kFieldIndexFrom) return;
    for (const auto& f : FFields)
        FFieldIndex.emplace(LowerCase(f->FieldName()), f.get());
}

// State becomes dsBrowse only after the cursor opened, and before First, which does nothing on an
// inactive set; on failure fields, buffer and position go back to the closed state before
// rethrowing.
void TMemDataSet::Open() {
    if (Active()) return;
    try {
        OpenCursor();
    } catch (...) {
        UnbindFields();
        DestroyDefaultFields();
        FBuffer.clear();
        FCurrent = nullptr;
        FState = dsInactive;
        throw;
    }
    FState = dsBrowse;
    First();
    DataEvent(deActiveChanged);
}

void TMemDataSet::Close() {
    if (!Active()) return;
    // Finish resets the state in its destructor, so the set ends up closed even when CloseCursor
    // throws; deActiveChanged is sent only when it returns normally.
    struct Finish {
        TMemDataSet* ds;
        ~Finish() {
            ds->FState = dsInactive;
            ds->FCurrent = nullptr;
            ds->FBof = ds->FEof = true;
            ds->FBuffer.clear();
        }
    };
    {
        Finish finish{this};
        CloseCursor();
    }
    DataEvent(deActiveChanged);
}

void TMemDataSet::OpenCursor() {
    InternalOpen();
}

void TMemDataSet::CloseCursor() {
    InternalClose();
}

// The store opens first because definitions are read from its column list; if anything after that
// fails, fields are unbound, default fields dropped and the store closed again before rethrowing.
void TMemDataSet::InternalOpen() {
    if (!FData) Error(u"No record store is assigned");
    FData->Open();
    try {
        CreateFieldDefs();
        if (FFields.empty()) CreateFields();
        BindFields();
    } catch (...) {
        UnbindFields();
        DestroyDefaultFields();
        FData->Close();
        throw;
    }
    // One row image followed by a TRecInfo and a TRecBookmark, in the order LoadCurrent writes
    // them, zero-filled.
    FBuffer.assign(size_t(FData->RecordSize()) + sizeof(TRecInfo) + sizeof(TRecBookmark), 0);
    FFetchedAll = false;
    // A new iteration makes GotoBookmark refuse bookmarks taken during an earlier open.
    ++FRefreshIteration;
}

void TMemDataSet::InternalClose() {
    UnbindFields();
    DestroyDefaultFields();
    // Marked stale until CreateFieldDefs sets Updated again on the next open.
    FFieldDefs.Updated = false;
    if (FData) FData->Close();
}

// Text and GUID types take the column length but at least 1 (length 0 gives 1), byte types the
// length as is, BCD types the scale, all others 0.
int TMemDataSet::GetFieldDefSize(const TFieldDesc& desc, TFieldType fieldType) const {
    switch (fieldType) {
    case ftString:
    case ftFixedChar:
    case ftWideString:
    case ftFixedWideChar:
    case ftGuid:
        return desc.Length() ? desc.Length() : 1;
    case ftBytes:
    case ftVarBytes:
        return desc.Length();
    case ftBCD:
    case ftFMTBcd:
        return desc.FScale;
    default:
        return 0;
    }
}

void TMemDataSet::CreateFieldDefs() {
    FFieldDefs.Clear();
    const TFieldTypeMap& map = GetFieldTypeMap();
    for (const auto& desc : FData->Fields()) {
        // Cached or calculated descriptions, hidden columns and child columns get no definition.
        if (desc->FFieldDescKind != fdkData || desc->FHidden || desc->HasParent()) continue;
        const auto type = map.GetFieldType(desc->DataType());
        if (!type) Error(u"Data type is not supported");
        // A result may repeat a column name ("SELECT a, a"); the second becomes "a_1" so that
        // each definition binds its own column.
        std::u16string name = desc->FName;
        // If "a_1" is already taken too, the loop tries "a_2", and so on.
        for (int n = 1; FFieldDefs.Find(name); ++n)
            name = desc->FName + u"_" + IntText(n);
        // Required carries over only while FLocalConstraints is set.
        TFieldDef& def = FFieldDefs.Add(std::move(name), *type, GetFieldDefSize(*desc, *type),
                                        desc->FRequired && FLocalConstraints);
        def.FieldNo = desc->FFieldNo;
        def.ReadOnly = desc->FReadOnly;
        def.Hidden = desc->FHidden;
        def.Fixed = desc->FFixed;
        if (*type == ftBCD || *type == ftFMTBcd) {
            // For BCD types the column length serves as the precision.
            def.Precision = desc->Length();
            def.Scale = desc->FScale;
        }
    }
    FFieldDefs.Updated = true;
}

void TMemDataSet::CreateFields() {
    // Set first: a definition without a field class stops the loop, and the fields made before
    // it must go with the failed open instead of staying as persistent ones.
    FDefaultFields = true;
    for (int i = 0; i < FFieldDefs.Count(); ++i) {
        const TFieldDef& def = FFieldDefs[i];
        const TFieldFactory make = GetFieldClass(def.DataType);
        if (!make) Error(u"Data type is not supported");
        std::unique_ptr<TField> field = make(def.Size);
        field->SetFieldName(def.Name);
        field->SetRequired(def.Required);
        field->SetReadOnly(def.ReadOnly);
        field->SetVisible(!def.Hidden);
        field->FDataSet = this;
        FFields.push_back(std::move(field));
    }
    RebuildIndex();
}

void TMemDataSet::BindFields() {
    for (const auto& f : FFields) {
        // Only data-kind fields are bound to a column.
        if (f->FieldKind() != fkData) continue;
        // A field finds its definition by name and then its column by the definition's FieldNo, so
        // a renamed "a_1" reaches the second column.
        const TFieldDef* def = FFieldDefs.Find(f->FieldName());
        if (!def) Error(u"Field '" + f->DisplayName() + u"' not found");
        if (!FieldTypesCompatible(f->DataType(), def->DataType))
            Error(u"Type mismatch for field '" + f->DisplayName() + u"', expecting: " +
                  std::u16string(FieldTypeName(f->DataType())) + u" actual: " +
                  std::u16string(FieldTypeName(def->DataType)));
        // These types must match the definition's size exactly: a persistent BCD field of size 2
        // over a column of scale 4 raises a size mismatch.
        switch (f->DataType()) {
        case ftBCD:
        case ftBytes:
        case ftVarBytes:
        case ftReference:
            if (f->Size() != def->Size)
                Error(u"Size mismatch for field '" + f->DisplayName() + u"', expecting: " +
                      IntText(f->Size()) + u" actual: " + IntText(def->Size));
            break;
        default:
            break;
        }
        // A persistent text field takes the length the provider reports.
        if (!FDefaultFields && def->DataType == ftString) f->SetSize(def->Size);
        // A persistent wide-text field of size 50 over a column of length 20 shrinks to 20, unless
        // it is read-only.
        if (f->IsText() && f->Size() > def->Size && !f->ReadOnly()) f->SetSize(def->Size);
        const TFieldDesc* desc = nullptr;
        // Linear search by column number; a definition whose number matches no column raises not
        // found.
        for (const auto& d : FData->Fields())
            if (d->FFieldNo == def->FieldNo) {
                desc = d.get();
                break;
            }
        if (!desc) Error(u"Field '" + f->DisplayName() + u"' not found");
        f->FFieldNo = def->FieldNo;
        f->FDesc = desc;
    }
}

// With FDesc cleared, every field reader below reports no value until the next bind.
void TMemDataSet::UnbindFields() {
    for (const auto& f : FFields) {
        f->FDesc = nullptr;
        f->FFieldNo = 0;
    }
}

// Persistent fields survive a close; only fields made by CreateFields go, along with the name
// index.
void TMemDataSet::DestroyDefaultFields() {
    if (!FDefaultFields) return;
    FFields.clear();
    FFieldIndex.clear();
    FDefaultFields = false;
}

// The span covers only the row image at the front of FBuffer, without TRecInfo and bookmark, and
// is empty without a current row.
TConstRecord TMemDataSet::ActiveRecord() const {
    if (!FCurrent || !FData) return {};
    return TConstRecord(FBuffer.data(), std::min(FBuffer.size(), size_t(FData->RecordSize())));
}

// An empty buffer means no open has sized it. Copying the row lets the field readers work from
// FBuffer rather than the item's block.
void TMemDataSet::LoadCurrent() {
    if (!FCurrent || FBuffer.empty()) return;
    const TConstRecord row = FData->RecordOf(FCurrent);
    // The row image and both trailers must fit; a row larger than the size the buffer was made for
    // is a store error.
    if (row.size() + sizeof(TRecInfo) + sizeof(TRecBookmark) > FBuffer.size())
        throw EStoreError("Record buffer too small");
    std::memcpy(FBuffer.data(), row.data(), row.size());
    const TRecInfo info{FCurrent->Order, FCurrent->Status, 0, 0, 0};
    std::memcpy(FBuffer.data() + row.size(), &info, sizeof info);
    const TRecBookmark bookmark{FRefreshIteration, FCurrent, FCurrent->Order};
    std::memcpy(FBuffer.data() + row.size() + sizeof info, &bookmark, sizeof bookmark);
}

// First never fetches; on an empty store FCurrent is null and both Bof and Eof are true.
void TMemDataSet::First() {
    if (!Active()) return;
    FCurrent = FData->FirstItem();
    FBof = true;
    FEof = FCurrent == nullptr;
    LoadCurrent();
    DataEvent(deDataSetScroll);
}

void TMemDataSet::Last() {
    if (!Active()) return;
    // FFetchedAll keeps the store from being asked again once a fetch found no rows or FetchAll
    // ran.
    if (!FFetchedAll && !FData->FetchEnded()) {
        FCurrent = nullptr; // a forward-only store may reuse the current row's block
        FData->FetchAll();
        FFetchedAll = true;
    }
    FCurrent = FData->LastItem();
    FEof = true;
    // Eof is set at once on the last row; Bof is true only for an empty store.
    FBof = FCurrent == nullptr;
    LoadCurrent();
    DataEvent(deDataSetScroll);
}

void TMemDataSet::Next() {
    if (!Active() || FEof) return;
    const TItemHeader* next = FCurrent ? FCurrent->Next : nullptr;
    // A fetch is tried only when the current row is the last one held and the store may have more.
    if (!next && FCurrent && !FFetchedAll && !FData->FetchEnded()) {
        if (FData->UniDirectional()) {
            // The next block may replace the current row's: its item is not touched again
            // unless the store still holds it as its last row.
            const int32_t order = FCurrent->Order;
            FCurrent = nullptr;
            if (FData->Fetch()) {
                // The old block is freed once the new one has rows, so the new first item is the
                // row after the old current one.
                next = FData->FirstItem();
            } else {
                FFetchedAll = true;
                if (FData->LastItem() && FData->LastItem()->Order == order)
                    FCurrent = FData->LastItem();
            }
        } else if (FData->Fetch()) {
            // A scrollable store links the block behind the current row, so the current item's
            // Next now leads into it.
            next = FCurrent->Next;
        } else {
            FFetchedAll = true;
        }
    }
    // Without a next row the position stays and only Eof is set; a scroll event is sent either
    // way.
    if (next) {
        FCurrent = next;
        FBof = false;
        LoadCurrent();
    } else {
        FEof = true;
    }
    DataEvent(deDataSetScroll);
}

// Prior never fetches; it walks only rows still held, so a forward-only store stops at the first
// row of its current block.
void TMemDataSet::Prior() {
    if (!Active() || FBof) return;
    const TItemHeader* prior = FCurrent ? FCurrent->Prev : nullptr;
    if (prior) {
        FCurrent = prior;
        FEof = false;
        LoadCurrent();
    } else {
        FBof = true;
    }
    DataEvent(deDataSetScroll);
}

// Steps one row at a time and returns the steps taken: at row 3 of 5, MoveBy(4) reaches rows 4 and
// 5, the third Next only sets Eof, and 2 is returned.
int TMemDataSet::MoveBy(int distance) {
    int moved = 0;
    while (distance > 0 && !FEof) {
        const TItemHeader* before = FCurrent;
        Next();
        if (FCurrent == before || FEof) break;
        ++moved;
        --distance;
    }
    while (distance < 0 && !FBof) {
        const TItemHeader* before = FCurrent;
        Prior();
        if (FCurrent == before || FBof) break;
        --moved;
        ++distance;
    }
    return moved;
}

// Orders count from 1 in fetch order; 0 means no current row.
int TMemDataSet::RecNo() const {
    return FCurrent ? FCurrent->Order : 0;
}

int TMemDataSet::RecordCount() const {
    return Active() && FData ? FData->GetRecordCount() : 0;
}

TRecBookmark TMemDataSet::GetBookmark() const {
    return {FRefreshIteration, FCurrent, FCurrent ? FCurrent->Order : 0};
}

bool TMemDataSet::GotoBookmark(const TRecBookmark& bookmark) {
    // Bookmarks of an earlier open or without a row fail at once.
    if (!Active() || bookmark.RefreshIteration != FRefreshIteration || !bookmark.Item) return false;
    // Only an item still in the row list is dereferenced.
    for (const TItemHeader* i = FData->FirstItem(); i; i = i->Next) {
        // Pointer and Order must both match, so an item now holding another row is not taken for
        // the bookmarked one.
        if (i == bookmark.Item && i->Order == bookmark.Order) {
            FCurrent = i;
            FBof = FEof = false;
            LoadCurrent();
            DataEvent(deDataSetScroll);
            return true;
        }
    }
    return false;
}

// Each reader clears its output first and reports no value while closed, off any row or for an
// unbound field; otherwise the store reads the column from the copied row image.
bool TMemDataSet::GetFieldData(const TField& field, std::string& buffer) const {
    buffer.clear();
    if (!Active() || !FCurrent || !field.FDesc) return false;
    return FData->GetField(*field.FDesc, ActiveRecord(), buffer);
}

bool TMemDataSet::GetFieldTextView(const TField& field, std::string_view& view) const {
    view = {};
    if (!Active() || !FCurrent || !field.FDesc) return false;
    return FData->GetTextView(*field.FDesc, ActiveRecord(), view);
}

bool TMemDataSet::GetFieldInteger(const TField& field, int64_t& value) const {
    value = 0;
    if (!Active() || !FCurrent || !field.FDesc) return false;
    return FData->GetInteger(*field.FDesc, ActiveRecord(), value);
}

bool TMemDataSet::FieldIsNull(const TField& field) const {
    if (!Active() || !FCurrent || !field.FDesc) return true;
    return FData->GetNull(*field.FDesc, ActiveRecord());
}

const TBlob* TMemDataSet::GetFieldBlob(const TField& field) const {
    if (!Active() || !FCurrent || !field.FDesc) return nullptr;
    return FData->GetBlob(*field.FDesc, ActiveRecord());
}

bool TMemDataSet::GetFieldDecimal(const TField& field, std::string& text) const {
    text.clear();
    if (!Active() || !FCurrent || !field.FDesc) return false;
    return FData->GetDecimal(*field.FDesc, ActiveRecord(), text);
}

std::u16string TMemDataSet::DecodeText(std::string_view bytes) const {
    // Without a store the bytes are decoded with AnsiToUtf16.
    return FData ? FData->DecodeText(bytes) : AnsiToUtf16(bytes);
}

// Ids start at 1 and rise per call, so RemoveListener removes just the listener it was given; an
// unknown id removes nothing.
int TMemDataSet::AddListener(TDataSetListener listener) {
    const int id = FNextListener++;
    FListeners.emplace_back(id, std::move(listener));
    return id;
}

void TMemDataSet::RemoveListener(int id) {
    std::erase_if(FListeners, [id](const auto& l) { return l.first == id; });
}

void TMemDataSet::DataEvent(TDataEvent event) {
    const auto listeners = FListeners; // a listener may detach itself
    // Listeners added during the event are not called for it, and one removed meanwhile still gets
    // it.
    for (const auto& l : listeners)
        l.second(event);
}

} // namespace rivalon
