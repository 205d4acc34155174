// The components' statement: its SQL text lines, parameters written to the provider's command,
// execution.
#include "dac/common/CRParser.h"
#include "dac/common/DBAccess.h"
#include "dac/common/DBAccessInternal.h"
#include "platform/CodePage.h"

#include <algorithm>
#include <array>

namespace rivalon {

using detail::GetIntProp;

namespace {

// These are the types sized as text. AssignParam derives their size from the value's byte length
// when none is given.
bool IsStringType(TFieldType t) {
    switch (t) {
    case ftString:
    case ftFixedChar:
    case ftWideString:
    case ftFixedWideChar:
    case ftBytes:
    case ftVarBytes:
    case ftMemo:
    case ftWideMemo:
    case ftGuid:
        return true;
    default:
        return false;
    }
}

// pdUnknown counts as input, so a parameter with no stated direction still has its value written.
bool IsInputDirection(TParamDirection d) {
    return d == pdUnknown || d == pdInput || d == pdInputOutput;
}

} // namespace

// =============================================================================================
// TStringList

const std::u16string& TStringList::operator[](int index) const {
    if (index < 0 || index >= Count())
        throw EArgumentException(std::string_view("List index out of bounds"));
    return FLines[size_t(index)];
}

// Batched like TDAParams: inside an update bracket a change is only recorded, and outside one
// OnChange fires at once.
void TStringList::Changed() {
    if (FUpdateCount > 0) {
        FChangedInUpdate = true;
        return;
    }
    if (OnChange) OnChange();
}

// Clearing an already empty list raises no change.
void TStringList::Clear() {
    if (FLines.empty()) return;
    FLines.clear();
    Changed();
}

void TStringList::Add(std::u16string line) {
    FLines.push_back(std::move(line));
    Changed();
}

// The index may equal Count, which appends the line at the end.
void TStringList::Insert(int index, std::u16string line) {
    if (index < 0 || index > Count())
        throw EArgumentException(std::string_view("List index out of bounds"));
    FLines.insert(FLines.begin() + index, std::move(line));
    Changed();
}

void TStringList::Delete(int index) {
    if (index < 0 || index >= Count())
        throw EArgumentException(std::string_view("List index out of bounds"));
    FLines.erase(FLines.begin() + index);
    Changed();
}

void TStringList::Set(int index, std::u16string line) {
    if (index < 0 || index >= Count())
        throw EArgumentException(std::string_view("List index out of bounds"));
    FLines[size_t(index)] = std::move(line);
    Changed();
}

// Every line, the last one included, is followed by CRLF, so the lines "a" and "b" give
// "a\r\nb\r\n". FinalSQL trims the trailing break.
std::u16string TStringList::Text() const {
    std::u16string out;
    for (const auto& l : FLines) {
        out += l;
        out += u"\r\n";
    }
    return out;
}

// Lines split on CR, LF or CRLF, each counted as one break, and a final break adds no empty line:
// "a\r\nb\n" gives "a","b", and "a\n\nb" gives "a","","b". The guard object runs EndUpdate even if
// an insertion throws, so OnChange fires at most once.
void TStringList::SetText(std::u16string_view text) {
    BeginUpdate();
    struct End {
        TStringList* s;
        ~End() { s->EndUpdate(); }
    } end{this};
    // A change is flagged only when something is actually removed or added, so empty text on an
    // empty list raises nothing.
    if (!FLines.empty()) {
        FLines.clear();
        FChangedInUpdate = true;
    }
    std::size_t i = 0;
    while (i < text.size()) {
        std::size_t j = i;
        while (j < text.size() && text[j] != u'\r' && text[j] != u'\n')
            ++j;
        FLines.emplace_back(text.substr(i, j - i));
        FChangedInUpdate = true;
        if (j < text.size() && text[j] == u'\r') {
            ++j;
            if (j < text.size() && text[j] == u'\n') ++j;
        } else if (j < text.size()) {
            ++j;
        }
        i = j;
    }
}

// A change is always flagged, even when the new lines equal the old ones.
void TStringList::Assign(const std::vector<std::u16string>& lines) {
    BeginUpdate();
    FLines = lines;
    FChangedInUpdate = true;
    EndUpdate();
}

void TStringList::BeginUpdate() {
    if (FUpdateCount++ == 0) FChangedInUpdate = false;
}

void TStringList::EndUpdate() {
    if (FUpdateCount == 0) return;
    if (--FUpdateCount == 0 && FChangedInUpdate) {
        FChangedInUpdate = false;
        if (OnChange) OnChange();
    }
}

// =============================================================================================
// TCustomDASQL

TCustomDASQL::TCustomDASQL() : FParams(std::make_unique<TDAParams>(this)) {
    // Edits to the SQL text and updates of the parameter list are routed back into this statement.
    FSQL.OnChange = [this] { SQLChanged(); };
    FParams->OnUpdate = [this] { ParamsUpdated(); };
}

TCustomDASQL::~TCustomDASQL() {
    // The text list's handler captures this, and it is detached before the statement unregisters
    // from its connection.
    FSQL.OnChange = nullptr;
    if (FConnection) FConnection->UnRegisterSQL(this);
}

std::unique_ptr<TDAParams> TCustomDASQL::CreateParamsObject() {
    return std::make_unique<TDAParams>(this);
}

// Any update of the parameter list drops the cached per-position references, except while this
// class rebuilds them itself under FLockParamRefsReset.
void TCustomDASQL::ParamsUpdated() {
    if (!FLockParamRefsReset) FParamRefs.clear();
}

// A statement owned by a dataset is never registered with the connection. A command this statement
// created was bound to the old connection, so it is discarded, and CheckICommand makes a new one
// when needed.
void TCustomDASQL::SetConnection(TCustomDAConnection* connection) {
    if (connection == FConnection) return;
    if (FConnection && !FDataSet) FConnection->UnRegisterSQL(this);
    FConnection = connection;
    if (FConnection && !FDataSet) FConnection->RegisterSQL(this);
    if (FOwnICommand) {
        FOwnICommand.reset();
        FICommand = nullptr;
    }
}

void TCustomDASQL::SetParamCheck(bool value) {
    if (value == FParamCheck) return;
    FParamCheck = value;
    // Turning the check on reparses the current text so the parameters catch up. Turning it off
    // leaves the parameters as they are.
    if (value) SQLChanged();
}

TDAParam* TCustomDASQL::FindParam(std::u16string_view name) const {
    return FParams->FindParam(name);
}

TDAParam& TCustomDASQL::ParamByName(std::u16string_view name) const {
    return FParams->ParamByName(name);
}

// This is the text sent to the provider: all lines joined with CRLF and trimmed at both ends.
std::u16string TCustomDASQL::FinalSQL() const {
    return TrimBlanks(FSQL.Text());
}

void TCustomDASQL::SQLChanged() {
    ProcessSQLChanged(FLockMacros, false);
}

// Order: the dataset hears of the change first, macros are rescanned unless locked, and then the
// SQL is reassembled unless FLockAssembleSQL holds it. FSQLModified marks the command's text as
// stale for CheckSQL.
void TCustomDASQL::ProcessSQLChanged(bool lockMacros, bool) {
    if (FDataSet) FDataSet->SQLChanged();
    if (!lockMacros) ScanMacros();
    if (!FLockAssembleSQL) {
        FSQLModified = true;
        AssembleSQL();
    }
}

// With a live provider connection, the command parses the text and its parameter descriptions
// become the new list, with values copied by name from a snapshot of the old one. Without one,
// ParseParamsWithoutProvider supplies the names (none in this class, so the list empties), and
// values are carried over the same way.
void TCustomDASQL::AssembleSQL() {
    if (FConnection && FConnection->IConnection()) {
        CheckICommand();
        if (FICommand) SetICommandSQL();
        if (FParamCheck && !FLockScanParams && FICommand) {
            if (FICommand->Params().Count() == 0) {
                // No parameter to carry a value over to (an emptied text, a text without
                // markers): the old values need no copy.
                CreateParams();
                return;
            }
            // The snapshot keeps the values that CreateParams is about to clear.
            TDAParams old;
            old.Assign(*FParams);
            CreateParams();
            FParams->AssignValues(old);
        }
        return;
    }
    const std::u16string sql = FinalSQL();
    if (!FParamCheck || FLockScanParams) return;
    std::vector<std::u16string> names;
    ParseParamsWithoutProvider(sql, names);
    TDAParams old;
    old.Assign(*FParams);
    // ParamsUpdated's reset is held off while the list is rebuilt, since FParamRefs is rebuilt
    // right after. On a throw, the catch closes the bracket and releases the lock before
    // rethrowing.
    FLockParamRefsReset = true;
    try {
        FParams->BeginUpdate();
        FParams->Clear();
        for (auto& n : names) {
            TDAParam& p = FParams->Add();
            p.FName = std::move(n);
        }
        FParams->AssignValues(old);
        FParams->EndUpdate();
    } catch (...) {
        FParams->EndUpdate();
        FLockParamRefsReset = false;
        throw;
    }
    FLockParamRefsReset = false;
    // One reference per parameter, in list order.
    FParamRefs.clear();
    for (int i = 0; i < FParams->Count(); ++i)
        FParamRefs.push_back(&(*FParams)[i]);
}

void TCustomDASQL::ParseParamsWithoutProvider(const std::u16string&,
                                              std::vector<std::u16string>& names) {
    // The base class finds no names; the vector is cleared so the caller never sees stale entries.
    names.clear();
}

// A dataset's record set takes over when there is one. Otherwise the connection's command class
// decides: an owned command of that class is reused, any other is discarded, and a new one is
// bound to this statement and connection, with FSQLModified set so the text is sent before use.
// With no class, FICommand stays null.
void TCustomDASQL::CheckICommand() {
    if (FDataSet) {
        FDataSet->CheckIRecordSet();
        return;
    }
    if (!FConnection) DatabaseError(u"Connection is not defined");
    const auto cls = FConnection->GetICommandClass();
    if (FOwnICommand && cls.IsClassOf(*FOwnICommand)) return;
    FOwnICommand.reset();
    FICommand = nullptr;
    if (!cls) return;
    FOwnICommand = cls.Create();
    FOwnICommand->SetComponent(this);
    FOwnICommand->SetConnection(FConnection->IConnection());
    SetICommand(FOwnICommand.get());
    FSQLModified = true;
}

// The command reports completion to DoAfterExecute through FAfterExecute.
void TCustomDASQL::SetICommand(TCRCommand* command) {
    FICommand = command;
    if (!command) return;
    command->FAfterExecute = [this](bool result) { DoAfterExecute(result); };
}

// Under FLockScanParams, the command is told not to scan for parameters while the text is set. The
// property is restored whether SetSQL returns or throws.
void TCustomDASQL::SetICommandSQL() {
    if (!FICommand) return;
    const std::u16string sql = FinalSQL();
    if (FLockScanParams) {
        FICommand->SetProp(prDisableParamScan, true);
        try {
            FICommand->SetSQL(sql);
        } catch (...) {
            FICommand->SetProp(prDisableParamScan, false);
            throw;
        }
        FICommand->SetProp(prDisableParamScan, false);
    } else {
        FICommand->SetSQL(sql);
    }
    FSQLModified = false;
}

// The text is sent only when it changed since it was last set.
void TCustomDASQL::CheckSQL(int) {
    if (FSQLModified) SetICommandSQL();
}

// Each distinct name (ASCII case-insensitive) among the command's descriptions gets one TDAParam,
// and FParamRefs gets one entry per description. Descriptions A, b, a give parameters A and b with
// references A, b, A. The first description of a name supplies its type, direction and size.
void TCustomDASQL::CreateParams() {
    FLockParamRefsReset = true;
    FParams->BeginUpdate();
    try {
        FParams->Clear();
        FParamRefs.clear();
        std::vector<std::pair<std::u16string, TDAParam*>> known; // sorted by folded name
        auto fold = [](const std::u16string& s) { return UpperCaseAscii(s); };
        // Up to kParamsSearchedInPlace descriptions use a linear scan of a fixed array. Beyond
        // that, a vector sorted by upper-cased name is searched with lower_bound, and inserting at
        // that position keeps it sorted.
        if (FICommand && FICommand->Params().Count() <= kParamsSearchedInPlace) {
            // A few names: each found among those added so far, compared in place.
            std::array<std::pair<const std::u16string*, TDAParam*>, kParamsSearchedInPlace> few{};
            std::size_t count = 0;
            for (const auto& desc : FICommand->Params()) {
                TDAParam* p = nullptr;
                for (std::size_t i = 0; i < count && !p; ++i)
                    if (SameTextAscii(*few[i].first, desc->GetName())) p = few[i].second;
                if (!p) {
                    p = &FParams->Add();
                    AssignParamDesc(*p, *desc);
                    few[count++] = {&desc->GetName(), p};
                }
                FParamRefs.push_back(p);
            }
        } else if (FICommand) {
            for (const auto& desc : FICommand->Params()) {
                const std::u16string key = fold(desc->GetName());
                auto it = std::lower_bound(
                    known.begin(), known.end(), key,
                    [](const auto& e, const std::u16string& k) { return e.first < k; });
                TDAParam* p;
                if (it != known.end() && it->first == key) {
                    p = it->second;
                } else {
                    p = &FParams->Add();
                    AssignParamDesc(*p, *desc);
                    known.insert(it, {key, p});
                }
                FParamRefs.push_back(p);
            }
        }
    } catch (...) {
        FParams->EndUpdate();
        FLockParamRefsReset = false;
        throw;
    }
    FParams->EndUpdate();
    FLockParamRefsReset = false;
}

// The provider's data type is mapped to a field type; an unmapped type leaves ftUnknown.
void TCustomDASQL::AssignParamDesc(TDAParam& param, const TParamDesc& desc) {
    param.FName = desc.GetName();
    const auto type = GetFieldTypeMap().GetFieldType(desc.GetDataType());
    param.FDataType = type ? *type : ftUnknown;
    param.FParamType = desc.GetParamType();
    param.FSize = desc.GetSize();
}

// Returns 0 without a provider connection or when the property cannot be read.
int32_t TCustomDASQL::MaxStringSize() const {
    if (!FConnection || !FConnection->IConnection()) return 0;
    return int32_t(GetIntProp(*FConnection->IConnection(), prMaxStringSize, 0));
}

// If the cached references do not match the descriptions one to one, they are rebuilt by name. A
// missing name gets a new parameter only when the list is ctGenerated; otherwise its slot stays
// null and that description is skipped. Each matched description then receives attributes and, if
// writeValue is set, the value.
void TCustomDASQL::WriteParams(bool writeValue) {
    if (!FICommand) return;
    TParamDescs& descs = FICommand->Params();
    if (FParamRefs.size() != descs.Count()) {
        FParamRefs.clear();
        FLockParamRefsReset = true;
        try {
            for (const auto& desc : descs) {
                TDAParam* p = FParams->FindParam(desc->GetName());
                if (!p && FParams->ParamsChangeType() == ctGenerated) {
                    p = &FParams->Add();
                    AssignParamDesc(*p, *desc);
                }
                FParamRefs.push_back(p);
            }
        } catch (...) {
            FLockParamRefsReset = false;
            throw;
        }
        FLockParamRefsReset = false;
    }
    for (std::size_t i = 0; i < descs.Count(); ++i) {
        TDAParam* p = FParamRefs[i];
        if (!p) continue;
        AssignParam(*descs[i], *p);
        if (writeValue) AssignParamValue(*descs[i], *p);
    }
    FParams->SetParamsChangeType(ctGenerated);
}

namespace {

// The bytes a text takes in the process code page; counted without building the text when
// that code page is UTF-8 (a lone surrogate becomes the 3-byte replacement character).
std::size_t AnsiByteCount(std::u16string_view text) {
    // When the process code page is not UTF-8, the text is converted and its bytes are counted.
    if (!AnsiIsUtf8()) return Utf16ToAnsi(text).size();
    std::size_t bytes = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char16_t c = text[i];
        if (c < 0x80) {
            bytes += 1;
        } else if (c < 0x800) {
            bytes += 2;
        } else if (c >= 0xD800 && c <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 &&
                   text[i + 1] <= 0xDFFF) {
            bytes += 4;
            ++i;
        } else {
            // Any other character takes 3 bytes, a lone surrogate included: "é" counts 2, "€" 3,
            // and "😀" 4.
            bytes += 3;
        }
    }
    return bytes;
}

} // namespace

// Every attribute is copied to the provider's description. pdUnknown counts as input only when
// in-out parameters are unsupported. An input string parameter with size 0 and one value is sized
// from its value's code-page bytes, at least 1, then raised to the description's minimum default:
// "abc" gives 3 with a minimum of 0, or 4000 with a minimum of 4000.
void TCustomDASQL::AssignParam(TParamDesc& desc, TDAParam& param) {
    desc.SetName(param.Name());
    desc.SetDataType(GetFieldTypeMap().GetDataType(param.DataType()));
    desc.SetSubDataType(param.SubDataType());
    desc.SetNational(param.National());
    desc.SetParamType(param.ParamType());
    desc.SetIsBound(param.Bound());
    desc.SetArraySize(param.ValueCount());
    desc.SetPrecision(param.Precision());
    desc.SetScale(param.NumericScale());
    int32_t size = param.Size();
    const bool input = param.ParamType() == pdInput ||
                       (param.ParamType() == pdUnknown && !IsInOutParamSupported());
    if (IsStringType(param.DataType()) && size == 0 && input && param.ValueCount() == 1) {
        size = std::max<int32_t>(1, int32_t(AnsiByteCount(param.AsString())));
        size = std::max(size, desc.GetMinDefaultSize());
        if (size == 0) size = MaxStringSize();
    }
    desc.SetSize(size);
}

// ConvertEOL is set before the direction check, so output parameters get it too. Only input
// directions are cleared and given a value, with a null parameter sent as null. A byte-typed
// parameter holding UTF-16 text is sent as its ANSI bytes.
void TCustomDASQL::AssignParamValue(TParamDesc& desc, TDAParam& param) {
    desc.SetConvertEOL(FConnection && FConnection->ConvertEOL());
    if (!IsInputDirection(param.ParamType())) return;
    desc.Clear();
    if (param.IsNull()) {
        desc.SetNull(true);
        return;
    }
    const TVariant& v = param.Value();
    if ((param.DataType() == ftBytes || param.DataType() == ftVarBytes) &&
        std::holds_alternative<std::u16string>(v)) {
        desc.SetValue(Utf16ToAnsi(std::get<std::u16string>(v)));
        return;
    }
    desc.SetValue(v);
}

void TCustomDASQL::BeginConnection() {
    if (!FConnection) DatabaseError(u"Connection is not defined");
    FConnection->InternalConnect();
}

void TCustomDASQL::EndConnection() {
    if (FConnection) FConnection->InternalDisconnect();
}

// A dataset runs the statement itself. Otherwise the batch count and offset are set on the
// command, and a single run at offset 0 uses Execute while anything else uses ExecuteBatch. Errors
// pass through the connection's HandleInternalError.
void TCustomDASQL::InternalExecute(int iters, int offset) {
    if (FDataSet) {
        FDataSet->InternalExecute(iters, offset);
        return;
    }
    FICommand->SetProp(prBatchIters, int32_t{iters});
    FICommand->SetProp(prBatchOffset, int32_t{offset});
    FConnection->HandleInternalError([&] {
        if (iters == 1 && offset == 0)
            FICommand->Execute();
        else
            FICommand->ExecuteBatch(iters, offset);
    });
}

void TCustomDASQL::DoAfterExecute(bool) {}

// Order: connect, ensure the command, rebind it to the current provider connection, send changed
// text, write parameters with values, and run. Then read the rows affected (-1 if unreadable), the
// parameters processed and the last insert id. The connection is released on success and on a
// throw alike.
void TCustomDASQL::Execute() {
    if (FDataSet) {
        FDataSet->Execute(1, 0);
        FRowsAffected = FDataSet->RowsAffected();
        return;
    }
    BeginConnection();
    try {
        CheckICommand();
        if (!FICommand) throw Exception(std::string_view("Provider is not defined"));
        FICommand->SetConnection(FConnection->IConnection());
        CheckSQL(1);
        WriteParams(true);
        InternalExecute(1, 0);
        FRowsAffected = int32_t(GetIntProp(*FICommand, prRowsProcessed, -1));
        FParamsProcessed = int32_t(GetIntProp(*FICommand, prParamsProcessed, 0));
        if (FConnection->IConnection())
            FLastInsertId = GetIntProp(*FConnection->IConnection(), prLastInsertId, 0);
        // A statement that gave rows is not kept open by a stand-alone command.
        if (FICommand->GetCursorState() != csInactive) FICommand->Close();
    } catch (...) {
        EndConnection();
        throw;
    }
    EndConnection();
}

} // namespace rivalon
