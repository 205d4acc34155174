/*
 * Describes how each record-store data type sits in a record buffer and caches those facts on a
 * field descriptor. TRecordSetTypes answers per type: buffer bytes, whether a 2-byte length
 * precedes the value, and the blob, object and complex categories. TFieldDesc recomputes its
 * cached flags, size and data offset through its record-set types whenever its type, length or
 * offset is set, so the setters can be called in any order.
 */
#include "dac/common/FieldDesc.h"

namespace rivalon {

// Text and byte sizes grow with the length: dtString of length 10 takes 13 bytes, dtWideString of
// length 10 takes 24. External types take 6 bytes whatever the length, and types not listed take
// 4.
int TRecordSetTypes::GetBufferSize(uint16_t dataType, int length) const {
    switch (dataType) {
    case dtString:
    case dtFixedChar:
        return length + 3;
    case dtWideString:
    case dtFixedWideChar:
        return 2 * length + 4;
    case dtExtString:
    case dtExtWideString:
    case dtExtVarBytes:
        return 6;
    case dtBytes:
    case dtVarBytes:
        return length + 2;
    case dtInt8:
    case dtInt16:
    case dtUInt8:
    case dtUInt16:
    case dtBoolean:
        return 2;
    case dtInt64:
    case dtUInt64:
    case dtFloat:
    case dtCurrency:
    case dtBCD:
    case dtDate:
    case dtTime:
    case dtDateTime:
        return 8;
    case dtExtended:
        return 10;
    case dtSQLTimeStamp:
        return 16;
    case dtSQLTimeStampOffset:
        return 20;
    case dtFMTBCD:
        return 34;
    case dtGuid:
        return 41;
    default:
        return 4;
    }
}

// For these types the value starts 2 bytes past the field's offset, which SetDataType and
// SetOffset apply to FDataOffset.
bool TRecordSetTypes::HasValueLen(uint16_t dataType) const {
    switch (dataType) {
    case dtString:
    case dtExtString:
    case dtWideString:
    case dtExtWideString:
    case dtFixedChar:
    case dtFixedWideChar:
    case dtBytes:
    case dtVarBytes:
    case dtExtVarBytes:
    case dtGuid:
        return true;
    default:
        return false;
    }
}

bool TRecordSetTypes::IsBlobDataType(uint16_t dataType) const {
    return dataType == dtBlob || dataType == dtMemo || dataType == dtWideMemo;
}

bool TRecordSetTypes::IsObjectDataType(uint16_t dataType) const {
    switch (dataType) {
    case dtObject:
    case dtReference:
    case dtArray:
    case dtTable:
    case dtCursor:
    case dtXML:
        return true;
    default:
        return false;
    }
}

// Shared objects are the blob and object types; IsComplexDataType adds dtVariant to them.
bool TRecordSetTypes::IsSharedObjectDataType(uint16_t dataType) const {
    return IsBlobDataType(dataType) || IsObjectDataType(dataType);
}

bool TRecordSetTypes::IsComplexDataType(uint16_t dataType) const {
    return IsSharedObjectDataType(dataType) || dataType == dtVariant;
}

const TRecordSetTypes& TRecordSetTypes::Default() {
    // One instance, built on first use, shared by every caller.
    static const TRecordSetTypes types;
    return types;
}

// Only the pointer is kept, so the type set must outlive the descriptor; starting as dtUnknown
// sets every cached flag and size.
TFieldDesc::TFieldDesc(const TRecordSetTypes& recordSetClass) : FRecordSetClass(&recordSetClass) {
    SetDataType(dtUnknown);
}

// Example: dtWideString with length 10 at offset 20 gives size 24 and data offset 22.
void TFieldDesc::SetDataType(uint16_t dataType) {
    FDataType = dataType;
    FIsBlob = FRecordSetClass->IsBlobDataType(dataType);
    FIsObject = FRecordSetClass->IsObjectDataType(dataType);
    FIsSharedObject = FRecordSetClass->IsSharedObjectDataType(dataType);
    FIsComplex = FRecordSetClass->IsComplexDataType(dataType);
    FHasValueLen = FRecordSetClass->HasValueLen(dataType);
    FSize = FRecordSetClass->GetBufferSize(dataType, FLength);
    FDataOffset = FOffset + (FHasValueLen ? 2 : 0);
}

void TFieldDesc::SetLength(uint16_t length) {
    FLength = length;
    // The data offset does not depend on the length, so only the size is refreshed.
    FSize = FRecordSetClass->GetBufferSize(FDataType, FLength);
}

void TFieldDesc::SetOffset(int offset) {
    FOffset = offset;
    FDataOffset = offset + (FHasValueLen ? 2 : 0);
}

bool TFieldDesc::IsText() const {
    switch (FDataType) {
    case dtString:
    case dtExtString:
    case dtFixedChar:
    case dtWideString:
    case dtExtWideString:
    case dtFixedWideChar:
        return true;
    default:
        return false;
    }
}

bool TFieldDesc::IsWide() const {
    return FDataType == dtWideString || FDataType == dtExtWideString ||
           FDataType == dtFixedWideChar;
}

bool TFieldDesc::IsExternal() const {
    return FDataType == dtExtString || FDataType == dtExtWideString || FDataType == dtExtVarBytes;
}

} // namespace rivalon
