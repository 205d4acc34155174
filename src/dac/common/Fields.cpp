/*
 * Typed fields read the current row's value of one column through their data set and convert it to
 * text, integers, floats or booleans. Each class overrides only the conversions it supports. The
 * base versions throw an access error naming the field and the requested type. Raw reads go
 * through GetData, GetInteger, or the data set's blob, text-view and decimal accessors. All of
 * these yield nothing when the field has no data set. GetFieldClass returns the factory that
 * builds the field class for a field type.
 */
#include "dac/common/Fields.h"

#include "dac/common/DatabaseError.h"
#include "dac/common/FieldConversions.h"
#include "dac/common/MemDS.h"
#include "platform/CodePage.h"
#include "platform/IntegerText.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>

namespace rivalon {

TField::TField(TFieldType dataType, int size) : FDataType(dataType), FSize(size) {}

TField::~TField() = default;

// Guid counts as text because TGuidField derives from TStringField and reads as 8-bit text.
bool TField::IsText() const {
    return FDataType == ftString || FDataType == ftFixedChar || FDataType == ftWideString ||
           FDataType == ftFixedWideChar || FDataType == ftGuid;
}

// A field not bound to a data set reads as null, just like a NULL value.
bool TField::IsNull() const {
    return !FDataSet || FDataSet->FieldIsNull(*this);
}

// The buffer is cleared when unbound, so callers never see stale bytes.
bool TField::GetData(std::string& buffer) const {
    if (!FDataSet) {
        buffer.clear();
        return false;
    }
    return FDataSet->GetFieldData(*this, buffer);
}

// value is zeroed before the read, so callers that ignore the result, such as
// TIntegerField::AsInteger, get 0 for NULL or unbound fields.
bool TField::GetInteger(int64_t& value) const {
    value = 0;
    return FDataSet && FDataSet->GetFieldInteger(*this, value);
}

// The message uses DisplayName, so the label appears in place of the name when one is set.
void TField::AccessError(std::u16string_view typeName) const {
    throw EDatabaseError(u"Cannot access field '" + DisplayName() + u"' as type " +
                         std::u16string(typeName));
}

// Every base conversion throws; for example, TBooleanField has no AsFloat, so calling it raises
// "Cannot access field 'X' as type Float".
std::u16string TField::AsString() const {
    AccessError(u"String");
}
int32_t TField::AsInteger() const {
    AccessError(u"Integer");
}
int64_t TField::AsLargeInt() const {
    AccessError(u"LargeInt");
}
double TField::AsFloat() const {
    AccessError(u"Float");
}
bool TField::AsBoolean() const {
    AccessError(u"Boolean");
}

// ---------------------------------------------------------------------------------------------

std::string TStringField::AsAnsiString() const {
    // The value is cut at the first zero byte, so a buffer "ab\0cd" gives "ab".
    std::string buf;
    if (!GetData(buf)) return {};
    const size_t zero = buf.find('\0');
    if (zero != std::string::npos) buf.resize(zero);
    return buf;
}

std::u16string TStringField::AsString() const {
    const TFieldDesc* desc = FieldDesc();
    // Only 8-bit string columns take the view path; any other column falls through to
    // AsAnsiString. With no data set, AsAnsiString is empty, so the fallback then gives an empty
    // string.
    if (DataSet() && desc &&
        (desc->DataType() == dtString || desc->DataType() == dtFixedChar ||
         desc->DataType() == dtExtString)) {
        // The text is decoded where it lies, without a copy of its bytes on the way.
        std::string_view bytes;
        // A failed view read returns empty text, the same result as NULL.
        if (!DataSet()->GetFieldTextView(*this, bytes)) return {};
        return DataSet()->DecodeText(bytes.substr(0, bytes.find('\0')));
    }
    // Decoded in the character set the session sent it in.
    return DataSet() ? DataSet()->DecodeText(AsAnsiString()) : AnsiToUtf16(AsAnsiString());
}

// Empty text, whether from NULL or "", gives 0 without parsing. The display name lets
// NarrowInteger name the field.
int32_t TStringField::AsInteger() const {
    const std::u16string s = AsString();
    return s.empty() ? 0 : NarrowInteger(ParseInteger(s), DisplayName());
}

int64_t TStringField::AsLargeInt() const {
    const std::u16string s = AsString();
    return s.empty() ? 0 : ParseInteger(s);
}

double TStringField::AsFloat() const {
    const std::u16string s = AsString();
    return s.empty() ? 0.0 : ParseFloat(s);
}

// Only the first character counts: "Yes", "true" and "10" read as true, while "No", "0" and ""
// read as false.
bool TStringField::AsBoolean() const {
    const std::string s = AsAnsiString();
    return !s.empty() && (s[0] == 'Y' || s[0] == 'y' || s[0] == 'T' || s[0] == 't' || s[0] == '1');
}

// The bytes are copied as UTF-16 code units in host order; a trailing odd byte is dropped (7 bytes
// give 3 units), and the text ends at the first zero unit.
std::u16string TWideStringField::AsString() const {
    std::string buf;
    if (!GetData(buf)) return {};
    std::u16string text(buf.size() / 2, u'\0');
    if (!text.empty()) std::memcpy(text.data(), buf.data(), text.size() * 2);
    const size_t zero = text.find(u'\0');
    if (zero != std::u16string::npos) text.resize(zero);
    return text;
}

int32_t TWideStringField::AsInteger() const {
    const std::u16string s = AsString();
    return s.empty() ? 0 : NarrowInteger(ParseInteger(s), DisplayName());
}

int64_t TWideStringField::AsLargeInt() const {
    const std::u16string s = AsString();
    return s.empty() ? 0 : ParseInteger(s);
}

double TWideStringField::AsFloat() const {
    const std::u16string s = AsString();
    return s.empty() ? 0.0 : ParseFloat(s);
}

// ---------------------------------------------------------------------------------------------

std::u16string TIntegerField::AsString() const {
    // A NULL gives an empty string, not "0", although AsInteger gives 0 for the same value.
    int64_t v;
    return GetInteger(v) ? IntText(v) : std::u16string();
}

// The result of GetInteger is ignored on purpose, because v is already 0 when there is no value.
int32_t TIntegerField::AsInteger() const {
    int64_t v;
    GetInteger(v);
    return NarrowInteger(v, DisplayName());
}

int64_t TIntegerField::AsLargeInt() const {
    int64_t v;
    GetInteger(v);
    return v;
}

double TIntegerField::AsFloat() const {
    return double(AsLargeInt());
}
// Any nonzero value is true, so 2 and -1 both read as true.
bool TIntegerField::AsBoolean() const {
    return AsLargeInt() != 0;
}

// The same rules as TIntegerField: empty text for NULL, and 0 from AsLargeInt.
std::u16string TLongWordField::AsString() const {
    int64_t v;
    return GetInteger(v) ? IntText(v) : std::u16string();
}

int32_t TLongWordField::AsInteger() const {
    return NarrowInteger(AsLargeInt(), DisplayName());
}

int64_t TLongWordField::AsLargeInt() const {
    int64_t v;
    GetInteger(v);
    return v;
}

double TLongWordField::AsFloat() const {
    return double(AsLargeInt());
}

std::u16string TLargeintField::AsString() const {
    int64_t v;
    // For dtUInt64, bits that read as -1 are cast to 18446744073709551615 before formatting.
    if (!GetInteger(v)) return {};
    // BIGINT UNSIGNED shares this field type; its text is the unsigned value.
    if (FieldDesc() && FieldDesc()->DataType() == dtUInt64) return IntText(uint64_t(v));
    return IntText(v);
}

int32_t TLargeintField::AsInteger() const {
    return NarrowInteger(AsLargeInt(), DisplayName());
}

// Returns the stored 64 bits as signed; only AsString gives them the unsigned reading.
int64_t TLargeintField::AsLargeInt() const {
    int64_t v;
    GetInteger(v);
    return v;
}

double TLargeintField::AsFloat() const {
    return double(AsLargeInt());
}

// ---------------------------------------------------------------------------------------------

double TFloatField::AsFloat() const {
    // The bytes are decoded by the column's store type in host byte order. A NULL or a missing
    // description gives 0.0, and a buffer too short for its type falls to the throw below.
    std::string buf;
    if (!GetData(buf) || !FieldDesc()) return 0.0;
    const auto* p = reinterpret_cast<const uint8_t*>(buf.data());
    switch (FieldDesc()->DataType()) {
    case dtSingle:
        if (buf.size() >= 4) {
            float f;
            std::memcpy(&f, p, 4);
            return f;
        }
        break;
    case dtCurrency:
        if (buf.size() >= 8) {
            int64_t c;
            std::memcpy(&c, p, 8);
            // Currency is an integer in ten-thousandths, so 125000 reads as 12.5.
            return double(c) / 10000.0;
        }
        break;
    case dtExtended:
        if (buf.size() >= 10) return ExtendedToDouble(p);
        break;
    default:
        if (buf.size() >= 8) {
            double d;
            std::memcpy(&d, p, 8);
            return d;
        }
        break;
    }
    throw EStoreError("Floating-point value of the wrong size");
}

std::u16string TFloatField::AsString() const {
    return IsNull() ? std::u16string() : FloatText(AsFloat());
}

int64_t TFloatField::AsLargeInt() const {
    // nearbyint rounds in the current rounding mode, which by default sends 2.5 to 2. The negated
    // range test rejects NaN as well as values at or beyond 2^63, while -2^63 itself passes.
    const double v = std::nearbyint(AsFloat());
    if (!(v >= -9.2233720368547758e18 && v < 9.2233720368547758e18))
        throw EDatabaseError(u"Value of field '" + DisplayName() +
                             u"' is out of the LargeInt range");
    return int64_t(v);
}

int32_t TFloatField::AsInteger() const {
    return NarrowInteger(AsLargeInt(), DisplayName());
}

std::u16string TBooleanField::AsString() const {
    // A NULL gives empty text, so it stays distinct from "False".
    if (IsNull()) return {};
    return AsBoolean() ? u"True" : u"False";
}

int32_t TBooleanField::AsInteger() const {
    return AsBoolean() ? 1 : 0;
}

bool TBooleanField::AsBoolean() const {
    int64_t v;
    // A NULL or unbound field reads as false.
    return GetInteger(v) && v != 0;
}

double TDateTimeField::AsFloat() const {
    std::string buf;
    // A NULL gives 0.0, while a stored value shorter than 8 bytes throws.
    if (!GetData(buf)) return 0.0;
    if (buf.size() < 8) throw EStoreError("Date value of the wrong size");
    double d;
    std::memcpy(&d, buf.data(), 8);
    return d;
}

std::u16string TDateTimeField::AsString() const {
    if (IsNull()) return {};
    const double v = AsFloat();
    // Infinite, NaN or implausibly large day counts are printed as plain numbers instead of being
    // converted to a calendar date.
    if (!std::isfinite(v) || std::fabs(v) > 3.0e6) return FloatText(v);
    // floor keeps the fraction non-negative, so -0.25 becomes day -1 at 18:00:00.
    double days = std::floor(v);
    int64_t secs = std::llround((v - days) * 86400.0);
    // Rounding can reach a full day: a fraction of 0.9999999 gives 86400 seconds, which carries to
    // 00:00:00 on the next day.
    if (secs >= 86400) {
        secs -= 86400;
        days += 1;
    }
    int64_t y;
    unsigned m, d;
    CivilFromDays(int64_t(days) - UnixDayOffset, y, m, d);
    const std::u16string date = PadNumber(y, 4) + u"-" + PadNumber(m, 2) + u"-" + PadNumber(d, 2);
    const std::u16string time = PadNumber(secs / 3600, 2) + u":" + PadNumber(secs / 60 % 60, 2) +
                                u":" + PadNumber(secs % 60, 2);
    // The field's own type chooses the output: ftDate prints the date alone, ftTime the time
    // alone, and any other type both.
    if (DataType() == ftDate) return date;
    if (DataType() == ftTime) return time;
    return date + u" " + time;
}

std::vector<uint8_t> TBytesField::AsBytes() const {
    std::string buf;
    if (!GetData(buf)) return {};
    size_t from = 0;
    // For var-bytes columns the first two bytes are skipped, so 5 stored bytes give 3. A buffer
    // shorter than 2 bytes gives nothing.
    if (const TFieldDesc* d = FieldDesc();
        d && (d->DataType() == dtVarBytes || d->DataType() == dtExtVarBytes))
        from = buf.size() >= 2 ? 2 : buf.size();
    return std::vector<uint8_t>(buf.begin() + std::ptrdiff_t(from), buf.end());
}

std::u16string TBytesField::AsString() const {
    const auto bytes = AsBytes();
    return AnsiToUtf16(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

// ---------------------------------------------------------------------------------------------

std::string TBlobField::AsBytesString() const {
    // A missing blob, from NULL or no data set, gives the same empty string as an empty value.
    const TBlob* blob = DataSet() ? DataSet()->GetFieldBlob(*this) : nullptr;
    return blob ? std::string(blob->Data()) : std::string();
}

std::vector<uint8_t> TBlobField::AsBytes() const {
    const TBlob* blob = DataSet() ? DataSet()->GetFieldBlob(*this) : nullptr;
    if (!blob) return {};
    const std::string_view d = blob->Data();
    return std::vector<uint8_t>(d.begin(), d.end());
}

std::size_t TBlobField::BlobSize() const {
    const TBlob* blob = DataSet() ? DataSet()->GetFieldBlob(*this) : nullptr;
    return blob ? blob->Size() : 0;
}

// A Unicode blob is returned as is; other bytes use the process code page, unlike a memo, which
// the data set decodes.
std::u16string TBlobField::AsString() const {
    const TBlob* blob = DataSet() ? DataSet()->GetFieldBlob(*this) : nullptr;
    if (!blob) return {};
    if (blob->IsUnicode()) return blob->AsWideString();
    return AnsiToUtf16(blob->Data());
}

std::u16string TMemoField::AsString() const {
    const TBlob* blob = DataSet() ? DataSet()->GetFieldBlob(*this) : nullptr;
    if (!blob) return {};
    if (blob->IsUnicode()) return blob->AsWideString();
    // DataSet() is non-null here, because a blob is only obtained through it.
    return DataSet()->DecodeText(blob->Data());
}

std::u16string TWideMemoField::AsString() const {
    const TBlob* blob = DataSet() ? DataSet()->GetFieldBlob(*this) : nullptr;
    if (!blob) return {};
    return blob->IsUnicode() ? blob->AsWideString() : DataSet()->DecodeText(blob->Data());
}

std::string TBCDField::AsDecimalText() const {
    std::string text;
    if (!DataSet() || !DataSet()->GetFieldDecimal(*this, text)) return {};
    return text;
}

std::u16string TBCDField::AsString() const {
    return AsciiToUtf16(AsDecimalText());
}

int64_t TBCDField::AsLargeInt() const {
    // Without a decimal point, find returns npos and substr keeps the whole text.
    const std::string text = AsDecimalText();
    // The integer part, cut towards zero; a value beyond 64 bits is an error, not a wrap.
    const std::string whole = text.substr(0, text.find('.'));
    // ".5" leaves "" and "-.5" leaves "-", and both read as 0.
    if (whole.empty() || whole == "-") return 0;
    const std::optional<int64_t> v = ParseInt64(whole);
    if (!v) AccessError(u"LargeInt");
    return *v;
}

// For example, 3000000000 passes AsLargeInt but fails here with an Integer access error.
int32_t TBCDField::AsInteger() const {
    const int64_t v = AsLargeInt();
    if (v < std::numeric_limits<int32_t>::min() || v > std::numeric_limits<int32_t>::max())
        AccessError(u"Integer");
    return int32_t(v);
}

double TBCDField::AsFloat() const {
    const std::string text = AsDecimalText();
    return text.empty() ? 0.0 : std::strtod(text.c_str(), nullptr);
}

// ---------------------------------------------------------------------------------------------

namespace {

// The size is ignored, and the class constructor's default applies.
template <typename T> std::unique_ptr<TField> MakeField(int) {
    return std::make_unique<T>();
}

// String and FixedChar share one class but keep their own type, which is fixed here as a template
// argument.
template <typename T, TFieldType Type> std::unique_ptr<TField> MakeSized(int size) {
    return std::make_unique<T>(size, Type);
}

} // namespace

// Types without a case, such as ftTimeStamp, ftADT and ftVariant, return a null factory.
TFieldFactory GetFieldClass(TFieldType type) {
    switch (type) {
    case ftString:
        return &MakeSized<TStringField, ftString>;
    case ftFixedChar:
        return &MakeSized<TStringField, ftFixedChar>;
    case ftGuid:
        return &MakeField<TGuidField>;
    case ftWideString:
        return &MakeSized<TWideStringField, ftWideString>;
    case ftFixedWideChar:
        return &MakeSized<TWideStringField, ftFixedWideChar>;
    case ftShortint:
        return &MakeField<TShortintField>;
    case ftSmallint:
        return &MakeField<TSmallintField>;
    case ftInteger:
        return &MakeField<TIntegerField>;
    case ftByte:
        return &MakeField<TByteField>;
    case ftWord:
        return &MakeField<TWordField>;
    case ftAutoInc:
        return &MakeField<TAutoIncField>;
    case ftLongWord:
        return &MakeField<TLongWordField>;
    case ftLargeint:
        return &MakeField<TLargeintField>;
    case ftFloat:
        return &MakeField<TFloatField>;
    case ftCurrency:
        return &MakeField<TCurrencyField>;
    case ftSingle:
        return &MakeField<TSingleField>;
    case ftExtended:
        return &MakeField<TExtendedField>;
    case ftBoolean:
        return &MakeField<TBooleanField>;
    case ftDate:
        return &MakeField<TDateField>;
    case ftTime:
        return &MakeField<TTimeField>;
    case ftDateTime:
        return &MakeField<TDateTimeField>;
    case ftBytes:
        return &MakeSized<TBytesField, ftBytes>;
    case ftVarBytes:
        // Captureless lambdas convert to the function pointer type; these classes take only a size
        // and fix the type themselves.
        return [](int size) -> std::unique_ptr<TField> {
            return std::make_unique<TVarBytesField>(size);
        };
    case ftBlob:
        return &MakeField<TBlobField>;
    case ftMemo:
        return &MakeField<TMemoField>;
    case ftWideMemo:
        return &MakeField<TWideMemoField>;
    case ftBCD:
        return
            [](int size) -> std::unique_ptr<TField> { return std::make_unique<TBCDField>(size); };
    case ftFMTBcd:
        return [](int size) -> std::unique_ptr<TField> {
            return std::make_unique<TFMTBCDField>(size);
        };
    default:
        return nullptr;
    }
}

} // namespace rivalon
