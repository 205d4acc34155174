/*
 * Translates between the store's internal data type codes and the field types, gives each field
 * type a display name, and decides which field types may bind to one another. GetFieldType and
 * GetDataType are near inverses, but several codes fold onto one type, so a round trip can change
 * the code. FieldTypesCompatible handles its explicit pairs itself and leaves everything else to
 * CompatGroup. The map holds no state, and Default hands out one shared instance.
 */
#include "dac/common/FieldTypes.h"

#include "dac/common/MemTypes.h"

#include <iterator>

namespace rivalon {

// The table is indexed by the enum value, so its order must follow TFieldType. A value past its
// end reads as "Unknown" instead of indexing out of bounds.
std::u16string_view FieldTypeName(TFieldType type) {
    static constexpr std::u16string_view names[] = {
        u"Unknown",      u"String",      u"SmallInt", u"Integer",       u"Word",
        u"Boolean",      u"Float",       u"Currency", u"BCD",           u"Date",
        u"Time",         u"DateTime",    u"Bytes",    u"VarBytes",      u"AutoInc",
        u"Blob",         u"Memo",        u"Graphic",  u"FmtMemo",       u"ParadoxOle",
        u"dBaseOle",     u"TypedBinary", u"Cursor",   u"FixedChar",     u"WideString",
        u"LargeInt",     u"ADT",         u"Array",    u"Reference",     u"DataSet",
        u"OraBlob",      u"OraClob",     u"Variant",  u"Interface",     u"IDispatch",
        u"Guid",         u"TimeStamp",   u"FMTBcd",   u"FixedWideChar", u"WideMemo",
        u"OraTimeStamp", u"OraInterval", u"LongWord", u"Shortint",      u"Byte",
        u"Extended",     u"Connection",  u"Params",   u"Stream",        u"TimeStampOffset",
        u"Object",       u"Single"};
    // Checked before the table so that this type's name does not depend on where its value falls
    // against the table's length.
    if (type == ftDATimeStampOffset) return u"TimeStampOffset";
    if (size_t(type) < std::size(names)) return names[type];
    return u"Unknown";
}

namespace {

// Groups of mutually bindable types; a type outside every group binds only to itself.
int CompatGroup(TFieldType t) {
    // Group 1 is 8-bit text with Guid, group 2 is wide text, and group 3 is integers of up to 32
    // bits. ftLongWord and ftLargeint stay outside group 3, so ftInteger and ftLargeint do not
    // bind.
    switch (t) {
    case ftString:
    case ftFixedChar:
    case ftGuid:
        return 1;
    case ftWideString:
    case ftFixedWideChar:
        return 2;
    case ftSmallint:
    case ftInteger:
    case ftWord:
    case ftAutoInc:
    case ftShortint:
    case ftByte:
        return 3;
    default:
        // 1000 plus the enum value gives each ungrouped type a number of its own, so two different
        // such types, say ftDate and ftTime, never match.
        return 1000 + int(t);
    }
}

} // namespace

// Worked cases: ftWord with ftAutoInc are both in group 3, so true. ftString with ftWideString are
// in groups 1 and 2, so false. ftFloat with ftCurrency is true by the explicit pair.
bool FieldTypesCompatible(TFieldType fieldType, TFieldType defType) {
    if (fieldType == defType) return true;
    if ((fieldType == ftFloat && defType == ftCurrency) ||
        (fieldType == ftCurrency && defType == ftFloat))
        return true;
    // BCD, FMTBcd and Single bind only to themselves, a case the equality test has already
    // handled; ftFloat against ftSingle is false here.
    auto exact = [](TFieldType t) { return t == ftBCD || t == ftFMTBcd || t == ftSingle; };
    if (exact(fieldType) || exact(defType)) return false;
    return CompatGroup(fieldType) == CompatGroup(defType);
}

// dtUnknown gives ftUnknown, but any code not listed gives nullopt, so callers can tell an unknown
// column from an unmapped code. The extended strings, dtUInt64 and dtExtVarBytes fold into the
// plain types.
std::optional<TFieldType> TFieldTypeMap::GetFieldType(uint16_t dataType) const {
    switch (dataType) {
    case dtUnknown:
        return ftUnknown;
    case dtString:
    case dtExtString:
        return ftString;
    case dtWideString:
    case dtExtWideString:
        return ftWideString;
    case dtInt8:
        return ftShortint;
    case dtInt16:
        return ftSmallint;
    case dtInt32:
        return ftInteger;
    case dtInt64:
    case dtUInt64:
        return ftLargeint;
    case dtUInt8:
        return ftByte;
    case dtUInt16:
        return ftWord;
    case dtUInt32:
        return ftLongWord;
    case dtSingle:
        return ftSingle;
    case dtFloat:
        return ftFloat;
    case dtExtended:
        return ftExtended;
    case dtCurrency:
        return ftCurrency;
    case dtBCD:
        return ftBCD;
    case dtFMTBCD:
        return ftFMTBcd;
    case dtDate:
        return ftDate;
    case dtTime:
        return ftTime;
    case dtDateTime:
        return ftDateTime;
    case dtSQLTimeStamp:
        return ftTimeStamp;
    case dtSQLTimeStampOffset:
        return ftDATimeStampOffset;
    case dtBoolean:
        return ftBoolean;
    case dtBytes:
        return ftBytes;
    case dtVarBytes:
    case dtExtVarBytes:
        return ftVarBytes;
    case dtBlob:
        return ftBlob;
    case dtMemo:
        return ftMemo;
    case dtWideMemo:
        return ftWideMemo;
    case dtVariant:
        return ftVariant;
    case dtObject:
        return ftADT;
    case dtReference:
        return ftReference;
    case dtArray:
        return ftArray;
    case dtTable:
        return ftDataSet;
    case dtGuid:
        return ftGuid;
    case dtCursor:
        return ftCursor;
    default:
        return std::nullopt;
    }
}

// Unlike GetFieldType, a type with no case returns dtUnknown, the same result as for ftUnknown.
// ftLargeint always goes back to dtInt64, so an unsigned column is not recovered.
uint16_t TFieldTypeMap::GetDataType(TFieldType fieldType) const {
    switch (fieldType) {
    case ftString:
    case ftFixedChar:
        return dtString;
    case ftWideString:
    case ftFixedWideChar:
        return dtWideString;
    case ftShortint:
        return dtInt8;
    case ftSmallint:
        return dtInt16;
    case ftInteger:
    case ftAutoInc:
        return dtInt32;
    case ftLargeint:
        return dtInt64;
    case ftByte:
        return dtUInt8;
    case ftWord:
        return dtUInt16;
    case ftLongWord:
        return dtUInt32;
    case ftSingle:
        return dtSingle;
    case ftFloat:
        return dtFloat;
    case ftExtended:
        return dtExtended;
    case ftCurrency:
        return dtCurrency;
    case ftBCD:
        return dtBCD;
    case ftFMTBcd:
        return dtFMTBCD;
    case ftDate:
        return dtDate;
    case ftTime:
        return dtTime;
    case ftDateTime:
        return dtDateTime;
    case ftTimeStamp:
        return dtSQLTimeStamp;
    case ftDATimeStampOffset:
        return dtSQLTimeStampOffset;
    case ftBoolean:
        return dtBoolean;
    case ftBytes:
        return dtBytes;
    case ftVarBytes:
        return dtVarBytes;
    case ftBlob:
        return dtBlob;
    case ftMemo:
        return dtMemo;
    case ftWideMemo:
        return dtWideMemo;
    case ftVariant:
        return dtVariant;
    case ftADT:
        return dtObject;
    case ftReference:
        return dtReference;
    case ftArray:
        return dtArray;
    case ftDataSet:
        return dtTable;
    case ftGuid:
        return dtGuid;
    case ftCursor:
        return dtCursor;
    default:
        return dtUnknown;
    }
}

// A function-local static, built on the first call with thread-safe initialisation by the language
// rules and shared by every caller.
const TFieldTypeMap& TFieldTypeMap::Default() {
    static const TFieldTypeMap map;
    return map;
}

} // namespace rivalon
