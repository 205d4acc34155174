/*
 * Base behaviour of a provider command: it keeps the caller's SQL text and turns it into a parsed
 * form in which each named marker becomes "?", builds parameter descriptions and position records
 * from it, and exposes its settings through numeric property codes. SetSQL drives ParseSQL, which
 * hands hooks to ScanSQLMarkers together with the parser factory and the dialect info. The dialect
 * info is built on first use and dropped when the connection changes. Execution belongs to derived
 * commands; ExecuteBatch only records its arguments before delegating to InternalExecuteBatch,
 * which throws in the base.
 */
#include "dac/common/CRCommand.h"

#include "platform/Exception.h"

namespace rivalon {

// ---------------------------------------------------------------------------------------------
// TCRCommand

TCRCommand::TCRCommand() = default;
TCRCommand::~TCRCommand() = default;

// Factory hook for the dialect info; SQLInfo calls it lazily, so a derived command can supply its
// own dialect object.
std::unique_ptr<TSQLInfo> TCRCommand::CreateSQLInfo() const {
    return std::make_unique<TSQLInfo>();
}

// Builds the info on first access through the virtual CreateSQLInfo and caches it in the mutable
// FSQLInfo, so const callers can build it; the cache lives until SetConnection resets it.
TSQLInfo& TCRCommand::SQLInfo() const {
    if (!FSQLInfo) FSQLInfo = CreateSQLInfo();
    return *FSQLInfo;
}

void TCRCommand::CheckSQLParamType(TParamDesc*) {}

// In the base no colon is a label, so every colon the scanner reaches is treated as a marker
// start.
bool TCRCommand::IsLabelSyntax(int, int) const {
    return false;
}

// The factory passed to both scanners, in ParseSQL and in ParseSQLType(sql).
TParserClass TCRCommand::GetParserClass() const {
    return &CreateParser<TSQLParser>;
}

// The class object that AddParam and ParseSQL use to create descriptions; a derived command can
// return its own description type.
TCRClass<TParamDesc> TCRCommand::GetParamDescClass() const {
    return ClassOf<TParamDesc, TParamDesc>();
}

void TCRCommand::Prepare() {}
void TCRCommand::Unprepare() {}
void TCRCommand::Close() {}

// The values are stored before delegating, so GetBatchIters, GetBatchOffset and GetProp report
// them even when InternalExecuteBatch throws, as the base version does.
void TCRCommand::ExecuteBatch(int iters, int offset) {
    FBatchIters = iters;
    FBatchOffset = offset;
    InternalExecuteBatch(iters, offset);
}

void TCRCommand::InternalExecuteBatch(int, int) {
    throw Exception(std::string_view("Batch execution is not supported"));
}

// Setting the same pointer keeps the cached dialect; any other value drops it, and the next
// SQLInfo call builds a new one through CreateSQLInfo.
void TCRCommand::SetConnection(TCRConnection* connection) {
    if (connection == FConnection) return;
    FConnection = connection;
    FSQLInfo.reset(); // the dialect may be another provider's
}

void TCRCommand::SetTransaction(TCRTransaction* transaction) {
    FTransaction = transaction;
}

// Creates a description of the class from GetParamDescClass, links it back to this command and
// moves it into FParams, returning the pointer that Add gives back.
TParamDesc* TCRCommand::AddParam() {
    auto param = GetParamDescClass().Create();
    param->SetCommand(this);
    return FParams.Add(std::move(param));
}

void TCRCommand::SetSQL(const std::u16string& sql) {
    // With scanning disabled the text is stored as is: FSQL equals the user text, the kind is
    // reset so ParseSQLType computes it later, and the position records are cleared while FParams
    // is left untouched.
    if (FDisableParamScan) {
        FParsedSQLType = qtUnparsed;
        FBatchIters = 1;
        FBatchOffset = 0;
        FUserSQL = sql;
        FSQL = sql;
        FParamsInfo.Clear();
        return;
    }
    // A text the lexer rejects is not taken: the command keeps its previous text, kind,
    // descriptions and position records.
    const TParsedSQLType oldType = FParsedSQLType;
    // Snapshots taken so that a throwing parse can put the command back exactly as it was.
    TDAParamsInfo oldInfo = FParamsInfo;
    TParamDescs oldParams;
    // When FScanParams is set, ParseSQL clears and refills the list it is given, so the old
    // descriptions are moved aside first and can be restored in the catch below.
    if (FScanParams) oldParams = std::move(FParams); // ParseSQL only reads the list otherwise
    // ParseSQL starts from unparsed; a text with no colon comes back with the kind still
    // qtUnparsed, and ParseSQLType resolves it later.
    FParsedSQLType = qtUnparsed;
    try {
        std::u16string parsed = ParseSQL(sql, &FParams);
        FSQL = std::move(parsed);
    } catch (...) {
        FParsedSQLType = oldType;
        FParamsInfo = std::move(oldInfo);
        if (FScanParams) FParams = std::move(oldParams);
        throw;
    }
    // The user text and the batch reset are applied only after a successful parse, so a failed
    // parse leaves them unchanged as well.
    FUserSQL = sql;
    FBatchIters = 1;
    FBatchOffset = 0;
}

std::u16string TCRCommand::ParseSQL(const std::u16string& sql, TParamDescs* params,
                                    const std::u16string& renamePrefix) {
    // The position records are always rebuilt from scratch, but the list is cleared only when
    // scanning.
    FParamsInfo.Clear();
    if (FScanParams && params) params->Clear();
    // Without a colon there can be no marker, so the text is returned unchanged with no records;
    // for example, "select 1" gives "select 1".
    if (sql.find(u':') == std::u16string::npos) return sql;

    // Moves the kind off qtUnparsed, so ParseSQLType() will not scan the text again unless the
    // scanner sets that value itself.
    FParsedSQLType = qtUnknown;
    TSQLMarkerHooks hooks;
    hooks.IsLabel = [this](int code, int prevCode) { return IsLabelSyntax(code, prevCode); };
    hooks.Replace = [&](const std::u16string& name, std::u16string& out) {
        // With no list the marker is renamed instead of replaced: with renamePrefix "p_", the
        // marker ":id" becomes "p_id", and no position record is added.
        if (!params) {
            out += renamePrefix;
            out += name;
            return;
        }
        TParamDesc* param = nullptr;
        // When scanning, every marker creates a new description, even for a repeated name, so ":a
        // ... :a" yields two descriptions named "a".
        if (FScanParams) {
            auto created = GetParamDescClass().Create();
            created->SetCommand(this);
            created->SetName(name);
            param = params->Add(std::move(created));
        } else if (FParamsInfo.Count() < params->Count()) {
            param = params->FindParam(name);
        }
        out += u'?';
        TDAParamInfo& info = FParamsInfo.Add();
        info.ParamName = name;
        info.ParamRef = param;
        if (param) info.ParamType = param->GetParamType();
        // Positions are taken from the output length after "?" is appended: if out is "x=" (2
        // chars), the "?" lands at index 2 and the record gets StartPosition 3 and EndPosition 4.
        info.StartPosition = static_cast<int32_t>(out.size());
        info.EndPosition = info.StartPosition + 1;
        // Runs after the record is added, so an override sees the list including this marker;
        // param may be null.
        CheckSQLParamType(param);
    };
    return ScanSQLMarkers(sql, GetParserClass(), SQLInfo(), hooks, FParsedSQLType);
}

void TCRCommand::ParseSQLType() {
    // Scans only while the kind is still unparsed, so repeated calls cost a single scan.
    if (FParsedSQLType == qtUnparsed) FParsedSQLType = ParseSQLType(FSQL);
}

TParsedSQLType TCRCommand::ParseSQLType(const std::u16string& sql) const {
    return ScanSQLType(sql, GetParserClass(), SQLInfo());
}

// Unknown codes go to RaiseUnknownProp. Batch values set here are overwritten by the next SetSQL
// (reset to 1 and 0) or ExecuteBatch.
bool TCRCommand::SetProp(int prop, const TVariant& value) {
    switch (prop) {
    case prScanParams:
        FScanParams = VarToBool(value);
        return true;
    case prDisableParamScan:
        FDisableParamScan = VarToBool(value);
        return true;
    case prBatchIters:
        FBatchIters = VarToInt(value);
        return true;
    case prBatchOffset:
        FBatchOffset = VarToInt(value);
        return true;
    case prAutoCommit:
        FAutoCommit = VarToBool(value);
        return true;
    case prQuoteNames:
        FQuoteNames = VarToBool(value);
        return true;
    case prCompressBlobMode:
        FCompressBlob = VarToInt(value);
        return true;
    case prEnableBCD:
        FEnableBCD = VarToBool(value);
        return true;
    case prEnableFmtBCD:
        FEnableFMTBCD = VarToBool(value);
        return true;
    default:
        RaiseUnknownProp(prop);
    }
}

// Unknown codes return false instead of raising. prIsSelectParams always reads false;
// prParamsProcessed and prSQLType can only be read, and the compression and BCD settings can only
// be written.
bool TCRCommand::GetProp(int prop, TVariant& value) const {
    switch (prop) {
    case prScanParams:
        value = FScanParams;
        return true;
    case prDisableParamScan:
        value = FDisableParamScan;
        return true;
    case prBatchIters:
        value = int32_t{FBatchIters};
        return true;
    case prBatchOffset:
        value = int32_t{FBatchOffset};
        return true;
    case prAutoCommit:
        value = FAutoCommit;
        return true;
    case prQuoteNames:
        value = FQuoteNames;
        return true;
    case prIsSelectParams:
        value = false;
        return true;
    case prParamsProcessed:
        value = int32_t{FParamsProcessed};
        return true;
    case prSQLType:
        value = static_cast<int32_t>(FParsedSQLType);
        return true;
    default:
        return false;
    }
}

} // namespace rivalon
