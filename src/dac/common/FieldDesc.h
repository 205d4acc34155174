#pragma once
#include "dac/common/MemTypes.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace rivalon {

// Column descriptions.

// The type questions a record-set class answers; a description keeps the one of the record set
// that made it.
class TRecordSetTypes {
public:
    virtual ~TRecordSetTypes() = default;
    virtual int GetBufferSize(uint16_t dataType, int length) const;
    virtual bool HasValueLen(uint16_t dataType) const;
    virtual bool IsBlobDataType(uint16_t dataType) const;
    virtual bool IsObjectDataType(uint16_t dataType) const;
    virtual bool IsSharedObjectDataType(uint16_t dataType) const;
    virtual bool IsComplexDataType(uint16_t dataType) const;
    static const TRecordSetTypes& Default();
};

class TFieldDesc {
public:
    explicit TFieldDesc(const TRecordSetTypes& recordSetClass = TRecordSetTypes::Default());
    virtual ~TFieldDesc() = default;
    TFieldDesc(const TFieldDesc&) = delete;
    TFieldDesc& operator=(const TFieldDesc&) = delete;

    uint16_t DataType() const { return FDataType; }
    // Sets the type, the flags derived from it and the buffer size.
    void SetDataType(uint16_t dataType);
    uint16_t Length() const { return FLength; }
    void SetLength(uint16_t length);
    int Size() const { return FSize; }
    // A provider may widen the image slot of a type it stores differently.
    void SetSize(int size) { FSize = size; }
    int Offset() const { return FOffset; }
    int DataOffset() const { return FDataOffset; }
    void SetOffset(int offset);

    bool IsBlob() const { return FIsBlob; }
    bool IsObject() const { return FIsObject; }
    bool IsSharedObject() const { return FIsSharedObject; }
    bool IsComplex() const { return FIsComplex; }
    bool HasValueLen() const { return FHasValueLen; }
    bool HasParent() const { return FParentField != nullptr; }
    // 8-bit or wide text kept in the row or in the heap.
    bool IsText() const;
    bool IsWide() const;
    // Characters or bytes kept outside the row image.
    bool IsExternal() const;

    const TRecordSetTypes* FRecordSetClass;
    uint16_t FSubDataType = dtUnknown;
    const void* FObjectType = nullptr;
    TFieldDesc* FParentField = nullptr;
    bool FUpdateable = true;
    std::u16string FCustomConstraint;
    std::u16string FName;
    std::u16string FActualName;
    uint16_t FScale = 0;
    uint16_t FFieldNo = 0;
    int32_t FActualFieldNo = -1;
    bool FRequired = false;
    bool FReadOnly = false;
    bool FIsKey = false;
    bool FFixed = false;
    bool FHidden = false;
    bool FHiddenObject = false;
    void* FHandle = nullptr;
    bool FReserved = false;
    TFieldDescKind FFieldDescKind = fdkData;
    bool FIsAutoIncrement = false;

private:
    uint16_t FDataType = dtUnknown;
    uint16_t FLength = 0;
    int32_t FSize = 0;
    int32_t FOffset = 0;
    int32_t FDataOffset = 0;
    bool FIsBlob = false;
    bool FIsObject = false;
    bool FIsSharedObject = false;
    bool FIsComplex = false;
    bool FHasValueLen = false;
};

// A provider's column: the server's own type and length beside the internal ones.
class TCRFieldDesc : public TFieldDesc {
public:
    using TFieldDesc::TFieldDesc;

    uint16_t FDBType = 0;
    int32_t FDBLength = 0;
    int32_t FDBScale = 0;
    const void* FMapRule = nullptr; // no data type mapping rules: always null
    uint16_t FMapDataType = dtUnknown;
    int32_t FMapLength = -1;
    int32_t FMapScale = -1;
    bool FEncrypted = false;
    bool FNational = false;
    const void* FTableInfo = nullptr;
    std::u16string FDefaultExpr;
};

using TFieldDescs = std::vector<std::unique_ptr<TFieldDesc>>;

} // namespace rivalon
