#pragma once
// The field family: typed fields bound to a data set's columns, and the class of each field type.
#include "dac/common/FieldDesc.h"
#include "dac/common/FieldTypes.h"

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace rivalon {

class TMemDataSet;

enum TFieldKind : uint8_t { fkData, fkCalculated, fkLookup, fkInternalCalc };

class TField {
public:
    explicit TField(TFieldType dataType, int size = 0);
    virtual ~TField();
    TField(const TField&) = delete;
    TField& operator=(const TField&) = delete;

    const std::u16string& FieldName() const { return FFieldName; }
    void SetFieldName(std::u16string name) { FFieldName = std::move(name); }
    const std::u16string& DisplayLabel() const { return FDisplayLabel; }
    void SetDisplayLabel(std::u16string label) { FDisplayLabel = std::move(label); }
    const std::u16string& DisplayName() const {
        return FDisplayLabel.empty() ? FFieldName : FDisplayLabel;
    }
    TFieldType DataType() const { return FDataType; }
    int Size() const { return FSize; }
    void SetSize(int size) { FSize = size; }
    int FieldNo() const { return FFieldNo; }
    TFieldKind FieldKind() const { return FFieldKind; }
    void SetFieldKind(TFieldKind kind) { FFieldKind = kind; }
    bool ReadOnly() const { return FReadOnly; }
    void SetReadOnly(bool on) { FReadOnly = on; }
    bool Required() const { return FRequired; }
    void SetRequired(bool on) { FRequired = on; }
    bool Visible() const { return FVisible; }
    void SetVisible(bool on) { FVisible = on; }
    TMemDataSet* DataSet() const { return FDataSet; }
    // The store column the field reads (none while the data set is closed).
    const TFieldDesc* FieldDesc() const { return FDesc; }
    bool IsText() const;

    // No value: a NULL, or no current row.
    bool IsNull() const;
    virtual std::u16string AsString() const;
    virtual int32_t AsInteger() const;
    virtual int64_t AsLargeInt() const;
    virtual double AsFloat() const;
    virtual bool AsBoolean() const;

protected:
    // The value's bytes as the store gives them; false when it has none.
    bool GetData(std::string& buffer) const;
    bool GetInteger(int64_t& value) const;
    [[noreturn]] void AccessError(std::u16string_view typeName) const;

private:
    friend class TMemDataSet;
    std::u16string FFieldName;
    std::u16string FDisplayLabel;
    TFieldType FDataType;
    int FSize;
    int FFieldNo = 0;
    TFieldKind FFieldKind = fkData;
    bool FReadOnly = false;
    bool FRequired = false;
    bool FVisible = true;
    TMemDataSet* FDataSet = nullptr;
    const TFieldDesc* FDesc = nullptr;
};

// 8-bit text, decoded with the process code page.
class TStringField : public TField {
public:
    explicit TStringField(int size = 20, TFieldType dataType = ftString) : TField(dataType, size) {}
    // The value's bytes up to the first zero byte.
    std::string AsAnsiString() const;
    std::u16string AsString() const override;
    int32_t AsInteger() const override;
    int64_t AsLargeInt() const override;
    double AsFloat() const override;
    bool AsBoolean() const override;
};

class TGuidField : public TStringField {
public:
    TGuidField() : TStringField(38, ftGuid) {}
};

class TWideStringField : public TField {
public:
    explicit TWideStringField(int size = 20, TFieldType dataType = ftWideString)
        : TField(dataType, size) {}
    std::u16string AsString() const override;
    int32_t AsInteger() const override;
    int64_t AsLargeInt() const override;
    double AsFloat() const override;
};

class TNumericField : public TField {
public:
    using TField::TField;
};

// Integers of up to 32 bits; reads any integer column of the store by its own width.
class TIntegerField : public TNumericField {
public:
    explicit TIntegerField(TFieldType dataType = ftInteger) : TNumericField(dataType) {}
    std::u16string AsString() const override;
    int32_t AsInteger() const override;
    int64_t AsLargeInt() const override;
    double AsFloat() const override;
    bool AsBoolean() const override;
};

class TSmallintField : public TIntegerField {
public:
    TSmallintField() : TIntegerField(ftSmallint) {}
};
class TShortintField : public TIntegerField {
public:
    TShortintField() : TIntegerField(ftShortint) {}
};
class TByteField : public TIntegerField {
public:
    TByteField() : TIntegerField(ftByte) {}
};
class TWordField : public TIntegerField {
public:
    TWordField() : TIntegerField(ftWord) {}
};
class TAutoIncField : public TIntegerField {
public:
    TAutoIncField() : TIntegerField(ftAutoInc) {}
};

class TLongWordField : public TNumericField {
public:
    TLongWordField() : TNumericField(ftLongWord) {}
    std::u16string AsString() const override;
    int32_t AsInteger() const override;
    int64_t AsLargeInt() const override;
    double AsFloat() const override;
};

class TLargeintField : public TNumericField {
public:
    TLargeintField() : TNumericField(ftLargeint) {}
    std::u16string AsString() const override;
    int32_t AsInteger() const override;
    int64_t AsLargeInt() const override;
    double AsFloat() const override;
};

// Floating point, read by the column's own format (single, double, extended, currency).
class TFloatField : public TNumericField {
public:
    explicit TFloatField(TFieldType dataType = ftFloat) : TNumericField(dataType) {}
    std::u16string AsString() const override;
    int32_t AsInteger() const override;
    int64_t AsLargeInt() const override;
    double AsFloat() const override;
};
class TCurrencyField : public TFloatField {
public:
    TCurrencyField() : TFloatField(ftCurrency) {}
};
class TSingleField : public TFloatField {
public:
    TSingleField() : TFloatField(ftSingle) {}
};
class TExtendedField : public TFloatField {
public:
    TExtendedField() : TFloatField(ftExtended) {}
};

class TBooleanField : public TField {
public:
    TBooleanField() : TField(ftBoolean) {}
    std::u16string AsString() const override; // "True" / "False"
    int32_t AsInteger() const override;
    bool AsBoolean() const override;
};

// Date and time as days since 1899-12-30 with the time of day as the fraction.
class TDateTimeField : public TField {
public:
    explicit TDateTimeField(TFieldType dataType = ftDateTime) : TField(dataType) {}
    double AsFloat() const override;
    // "yyyy-mm-dd hh:nn:ss" (the date or the time alone for the date and time fields).
    std::u16string AsString() const override;
};
class TDateField : public TDateTimeField {
public:
    TDateField() : TDateTimeField(ftDate) {}
};
class TTimeField : public TDateTimeField {
public:
    TTimeField() : TDateTimeField(ftTime) {}
};

class TBytesField : public TField {
public:
    explicit TBytesField(int size = 16, TFieldType dataType = ftBytes) : TField(dataType, size) {}
    std::vector<uint8_t> AsBytes() const;
    // The bytes as 8-bit text of the process code page.
    std::u16string AsString() const override;
};
class TVarBytesField : public TBytesField {
public:
    explicit TVarBytesField(int size = 16) : TBytesField(size, ftVarBytes) {}
};

// Large objects: the bytes of a BLOB exactly (NUL and 0xFF included); NULL reads as no bytes,
// apart from an empty value only through IsNull.
class TBlobField : public TField {
public:
    explicit TBlobField(TFieldType dataType = ftBlob) : TField(dataType) {}
    std::string AsBytesString() const;
    std::vector<uint8_t> AsBytes() const;
    std::size_t BlobSize() const;
    // A blob as 8-bit text of the process code page; a memo in its session's character set.
    std::u16string AsString() const override;
};

// TEXT, JSON and long VARCHAR as 8-bit text of the session's character set.
class TMemoField : public TBlobField {
public:
    TMemoField() : TBlobField(ftMemo) {}
    std::u16string AsString() const override;
};

// The same kept as UTF-16 (with UseUnicode).
class TWideMemoField : public TBlobField {
public:
    TWideMemoField() : TBlobField(ftWideMemo) {}
    std::u16string AsString() const override;
};

// Exact decimals: AsString is the value's text digit for digit ("-12.50"); AsFloat only
// approximates it.
class TBCDField : public TNumericField {
public:
    explicit TBCDField(int size = 4, TFieldType dataType = ftBCD) : TNumericField(dataType, size) {}
    std::u16string AsString() const override;
    int32_t AsInteger() const override;
    int64_t AsLargeInt() const override;
    double AsFloat() const override;
    // The value's text in ASCII; empty for NULL.
    std::string AsDecimalText() const;
};

class TFMTBCDField : public TBCDField {
public:
    explicit TFMTBCDField(int size = 8) : TBCDField(size, ftFMTBcd) {}
};

// The field class for a field type; empty when the framework has none (blobs, objects, BCD).
using TFieldFactory = std::unique_ptr<TField> (*)(int size);
TFieldFactory GetFieldClass(TFieldType type);

} // namespace rivalon
