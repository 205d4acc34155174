// The components' parameters: named, typed values with their conversions.
#include "dac/common/CRParser.h"
#include "dac/common/DBAccess.h"
#include "platform/CodePage.h"
#include "platform/IntegerText.h"

#include <cmath>
#include <cstdio>

namespace rivalon {

namespace {

// Throws EDatabaseError naming the original text and the type it failed to become; being noreturn,
// it can serve as a failure branch with no return after it.
[[noreturn]] void InvalidValue(const std::u16string& text, std::u16string_view type) {
    throw EDatabaseError(u"'" + text + u"' is not a valid " + std::u16string(type) + u" value");
}

// Blanks are trimmed first. One leading "+" is dropped and a second one is rejected, and
// ParseInt64 judges the rest. So "+-5" gives -5, while "++5" and an all-blank text throw.
int64_t TextToInt64(const std::u16string& text) {
    const std::u16string t = TrimBlanks(text);
    // A "+" may stand before the number's own sign: "+-5" is -5.
    std::u16string_view n = t;
    if (!n.empty() && n[0] == u'+') {
        n.remove_prefix(1);
        if (!n.empty() && n[0] == u'+') InvalidValue(text, u"integer");
    }
    const std::optional<int64_t> v = ParseInt64(n);
    if (!v) InvalidValue(text, u"integer");
    return *v;
}

// %.15g keeps at most 15 significant digits, so 0.1 prints as "0.1" rather than its full binary
// expansion, and 1e20 prints as "1e+20".
std::u16string FloatToText(double v) {
    char buf[40];
    std::snprintf(buf, sizeof buf, "%.15g", v);
    return AsciiToUtf16(buf);
}

} // namespace

// =============================================================================================
// TDAParam

TDAParam::TDAParam(TDAParams* collection) : FCollection(collection) {}
TDAParam::~TDAParam() = default;

void TDAParam::SetName(std::u16string name) {
    if (name == FName) return;
    FName = std::move(name);
    // The collection is notified only on a real rename, because the early return above skips an
    // unchanged name.
    if (FCollection) FCollection->Changed();
}

void TDAParam::SetDataType(TFieldType dataType) {
    FDataType = dataType;
}

void TDAParam::SetValue(TVariant value) {
    // Only an untyped parameter takes its type from the variant's alternative, and any alternative
    // not listed leaves it ftUnknown. A parameter that already has a type keeps it, whatever the
    // new value holds.
    if (FDataType == ftUnknown) {
        if (std::holds_alternative<int32_t>(value))
            FDataType = ftInteger;
        else if (std::holds_alternative<int64_t>(value))
            FDataType = ftLargeint;
        else if (std::holds_alternative<double>(value))
            FDataType = ftFloat;
        else if (std::holds_alternative<bool>(value))
            FDataType = ftBoolean;
        else if (std::holds_alternative<std::u16string>(value))
            FDataType = ftWideString;
        else if (std::holds_alternative<std::string>(value))
            FDataType = ftString;
    }
    // Bound follows the value: an empty variant unbinds the parameter, while a null one still
    // counts as bound.
    FBound = !VarIsEmpty(value);
    FValue = std::move(value);
}

void TDAParam::Clear() {
    // The value becomes null, not empty, and FBound and the data type stay as they were.
    FValue = TVarNull{};
}

// Null reads as an empty text, and a double goes through FloatToText, so 1.0 reads as "1".
std::u16string TDAParam::AsString() const {
    if (IsNull()) return {};
    if (auto d = std::get_if<double>(&FValue)) return FloatToText(*d);
    return VarToStr(FValue);
}

void TDAParam::SetAsString(const std::u16string& value) {
    // A parameter typed as a large or exact value keeps its type.
    if (FDataType == ftMemo || FDataType == ftWideMemo) {
        FValue = value;
        FBound = true;
        return;
    }
    // Blob and BCD parameters hold narrow strings, so the text is converted to the process code
    // page and the type is kept.
    if (FDataType == ftBlob) {
        FValue = Utf16ToAnsi(value);
        FBound = true;
        return;
    }
    if (FDataType == ftBCD || FDataType == ftFMTBcd) {
        FValue = Utf16ToAnsi(value);
        FBound = true;
        return;
    }
    // ftString and ftFixedChar keep ANSI text. Any other type, including ftUnknown and the numeric
    // types, becomes ftWideString unless it is already ftFixedWideChar.
    if (FDataType == ftString || FDataType == ftFixedChar) {
        FValue = Utf16ToAnsi(value);
    } else {
        if (FDataType == ftFixedChar) FDataType = ftFixedWideChar;
        if (FDataType != ftFixedWideChar) FDataType = ftWideString;
        FValue = value;
    }
    FBound = true;
}

void TDAParam::SetAsMemo(const std::u16string& value) {
    FDataType = ftMemo;
    FValue = value;
    FBound = true;
}

void TDAParam::SetAsWideMemo(const std::u16string& value) {
    FDataType = ftWideMemo;
    FValue = value;
    FBound = true;
}

void TDAParam::SetAsBlob(std::string bytes) {
    FDataType = ftBlob;
    FValue = std::move(bytes);
    FBound = true;
}

// The decimal text is stored as given, as a narrow string, and is not parsed here.
void TDAParam::SetAsBCD(std::string_view decimal) {
    FDataType = ftBCD;
    FValue = std::string(decimal);
    FBound = true;
}

void TDAParam::SetAsFMTBCD(std::string_view decimal) {
    FDataType = ftFMTBcd;
    FValue = std::string(decimal);
    FBound = true;
}

void TDAParam::SetAsAnsiString(const std::string& value) {
    // A fixed-char parameter stays fixed; any other type becomes ftString.
    if (FDataType != ftFixedChar) FDataType = ftString;
    FValue = value;
    FBound = true;
}

// Null reads as 0. A double is rounded by nearbyint under the current rounding mode (2.5 gives 2
// under the default round-half-to-even) and must lie in [-2^63, 2^63). Text goes through
// TextToInt64 and other alternatives through VarToInt64.
int64_t TDAParam::AsLargeInt() const {
    if (IsNull()) return 0;
    if (auto d = std::get_if<double>(&FValue)) {
        const double r = std::nearbyint(*d);
        // The test is negated so that NaN, for which every comparison is false, is rejected too.
        if (!(r >= -9.2233720368547758e18 && r < 9.2233720368547758e18))
            InvalidValue(FloatToText(*d), u"integer");
        return int64_t(r);
    }
    if (std::holds_alternative<std::u16string>(FValue) ||
        std::holds_alternative<std::string>(FValue))
        return TextToInt64(VarToStr(FValue));
    return VarToInt64(FValue);
}

int32_t TDAParam::AsInteger() const {
    const int64_t v = AsLargeInt();
    // The value is first read as 64-bit, so 3000000000 from a text or a double passes AsLargeInt
    // and is rejected only here.
    if (v < INT32_MIN || v > INT32_MAX) InvalidValue(AsciiToUtf16(std::to_string(v)), u"integer");
    return int32_t(v);
}

void TDAParam::SetAsInteger(int32_t value) {
    FDataType = ftInteger;
    FValue = value;
    FBound = true;
}

void TDAParam::SetAsLargeInt(int64_t value) {
    FDataType = ftLargeint;
    FValue = value;
    FBound = true;
}

// Null reads as 0. Text is trimmed, made UTF-8 and parsed by strtod, which must consume all of it,
// so "1.5x" and "" throw. Integer and other alternatives go through VarToInt64.
double TDAParam::AsFloat() const {
    if (IsNull()) return 0.0;
    if (auto d = std::get_if<double>(&FValue)) return *d;
    if (std::holds_alternative<std::u16string>(FValue) ||
        std::holds_alternative<std::string>(FValue)) {
        const std::string a = Utf16ToUtf8(TrimBlanks(VarToStr(FValue)));
        char* end = nullptr;
        const double v = std::strtod(a.c_str(), &end);
        if (a.empty() || end != a.c_str() + a.size())
            InvalidValue(VarToStr(FValue), u"floating point");
        return v;
    }
    return double(VarToInt64(FValue));
}

void TDAParam::SetAsFloat(double value) {
    FDataType = ftFloat;
    FValue = value;
    FBound = true;
}

// The name goes through SetName, so a changed name notifies this parameter's own collection; the
// collection pointer itself is not copied.
void TDAParam::Assign(const TDAParam& source) {
    if (&source == this) return;
    SetName(source.FName);
    AssignValue(source);
    FParamType = source.FParamType;
    FSize = source.FSize;
    FSubDataType = source.FSubDataType;
    FNational = source.FNational;
    FPrecision = source.FPrecision;
    FNumericScale = source.FNumericScale;
}

// Only the type, value and bound flag are copied. TDAParams::AssignValues relies on this to carry
// values over a rebuilt list without touching direction or size.
void TDAParam::AssignValue(const TDAParam& source) {
    if (&source == this) return;
    FDataType = source.FDataType;
    FValue = source.FValue;
    FBound = source.FBound;
}

// =============================================================================================
// TDAParams

TDAParams::TDAParams(TCustomDASQL* owner) : FOwner(owner) {}
TDAParams::~TDAParams() = default;

// Each new item points back at this collection, so that its renames reach Changed.
std::unique_ptr<TDAParam> TDAParams::CreateItem() {
    return std::make_unique<TDAParam>(this);
}

TDAParam& TDAParams::operator[](int index) const {
    if (index < 0 || index >= Count())
        throw EArgumentException(std::string_view("List index out of bounds"));
    return *FItems[size_t(index)];
}

// A linear search, ASCII case-insensitive; with duplicate names the earliest one is returned.
TDAParam* TDAParams::FindParam(std::u16string_view name) const {
    for (const auto& p : FItems)
        if (SameTextAscii(p->Name(), name)) return p.get();
    return nullptr;
}

TDAParam& TDAParams::ParamByName(std::u16string_view name) const {
    if (TDAParam* p = FindParam(name)) return *p;
    throw EDatabaseError(u"Parameter '" + std::u16string(name) + u"' not found");
}

TDAParam& TDAParams::Add() {
    FItems.push_back(CreateItem());
    TDAParam& p = *FItems.back();
    Changed();
    return p;
}

// The update bracket folds Add's notification into one OnUpdate at EndUpdate, after the name, type
// and direction are set, so a handler sees the finished parameter. The fields are set directly,
// bypassing SetName.
TDAParam& TDAParams::CreateParam(TFieldType dataType, std::u16string name,
                                 TParamDirection paramType) {
    BeginUpdate();
    TDAParam& p = Add();
    p.FName = std::move(name);
    p.FDataType = dataType;
    p.FParamType = paramType;
    EndUpdate();
    return p;
}

void TDAParams::Clear() {
    if (FItems.empty()) return;
    FItems.clear();
    Changed();
}

// Fresh items owned by this collection are built from the source. The change flag is forced so
// that OnUpdate fires at EndUpdate even when both lists were empty.
void TDAParams::Assign(const TDAParams& source) {
    if (&source == this) return;
    BeginUpdate();
    FItems.clear();
    for (const auto& s : source.FItems) {
        auto p = CreateItem();
        p->Assign(*s);
        FItems.push_back(std::move(p));
    }
    FChangedInUpdate = true;
    EndUpdate();
}

// Parameters are matched by name, not by position. Source parameters with no match are ignored,
// and unmatched ones here keep their values.
void TDAParams::AssignValues(const TDAParams& source) {
    for (const auto& s : source.FItems)
        if (TDAParam* p = FindParam(s->Name())) p->AssignValue(*s);
}

// Names (ASCII case-insensitive) and data types are compared position by position; values and
// directions are not compared.
bool TDAParams::IsEqual(const TDAParams& other) const {
    if (Count() != other.Count()) return false;
    for (int i = 0; i < Count(); ++i)
        if (!SameTextAscii((*this)[i].Name(), other[i].Name()) ||
            (*this)[i].DataType() != other[i].DataType())
            return false;
    return true;
}

// Brackets nest through a counter. Only the outermost BeginUpdate resets the pending flag, and
// only the outermost EndUpdate fires OnUpdate, once, if anything changed meanwhile.
void TDAParams::BeginUpdate() {
    if (FUpdateCount++ == 0) FChangedInUpdate = false;
}

void TDAParams::EndUpdate() {
    // An unmatched EndUpdate is ignored, so the counter never goes below zero.
    if (FUpdateCount == 0) return;
    if (--FUpdateCount == 0 && FChangedInUpdate) {
        FChangedInUpdate = false;
        if (OnUpdate) OnUpdate();
    }
}

void TDAParams::Changed() {
    if (FUpdateCount > 0) {
        FChangedInUpdate = true;
        return;
    }
    if (OnUpdate) OnUpdate();
}

} // namespace rivalon
