/*
 * Base behaviour shared by provider transactions and connections. A transaction keeps a
 * duplicate-free list of connection pointers, an isolation level and a read-only flag that are set
 * through range-checked property codes, and an active flag guarded by CheckActive and
 * CheckInactive; the retaining commit and rollback run a commit or rollback followed by a new
 * start, and savepoints throw. A connection stores login and transport settings set through
 * property codes, builds its dialect info and internal transaction on first use, copies settings
 * through Assign, and runs the error hook in a reconnect loop in DoError. Providers implement the
 * session itself.
 */
#include "dac/common/CRConnection.h"

#include <chrono>

namespace rivalon {

namespace {

// Milliseconds of the steady clock truncated to 32 bits, so the value wraps after 2^32 ms (about
// 49.7 days) and is only meaningful relative to another reading.
uint32_t TickCount() {
    using namespace std::chrono;
    return static_cast<uint32_t>(
        duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

} // namespace

// ---------------------------------------------------------------------------------------------
// TCRTransaction

TCRTransaction::TCRTransaction() = default;
TCRTransaction::~TCRTransaction() = default;

// Uses a linear search and returns false without changing anything when the pointer is already
// present, so each connection appears at most once; the pointer is not owned.
bool TCRTransaction::AddConnection(TCRConnection* connection) {
    for (auto* c : FConnections)
        if (c == connection) return false;
    FConnections.push_back(connection);
    return true;
}

// Erases the first match only; since AddConnection rejects duplicates there is at most one.
// Returns false when the pointer is absent.
bool TCRTransaction::RemoveConnection(TCRConnection* connection) {
    for (auto it = FConnections.begin(); it != FConnections.end(); ++it)
        if (*it == connection) {
            FConnections.erase(it);
            return true;
        }
    return false;
}

// The integer is checked against ilReadCommitted..ilCustom before the cast, so an out-of-range
// number raises a conversion error instead of storing an invalid level. Unknown codes return false
// here rather than raising.
bool TCRTransaction::SetProp(int prop, const TVariant& value) {
    switch (prop) {
    case prIsolationLevel: {
        const int32_t level = VarToInt(value);
        if (level < ilReadCommitted || level > ilCustom) RaiseVariantConversion();
        FIsolationLevel = static_cast<TCRIsolationLevel>(level);
        return true;
    }
    case prTransactionReadOnly:
        FReadOnly = VarToBool(value);
        return true;
    default:
        return false;
    }
}

bool TCRTransaction::GetProp(int prop, TVariant& value) const {
    switch (prop) {
    case prIsolationLevel:
        value = static_cast<int32_t>(FIsolationLevel);
        return true;
    case prTransactionReadOnly:
        value = FReadOnly;
        return true;
    default:
        return false;
    }
}

// The base ignores the canActivate argument and reports FActive.
bool TCRTransaction::DetectInTransaction(bool) {
    return GetInTransaction();
}

// Assigning from itself does nothing. A null source clears the list and the active flag but keeps
// the level and read-only setting. Otherwise the pointer list, settings and active state are
// copied, and the transaction is marked as not native.
void TCRTransaction::AssignConnect(TCRTransaction* source) {
    if (source == this) return;
    if (!source) {
        FConnections.clear();
        FActive = false;
        return;
    }
    FConnections = source->FConnections;
    FIsolationLevel = source->FIsolationLevel;
    FReadOnly = source->FReadOnly;
    FActive = source->FActive;
    FNativeTransaction = false;
}

// These are two separate calls: if Commit throws, no new transaction starts; if StartTransaction
// throws, the work is already committed and none is active. The same holds for RollbackRetaining.
void TCRTransaction::CommitRetaining() {
    Commit();
    StartTransaction();
}

void TCRTransaction::RollbackRetaining() {
    Rollback();
    StartTransaction();
}

// The base throws for all three savepoint operations.
void TCRTransaction::Savepoint(const std::u16string&) {
    throw Exception(std::string_view("Savepoints are not supported"));
}

void TCRTransaction::ReleaseSavepoint(const std::u16string&) {
    throw Exception(std::string_view("Savepoints are not supported"));
}

void TCRTransaction::RollbackToSavepoint(const std::u16string&) {
    throw Exception(std::string_view("Savepoints are not supported"));
}

// Clears only the flag; nothing is sent to the server.
void TCRTransaction::Reset() {
    FActive = false;
}

void TCRTransaction::CheckActive() const {
    if (!FActive)
        throw Exception(std::string_view("Can't perform operation on inactive transaction"));
}

void TCRTransaction::CheckInactive() const {
    if (FActive) throw Exception(std::string_view("Can't perform operation on active transaction"));
}

// ---------------------------------------------------------------------------------------------
// TCRConnection

TCRConnection::TCRConnection() = default;

// Unregisters this connection from the owned internal transaction before member destruction
// deletes it.
TCRConnection::~TCRConnection() {
    if (FInternalTransaction) FInternalTransaction->RemoveConnection(this);
}

std::unique_ptr<TSQLInfo> TCRConnection::CreateSQLInfo() const {
    return std::make_unique<TSQLInfo>();
}

// Built lazily through the virtual CreateSQLInfo and cached in the mutable member, as on the
// command.
TSQLInfo& TCRConnection::SQLInfo() const {
    if (!FSQLInfo) FSQLInfo = CreateSQLInfo();
    return *FSQLInfo;
}

// Returns null when the provider supplies no transaction class; nothing is cached in that case, so
// the next call asks again. A created transaction is owned here and lists this connection.
TCRTransaction* TCRConnection::GetInternalTransaction() {
    if (!FInternalTransaction) {
        const auto cls = GetTransactionClass();
        if (!cls) return nullptr;
        FInternalTransaction = cls.Create();
        FInternalTransaction->AddConnection(this);
    }
    return FInternalTransaction.get();
}

// The base records the time and validity but leaves FConnected as it is; the provider's own
// Connect must set it.
void TCRConnection::Connect(const std::u16string&) {
    FConnectionTime = TickCount();
    FIsValid = true;
}

// Copies settings only, not the session state, the cached dialect, the internal transaction, the
// hooks or the component.
void TCRConnection::Assign(const TCRConnection& source) {
    FUsername = source.FUsername;
    FPassword = source.FPassword;
    FServer = source.FServer;
    FDatabase = source.FDatabase;
    FAutoCommit = source.FAutoCommit;
    FConvertEOL = source.FConvertEOL;
    FDisconnectedMode = source.FDisconnectedMode;
    FIsolationLevel = source.FIsolationLevel;
    FEnableBCD = source.FEnableBCD;
    FEnableFMTBCD = source.FEnableFMTBCD;
    FUuidWithBraces = source.FUuidWithBraces;
    FDefaultSortType = source.FDefaultSortType;
    FHttpOptions = source.FHttpOptions;
    FProxyOptions = source.FProxyOptions;
    FSSLOptions = source.FSSLOptions;
}

// A null source or this same object is ignored.
void TCRConnection::AssignConnect(TCRConnection* source) {
    if (source && source != this) Assign(*source);
}

// Reentrancy guard: a nested call made from inside the hook or a reconnect returns at once, and
// the local Reset object clears the flag on every exit, including a throw.
void TCRConnection::DoError(Exception& e, bool& fail) {
    if (FInProcessError) return;
    FInProcessError = true;
    struct Reset {
        bool& flag;
        ~Reset() { flag = false; }
    } reset{FInProcessError};

    FReconnected = false;
    // Each pass calls the hook with the attempt number, starting at 1. The loop ends when the hook
    // leaves reconnect false or when a reconnect succeeds; there is no attempt limit here.
    for (int attempt = 1;; ++attempt) {
        bool reconnect = false;
        bool raiseFailOver = false;
        if (FOnError) FOnError(e, fail, clUnknown, attempt, reconnect, raiseFailOver);
        if (!reconnect) break;

        // Before the first reconnect only, the timeout is forced to 1 and the session is closed
        // with errors swallowed; the old value is restored only when GetProp recognised the code.
        if (attempt == 1) {
            // Close what is left of the session quickly; a dead peer must not hold us.
            TVariant oldTimeout;
            const bool hadTimeout = GetProp(prConnectionTimeout, oldTimeout);
            try {
                SetProp(prConnectionTimeout, int32_t{1});
                Disconnect();
            } catch (...) {
            }
            try {
                if (hadTimeout) SetProp(prConnectionTimeout, oldTimeout);
            } catch (...) {
            }
        }
        // Connect errors are swallowed; the attempt counts as a success only if FConnected is true
        // afterwards.
        try {
            Connect(u"");
            FReconnected = FConnected;
        } catch (...) {
            FReconnected = false;
        }
        if (FReconnected) {
            if (FOnReconnectSuccess) FOnReconnectSuccess();
            // After a successful reconnect and its hook, a raiseFailOver request makes this throw
            // EFailOver instead of returning; the guard still clears FInProcessError.
            if (raiseFailOver) throw EFailOver(clUnknown);
            break;
        }
        // Not called after the first failed attempt. If the hook asks to reconnect on attempts 1
        // to 3 and all fail, it runs after attempts 2 and 3, with FConnected temporarily true and
        // restored on both the normal and the throwing path.
        if (attempt > 1 && FOnReconnectError) {
            // The component's disconnect runs its full sequence only on an open connection.
            const bool wasConnected = FConnected;
            FConnected = true;
            try {
                FOnReconnectError();
            } catch (...) {
                FConnected = wasConnected;
                throw;
            }
            FConnected = wasConnected;
        }
    }
}

// Most codes store their value directly. prConnectionTimeout, prDatabase and prPort are accepted
// but not stored in the base; the isolation level and sort type are range-checked, and unknown
// codes raise.
bool TCRConnection::SetProp(int prop, const TVariant& value) {
    switch (prop) {
    case prUsername:
        SetUsername(VarToStr(value));
        return true;
    case prPassword:
        SetPassword(VarToStr(value));
        return true;
    case prServer:
        SetServer(VarToStr(value));
        return true;
    case prConnectionTimeout:
        return true;
    case prAutoCommit:
        FAutoCommit = VarToBool(value);
        return true;
    case prConvertEOL:
        FConvertEOL = VarToBool(value);
        return true;
    case prDisconnectedMode:
        FDisconnectedMode = VarToBool(value);
        return true;
    case prIsolationLevel: {
        const int32_t level = VarToInt(value);
        if (level < ilReadCommitted || level > ilCustom) RaiseVariantConversion();
        SetIsolationLevel(static_cast<TCRIsolationLevel>(level));
        return true;
    }
    case prDatabase:
    case prPort:
        return true;
    case prEnableBCD:
        FEnableBCD = VarToBool(value);
        return true;
    case prEnableFmtBCD:
        FEnableFMTBCD = VarToBool(value);
        return true;
    case prDefaultSortType: {
        const int32_t sort = VarToInt(value);
        if (sort < stCaseSensitive || sort > stBinary) RaiseVariantConversion();
        FDefaultSortType = static_cast<TSortType>(sort);
        return true;
    }
    case prUuidWithBraces:
        FUuidWithBraces = VarToBool(value);
        return true;
    case prUseHttp:
        FHttpOptions.Enabled = VarToBool(value);
        return true;
    case prHttpUrl:
        FHttpOptions.Url = VarToStr(value);
        return true;
    case prHttpUsername:
        FHttpOptions.Username = VarToStr(value);
        return true;
    case prHttpPassword:
        FHttpOptions.Password = VarToStr(value);
        return true;
    case prHttpTrustServerCertificate:
        FHttpOptions.TrustServerCertificate = VarToBool(value);
        return true;
    case prProxyHostname:
        FProxyOptions.Hostname = VarToStr(value);
        return true;
    case prProxyPort:
        FProxyOptions.Port = VarToInt(value);
        return true;
    case prProxyUsername:
        FProxyOptions.Username = VarToStr(value);
        return true;
    case prProxyPassword:
        FProxyOptions.Password = VarToStr(value);
        return true;
    case prProxySocksVersion:
        FProxyOptions.SocksVersion = VarToInt(value);
        return true;
    case prProxyResolveDNS:
        FProxyOptions.ResolveDNS = VarToBool(value);
        return true;
    case prUseSSL:
        FSSLOptions.Enabled = VarToBool(value);
        return true;
    case prSSLCA:
        FSSLOptions.CA = VarToStr(value);
        return true;
    case prSSLCert:
        FSSLOptions.Cert = VarToStr(value);
        return true;
    case prSSLKey:
        FSSLOptions.Key = VarToStr(value);
        return true;
    case prSSLCipher:
        FSSLOptions.Cipher = VarToStr(value);
        return true;
    case prSSLIgnoreServerCertificateValidity:
        FSSLOptions.IgnoreServerCertificateValidity = VarToBool(value);
        return true;
    case prSSLIgnoreServerCertificateConstraints:
        FSSLOptions.IgnoreServerCertificateConstraints = VarToBool(value);
        return true;
    case prSSLTrustServerCertificate:
        FSSLOptions.TrustServerCertificate = VarToBool(value);
        return true;
    case prSSLIgnoreServerCertificateInsecurity:
        FSSLOptions.IgnoreServerCertificateInsecurity = VarToBool(value);
        return true;
    default:
        RaiseUnknownProp(prop);
    }
}

// The timeout, max string size and last insert id read as zero constants here. Database, port, EOL
// conversion, disconnected mode, BCD and sort type have no case and return false.
bool TCRConnection::GetProp(int prop, TVariant& value) const {
    switch (prop) {
    case prUsername:
        value = FUsername;
        return true;
    case prPassword:
        value = FPassword;
        return true;
    case prServer:
        value = FServer;
        return true;
    case prConnectionTimeout:
        value = int32_t{0};
        return true;
    case prAutoCommit:
        value = FAutoCommit;
        return true;
    case prIsolationLevel:
        value = static_cast<int32_t>(FIsolationLevel);
        return true;
    case prMaxStringSize:
        value = int32_t{0};
        return true;
    case prLastInsertId:
        value = int64_t{0};
        return true;
    case prUuidWithBraces:
        value = FUuidWithBraces;
        return true;
    case prUseHttp:
        value = FHttpOptions.Enabled;
        return true;
    case prHttpUrl:
        value = FHttpOptions.Url;
        return true;
    case prHttpUsername:
        value = FHttpOptions.Username;
        return true;
    case prHttpPassword:
        value = FHttpOptions.Password;
        return true;
    case prHttpTrustServerCertificate:
        value = FHttpOptions.TrustServerCertificate;
        return true;
    case prProxyHostname:
        value = FProxyOptions.Hostname;
        return true;
    case prProxyPort:
        value = FProxyOptions.Port;
        return true;
    case prProxyUsername:
        value = FProxyOptions.Username;
        return true;
    case prProxyPassword:
        value = FProxyOptions.Password;
        return true;
    case prProxySocksVersion:
        value = FProxyOptions.SocksVersion;
        return true;
    case prProxyResolveDNS:
        value = FProxyOptions.ResolveDNS;
        return true;
    case prUseSSL:
        value = FSSLOptions.Enabled;
        return true;
    case prSSLCA:
        value = FSSLOptions.CA;
        return true;
    case prSSLCert:
        value = FSSLOptions.Cert;
        return true;
    case prSSLKey:
        value = FSSLOptions.Key;
        return true;
    case prSSLCipher:
        value = FSSLOptions.Cipher;
        return true;
    case prSSLIgnoreServerCertificateValidity:
        value = FSSLOptions.IgnoreServerCertificateValidity;
        return true;
    case prSSLIgnoreServerCertificateConstraints:
        value = FSSLOptions.IgnoreServerCertificateConstraints;
        return true;
    case prSSLTrustServerCertificate:
        value = FSSLOptions.TrustServerCertificate;
        return true;
    case prSSLIgnoreServerCertificateInsecurity:
        value = FSSLOptions.IgnoreServerCertificateInsecurity;
        return true;
    default:
        return false;
    }
}

} // namespace rivalon
