// The components' connection: its properties, stored password, connect and disconnect, the
// transactions and statements registered with it.
#include "dac/common/DBAccess.h"
#include "dac/common/DBAccessInternal.h"

#include <algorithm>

namespace rivalon {

using detail::EraseValue;

// =============================================================================================
// TCustomConnection

TCustomConnection::TCustomConnection() = default;
TCustomConnection::~TCustomConnection() = default;

// Marks the start of loading from a stream. While FLoading is set, a request to connect is only
// recorded in FStreamedConnected and opens no session.
void TCustomConnection::BeginLoading() {
    FLoading = true;
}

// Only ends the loading state here. The override in TCustomDAConnection is the one that turns a
// recorded connect request into a real connect.
void TCustomConnection::Loaded() {
    FLoading = false;
}

// While loading, a connect request is only remembered and returns at once. A disconnect request
// still runs. Connecting runs BeforeConnect, DoConnect, tells the clients true, then runs
// AfterConnect. Disconnecting tells the clients before DoDisconnect, so they close their work
// while the session is still there.
void TCustomConnection::DoSetConnected(bool value) {
    if (FLoading && value) {
        FStreamedConnected = true;
        return;
    }
    // A request that matches the current state does nothing, so each event fires once for each
    // real change.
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

// Each client pointer is held at most once. Registering the same pointer again keeps the first
// handler and drops the new one.
void TCustomConnection::RegisterClient(const void* client, TConnectChangeEvent event) {
    if (IsClient(client)) return;
    FClients.emplace_back(client, std::move(event));
}

void TCustomConnection::UnRegisterClient(const void* client) {
    // Removes the entry for this pointer. A pointer that was never registered leaves the list
    // unchanged.
    std::erase_if(FClients, [client](const auto& c) { return c.first == client; });
}

bool TCustomConnection::IsClient(const void* client) const {
    return std::any_of(FClients.begin(), FClients.end(),
                       [client](const auto& c) { return c.first == client; });
}

// The loop walks a copy of the list, so a handler may register or unregister clients while it
// runs. A client removed during the pass is skipped because the check reads the live list. A
// client added during the pass is not told until the next call. An exception from a handler ends
// the pass and goes to the caller.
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
    // Used for StartTransaction, Commit and Rollback whenever no default transaction has been set
    // (see UsedTransaction).
    FInternalDefTransaction = std::make_unique<TDATransaction>();
    FAutoCommit = true;
    FLoginPrompt = true;
    FShouldShowPrompt = true;
}

// FDestroying is set first. With it set, DoDisconnect swallows a fatal provider error and
// DoSetConnected skips AfterDisconnect. After that, every data set, statement and transaction is
// cut loose, so none keeps a pointer to this object.
TCustomDAConnection::~TCustomDAConnection() {
    FDestroying = true;
    try {
        Disconnect();
    } catch (...) {
        // a destroyed connection reports nothing
    }
    // Each loop walks a copy of its list, so the loop stays valid even if a callback changes the
    // list.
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
    // RemoveConnection runs against a copy, so a change to FTransactions made through
    // DoRemoveTransaction does not break the loop.
    for (TDATransaction* t : std::vector<TDATransaction*>(FTransactions)) {
        TDATransactionGate(*t).ClearRefs();
        t->RemoveConnection(this);
    }
    FInternalDefTransaction.reset();
    FIConnection.reset();
}

// A new login value closes the open session first, so the next connect uses the new value. Setting
// the same value keeps the session. SetPassword and SetServer follow the same rule.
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

// The value is always stored. The provider only gets it when no transaction is active.
// SetIConnection and RestoreAutoCommit push the stored value later.
void TCustomDAConnection::SetAutoCommit(bool value) {
    FAutoCommit = value;
    if (FIConnection && !InTransaction()) FIConnection->SetProp(prAutoCommit, value);
}

// Passing null returns the connection to the internal default transaction, through
// UsedTransaction.
void TCustomDAConnection::SetDefaultTransaction(TDATransaction* transaction) {
    if (transaction == FDefaultTransaction) return;
    FDefaultTransaction = transaction;
    if (transaction) transaction->AddConnection(this);
}

// An explicit default transaction wins. The internal one is null only after the destructor has
// reset it.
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

// True only when the transaction in use exists and reports Active.
bool TCustomDAConnection::GetInTransaction() const {
    const TDATransaction* t = UsedTransaction();
    return t && t->Active();
}

// Server versions need a live session and return an empty string without one. ClientVersion,
// below, needs only the provider object.
std::u16string TCustomDAConnection::ServerVersion() const {
    return FIConnection && GetConnected() ? FIConnection->GetServerVersion() : std::u16string();
}

std::u16string TCustomDAConnection::ServerVersionFull() const {
    return FIConnection && GetConnected() ? FIConnection->GetServerVersionFull() : std::u16string();
}

std::u16string TCustomDAConnection::ClientVersion() const {
    return FIConnection ? FIConnection->GetClientVersion() : std::u16string();
}

// Returns an empty class while no provider object exists. CheckIRecordSet turns an empty class
// into "Provider is not defined".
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

// Runs the body directly. The data sets send their provider calls through this hook by way of
// RunHandleInternalError.
void TCustomDAConnection::HandleInternalError(const std::function<void()>& body) {
    body();
}

// ---------------------------------------------------------------------------------------------
// Password scrambling

std::vector<uint8_t> TCustomDAConnection::Encrypt(std::vector<uint8_t> bytes) const {
    // Inverts every bit of each byte. Doing it twice gives back the input, which is why Decrypt is
    // the same step.
    for (auto& b : bytes)
        b = uint8_t(~b);
    return bytes;
}

std::vector<uint8_t> TCustomDAConnection::Decrypt(std::vector<uint8_t> bytes) const {
    for (auto& b : bytes)
        b = uint8_t(~b);
    return bytes;
}

// Each UTF-16 unit becomes two bytes, low byte first. The bytes are inverted, then each byte is
// written as two uppercase hex digits. For example, u"A" (0x0041) gives bytes 41 00, which invert
// to BE FF and produce "BEFF". The output is always four characters per input unit.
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

// Undoes EncryptToHex. "BEFF" gives bytes BE FF, which invert to 41 00 and give back u"A".
// Lowercase digits are also accepted.
std::u16string TCustomDAConnection::DecryptFromHex(const std::u16string& text) const {
    auto digit = [](char16_t c) -> int {
        if (c >= u'0' && c <= u'9') return c - u'0';
        if (c >= u'A' && c <= u'F') return c - u'A' + 10;
        if (c >= u'a' && c <= u'f') return c - u'a' + 10;
        return 0; // inside '0'..'f' but no digit
    };
    // An odd trailing character is ignored, because only whole pairs are read.
    const std::size_t pairs = text.size() / 2;
    std::vector<uint8_t> bytes;
    bytes.reserve(pairs);
    for (std::size_t i = 0; i < pairs; ++i) {
        const char16_t hi = text[2 * i], lo = text[2 * i + 1];
        // Stops at the first pair with a character outside '0'..'f'. Whatever was decoded before
        // that pair is kept.
        if (hi < u'0' || hi > u'f' || lo < u'0' || lo > u'f') break;
        bytes.push_back(uint8_t(digit(hi) << 4 | digit(lo)));
    }
    bytes = Decrypt(std::move(bytes));
    std::u16string out;
    out.reserve(bytes.size() / 2);
    // The condition i + 1 < size drops an odd last byte, so only whole UTF-16 units are rebuilt.
    for (std::size_t i = 0; i + 1 < bytes.size(); i += 2)
        out += char16_t(bytes[i] | bytes[i + 1] << 8);
    return out;
}

// This goes through SetPassword, so a value that differs from the current one closes an open
// session.
void TCustomDAConnection::ReadEncryptedPassword(const std::u16string& stored) {
    SetPassword(DecryptFromHex(stored));
}

void TCustomDAConnection::ReadStoredPassword(const std::u16string& stored) {
    SetPassword(stored);
}

// An empty password writes nothing, and a later read then leaves the password as it is.
std::optional<std::u16string> TCustomDAConnection::WriteEncryptedPassword() const {
    if (FPassword.empty()) return std::nullopt;
    return EncryptToHex(FPassword);
}

// ---------------------------------------------------------------------------------------------
// Connect and disconnect

bool TCustomDAConnection::GetConnected() const {
    return FIConnection && FIConnection->GetConnected();
}

// The prompt is shown unless it is locked or turned off. It is also skipped at design time while
// loading or while a streamed connect is replayed.
bool TCustomDAConnection::NeedPrompt() const {
    return !FLockLoginPrompt && FLoginPrompt && !(FDesigning && (FLoading || FStreamedConnected));
}

// The guard clears FStreamedConnected on every exit, including a throw. A connect read from the
// stream is replayed only at design time or with KeepDesignConnected. Connect errors are swallowed
// at design time and rethrown otherwise.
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
            // OnLogin gets the values as name/value pairs. It runs only with the prompt on,
            // outside design time, and with a handler set. Only the three known keys are written
            // back, and any other key is ignored.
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
            // The use count goes back to its old value only when no session came up, so a connect
            // that succeeded before a later step threw is still counted.
            if (!GetConnected()) FConnectCount = before;
            throw;
        }
        return;
    }

    // A real disconnect resets the use count to zero and turns the prompt back on for the next
    // connect.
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
            // The lock and flag keep the pass that tells clients from running twice at once.
            // BeginConnection checks the same flag under the same lock, so no data set joins
            // during the pass.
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
            // A fatal error starts another round, up to three in all. Any other error is kept and
            // rethrown only after the session has closed.
            if (e.IsFatalError()) continue;
            pending = std::current_exception();
            break;
        } catch (...) {
            FInProcessDisconnecting = false;
            pending = std::current_exception();
            break;
        }
    }
    // While loading, the session is not torn down.
    if (!FLoading) {
        if (GetConnected()) {
            try {
                // Clients are told once more just before DoDisconnect. An error here is kept only
                // if none is pending yet, so the first error is the one reported.
                SendConnectEvent(false);
            } catch (...) {
                if (!pending) pending = std::current_exception();
            }
            DoDisconnect();
        }
        // AfterDisconnect is skipped while the object is being destroyed.
        if (!FDestroying && AfterDisconnect) AfterDisconnect();
    }
    if (pending) std::rethrow_exception(pending);
}

// A retry skips BeforeConnect. While loading, a connect is only recorded, the same as in
// DoSetConnected.
void TCustomDAConnection::PerformConnect(bool retry) {
    if (FLoading) {
        FStreamedConnected = true;
        return;
    }
    if (GetConnected()) return;
    if (!retry && BeforeConnect) BeforeConnect();
    DoConnect();
    {
        // Clients are told under the same lock that BeginConnection takes, so a data set cannot
        // attach halfway through.
        std::lock_guard lock(hRegisterClient);
        SendConnectEvent(true);
    }
    if (AfterConnect) AfterConnect();
}

// Creates the provider object if it is missing. It makes sure the internal transaction has its
// provider transaction before the session exists, pushes the login values, then connects.
// PopOperation runs on both paths to match the PushOperation.
void TCustomDAConnection::DoConnect() {
    CreateIConnection();
    PushOperation(clConnect);
    try {
        if (FInternalDefTransaction)
            TDATransactionGate(*FInternalDefTransaction).CheckITransaction();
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

// The guard blocks re-entry and clears itself on every exit. Transactions are closed before the
// provider disconnects. During destruction, a fatal error from Disconnect is swallowed.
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

// Each transaction is closed on a copy of the list. Errors are ignored, so one bad transaction
// does not keep the others open.
void TCustomDAConnection::DisconnectTransaction() {
    for (TDATransaction* t : std::vector<TDATransaction*>(FTransactions)) {
        try {
            TDATransactionGate(*t).CloseTransaction();
        } catch (...) {
            // the session goes anyway
        }
        // A rollback that failed leaves the provider transaction marked open while the server
        // ends it with the session: mark it ended here too.
        if (t->Active() || t->Prepared()) TDATransactionGate(*t).ResetTransaction();
        TDATransactionGate(*t).ClearRefs();
    }
}

// This is the counted connect used by data sets. The prompt shows only while FShouldShowPrompt is
// set, and that flag is false after a successful connect, so later implicit connects skip the
// prompt. FLoginPrompt is restored on both paths. For example, a count of 0 becomes 1 on success
// and returns to 0 if no session comes up.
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

// Releases one use and never goes below zero. With DisconnectedMode set and no transaction active,
// the session closes when the last use goes. For example, two open data sets give a count of 2:
// the first release leaves 1 and stays connected, and the second reaches 0 and disconnects.
void TCustomDAConnection::InternalDisconnect() {
    if (FConnectCount > 0) --FConnectCount;
    if (FConnectCount == 0 && FOptions.DisconnectedMode && !InTransaction()) Disconnect();
    FShouldShowPrompt = false;
}

void TCustomDAConnection::ClearRefs() {
    for (TDATransaction* t : FTransactions)
        TDATransactionGate(*t).ClearRefs();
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

// An existing provider object is reused. Properties are set on a new one before SetIConnection
// attaches it.
void TCustomDAConnection::CreateIConnection() {
    if (FIConnection) return;
    const auto cls = GetIConnectionClass();
    if (!cls) throw Exception(std::string_view("Provider is not defined"));
    auto connection = cls.Create();
    SetBaseConnectionProps(*connection);
    SetConnectionProps(*connection);
    SetIConnection(std::move(connection));
}

// FreeIConnection cuts the old object loose before it is replaced. The callbacks capture this, and
// the destructor resets FIConnection last, after all other cleanup.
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

// Record sets and commands are detached so none keeps a pointer to the provider object being
// freed.
void TCustomDAConnection::FreeIConnection() {
    if (!FIConnection) return;
    for (TDATransaction* t : FTransactions)
        TDATransactionGate(*t).ClearRefs();
    for (TCustomDADataSet* ds : FDataSets)
        if (ds->FIRecordSet) ds->FIRecordSet->SetConnection(nullptr);
    for (TCustomDASQL* sql : FSQLs)
        if (sql->FOwnICommand) sql->FOwnICommand->SetConnection(nullptr);
    FIConnection.reset();
}

// A successful reconnect fires only AfterConnect, not BeforeConnect.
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

// Marks every open or prepared transaction as ended, without talking to the server.
void TCustomDAConnection::ResetOnFatalError() {
    for (TDATransaction* t : std::vector<TDATransaction*>(FTransactions)) {
        if (t->Active() || t->Prepared()) TDATransactionGate(*t).ResetTransaction();
    }
}

// Failover is refused when a new session would lose state: a running transaction that cannot be
// restored, a prepared data set, a data set still fetching, or a prepared statement.
bool TCustomDAConnection::IsFailOverAllowed() const {
    for (const TDATransaction* t : FTransactions)
        if (t->ITransaction() && t->ITransaction()->GetInTransaction() &&
            !t->ITransaction()->CanRestoreAfterFailover())
            return false;
    for (const TCustomDADataSet* ds : FDataSets) {
        if (ds->Prepared()) return false;
        if (ds->Active() && ds->FIRecordSet && !ds->FIRecordSet->FetchEnded()) return false;
    }
    for (const TCustomDASQL* sql : FSQLs)
        if (sql->FICommand && sql->FICommand->GetPrepared()) return false;
    return true;
}

// Both output flags are cleared first, so a re-entered call returns with no reconnect. An error
// that is not an EDAError never reaches OnError and is treated as not fatal. For a fatal error,
// the provider object is marked invalid. A reconnect is asked for only when the session was up, on
// attempt 1, and failover is allowed. For example, attempt 2 always leads to a disconnect.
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
    // mayReopen is worked out before OnError runs, from the state at the moment of the error.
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

// Adding a transaction that is already in the list does nothing. RegisterSQL follows the same
// rule.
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

} // namespace rivalon
