#pragma once
// The small data-set framework the components stand on — field types, field definitions, typed
// fields, a data set with one active record buffer — and TMemDataSet, which maps it onto the
// record store: field definitions from the store's columns, fields bound by case-insensitive name,
// values read from a copy of the current row image.
#include "dac/common/DatabaseError.h"
#include "dac/common/FieldDefs.h"
#include "dac/common/FieldTypes.h"
#include "dac/common/Fields.h"
#include "dac/common/MemData.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace rivalon {

// The data set over the record store.

enum TDataSetState : uint8_t { dsInactive, dsBrowse };
enum TDataEvent : uint8_t { deActiveChanged, deDataSetChanged, deDataSetScroll };

// Follows the row image in each record buffer.
struct TRecInfo {
    int32_t RecordNumber;
    uint8_t UpdateStatus;
    uint8_t BookmarkFlag;
    uint8_t RefComplexFields;
    uint8_t KeyExclusive;
};

struct TRecBookmark {
    int32_t RefreshIteration;
    const TItemHeader* Item;
    int32_t Order;
};

class TMemDataSet {
public:
    TMemDataSet();
    virtual ~TMemDataSet();
    TMemDataSet(const TMemDataSet&) = delete;
    TMemDataSet& operator=(const TMemDataSet&) = delete;

    const std::u16string& Name() const { return FName; }
    void SetName(std::u16string name) { FName = std::move(name); }

    // The store the data set reads (owned by whoever derives: the query owns its record set).
    TMemData* Data() const { return FData; }
    void SetData(TMemData* data);

    void Open();
    void Close();
    bool Active() const { return FState != dsInactive; }
    void SetActive(bool active) { active ? Open() : Close(); }
    TDataSetState State() const { return FState; }

    // Definitions and fields. Persistent fields are added while closed and then are the only
    // fields; otherwise one field per definition exists while the data set is open.
    TFieldDefs& FieldDefs() { return FFieldDefs; }
    const TFieldDefs& FieldDefs() const { return FFieldDefs; }
    TField& AddField(std::unique_ptr<TField> field);
    template <typename T, typename... Args> T& AddField(std::u16string fieldName, Args&&... args) {
        auto field = std::make_unique<T>(std::forward<Args>(args)...);
        field->SetFieldName(std::move(fieldName));
        T& ref = *field;
        AddField(std::move(field));
        return ref;
    }
    int FieldCount() const { return static_cast<int>(FFields.size()); }
    TField& Fields(int index) const;
    TField* FindField(std::u16string_view name) const;
    // Raises "Field '%s' not found" with the data set's name in front.
    TField& FieldByName(std::u16string_view name) const;

    // Navigation.
    void First();
    void Last();
    void Next();
    void Prior();
    int MoveBy(int distance);
    bool Eof() const { return FEof; }
    bool Bof() const { return FBof; }
    bool IsEmpty() const { return !FCurrent; }
    int RecNo() const;
    virtual int RecordCount() const;
    TRecBookmark GetBookmark() const;
    // False when the bookmark is not of the current open.
    bool GotoBookmark(const TRecBookmark& bookmark);

    // What fields read.
    bool GetFieldData(const TField& field, std::string& buffer) const;
    // An 8-bit text field's value in place (TData::GetTextView).
    bool GetFieldTextView(const TField& field, std::string_view& view) const;
    bool GetFieldInteger(const TField& field, int64_t& value) const;
    bool FieldIsNull(const TField& field) const;
    // The blob object of a large-object field's value (null for NULL or no current row).
    const TBlob* GetFieldBlob(const TField& field) const;
    // An exact decimal's text; false for NULL or no current row.
    bool GetFieldDecimal(const TField& field, std::string& text) const;
    // 8-bit text of the store in the character set it was sent in.
    std::u16string DecodeText(std::string_view bytes) const;

    // Views attached to the data set (a grid's data source).
    using TDataSetListener = std::function<void(TDataEvent)>;
    int AddListener(TDataSetListener listener);
    void RemoveListener(int id);

    bool FLocalConstraints = true;

protected:
    virtual void OpenCursor();
    virtual void CloseCursor();
    // Opens the store, builds definitions and fields and binds them.
    virtual void InternalOpen();
    virtual void InternalClose();
    virtual void CreateFieldDefs();
    virtual int GetFieldDefSize(const TFieldDesc& desc, TFieldType fieldType) const;
    virtual const TFieldTypeMap& GetFieldTypeMap() const { return TFieldTypeMap::Default(); }
    virtual void CreateFields();
    virtual void BindFields();
    void DataEvent(TDataEvent event);
    [[noreturn]] void Error(std::u16string_view message) const { DatabaseError(message, FName); }

    TMemData* FData = nullptr;

private:
    void UnbindFields();
    void DestroyDefaultFields();
    void RebuildIndex();
    void LoadCurrent();
    TConstRecord ActiveRecord() const;

    std::u16string FName;
    TDataSetState FState = dsInactive;
    TFieldDefs FFieldDefs;
    std::vector<std::unique_ptr<TField>> FFields;
    bool FDefaultFields = false;
    // Field names by folded name, kept only for results wider than kFieldIndexFrom fields.
    static constexpr std::size_t kFieldIndexFrom = 8;
    std::unordered_map<std::u16string, TField*> FFieldIndex;
    const TItemHeader* FCurrent = nullptr;
    bool FBof = true;
    bool FEof = true;
    bool FFetchedAll = false;
    int32_t FRefreshIteration = 0;
    std::vector<uint8_t> FBuffer; // row image, record information, bookmark
    std::vector<std::pair<int, TDataSetListener>> FListeners;
    int FNextListener = 1;
};

} // namespace rivalon
