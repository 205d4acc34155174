#pragma once
#include "dac/common/CRObject.h"
#include "dac/common/CRSqlScan.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace rivalon {

// ---------------------------------------------------------------------------------------------
// Transport option holders of a connection (set through codes 50 to 69). Named apart from the
// wire client's own holders, which a provider converts these into.

struct TCRHttpOptions {
    bool Enabled = false;
    std::u16string Url, Username, Password;
    bool TrustServerCertificate = false;
};

struct TCRProxyOptions {
    std::u16string Hostname;
    int32_t Port = 0;
    std::u16string Username, Password;
    int32_t SocksVersion = 0;
    bool ResolveDNS = false;
};

struct TCRSSLOptions {
    bool Enabled = false;
    std::u16string CA, Cert, Key, Cipher;
    bool IgnoreServerCertificateValidity = false;
    bool IgnoreServerCertificateConstraints = false;
    bool TrustServerCertificate = false;
    bool IgnoreServerCertificateInsecurity = false;
};

// ---------------------------------------------------------------------------------------------
// Provider transaction.

class TCRTransaction : public TCRObject {
public:
    TCRTransaction();
    TCRTransaction(const TCRTransaction&) = delete;
    TCRTransaction& operator=(const TCRTransaction&) = delete;
    virtual ~TCRTransaction();

    virtual bool AddConnection(TCRConnection* connection);
    virtual bool RemoveConnection(TCRConnection* connection);
    bool SetProp(int prop, const TVariant& value) override;
    bool GetProp(int prop, TVariant& value) const override;
    virtual bool GetInTransaction() const { return FActive; }
    virtual bool DetectInTransaction(bool canActivate = false);
    virtual void AssignConnect(TCRTransaction* source);
    // A provider keeps FActive true from a start until its commit or rollback.
    virtual void StartTransaction() = 0;
    virtual void Commit() = 0;
    virtual void Rollback() = 0;
    virtual void CommitRetaining();
    virtual void RollbackRetaining();
    virtual void Savepoint(const std::u16string& name);
    virtual void ReleaseSavepoint(const std::u16string& name);
    virtual void RollbackToSavepoint(const std::u16string& name);
    virtual void Reset();
    virtual bool CanRestoreAfterFailover() const { return false; }

    // "Can't perform operation on inactive transaction" / "... on active transaction".
    void CheckActive() const;
    void CheckInactive() const;

    TCRIsolationLevel GetIsolationLevel() const { return FIsolationLevel; }
    bool GetReadOnly() const { return FReadOnly; }
    const std::vector<TCRConnection*>& GetConnections() const { return FConnections; }
    std::function<void(Exception&, bool&)> FOnError;

protected:
    std::recursive_mutex FLock;
    bool FActive = false;
    std::vector<TCRConnection*> FConnections; // references
    TCRIsolationLevel FIsolationLevel = ilReadCommitted;
    bool FReadOnly = false;
    bool FNativeTransaction = true;
};

// ---------------------------------------------------------------------------------------------
// Provider connection.

class TCRConnection : public TCRObject {
public:
    // The error hook: error, raise flag, cause, attempt number, out reconnect, out raise-failover.
    using TErrorProc = std::function<void(Exception& e, bool& fail, TConLostCause cause,
                                          int attempt, bool& reconnect, bool& raiseFailOver)>;

    TCRConnection();
    TCRConnection(const TCRConnection&) = delete;
    TCRConnection& operator=(const TCRConnection&) = delete;
    virtual ~TCRConnection();

    virtual std::unique_ptr<TSQLInfo> CreateSQLInfo() const;
    virtual TCRClass<TCRCommand> GetCommandClass() const = 0;
    virtual TCRClass<TCRRecordSet> GetRecordSetClass() const = 0;
    virtual TCRClass<TCRTransaction> GetTransactionClass() const = 0;

    // Runs the error hook (with reconnect attempts) before the provider raises `e`; clears
    // `fail` when the hook asks for a silent abort.
    virtual void DoError(Exception& e, bool& fail);

    // Opens the session with the values given before; leaves GetConnected() true. The base part
    // records the connect time and validity; a provider calls it once its session is open.
    virtual void Connect(const std::u16string& connectString);
    virtual void Disconnect() = 0;
    virtual void Ping() = 0;
    virtual void Assign(const TCRConnection& source);
    virtual void AssignConnect(TCRConnection* source);
    // The transaction that the component's default transaction shares (created on first use
    // from GetTransactionClass, with this connection added).
    virtual TCRTransaction* GetInternalTransaction();
    virtual void SetIsolationLevel(TCRIsolationLevel value) { FIsolationLevel = value; }
    virtual void SetUsername(const std::u16string& value) { FUsername = value; }
    virtual void SetPassword(const std::u16string& value) { FPassword = value; }
    virtual void SetServer(const std::u16string& value) { FServer = value; }
    virtual bool CheckIsValid() { return FIsValid; }
    virtual std::u16string GetServerVersion() const = 0;
    virtual std::u16string GetServerVersionFull() const = 0;
    virtual std::u16string GetClientVersion() const = 0;
    virtual bool CanChangeDatabase() const { return false; }
    // Whether the server holds a transaction of this session, as far as its last answers tell;
    // nullopt when the provider cannot tell. The server can end one on its own (an implicit
    // commit, a rollback after a deadlock).
    virtual std::optional<bool> ServerInTransaction() const { return std::nullopt; }
    bool SetProp(int prop, const TVariant& value) override;
    bool GetProp(int prop, TVariant& value) const override;

    bool GetConnected() const { return FConnected; }
    bool IsValid() const { return FIsValid; }
    void SetIsValid(bool value) { FIsValid = value; }
    bool GetAutoCommit() const { return FAutoCommit; }
    const std::u16string& GetUsername() const { return FUsername; }
    const std::u16string& GetPassword() const { return FPassword; }
    const std::u16string& GetServer() const { return FServer; }
    uint32_t GetConnectionTime() const { return FConnectionTime; }
    const TCRHttpOptions& HttpOptions() const { return FHttpOptions; }
    const TCRProxyOptions& ProxyOptions() const { return FProxyOptions; }
    const TCRSSLOptions& SSLOptions() const { return FSSLOptions; }
    TSQLInfo& SQLInfo() const;
    std::recursive_mutex& CommandLock() { return FCommandLock; }
    // The component this object works for (opaque here); errors raised for it carry it.
    const void* GetComponent() const { return FComponent; }
    void SetComponent(const void* component) { FComponent = component; }

    TErrorProc FOnError;
    std::function<void()> FOnReconnectError;
    std::function<void()> FOnReconnectSuccess;

protected:
    const void* FComponent = nullptr;
    uint32_t FConnectionTime = 0;
    mutable std::unique_ptr<TSQLInfo> FSQLInfo;
    std::recursive_mutex FCommandLock;
    std::unique_ptr<TCRTransaction> FInternalTransaction;
    bool FConnected = false;
    bool FNativeConnection = true;
    std::u16string FUsername;
    std::u16string FPassword;
    std::u16string FServer;
    std::u16string FDatabase;
    bool FAutoCommit = true;
    bool FConvertEOL = false;
    bool FIsValid = true;
    bool FDisconnectedMode = false;
    TCRIsolationLevel FIsolationLevel = ilReadCommitted;
    bool FEnableBCD = false;
    bool FEnableFMTBCD = false;
    bool FUuidWithBraces = true;
    bool FInProcessError = false;
    bool FReconnected = false;
    TSortType FDefaultSortType = stCaseSensitive;
    TCRHttpOptions FHttpOptions;
    TCRProxyOptions FProxyOptions;
    TCRSSLOptions FSSLOptions;
};

} // namespace rivalon
