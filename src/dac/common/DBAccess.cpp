#include "dac/common/DBAccess.h"

#include "platform/CodePage.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>

namespace rivalon {

namespace {

// Leading characters up to the blank and trailing control characters and blanks go.
std::u16string TrimSQL(std::u16string_view s) {
    std::size_t b = 0, e = s.size();
    while (b < e && s[b] <= u' ')
        ++b;
    while (e > b && s[e - 1] < 33)
        --e;
    return std::u16string(s.substr(b, e - b));
}

std::u16string TrimBlanks(std::u16string_view s) {
    std::size_t b = 0, e = s.size();
    while (b < e && s[b] <= u' ')
        ++b;
    while (e > b && s[e - 1] <= u' ')
        --e;
    return std::u16string(s.substr(b, e - b));
}

template <class T> void EraseValue(std::vector<T>& v, const T& value) {
    std::erase(v, value);
}

bool GetBoolProp(const TCRObject& object, int prop, bool fallback) {
    TVariant v;
    if (!object.GetProp(prop, v) || VarIsEmpty(v) || VarIsNull(v)) return fallback;
    try {
        return VarToBool(v);
    } catch (const Exception&) {
        return fallback;
    }
}

int64_t GetIntProp(const TCRObject& object, int prop, int64_t fallback) {
    TVariant v;
    if (!object.GetProp(prop, v) || VarIsEmpty(v) || VarIsNull(v)) return fallback;
    try {
        return VarToInt64(v);
    } catch (const Exception&) {
        return fallback;
    }
}

[[noreturn]] void InvalidValue(const std::u16string& text, std::u16string_view type) {
    throw EDatabaseError(u"'" + text + u"' is not a valid " + std::u16string(type) + u" value");
}

int64_t TextToInt64(const std::u16string& text) {
    const std::u16string t = TrimBlanks(text);
    std::string a;
    for (char16_t c : t) {
        if (c > 127) InvalidValue(text, u"integer");
        a += char(c);
    }
    int64_t v = 0;
    const char* b = a.data();
    if (!a.empty() && a[0] == '+') ++b;
    const auto [p, ec] = std::from_chars(b, a.data() + a.size(), v);
    if (a.empty() || ec != std::errc() || p != a.data() + a.size()) InvalidValue(text, u"integer");
    return v;
}

std::u16string FloatToText(double v) {
    char buf[40];
    std::snprintf(buf, sizeof buf, "%.15g", v);
    return AsciiToUtf16(buf);
}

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

bool IsInputDirection(TParamDirection d) {
    return d == pdUnknown || d == pdInput || d == pdInputOutput;
}

} // namespace

// =============================================================================================
// Errors

EDAError::EDAError(int32_t errorCode, std::u16string message)
    : EDatabaseError(std::move(message)), FErrorCode(errorCode) {}

EDAError::EDAError(int32_t errorCode, std::string_view utf8Message)
    : EDatabaseError(utf8Message), FErrorCode(errorCode) {}

bool EDAError::IsFatalError() const {
    return false;
}
bool EDAError::IsKeyViolation() const {
    return false;
}

EAbort::EAbort() : Exception(std::string_view("Operation aborted")) {}

// =============================================================================================
// TStringList

const std::u16string& TStringList::operator[](int index) const {
    if (index < 0 || index >= Count())
        throw EArgumentException(std::string_view("List index out of bounds"));
    return FLines[size_t(index)];
}

void TStringList::Changed() {
    if (FUpdateCount > 0) {
        FChangedInUpdate = true;
        return;
    }
    if (OnChange) OnChange();
}

void TStringList::Clear() {
    if (FLines.empty()) return;
    FLines.clear();
    Changed();
}

void TStringList::Add(std::u16string line) {
    FLines.push_back(std::move(line));
    Changed();
}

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

std::u16string TStringList::Text() const {
    std::u16string out;
    for (const auto& l : FLines) {
        out += l;
        out += u"\r\n";
    }
    return out;
}

void TStringList::SetText(std::u16string_view text) {
    BeginUpdate();
    struct End {
        TStringList* s;
        ~End() { s->EndUpdate(); }
    } end{this};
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
// TDAParam

TDAParam::TDAParam(TDAParams* collection) : FCollection(collection) {}
TDAParam::~TDAParam() = default;

void TDAParam::SetName(std::u16string name) {
    if (name == FName) return;
    FName = std::move(name);
    if (FCollection) FCollection->Changed();
}

void TDAParam::SetDataType(TFieldType dataType) {
    FDataType = dataType;
}

void TDAParam::SetValue(TVariant value) {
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
    FBound = !VarIsEmpty(value);
    FValue = std::move(value);
}

void TDAParam::Clear() {
    FValue = TVarNull{};
}

std::u16string TDAParam::AsString() const {
    if (IsNull()) return {};
    if (auto d = std::get_if<double>(&FValue)) return FloatToText(*d);
    return VarToStr(FValue);
}

void TDAParam::SetAsString(const std::u16string& value) {
    if (FDataType == ftString || FDataType == ftFixedChar) {
        FValue = Utf16ToAnsi(value);
    } else {
        if (FDataType == ftFixedChar) FDataType = ftFixedWideChar;
        if (FDataType != ftFixedWideChar) FDataType = ftWideString;
        FValue = value;
    }
    FBound = true;
}

void TDAParam::SetAsAnsiString(const std::string& value) {
    if (FDataType != ftFixedChar) FDataType = ftString;
    FValue = value;
    FBound = true;
}

int64_t TDAParam::AsLargeInt() const {
    if (IsNull()) return 0;
    if (auto d = std::get_if<double>(&FValue)) {
        const double r = std::nearbyint(*d);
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

std::unique_ptr<TDAParam> TDAParams::CreateItem() {
    return std::make_unique<TDAParam>(this);
}

TDAParam& TDAParams::operator[](int index) const {
    if (index < 0 || index >= Count())
        throw EArgumentException(std::string_view("List index out of bounds"));
    return *FItems[size_t(index)];
}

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

void TDAParams::AssignValues(const TDAParams& source) {
    for (const auto& s : source.FItems)
        if (TDAParam* p = FindParam(s->Name())) p->AssignValue(*s);
}

bool TDAParams::IsEqual(const TDAParams& other) const {
    if (Count() != other.Count()) return false;
    for (int i = 0; i < Count(); ++i)
        if (!SameTextAscii((*this)[i].Name(), other[i].Name()) ||
            (*this)[i].DataType() != other[i].DataType())
            return false;
    return true;
}

void TDAParams::BeginUpdate() {
    if (FUpdateCount++ == 0) FChangedInUpdate = false;
}

void TDAParams::EndUpdate() {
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

// =============================================================================================
// TDATransaction

TDATransaction::TDATransaction() = default;

TDATransaction::~TDATransaction() {
    for (TCustomDAConnection* c : std::vector<TCustomDAConnection*>(FConnections)) {
        c->DoRemoveTransaction(this);
        if (c->FDefaultTransaction == this) c->FDefaultTransaction = nullptr;
    }
}

TCustomDAConnection* TDATransaction::UsedConnection() const {
    if (FDefaultConnection) return FDefaultConnection;
    return FConnections.empty() ? nullptr : FConnections.front();
}

void TDATransaction::SetDefaultConnection(TCustomDAConnection* connection) {
    if (connection == FDefaultConnection) return;
    if (Active())
        throw Exception(std::string_view("Can't perform operation on active transaction"));
    if (FDefaultConnection) RemoveConnection(FDefaultConnection);
    FDefaultConnection = connection;
    if (connection) AddConnection(connection);
}

void TDATransaction::AddConnection(TCustomDAConnection* connection) {
    if (!connection ||
        std::find(FConnections.begin(), FConnections.end(), connection) != FConnections.end())
        return;
    FConnections.push_back(connection);
    connection->DoAddTransaction(this);
}

void TDATransaction::RemoveConnection(TCustomDAConnection* connection) {
    auto it = std::find(FConnections.begin(), FConnections.end(), connection);
    if (it == FConnections.end()) return;
    FConnections.erase(it);
    connection->DoRemoveTransaction(this);
    if (FDefaultConnection == connection) FDefaultConnection = nullptr;
    if (FITransaction && connection->IConnection())
        FITransaction->RemoveConnection(connection->IConnection());
}

void TDATransaction::SetIsolationLevel(TCRIsolationLevel level) {
    FIsolationLevel = level;
    if (FITransaction) FITransaction->SetProp(prIsolationLevel, int32_t{level});
}

void TDATransaction::SetReadOnly(bool readOnly) {
    FReadOnly = readOnly;
    if (FITransaction) FITransaction->SetProp(prTransactionReadOnly, readOnly);
}

bool TDATransaction::Active() const {
    return FITransaction && FITransaction->GetInTransaction() && !EndedByServer();
}

bool TDATransaction::EndedByServer() const {
    if (!FITransaction || !FITransaction->GetInTransaction()) return false;
    for (const TCustomDAConnection* c : FConnections) {
        const TCRConnection* ic = c->IConnection();
        if (!ic) continue;
        const std::optional<bool> held = ic->ServerInTransaction();
        if (held && !*held) return true;
    }
    return false;
}

void TDATransaction::FollowServer() {
    // An implicit commit (DDL) or a rollback after a deadlock leaves the session in autocommit
    // mode: the transaction is over here too, so a new one can start and the session's
    // autocommit flag is restored.
    if (EndedByServer()) ResetTransaction();
}

void TDATransaction::CheckActive() const {
    if (!Active())
        throw Exception(std::string_view("Can't perform operation on inactive transaction"));
}

void TDATransaction::CheckInactive() const {
    if (Active())
        throw Exception(std::string_view("Can't perform operation on active transaction"));
}

TCRClass<TCRTransaction> TDATransaction::GetITransactionClass() const {
    TCustomDAConnection* c = UsedConnection();
    return c ? c->GetITransactionClass() : TCRClass<TCRTransaction>{};
}

void TDATransaction::SetITransaction(TCRTransaction* value) {
    if (value == FITransaction) return;
    FITransaction = value;
    if (!value) return;
    value->SetProp(prIsolationLevel, int32_t{FIsolationLevel});
    value->SetProp(prTransactionReadOnly, FReadOnly);
    value->FOnError = [this](Exception& e, bool& fail) {
        if (FInProcessError || !OnError) return;
        auto* da = dynamic_cast<EDAError*>(&e);
        if (!da) return;
        FInProcessError = true;
        struct Reset {
            bool& f;
            ~Reset() { f = false; }
        } reset{FInProcessError};
        OnError(*this, *da, fail);
    };
}

void TDATransaction::CheckITransaction() {
    const auto cls = GetITransactionClass();
    if (FITransaction && cls.IsClassOf(*FITransaction)) return;
    if (FShareTransaction) {
        TCustomDAConnection* c = UsedConnection();
        SetITransaction(c && c->IConnection() ? c->IConnection()->GetInternalTransaction()
                                              : nullptr);
    } else if (cls) {
        FOwnITransaction = cls.Create();
        SetITransaction(FOwnITransaction.get());
    }
}

void TDATransaction::ClearRefs() {
    FITransaction = nullptr;
    FOwnITransaction.reset();
    FPrepared = false;
    FTrStartCount = 0;
    FExplicitlyStarted = false;
    FUnCommitedStatementCount = 0;
}

void TDATransaction::PrepareTransaction(bool checkOnly) {
    for (TCustomDAConnection* c : FConnections) {
        if (!c->Connected()) {
            if (c->Options().DisconnectedMode && !checkOnly)
                c->Connect();
            else
                throw Exception(
                    std::string_view("One of the connections in the transaction is not active"));
        }
    }
    if (checkOnly) return;
    CheckITransaction();
    if (!FITransaction)
        throw Exception(
            std::string_view("One of the connections in the transaction is not active"));
    for (TCustomDAConnection* c : FConnections) {
        c->InternalConnect();
        FITransaction->AddConnection(c->IConnection());
    }
    FPrepared = true;
}

void TDATransaction::UnPrepareTransaction() {
    if (!FPrepared) return;
    FPrepared = false;
    FTrStartCount = 0;
    FExplicitlyStarted = false;
    FUnCommitedStatementCount = 0;
    for (TCustomDAConnection* c : std::vector<TCustomDAConnection*>(FConnections)) {
        if (!c->IsMultipleTransactionsSupported()) c->RestoreAutoCommit();
        c->InternalDisconnect();
    }
}

void TDATransaction::StartTransaction() {
    FollowServer();
    CheckInactive();
    for (TCustomDAConnection* c : FConnections) {
        if (c->IsMultipleTransactionsSupported()) continue;
        for (TDATransaction* t : c->FTransactions)
            if (t->Active())
                throw Exception(
                    std::string_view("Multiple transactions are not supported by the database"));
    }
    PrepareTransaction(false);
    const bool single = FConnections.size() == 1;
    if (single) FConnections.front()->PushOperation(clTransStart);
    try {
        FITransaction->StartTransaction();
    } catch (...) {
        if (single) FConnections.front()->PopOperation();
        // A start that did not reach the server leaves nothing prepared behind: the counts of
        // the session's users and the autocommit flag are as before the call.
        if (!Active()) UnPrepareTransaction();
        throw;
    }
    if (single) FConnections.front()->PopOperation();
    if (!Active()) {
        for (TCustomDAConnection* c : FConnections)
            c->InternalDisconnect();
    }
    for (TCustomDAConnection* c : FConnections)
        if (!c->IsMultipleTransactionsSupported()) c->SuppressAutoCommit();
    FTrStartCount = 1;
    FExplicitlyStarted = true;
    if (OnStart) OnStart(*this);
}

void TDATransaction::Commit() {
    FollowServer();
    if (!FPrepared) PrepareTransaction(false);
    auto finish = [this] {
        if (!FITransaction || !FITransaction->GetInTransaction()) UnPrepareTransaction();
    };
    try {
        FITransaction->Commit();
    } catch (...) {
        finish();
        throw;
    }
    finish();
    if (OnCommit) OnCommit(*this);
}

void TDATransaction::Rollback() {
    FollowServer();
    if (!FPrepared) PrepareTransaction(false);
    auto finish = [this] {
        if (!FITransaction || !FITransaction->GetInTransaction()) UnPrepareTransaction();
    };
    try {
        FITransaction->Rollback();
    } catch (...) {
        finish();
        throw;
    }
    finish();
    if (OnRollback) OnRollback(*this);
}

void TDATransaction::CloseTransaction(bool) {
    FollowServer();
    if (Active()) {
        if (FDefaultCloseAction == taCommit)
            Commit();
        else
            Rollback();
    } else {
        UnPrepareTransaction();
    }
}

void TDATransaction::ResetTransaction() {
    if (FITransaction) FITransaction->Reset();
    UnPrepareTransaction();
}

// =============================================================================================
// TCustomConnection

TCustomConnection::TCustomConnection() = default;
TCustomConnection::~TCustomConnection() = default;

void TCustomConnection::BeginLoading() {
    FLoading = true;
}

void TCustomConnection::Loaded() {
    FLoading = false;
}

void TCustomConnection::DoSetConnected(bool value) {
    if (FLoading && value) {
        FStreamedConnected = true;
        return;
    }
    if (value == GetConnected()) return;
    if (value) {
        if (BeforeConnect) BeforeConnect();
        DoConnect();
        SendConnectEvent(true);
        if (AfterConnect) AfterConnect();
    } else {
        if (BeforeDisconnect) BeforeDisconnect();
        SendConnectEvent(false);
        DoDisconnect();
        if (AfterDisconnect) AfterDisconnect();
    }
}

void TCustomConnection::RegisterClient(const void* client, TConnectChangeEvent event) {
    if (IsClient(client)) return;
    FClients.emplace_back(client, std::move(event));
}

void TCustomConnection::UnRegisterClient(const void* client) {
    std::erase_if(FClients, [client](const auto& c) { return c.first == client; });
}

bool TCustomConnection::IsClient(const void* client) const {
    return std::any_of(FClients.begin(), FClients.end(),
                       [client](const auto& c) { return c.first == client; });
}

void TCustomConnection::SendConnectEvent(bool connecting) {
    const auto clients = FClients;
    for (const auto& c : clients) {
        if (!IsClient(c.first)) continue; // detached meanwhile
        if (c.second) c.second(connecting);
    }
}

// =============================================================================================
// TCustomDAConnection

TCustomDAConnection::TCustomDAConnection() {
    FInternalDefTransaction = std::make_unique<TDATransaction>();
    FAutoCommit = true;
    FLoginPrompt = true;
    FShouldShowPrompt = true;
}

TCustomDAConnection::~TCustomDAConnection() {
    FDestroying = true;
    try {
        Disconnect();
    } catch (...) {
        // a destroyed connection reports nothing
    }
    for (TCustomDADataSet* ds : std::vector<TCustomDADataSet*>(FDataSets)) {
        if (ds->FIRecordSet) ds->FIRecordSet->SetConnection(nullptr);
        ds->FConnection = nullptr;
        ds->FCommand->FConnection = nullptr;
    }
    FDataSets.clear();
    FClients.clear();
    for (TCustomDASQL* sql : std::vector<TCustomDASQL*>(FSQLs)) {
        if (sql->FOwnICommand) sql->FOwnICommand->SetConnection(nullptr);
        sql->FConnection = nullptr;
    }
    FSQLs.clear();
    for (TDATransaction* t : std::vector<TDATransaction*>(FTransactions)) {
        t->ClearRefs();
        t->RemoveConnection(this);
    }
    FInternalDefTransaction.reset();
    FIConnection.reset();
}

void TCustomDAConnection::SetUsername(const std::u16string& value) {
    if (value == FUsername) return;
    Disconnect();
    FUsername = value;
}

void TCustomDAConnection::SetPassword(const std::u16string& value) {
    if (value == FPassword) return;
    Disconnect();
    FPassword = value;
}

void TCustomDAConnection::SetServer(const std::u16string& value) {
    if (value == FServer) return;
    Disconnect();
    FServer = value;
}

void TCustomDAConnection::SetAutoCommit(bool value) {
    FAutoCommit = value;
    if (FIConnection && !InTransaction()) FIConnection->SetProp(prAutoCommit, value);
}

void TCustomDAConnection::SetDefaultTransaction(TDATransaction* transaction) {
    if (transaction == FDefaultTransaction) return;
    FDefaultTransaction = transaction;
    if (transaction) transaction->AddConnection(this);
}

TDATransaction* TCustomDAConnection::UsedTransaction() const {
    return FDefaultTransaction ? FDefaultTransaction : FInternalDefTransaction.get();
}

void TCustomDAConnection::StartTransaction() {
    if (TDATransaction* t = UsedTransaction()) t->StartTransaction();
}

void TCustomDAConnection::Commit() {
    if (TDATransaction* t = UsedTransaction()) t->Commit();
}

void TCustomDAConnection::Rollback() {
    if (TDATransaction* t = UsedTransaction()) t->Rollback();
}

bool TCustomDAConnection::GetInTransaction() const {
    const TDATransaction* t = UsedTransaction();
    return t && t->Active();
}

std::u16string TCustomDAConnection::ServerVersion() const {
    return FIConnection && GetConnected() ? FIConnection->GetServerVersion() : std::u16string();
}

std::u16string TCustomDAConnection::ServerVersionFull() const {
    return FIConnection && GetConnected() ? FIConnection->GetServerVersionFull() : std::u16string();
}

std::u16string TCustomDAConnection::ClientVersion() const {
    return FIConnection ? FIConnection->GetClientVersion() : std::u16string();
}

TCRClass<TCRCommand> TCustomDAConnection::GetICommandClass() const {
    return FIConnection ? FIConnection->GetCommandClass() : TCRClass<TCRCommand>{};
}

TCRClass<TCRRecordSet> TCustomDAConnection::GetIRecordSetClass() const {
    return FIConnection ? FIConnection->GetRecordSetClass() : TCRClass<TCRRecordSet>{};
}

TCRClass<TCRTransaction> TCustomDAConnection::GetITransactionClass() const {
    return FIConnection ? FIConnection->GetTransactionClass() : TCRClass<TCRTransaction>{};
}

void TCustomDAConnection::SetObjectProps(TCRObject&, const std::vector<std::u16string>&) {}

void TCustomDAConnection::HandleInternalError(const std::function<void()>& body) {
    body();
}

// ---------------------------------------------------------------------------------------------
// Password scrambling

std::vector<uint8_t> TCustomDAConnection::Encrypt(std::vector<uint8_t> bytes) const {
    for (auto& b : bytes)
        b = uint8_t(~b);
    return bytes;
}

std::vector<uint8_t> TCustomDAConnection::Decrypt(std::vector<uint8_t> bytes) const {
    for (auto& b : bytes)
        b = uint8_t(~b);
    return bytes;
}

std::u16string TCustomDAConnection::EncryptToHex(const std::u16string& password) const {
    std::vector<uint8_t> bytes;
    bytes.reserve(password.size() * 2);
    for (char16_t c : password) {
        bytes.push_back(uint8_t(c & 0xFF));
        bytes.push_back(uint8_t(c >> 8));
    }
    bytes = Encrypt(std::move(bytes));
    static constexpr char16_t digits[] = u"0123456789ABCDEF";
    std::u16string out;
    out.reserve(bytes.size() * 2);
    for (uint8_t b : bytes) {
        out += digits[b >> 4];
        out += digits[b & 15];
    }
    return out;
}

std::u16string TCustomDAConnection::DecryptFromHex(const std::u16string& text) const {
    auto digit = [](char16_t c) -> int {
        if (c >= u'0' && c <= u'9') return c - u'0';
        if (c >= u'A' && c <= u'F') return c - u'A' + 10;
        if (c >= u'a' && c <= u'f') return c - u'a' + 10;
        return 0; // inside '0'..'f' but no digit
    };
    const std::size_t pairs = text.size() / 2;
    std::vector<uint8_t> bytes;
    bytes.reserve(pairs);
    for (std::size_t i = 0; i < pairs; ++i) {
        const char16_t hi = text[2 * i], lo = text[2 * i + 1];
        if (hi < u'0' || hi > u'f' || lo < u'0' || lo > u'f') break;
        bytes.push_back(uint8_t(digit(hi) << 4 | digit(lo)));
    }
    bytes = Decrypt(std::move(bytes));
    std::u16string out;
    out.reserve(bytes.size() / 2);
    for (std::size_t i = 0; i + 1 < bytes.size(); i += 2)
        out += char16_t(bytes[i] | bytes[i + 1] << 8);
    return out;
}

void TCustomDAConnection::ReadEncryptedPassword(const std::u16string& stored) {
    SetPassword(DecryptFromHex(stored));
}

void TCustomDAConnection::ReadStoredPassword(const std::u16string& stored) {
    SetPassword(stored);
}

std::optional<std::u16string> TCustomDAConnection::WriteEncryptedPassword() const {
    if (FPassword.empty()) return std::nullopt;
    return EncryptToHex(FPassword);
}

// ---------------------------------------------------------------------------------------------
// Connect and disconnect

bool TCustomDAConnection::GetConnected() const {
    return FIConnection && FIConnection->GetConnected();
}

bool TCustomDAConnection::NeedPrompt() const {
    return !FLockLoginPrompt && FLoginPrompt && !(FDesigning && (FLoading || FStreamedConnected));
}

void TCustomDAConnection::Loaded() {
    TCustomConnection::Loaded();
    struct Clear {
        bool& f;
        ~Clear() { f = false; }
    } clear{FStreamedConnected};
    if (FStreamedConnected && (FOptions.KeepDesignConnected || FDesigning)) {
        try {
            SetConnected(true);
        } catch (const Exception&) {
            if (!FDesigning) throw;
        }
    }
}

void TCustomDAConnection::DoSetConnected(bool value) {
    if (FLoading && value) {
        FStreamedConnected = true;
        return;
    }
    if (value) {
        if (GetConnected()) return;
        const int32_t before = FConnectCount;
        ++FConnectCount;
        try {
            if (FLoginPrompt && !FDesigning && OnLogin) {
                std::vector<std::pair<std::u16string, std::u16string>> params{
                    {u"Username", FUsername}, {u"Password", FPassword}, {u"Server", FServer}};
                OnLogin(*this, params);
                for (const auto& [k, v] : params) {
                    if (k == u"Username")
                        FUsername = v;
                    else if (k == u"Password")
                        FPassword = v;
                    else if (k == u"Server")
                        FServer = v;
                }
            }
            PerformConnect(false);
        } catch (...) {
            if (!GetConnected()) FConnectCount = before;
            throw;
        }
        return;
    }

    if (!GetConnected()) return;
    FConnectCount = 0;
    FShouldShowPrompt = true;
    if (BeforeDisconnect) BeforeDisconnect();
    std::exception_ptr pending;
    // A fatal error while the clients close means the session went meanwhile: telling them again
    // lets each finish closing on the dead session. A bound of three keeps a client that fails
    // every time from holding the disconnect in an endless loop.
    for (int round = 0; round < 3 && !FInProcessDisconnecting; ++round) {
        {
            std::lock_guard lock(hRegisterClient);
            if (FInProcessDisconnecting) break;
            FInProcessDisconnecting = true;
        }
        try {
            SendConnectEvent(false);
            FInProcessDisconnecting = false;
            break;
        } catch (const EDAError& e) {
            FInProcessDisconnecting = false;
            if (e.IsFatalError()) continue;
            pending = std::current_exception();
            break;
        } catch (...) {
            FInProcessDisconnecting = false;
            pending = std::current_exception();
            break;
        }
    }
    if (!FLoading) {
        if (GetConnected()) {
            try {
                SendConnectEvent(false);
            } catch (...) {
                if (!pending) pending = std::current_exception();
            }
            DoDisconnect();
        }
        if (!FDestroying && AfterDisconnect) AfterDisconnect();
    }
    if (pending) std::rethrow_exception(pending);
}

void TCustomDAConnection::PerformConnect(bool retry) {
    if (FLoading) {
        FStreamedConnected = true;
        return;
    }
    if (GetConnected()) return;
    if (!retry && BeforeConnect) BeforeConnect();
    DoConnect();
    {
        std::lock_guard lock(hRegisterClient);
        SendConnectEvent(true);
    }
    if (AfterConnect) AfterConnect();
}

void TCustomDAConnection::DoConnect() {
    CreateIConnection();
    PushOperation(clConnect);
    try {
        if (FInternalDefTransaction) FInternalDefTransaction->CheckITransaction();
        FIConnection->SetUsername(FUsername);
        FIConnection->SetPassword(FPassword);
        FIConnection->SetServer(InternalGetServer());
        FIConnection->Connect(u"");
    } catch (...) {
        PopOperation();
        throw;
    }
    PopOperation();
}

void TCustomDAConnection::DoDisconnect() {
    if (FInDoDisconnect) return;
    FInDoDisconnect = true;
    struct Reset {
        bool& f;
        ~Reset() { f = false; }
    } reset{FInDoDisconnect};
    DisconnectTransaction();
    if (FIConnection && FIConnection->GetConnected()) {
        try {
            FIConnection->Disconnect();
        } catch (const EDAError& e) {
            if (!(FDestroying && e.IsFatalError())) throw;
        }
    }
}

void TCustomDAConnection::DisconnectTransaction() {
    for (TDATransaction* t : std::vector<TDATransaction*>(FTransactions)) {
        try {
            t->CloseTransaction();
        } catch (...) {
            // the session goes anyway
        }
        // A rollback that failed leaves the provider transaction marked open while the server
        // ends it with the session: mark it ended here too.
        if (t->Active() || t->Prepared()) t->ResetTransaction();
        t->ClearRefs();
    }
}

void TCustomDAConnection::InternalConnect() {
    const int32_t before = FConnectCount;
    ++FConnectCount;
    const bool savedPrompt = FLoginPrompt;
    FLoginPrompt = FLoginPrompt && FShouldShowPrompt;
    try {
        Connect();
    } catch (...) {
        FLoginPrompt = savedPrompt;
        FShouldShowPrompt = !GetConnected();
        if (!GetConnected()) FConnectCount = before;
        throw;
    }
    FLoginPrompt = savedPrompt;
    FShouldShowPrompt = !GetConnected();
}

void TCustomDAConnection::InternalDisconnect() {
    if (FConnectCount > 0) --FConnectCount;
    if (FConnectCount == 0 && FOptions.DisconnectedMode && !InTransaction()) Disconnect();
    FShouldShowPrompt = false;
}

void TCustomDAConnection::ClearRefs() {
    for (TDATransaction* t : FTransactions)
        t->ClearRefs();
}

void TCustomDAConnection::SetBaseConnectionProps(TCRConnection& connection) {
    connection.SetUsername(FUsername);
    connection.SetPassword(FPassword);
    connection.SetServer(FServer);
}

void TCustomDAConnection::SetConnectionProps(TCRConnection& connection) {
    connection.SetProp(prDisconnectedMode, FOptions.DisconnectedMode);
    connection.SetProp(prEnableBCD, FOptions.EnableBCD);
    connection.SetProp(prEnableFmtBCD, FOptions.EnableFMTBCD);
    connection.SetProp(prUuidWithBraces, FOptions.UuidWithBraces);
    connection.SetProp(prDefaultSortType, int32_t{FOptions.DefaultSortType});
}

void TCustomDAConnection::CreateIConnection() {
    if (FIConnection) return;
    const auto cls = GetIConnectionClass();
    if (!cls) throw Exception(std::string_view("Provider is not defined"));
    auto connection = cls.Create();
    SetBaseConnectionProps(*connection);
    SetConnectionProps(*connection);
    SetIConnection(std::move(connection));
}

void TCustomDAConnection::SetIConnection(std::unique_ptr<TCRConnection> value) {
    if (value.get() == FIConnection.get()) return;
    FreeIConnection();
    FIConnection = std::move(value);
    if (!FIConnection) return;
    FIConnection->SetComponent(this);
    FIConnection->FOnError = [this](Exception& e, bool& fail, TConLostCause cause, int attempt,
                                    bool& reconnect, bool& raiseFailOver) {
        DoError(e, fail, cause, attempt, reconnect, raiseFailOver);
    };
    FIConnection->FOnReconnectSuccess = [this] { ReconnectSuccess(); };
    FIConnection->FOnReconnectError = [this] { ReconnectError(); };
    FIConnection->SetProp(prAutoCommit, FAutoCommit);
}

void TCustomDAConnection::FreeIConnection() {
    if (!FIConnection) return;
    for (TDATransaction* t : FTransactions)
        t->ClearRefs();
    for (TCustomDADataSet* ds : FDataSets)
        if (ds->FIRecordSet) ds->FIRecordSet->SetConnection(nullptr);
    for (TCustomDASQL* sql : FSQLs)
        if (sql->FOwnICommand) sql->FOwnICommand->SetConnection(nullptr);
    FIConnection.reset();
}

void TCustomDAConnection::ReconnectSuccess() {
    if (AfterConnect) AfterConnect();
}

void TCustomDAConnection::ReconnectError() {
    try {
        Disconnect();
    } catch (...) {
        // the session is lost already
    }
}

void TCustomDAConnection::SuppressAutoCommit() {
    if (FIConnection) FIConnection->SetProp(prAutoCommit, false);
}

void TCustomDAConnection::RestoreAutoCommit() {
    if (FIConnection) FIConnection->SetProp(prAutoCommit, FAutoCommit);
}

void TCustomDAConnection::PushOperation(TConLostCause, bool) {}
void TCustomDAConnection::PopOperation() {}

void TCustomDAConnection::ResetOnFatalError() {
    for (TDATransaction* t : std::vector<TDATransaction*>(FTransactions)) {
        if (t->Active() || t->Prepared()) t->ResetTransaction();
    }
}

bool TCustomDAConnection::IsFailOverAllowed() const {
    for (const TDATransaction* t : FTransactions)
        if (t->FITransaction && t->FITransaction->GetInTransaction() &&
            !t->FITransaction->CanRestoreAfterFailover())
            return false;
    for (const TCustomDADataSet* ds : FDataSets) {
        if (ds->Prepared()) return false;
        if (ds->Active() && ds->FIRecordSet && !ds->FIRecordSet->FetchEnded()) return false;
    }
    for (const TCustomDASQL* sql : FSQLs)
        if (sql->FICommand && sql->FICommand->GetPrepared()) return false;
    return true;
}

void TCustomDAConnection::DoError(Exception& e, bool& fail, TConLostCause, int attempt,
                                  bool& reconnect, bool& raiseFailOver) {
    reconnect = false;
    raiseFailOver = false;
    if (FInProcessError) return;
    FInProcessError = true;
    struct Reset {
        bool& f;
        ~Reset() { f = false; }
    } reset{FInProcessError};

    auto* da = dynamic_cast<EDAError*>(&e);
    const bool fatal = da && da->IsFatalError();
    bool mayReopen = false;
    if (fatal) mayReopen = GetConnected() && attempt == 1 && IsFailOverAllowed();
    if (OnError && da) OnError(*this, *da, fail);
    if (!fatal) return;
    if (FIConnection) FIConnection->SetIsValid(false);
    if (attempt == 1) ResetOnFatalError();
    if (mayReopen) {
        reconnect = true;
        return;
    }
    try {
        if (GetConnected()) {
            Disconnect();
        } else {
            // A reopen that failed left no session: what used it closes all the same.
            FConnectCount = 0;
            SendConnectEvent(false);
            DisconnectTransaction();
        }
    } catch (...) {
        // the error being raised is the one to report
    }
}

std::unique_ptr<TDATransaction> TCustomDAConnection::CreateTransaction() {
    return std::make_unique<TDATransaction>();
}

void TCustomDAConnection::DoAddTransaction(TDATransaction* transaction) {
    if (std::find(FTransactions.begin(), FTransactions.end(), transaction) == FTransactions.end())
        FTransactions.push_back(transaction);
}

void TCustomDAConnection::DoRemoveTransaction(TDATransaction* transaction) {
    EraseValue(FTransactions, transaction);
}

void TCustomDAConnection::RegisterSQL(TCustomDASQL* sql) {
    if (std::find(FSQLs.begin(), FSQLs.end(), sql) == FSQLs.end()) FSQLs.push_back(sql);
}

void TCustomDAConnection::UnRegisterSQL(TCustomDASQL* sql) {
    EraseValue(FSQLs, sql);
}

// =============================================================================================
// TCustomDASQL

TCustomDASQL::TCustomDASQL() : FParams(std::make_unique<TDAParams>(this)) {
    FSQL.OnChange = [this] { SQLChanged(); };
    FParams->OnUpdate = [this] { ParamsUpdated(); };
}

TCustomDASQL::~TCustomDASQL() {
    FSQL.OnChange = nullptr;
    if (FConnection) FConnection->UnRegisterSQL(this);
}

std::unique_ptr<TDAParams> TCustomDASQL::CreateParamsObject() {
    return std::make_unique<TDAParams>(this);
}

void TCustomDASQL::ParamsUpdated() {
    if (!FLockParamRefsReset) FParamRefs.clear();
}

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
    if (value) SQLChanged();
}

TDAParam* TCustomDASQL::FindParam(std::u16string_view name) const {
    return FParams->FindParam(name);
}

TDAParam& TCustomDASQL::ParamByName(std::u16string_view name) const {
    return FParams->ParamByName(name);
}

std::u16string TCustomDASQL::FinalSQL() const {
    return TrimSQL(FSQL.Text());
}

void TCustomDASQL::SQLChanged() {
    ProcessSQLChanged(FLockMacros, false);
}

void TCustomDASQL::ProcessSQLChanged(bool lockMacros, bool) {
    if (FDataSet) FDataSet->SQLChanged();
    if (!lockMacros) ScanMacros();
    if (!FLockAssembleSQL) {
        FSQLModified = true;
        AssembleSQL();
    }
}

void TCustomDASQL::AssembleSQL() {
    if (FConnection && FConnection->IConnection()) {
        CheckICommand();
        if (FICommand) SetICommandSQL();
        if (FParamCheck && !FLockScanParams && FICommand) {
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
    FParamRefs.clear();
    for (int i = 0; i < FParams->Count(); ++i)
        FParamRefs.push_back(&(*FParams)[i]);
}

void TCustomDASQL::ParseParamsWithoutProvider(const std::u16string&,
                                              std::vector<std::u16string>& names) {
    names.clear();
}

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

void TCustomDASQL::SetICommand(TCRCommand* command) {
    FICommand = command;
    if (!command) return;
    command->FAfterExecute = [this](bool result) { DoAfterExecute(result); };
}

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

void TCustomDASQL::CheckSQL(int) {
    if (FSQLModified) SetICommandSQL();
}

void TCustomDASQL::CreateParams() {
    FLockParamRefsReset = true;
    FParams->BeginUpdate();
    try {
        FParams->Clear();
        FParamRefs.clear();
        std::vector<std::pair<std::u16string, TDAParam*>> known; // sorted by folded name
        auto fold = [](const std::u16string& s) {
            std::u16string f = s;
            for (auto& c : f)
                if (c >= u'a' && c <= u'z') c = char16_t(c - 32);
            return f;
        };
        if (FICommand) {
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

void TCustomDASQL::AssignParamDesc(TDAParam& param, const TParamDesc& desc) {
    param.FName = desc.GetName();
    const auto type = GetFieldTypeMap().GetFieldType(desc.GetDataType());
    param.FDataType = type ? *type : ftUnknown;
    param.FParamType = desc.GetParamType();
    param.FSize = desc.GetSize();
}

int32_t TCustomDASQL::MaxStringSize() const {
    if (!FConnection || !FConnection->IConnection()) return 0;
    return int32_t(GetIntProp(*FConnection->IConnection(), prMaxStringSize, 0));
}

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
        size = std::max<int32_t>(1, int32_t(Utf16ToAnsi(param.AsString()).size()));
        size = std::max(size, desc.GetMinDefaultSize());
        if (size == 0) size = MaxStringSize();
    }
    desc.SetSize(size);
}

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

// =============================================================================================
// TCustomDADataSet

TCustomDADataSet::TCustomDADataSet() : TCustomDADataSet(std::make_unique<TCustomDASQL>()) {}

TCustomDADataSet::TCustomDADataSet(std::unique_ptr<TCustomDASQL> command)
    : FCommand(std::move(command)) {
    FCommand->FDataSet = this;
}

TCustomDADataSet::~TCustomDADataSet() {
    try {
        Close();
    } catch (...) {
        // a destroyed data set reports nothing
    }
    for (TDataSource* s : std::vector<TDataSource*>(FDataSources))
        s->DataSetDestroyed();
    FDataSources.clear();
    if (FConnection) {
        FConnection->UnRegisterClient(this);
        EraseValue(FConnection->FDataSets, this);
    }
    FCommand->FSQL.OnChange = nullptr;
    // Fields refer to the store's columns; the store goes first only after them.
    SetData(nullptr);
    FIRecordSet.reset();
}

void TCustomDADataSet::SetConnection(TCustomDAConnection* connection) {
    if (connection == FConnection) return;
    Close();
    if (Prepared()) UnPrepare();
    if (FConnection) {
        FConnection->UnRegisterClient(this);
        EraseValue(FConnection->FDataSets, this);
        if (FIRecordSet) FIRecordSet->SetConnection(nullptr);
    }
    FConnection = connection;
    FCommand->FConnection = connection;
    // The text is handed over again with the next use, in the new connection's dialect.
    FCommand->FSQLModified = true;
}

void TCustomDADataSet::SetFetchRows(int32_t rows) {
    if (rows < 1) throw Exception("Invalid FetchRows value: " + std::to_string(rows));
    FFetchRows = rows;
    if (FIRecordSet) FIRecordSet->SetProp(prFetchRows, rows);
}

void TCustomDADataSet::SetUniDirectional(bool value) {
    if (Active()) Error(u"Cannot perform this operation on an open dataset");
    FUniDirectional = value;
    if (FIRecordSet) FIRecordSet->SetProp(prUniDirectional, value);
}

const TFieldTypeMap& TCustomDADataSet::GetFieldTypeMap() const {
    return FCommand->GetFieldTypeMap();
}

bool TCustomDADataSet::Prepared() const {
    return FIRecordSet && FIRecordSet->GetPrepared();
}

void TCustomDADataSet::RunHandleInternalError(const std::function<void()>& body) {
    if (FConnection)
        FConnection->HandleInternalError(body);
    else
        body();
}

void TCustomDADataSet::CheckIRecordSet() {
    if (!FConnection) DatabaseError(u"Connection is not defined");
    const auto cls = FConnection->GetIRecordSetClass();
    if (FIRecordSet && cls.IsClassOf(*FIRecordSet)) return;
    if (!cls) throw Exception(std::string_view("Provider is not defined"));
    SetIRecordSet(cls.Create());
}

void TCustomDADataSet::SetIRecordSet(std::unique_ptr<TCRRecordSet> recordSet) {
    SetData(nullptr);
    FICommand = nullptr;
    FCommand->SetICommand(nullptr);
    FIRecordSet = std::move(recordSet);
    if (!FIRecordSet) return;
    TCRRecordSet& rs = *FIRecordSet;
    FICommand = rs.GetCommand();
    FICommand->SetComponent(this);
    FCommand->SetICommand(FICommand);
    FCommand->FSQLModified = true;
    SetData(&rs);
    rs.FAfterExecFetch = [this](bool result) { DoAfterExecFetch(result); };
    if (FConnection && FConnection->IConnection()) rs.SetConnection(FConnection->IConnection());

    rs.SetProp(prUniDirectional, FUniDirectional);
    rs.SetProp(prFetchRows, FFetchRows);
    rs.SetProp(prFetchAll, FFetchAll);
    rs.SetProp(prReadOnly, FReadOnly);
    rs.SetProp(prRoAfterUpdate, false);
    rs.SetProp(prKeyFields, std::u16string());
    rs.SetProp(prUpdatingTable, std::u16string());
    rs.SetProp(prLongStrings, FOptions.LongStrings);
    rs.SetProp(prFlatBuffers, FOptions.FlatBuffers);
    rs.SetProp(prDefaultValues, FOptions.DefaultValues);
    rs.SetProp(prFieldOrigins, int32_t{FOptions.FieldOrigins});
    rs.SetProp(prFullRefresh, FOptions.FullRefresh);
    rs.SetProp(prSetFieldsReadOnly, FOptions.SetFieldsReadOnly);
    rs.SetProp(prExtendedFieldsInfo, FOptions.ExtendedFieldsInfo);
    rs.SetProp(prInsertAllSetFields, FOptions.InsertAllSetFields);

    FICommand->SetProp(prQuoteNames, FOptions.QuoteNames);
    FICommand->SetProp(prCompressBlobMode, int32_t{FOptions.CompressBlobMode});
    FICommand->SetProp(prEnableBCD, FOptions.EnableBCD);
    FICommand->SetProp(prEnableFmtBCD, FOptions.EnableFMTBCD);
    FICommand->SetProp(prAutoCommit, FAutoCommit);
}

void TCustomDADataSet::BeginConnection(bool noConnectCheck) {
    if (!FConnection) DatabaseError(u"Connection is not defined");
    if (!FConnection->Connected() && !FConnection->Options().AllowImplicitConnect)
        throw Exception(std::string_view("Connection is not connected"));
    std::lock_guard lock(FConnection->RegisterClientLock());
    if (FConnection->InProcessDisconnecting())
        throw Exception(std::string_view("Connection is not connected"));
    if (noConnectCheck)
        FConnection->InternalConnect();
    else if (!FConnection->Connected())
        FConnection->Connect();
    try {
        CheckIRecordSet();
        if (!FConnection->IsClient(this)) {
            FConnection->RegisterClient(this,
                                        [this](bool connecting) { ConnectChange(connecting); });
            if (std::find(FConnection->FDataSets.begin(), FConnection->FDataSets.end(), this) ==
                FConnection->FDataSets.end())
                FConnection->FDataSets.push_back(this);
        }
        FIRecordSet->SetConnection(FConnection->IConnection());
    } catch (...) {
        if (noConnectCheck) FConnection->InternalDisconnect();
        throw;
    }
}

void TCustomDADataSet::EndConnection() {
    if (FConnection) FConnection->InternalDisconnect();
}

void TCustomDADataSet::ConnectChange(bool connecting) {
    if (connecting) return;
    Close();
    if (Prepared()) UnPrepare();
}

TDATransaction* TCustomDADataSet::UsedTransaction() const {
    if (FTransaction) return FTransaction;
    return FConnection ? FConnection->UsedTransaction() : nullptr;
}

void TCustomDADataSet::SQLChanged() {
    FBaseSQL.clear();
    Close();
    UnPrepare();
    FieldDefs().Updated = false;
    if (FIRecordSet && !FCommand->FLockAssembleSQL) {
        FICommand->SetCursorState(csInactive);
        FICommand->SetCommandType(ctUnknown);
    }
}

bool TCustomDADataSet::IsQuery() const {
    if (!FIRecordSet) return false;
    if (FIRecordSet->RowsReturn()) return true;
    TParsedSQLType type = FICommand->GetParsedSQLType();
    if (type == qtUnparsed || type == qtUnknown)
        type = FICommand->ParseSQLType(FICommand->GetSQL());
    return type == qtSelect;
}

void TCustomDADataSet::OpenCursor() {
    if (BeforeOpen) BeforeOpen(*this);
    RunHandleInternalError([&] {
        BeginConnection(true);
        FConnection->PushOperation(clOpen);
        FCursorOpen = true;
        try {
            BeforeOpenCursor();
            FRecordCount = 0;
            if (!FIRecordSet->RowsReturn() || Prepared()) {
                if (BeforeExecute) BeforeExecute(*this);
            }
            FCommand->CheckSQL(1);
            FCommand->WriteParams(true);
            TMemDataSet::OpenCursor();
        } catch (...) {
            FCursorOpen = false;
            EndConnection();
            if (FConnection) FConnection->PopOperation();
            throw;
        }
        FRowsAffected = GetBoolProp(*FICommand, prIsSelectParams, false)
                            ? int32_t(GetIntProp(*FICommand, prRowsProcessed, -1))
                            : -1;
        FParamsProcessed = 0;
        AfterOpenCursor();
        FConnection->PopOperation();
    });
    if (AfterOpen) AfterOpen(*this);
}

void TCustomDADataSet::InternalOpen() {
    if (!Prepared() && FOptions.AutoPrepare) Prepare();
    BeginConnection(true);
    try {
        TMemDataSet::InternalOpen();
    } catch (...) {
        EndConnection();
        throw;
    }
    EndConnection();
}

void TCustomDADataSet::InternalClose() {
    try {
        TMemDataSet::InternalClose();
    } catch (const EDAError& e) {
        if (!e.IsFatalError()) throw;
    }
}

void TCustomDADataSet::CloseCursor() {
    if (BeforeClose) BeforeClose(*this);
    const bool cursorOpen = FCursorOpen;
    FCursorOpen = false;
    struct End {
        TCustomDADataSet* ds;
        bool open;
        ~End() {
            if (open) ds->EndConnection();
        }
    } end{this, cursorOpen};
    RunHandleInternalError([&] {
        TMemDataSet::CloseCursor();
        if (!Prepared()) FieldDefs().Updated = false;
    });
    if (AfterClose) AfterClose(*this);
}

void TCustomDADataSet::DoAfterExecFetch(bool) {}

void TCustomDADataSet::DoAfterExecute(bool) {}

int TCustomDADataSet::RecordCount() const {
    const int held = TMemDataSet::RecordCount();
    if (!FIRecordSet || FIRecordSet->FetchEnded() || !FOptions.QueryRecCount || FRecordCount == 0)
        return held;
    return held + FRecordCount - FIRecordSet->RowsFetched();
}

void TCustomDADataSet::Prepare() {
    if (Prepared()) return;
    BeginConnection(true);
    try {
        RunHandleInternalError([&] {
            FCommand->CheckSQL(1);
            FCommand->WriteParams(false);
            FIRecordSet->Prepare();
        });
    } catch (...) {
        EndConnection();
        throw;
    }
}

void TCustomDADataSet::UnPrepare() {
    if (!Prepared()) return;
    Close();
    RunHandleInternalError([&] { FIRecordSet->UnPrepare(); });
    EndConnection();
}

void TCustomDADataSet::InternalExecute(int iters, int offset) {
    RunHandleInternalError([&] { FIRecordSet->ExecCommand(iters, offset); });
}

void TCustomDADataSet::Execute(int iters, int offset) {
    BeginConnection(true);
    try {
        if (Active()) Close();
        RunHandleInternalError([&] { FCommand->CheckSQL(1); });
        if (IsQuery()) {
            Open();
            EndConnection();
            return;
        }
        if (!Prepared() && FOptions.AutoPrepare) Prepare();
        if (BeforeExecute) BeforeExecute(*this);
        FCommand->WriteParams(true);
        InternalExecute(iters, offset);
        FRowsAffected = int32_t(GetIntProp(*FICommand, prRowsProcessed, -1));
        FParamsProcessed = int32_t(GetIntProp(*FICommand, prParamsProcessed, 0));
        FCommand->FRowsAffected = FRowsAffected;
        FCommand->FParamsProcessed = FParamsProcessed;
        if (!FIRecordSet->RowsReturn()) {
            if (FConnection->IConnection())
                FLastInsertId = GetIntProp(*FConnection->IConnection(), prLastInsertId, 0);
            FCommand->FLastInsertId = FLastInsertId;
        }
    } catch (...) {
        EndConnection();
        if (AfterExecute) AfterExecute(*this, false);
        throw;
    }
    if (FIRecordSet->RowsReturn()) {
        // The statement turned out to give rows (INSERT ... RETURNING, a procedure's result):
        // the open reads the result already waiting, since the command does not run again
        // while its cursor is executed. Closing the result first loses the rows, and the
        // write would be reported as failed.
        try {
            Open();
        } catch (...) {
            if (!Active() && FICommand->GetCursorState() != csInactive) {
                try {
                    RunHandleInternalError([&] { FICommand->Close(); });
                } catch (...) {
                    // the open's error is the one to report
                }
            }
            EndConnection();
            if (AfterExecute) AfterExecute(*this, false);
            throw;
        }
    }
    EndConnection();
    if (AfterExecute) AfterExecute(*this, true);
}

void TCustomDADataSet::Disconnect() {
    Close();
    UnPrepare();
}

void TCustomDADataSet::EnableControls() {
    if (FDisableControlsCount == 0) return;
    if (--FDisableControlsCount == 0)
        for (TDataSource* s : std::vector<TDataSource*>(FDataSources))
            s->DataEvent(deDataSetChanged);
}

void TCustomDADataSet::AttachDataSource(TDataSource* source) {
    if (std::find(FDataSources.begin(), FDataSources.end(), source) == FDataSources.end())
        FDataSources.push_back(source);
}

void TCustomDADataSet::DetachDataSource(TDataSource* source) {
    EraseValue(FDataSources, source);
}

// =============================================================================================
// TDataSource

TDataSource::TDataSource() = default;

TDataSource::~TDataSource() {
    // Views are not told: they may be gone already.
    FLinks.clear();
    SetDataSet(nullptr);
}

void TDataSource::SetDataSet(TCustomDADataSet* dataSet) {
    if (dataSet == FDataSet) return;
    if (FDataSet) {
        FDataSet->RemoveListener(FListener);
        FDataSet->DetachDataSource(this);
        FListener = 0;
    }
    FDataSet = dataSet;
    if (FDataSet) {
        FDataSet->AttachDataSource(this);
        FListener = FDataSet->AddListener([this](TDataEvent e) {
            if (FDataSet && !FDataSet->ControlsDisabled()) DataEvent(e);
        });
    }
    DataEvent(deActiveChanged);
}

void TDataSource::SetEnabled(bool value) {
    if (value == FEnabled) return;
    FEnabled = value;
    const auto links = FLinks;
    for (const auto& l : links)
        l.second(deActiveChanged);
}

int TDataSource::AddDataLink(TDataLinkEvent handler) {
    const int id = FNextLink++;
    FLinks.emplace_back(id, std::move(handler));
    return id;
}

void TDataSource::RemoveDataLink(int id) {
    std::erase_if(FLinks, [id](const auto& l) { return l.first == id; });
}

void TDataSource::DataEvent(TDataEvent event) {
    if (!FEnabled) return;
    const auto links = FLinks; // a view may detach itself
    for (const auto& l : links)
        l.second(event);
}

void TDataSource::DataSetDestroyed() {
    FDataSet = nullptr;
    FListener = 0;
    DataEvent(deActiveChanged);
}

} // namespace rivalon
