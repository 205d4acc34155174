/*
 * Puts the generic data access components on top of a provider looked up by name in the registry.
 * EUniError rewraps provider errors while keeping the original alive. TUniSpecificOptions holds
 * "prefix.name=value" lines, and the connection, transaction, command and data set each have one.
 * Each set is pushed into the matching internal object through the provider's SetObjectProps
 * whenever that object is created or the options change. TUniConnection caches its provider per
 * registry generation and creates the internal connection from the provider's class. TUniSQL
 * rewrites parameter markers to '?' using the provider's parser and quote characters.
 */
#include "components/Uni.h"

#include "dac/common/CRParser.h"
#include "platform/CodePage.h"

namespace rivalon {

// =============================================================================================
// EUniError

EUniError::EUniError(const EDAError& inner, std::exception_ptr innerHolder)
    : EDAError(inner.ErrorCode(), inner.Message()), FInnerHolder(std::move(innerHolder)),
      FInner(&inner) {
    // The component is copied from the inner error so handlers see the same source object as the
    // provider raised.
    FComponent = inner.Component();
}

// Both predicates defer to the kept inner error. Without one (FInner null), they report false.
bool EUniError::IsFatalError() const {
    return FInner ? FInner->IsFatalError() : false;
}
bool EUniError::IsKeyViolation() const {
    return FInner ? FInner->IsKeyViolation() : false;
}

// =============================================================================================
// TUniSpecificOptions

TUniSpecificOptions::TUniSpecificOptions(std::function<std::u16string()> providerName,
                                         std::function<void()> beforeChange)
    : FProviderName(std::move(providerName)), FBeforeChange(std::move(beforeChange)) {}

// The hook is optional: options created without one, such as the transaction's and the command's,
// never trigger a disconnect.
void TUniSpecificOptions::BeforeChange() {
    if (FBeforeChange) FBeforeChange();
}

// A line counts as already prefixed when it has a dot before its '=' (or a dot anywhere when there
// is no '='). With provider "MySQL", "Charset=utf8" becomes "MySQL.Charset=utf8", while
// "Other.Charset=x" is kept. "Path=a.b" is still prefixed, since its dot comes after '='. An empty
// provider name leaves every line unchanged.
std::u16string TUniSpecificOptions::WithPrefix(const std::u16string& line) const {
    const auto eq = line.find(u'=');
    const auto dot = line.find(u'.');
    if (dot != std::u16string::npos && (eq == std::u16string::npos || dot < eq)) return line;
    const std::u16string provider = FProviderName ? FProviderName() : std::u16string();
    if (provider.empty()) return line;
    return provider + u"." + line;
}

void TUniSpecificOptions::Add(const std::u16string& line) {
    // The hook runs before the line is stored, so on a connection the disconnect happens while the
    // old options are still in effect.
    BeforeChange();
    FLines.push_back(WithPrefix(line));
    FIsModified = true;
}

void TUniSpecificOptions::Values(const std::u16string& name, const std::u16string& value) {
    // The hook runs even when the value does not change, so setting an option on an open
    // connection always disconnects it.
    BeforeChange();
    const std::u16string full = WithPrefix(name + u"=" + value);
    TOptionLine wanted;
    ParseOptionLine(full, wanted);
    // Only the first line with the same name and prefix, ignoring case, is replaced. Otherwise the
    // new line is appended, so a list built with Add may keep duplicates after it.
    for (auto& l : FLines) {
        TOptionLine have;
        if (ParseOptionLine(l, have) && SameTextAscii(have.Name, wanted.Name) &&
            SameTextAscii(have.Prefix, wanted.Prefix)) {
            l = full;
            FIsModified = true;
            return;
        }
    }
    FLines.push_back(full);
    FIsModified = true;
}

std::u16string TUniSpecificOptions::Value(const std::u16string& name) const {
    TOptionLine wanted;
    ParseOptionLine(WithPrefix(name + u"="), wanted);
    for (const auto& l : FLines) {
        TOptionLine have;
        // The match is looser than in Values: an unprefixed stored line, or a wanted name without
        // a prefix, matches any prefix. The first matching line wins, and no match gives an empty
        // string.
        if (ParseOptionLine(l, have) && SameTextAscii(have.Name, wanted.Name) &&
            (have.Prefix.empty() || wanted.Prefix.empty() ||
             SameTextAscii(have.Prefix, wanted.Prefix)))
            return have.Value;
    }
    return {};
}

void TUniSpecificOptions::Clear() {
    // Clearing an empty list does nothing: no hook call (so no disconnect) and no modified flag.
    if (FLines.empty()) return;
    BeforeChange();
    FLines.clear();
    FIsModified = true;
}

void TUniSpecificOptions::Assign(const std::vector<std::u16string>& lines) {
    // Replaces all lines, running each through WithPrefix so later lookups compare prefixed names.
    BeforeChange();
    FLines.clear();
    for (const auto& l : lines)
        FLines.push_back(WithPrefix(l));
    FIsModified = true;
}

// =============================================================================================
// TUniTransaction

TUniTransaction::TUniTransaction()
    : FSpecificOptions([this] {
          // The prefix comes from the connection the transaction currently uses. A non-Uni
          // connection or no connection gives an empty name, so lines stay unprefixed.
          TCustomDAConnection* c = UsedConnection();
          auto* uc = dynamic_cast<TUniConnection*>(c);
          return uc ? uc->ProviderName() : std::u16string();
      }) {}

TCRClass<TCRTransaction> TUniTransaction::GetITransactionClass() const {
    // With no connection, an empty class handle is returned.
    TCustomDAConnection* c = UsedConnection();
    return c ? c->GetITransactionClass() : TCRClass<TCRTransaction>{};
}

void TUniTransaction::CheckITransaction() {
    // The internal transaction pointer is captured before the base check so a newly created object
    // can be recognised afterwards.
    TCRTransaction* before = FITransaction;
    TDATransaction::CheckITransaction();
    // Options are pushed when the internal transaction is new or the options changed. The modified
    // flag is cleared even when no provider could apply them.
    if (FITransaction && (FITransaction != before || FSpecificOptions.IsModified())) {
        if (auto* uc = dynamic_cast<TUniConnection*>(UsedConnection()); uc && uc->Provider())
            uc->Provider()->SetObjectProps(*FITransaction, FSpecificOptions.Lines());
        FSpecificOptions.SetModified(false);
    }
}

// =============================================================================================
// TUniConnection

TUniConnection::TUniConnection()
    : FSpecificOptions([this] { return FProviderName; }, [this] { Disconnect(); }) {
    // The default transaction is shared and bound to this connection. It is created in the
    // constructor, so SetName can rename it later.
    FInternalDefTransaction = CreateTransaction();
    TDATransactionGate(*FInternalDefTransaction).SetShareTransaction(true);
    FInternalDefTransaction->SetDefaultConnection(this);
}

TUniConnection::~TUniConnection() {
    // The flag is set before Disconnect so code reached during the disconnect can tell the object
    // is being destroyed.
    FDestroying = true;
    try {
        // Errors are swallowed because a destructor is implicitly noexcept; a throw escaping here
        // would terminate the program.
        Disconnect();
    } catch (...) {
        // a destroyed connection reports nothing
    }
}

void TUniConnection::SetName(std::u16string name) {
    TCustomDAConnection::SetName(std::move(name));
    // The default transaction follows the connection's name. For example, "Main" gives "trMain";
    // an empty name leaves it as it was.
    if (FInternalDefTransaction && !FName.empty()) FInternalDefTransaction->SetName(u"tr" + FName);
}

std::unique_ptr<TDATransaction> TUniConnection::CreateTransaction() {
    return std::make_unique<TUniTransaction>();
}

TUniProvider* TUniConnection::Provider() const {
    if (FProviderName.empty()) return nullptr;
    TUniProviders& providers = UniProviders();
    // Uses the registry generation as a cache key. The lookup runs again only when the generation
    // differs from the one stored, so a provider registered again is picked up and the stale
    // object is not kept.
    const uint64_t generation = providers.Generation();
    if (generation != FProviderGeneration) {
        FProvider = providers.GetProvider(FProviderName);
        FProviderGeneration = generation;
    }
    return FProvider;
}

TUniProvider& TUniConnection::GetProvider() const {
    if (TUniProvider* p = Provider()) return *p;
    // CheckProviderName is given the chance to raise its own message first; the not-registered
    // message is the fallback.
    UniProviders().CheckProviderName(FProviderName);
    throw Exception(FProviderName + u" provider is not registered");
}

void TUniConnection::SetProviderName(const std::u16string& value) {
    // The name is trimmed and compared ignoring case, so " mysql " equals "MySQL" and changes
    // nothing.
    const std::u16string name = TrimBlanks(value);
    if (SameTextAscii(name, FProviderName)) return;
    if (Connected()) DatabaseError(u"This operation is not allowed on active connection");
    // The internal connection belongs to the old provider's class, so it is freed. Resetting the
    // generation to 0 marks the cached provider as not looked up.
    FreeIConnection();
    FProviderName = name;
    FProviderGeneration = 0;
}

void TUniConnection::SetPort(int32_t value) {
    if (value == FPort) return;
    // Any port change closes the connection first; an existing internal connection gets the new
    // port for the next connect.
    Disconnect();
    FPort = value;
    if (FIConnection) FIConnection->SetProp(prPort, value);
}

void TUniConnection::SetDatabase(const std::u16string& value) {
    const std::u16string db = TrimBlanks(value);
    if (db == FDatabase) return;
    // A connection stays open only when its internal connection reports it can switch databases in
    // place.
    if (Connected() && !(FIConnection && FIConnection->CanChangeDatabase())) Disconnect();
    FDatabase = db;
    if (FIConnection) FIConnection->SetProp(prDatabase, db);
}

void TUniConnection::StartTransaction(TCRIsolationLevel isolationLevel, bool readOnly) {
    // Isolation level and read-only are applied only to an inactive transaction; a running one
    // keeps its settings.
    if (TDATransaction* t = UsedTransaction(); t && !t->Active()) {
        t->SetIsolationLevel(isolationLevel);
        t->SetReadOnly(readOnly);
    }
    StartTransaction();
}

TCRClass<TCRConnection> TUniConnection::GetIConnectionClass() const {
    TUniProvider* p = Provider();
    return p ? p->GetConnectionClass() : TCRClass<TCRConnection>{};
}

TCRClass<TCRCommand> TUniConnection::GetICommandClass() const {
    if (FIConnection) return FIConnection->GetCommandClass();
    const auto cls = GetIConnectionClass();
    // Without an internal connection, a temporary connection object of the provider's class is
    // created just to ask for its command class. With no provider, the handle is empty.
    return cls ? cls.Create()->GetCommandClass() : TCRClass<TCRCommand>{};
}

TCRClass<TCRRecordSet> TUniConnection::GetIRecordSetClass() const {
    if (FIConnection) return FIConnection->GetRecordSetClass();
    const auto cls = GetIConnectionClass();
    return cls ? cls.Create()->GetRecordSetClass() : TCRClass<TCRRecordSet>{};
}

TCRClass<TCRTransaction> TUniConnection::GetITransactionClass() const {
    if (FIConnection) return FIConnection->GetTransactionClass();
    const auto cls = GetIConnectionClass();
    return cls ? cls.Create()->GetTransactionClass() : TCRClass<TCRTransaction>{};
}

bool TUniConnection::IsMultipleTransactionsSupported() const {
    TUniProvider* p = Provider();
    // Multiple transactions are reported only when the provider says data sets need a transaction;
    // no provider means false.
    return p && p->IsDataSetNeedTransaction();
}

void TUniConnection::SetObjectProps(TCRObject& object, const std::vector<std::u16string>& options) {
    if (TUniProvider* p = Provider()) p->SetObjectProps(object, options);
}

void TUniConnection::HandleInternalError(const std::function<void()>& body) {
    try {
        body();
    } catch (const EUniError&) {
        throw;
    } catch (const EDAError& e) {
        // current_exception keeps the provider's exception alive inside the wrapper, so InnerError
        // stays valid after this handler exits. Exceptions that are not EDAError pass through
        // unchanged.
        throw EUniError(e, std::current_exception());
    }
}

void TUniConnection::DoConnect() {
    HandleInternalError([&] { TCustomDAConnection::DoConnect(); });
    TUniProvider* p = Provider();
    // When no database was given and the provider supports one, the database the server actually
    // chose is read back into FDatabase. An empty or null property leaves it blank.
    if (p && p->IsDatabaseSupported() && FDatabase.empty() && FIConnection) {
        TVariant v;
        if (FIConnection->GetProp(prDatabase, v) && !VarIsEmpty(v) && !VarIsNull(v))
            FDatabase = VarToStr(v);
    }
}

void TUniConnection::DoDisconnect() {
    HandleInternalError([&] { TCustomDAConnection::DoDisconnect(); });
}

void TUniConnection::CreateIConnection() {
    TUniProvider* p = Provider();
    if (!p) {
        UniProviders().CheckProviderName(FProviderName);
        throw Exception(FProviderName + u" is not a valid provider name");
    }
    if (FIConnection) {
        // An existing internal connection is kept, and only changed options are reapplied to it.
        if (FSpecificOptions.IsModified()) {
            p->SetObjectProps(*FIConnection, FSpecificOptions.Lines());
            FSpecificOptions.SetModified(false);
        }
        return;
    }
    auto connection = p->GetConnectionClass().Create();
    // Base properties (database, port) are set before the provider options, so options are applied
    // last.
    SetBaseConnectionProps(*connection);
    SetConnectionProps(*connection);
    SetIConnection(std::move(connection));
}

void TUniConnection::SetBaseConnectionProps(TCRConnection& connection) {
    TCustomDAConnection::SetBaseConnectionProps(connection);
    // GetProvider raises when the provider is missing, so the properties are never set against an
    // unknown provider.
    TUniProvider& p = GetProvider();
    if (p.IsDatabaseSupported()) connection.SetProp(prDatabase, FDatabase);
    if (p.IsPortSupported()) connection.SetProp(prPort, FPort);
}

void TUniConnection::SetConnectionProps(TCRConnection& connection) {
    TCustomDAConnection::SetConnectionProps(connection);
    // Pushes all the connection's option lines to the new internal connection, then clears the
    // modified flag so CreateIConnection does not apply them again.
    GetProvider().SetObjectProps(connection, FSpecificOptions.Lines());
    FSpecificOptions.SetModified(false);
}

void TUniConnection::DoError(Exception& e, bool& fail, TConLostCause cause, int attempt,
                             bool& reconnect, bool& raiseFailOver) {
    if (auto* da = dynamic_cast<EDAError*>(&e); da && !dynamic_cast<EUniError*>(da)) {
        // The handler sees the component's error class; the provider's error stays its own.
        EUniError wrapper(*da, nullptr);
        TCustomDAConnection::DoError(wrapper, fail, cause, attempt, reconnect, raiseFailOver);
        return;
    }
    TCustomDAConnection::DoError(e, fail, cause, attempt, reconnect, raiseFailOver);
}

// =============================================================================================
// TUniSQL

int32_t TUniConnection::ExecSQL(const std::u16string& text, const std::vector<TVariant>& params) {
    TUniSQL sql;
    sql.SetConnection(this);
    sql.SQL().SetText(text);
    // Parameters are counted once per distinct name. For example, "UPDATE t SET a=:a WHERE b=:b"
    // with one value fails with "Expected: 2; Actual: 1".
    if (static_cast<size_t>(sql.Params().Count()) != params.size())
        DatabaseError(u"Incorrect parameter count. Expected: " +
                      AsciiToUtf16(std::to_string(sql.Params().Count())) + u"; Actual: " +
                      AsciiToUtf16(std::to_string(params.size())));
    for (size_t i = 0; i < params.size(); ++i)
        sql.Params()[static_cast<int>(i)].SetValue(params[i]);
    sql.Execute();
    // The insert id is read from the temporary command before it is destroyed at the end of this
    // call.
    FLastInsertId = sql.LastInsertId();
    return sql.RowsAffected();
}

TUniSQL::TUniSQL()
    : FSpecificOptions([this] {
          // The command's options are prefixed with the name of its effective provider, which may
          // change with the connection.
          TUniProvider* p = UsedProvider();
          return p ? p->GetProviderName() : std::u16string();
      }) {}

TUniSQL::~TUniSQL() = default;

TUniProvider* TUniSQL::UsedProvider() const {
    // The connection's provider takes precedence; FProvider is used only when there is no Uni
    // connection or it has no provider.
    if (auto* c = dynamic_cast<TUniConnection*>(FConnection)) {
        if (TUniProvider* p = c->Provider()) return p;
    }
    return FProvider;
}

const TFieldTypeMap& TUniSQL::GetFieldTypeMap() const {
    if (TUniProvider* p = UsedProvider()) return p->GetFieldTypeMapClass();
    return TFieldTypeMap::Default();
}

bool TUniSQL::IsInOutParamSupported() const {
    TUniProvider* p = UsedProvider();
    // Without a provider, in/out parameters are treated as supported.
    return p ? p->IsInOutParamSupported() : true;
}

void TUniSQL::AssembleSQL() {
    // The write-all mode is taken from the lock flag before the base class assembles the text and
    // writes parameters.
    FWriteAllParams = FLockScanParams;
    TCustomDASQL::AssembleSQL();
}

void TUniSQL::ParseParamsWithoutProvider(const std::u16string& sql,
                                         std::vector<std::u16string>& names) {
    ParseSQL(sql, &names);
}

void TUniSQL::CreateParams() {
    TCustomDASQL::CreateParams();
}

void TUniSQL::WriteParams(bool writeValue) {
    if (!FICommand) return;
    const TParamsChangeType change = FParams->ParamsChangeType();
    // Unless the user edited the parameter list, a disabled check or write-all mode drops the
    // cached references, so every parameter is bound by name again.
    if ((!FParamCheck || FWriteAllParams) && change != ctUsers) {
        // Every parameter goes to the description of its name.
        FParamRefs.clear();
        TCustomDASQL::WriteParams(writeValue);
        return;
    }
    if (change == ctUsers) {
        const TParamDescs& descs = FICommand->Params();
        // After user edits, the cached references are kept only if the command's descriptions
        // match the parameters one for one, in count and name ignoring case.
        bool same = int(descs.Count()) == FParams->Count();
        for (int i = 0; same && i < FParams->Count(); ++i)
            same = SameTextAscii(descs[std::size_t(i)]->GetName(), (*FParams)[i].Name());
        if (!same) FParamRefs.clear();
    }
    TCustomDASQL::WriteParams(writeValue);
}

std::u16string TUniSQL::ParseSQL(const std::u16string& sql,
                                 std::vector<std::u16string>* params) const {
    // Without a provider, double quotes and the generic parser are used and parameters are parsed.
    char16_t leftQuote = u'"';
    char16_t rightQuote = u'"';
    TParserClass parserClass = &CreateParser<TSQLParser>;
    bool parseParams = true;
    if (TUniProvider* provider = UsedProvider()) {
        if (const auto formatterClass = provider->GetSqlFormatterClass()) {
            const auto formatter = formatterClass.Create();
            leftQuote = formatter->LeftQuote();
            rightQuote = formatter->RightQuote();
        }
        if (TParserClass cls = provider->GetParserClass()) parserClass = cls;
        parseParams = provider->IsParamsSupported();
    }

    if (params) params->clear();
    // A provider without parameter support gets its text back unchanged, with `params` already
    // cleared.
    if (!parseParams) return sql;

    const auto parser = parserClass(sql);
    parser->SetOmitBlank(false);
    parser->SetOmitComment(true);
    parser->SetQuotedString(true);

    std::u16string out;
    // Each marker shrinks to one '?', so 1.5 times the input size is ample headroom.
    out.reserve(sql.size() + sql.size() / 2);
    std::size_t copyFrom = 0;
    for (;;) {
        int code = parser->GetNext();
        if (code == lcEnd) break;
        if (code != lxColon) continue;

        // The colon's position is one before the lexeme position reported for it. Text between
        // markers, including comments the parser skips, is copied from the original string by
        // range.
        const std::size_t colon = parser->LexemPos() - 1;
        out.append(sql, copyFrom, colon - copyFrom);
        code = parser->GetNext();
        const bool at = code == lxAt;
        if (at) code = parser->GetNext();

        // A colon followed by anything other than a name, a number or an SQL keyword (an optional
        // '@' is skipped first) is copied as written. The same happens for every colon when no
        // `params` vector is given.
        if (!params || !(code == lcIdent || code == lcNumber || code >= lxSQLFirst)) {
            // Kept byte for byte as written.
            out.append(sql, colon, parser->CurrPos() - colon);
            copyFrom = parser->CurrPos();
            continue;
        }

        std::u16string name;
        ReadMarkerName(*parser, code, at, leftQuote, rightQuote, name);

        bool known = false;
        // Names are compared ignoring case. For example, "a=:id OR b=:ID" gives "a=? OR b=?" with
        // params {"id"}, and the first spelling is kept.
        for (const auto& p : *params)
            if (SameTextAscii(p, name)) {
                known = true;
                break;
            }
        if (!known) params->push_back(std::move(name));
        out += u'?';
        copyFrom = parser->CurrPos();
    }
    out.append(sql, copyFrom, std::u16string::npos);
    return out;
}

// =============================================================================================
// TCustomUniDataSet

TCustomUniDataSet::TCustomUniDataSet()
    : TCustomDADataSet(std::make_unique<TUniSQL>()), FSpecificOptions([this] {
          // The data set's options use the provider of its own TUniSQL command, created in the
          // initialiser above.
          TUniProvider* p = UniSQL().UsedProvider();
          return p ? p->GetProviderName() : std::u16string();
      }) {}

TCustomUniDataSet::~TCustomUniDataSet() = default;

TUniConnection* TCustomUniDataSet::Connection() const {
    // The cast assumes the data set's connection is a TUniConnection, which the typed
    // SetConnection ensures.
    return static_cast<TUniConnection*>(FConnection);
}

const TFieldTypeMap& TCustomUniDataSet::GetFieldTypeMap() const {
    return UniSQL().GetFieldTypeMap();
}

void TCustomUniDataSet::SetIRecordSet(std::unique_ptr<TCRRecordSet> recordSet) {
    TCustomDADataSet::SetIRecordSet(std::move(recordSet));
    if (!FIRecordSet || !FConnection) return;
    // Options go to the command first. The record set then has the fetch-all lock switched off
    // before its options are applied, so a FetchAll option in them takes effect.
    FConnection->SetObjectProps(*FICommand, FSpecificOptions.Lines());
    FIRecordSet->SetProp(prLockFetchAll, false);
    FConnection->SetObjectProps(*FIRecordSet, FSpecificOptions.Lines());
    FSpecificOptions.SetModified(false);
}

void TCustomUniDataSet::BeginConnection(bool noConnectCheck) {
    // Raises before the base class tries to connect, so a data set without a connection fails with
    // a clear message.
    if (!FConnection) DatabaseError(u"Connection is not defined");
    TCustomDADataSet::BeginConnection(noConnectCheck);
    // Options changed since the record set was set up are applied again on the next connection
    // start.
    if (FSpecificOptions.IsModified() && FIRecordSet) {
        FConnection->SetObjectProps(*FIRecordSet, FSpecificOptions.Lines());
        FSpecificOptions.SetModified(false);
    }
}

} // namespace rivalon
