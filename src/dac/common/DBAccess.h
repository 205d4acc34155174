#pragma once
// The provider-neutral components: the connection with its transactions, the command with its
// named parameters, the data set over a provider record set, the data source that views attach
// to, and the data-access error class. They reach a provider only through the contract classes
// of CRConnection, CRCommand and CRRecordSet and configure its objects through property codes.

#include "dac/common/CRRecordSet.h"
#include "dac/common/DatabaseError.h"
#include "dac/common/MemDS.h"

#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace rivalon {

class TCustomDAConnection;
class TCustomDADataSet;
class TCustomDASQL;
class TDATransaction;
class TDataSource;

// ---------------------------------------------------------------------------------------------
// Errors.

// The object on whose behalf a failing call ran (a connection, a query, a command); compared by
// identity only.
using TComponentRef = const void*;

// A failure reported by a provider: the database's error number and message.
class EDAError : public EDatabaseError {
public:
    EDAError(int32_t errorCode, std::u16string message);
    EDAError(int32_t errorCode, std::string_view utf8Message);

    int32_t ErrorCode() const { return FErrorCode; }
    TComponentRef Component() const { return FComponent; }
    void SetComponent(TComponentRef component) { FComponent = component; }
    // The session is gone (the provider says which codes mean that).
    virtual bool IsFatalError() const;
    virtual bool IsKeyViolation() const;

protected:
    int32_t FErrorCode;
    TComponentRef FComponent = nullptr;
};

// The silent abort: an operation stopped without a message (an error handler cleared the raise
// flag, a login was cancelled).
class EAbort : public Exception {
public:
    EAbort();
};

// ---------------------------------------------------------------------------------------------
// A list of text lines with a change notification (the statement text of a command).
class TStringList {
public:
    TStringList() = default;
    TStringList(const TStringList&) = delete;
    TStringList& operator=(const TStringList&) = delete;

    int Count() const { return static_cast<int>(FLines.size()); }
    const std::u16string& operator[](int index) const;
    const std::vector<std::u16string>& Lines() const { return FLines; }
    // Each change notifies once; Clear of an empty list does not notify.
    void Clear();
    void Add(std::u16string line);
    void Insert(int index, std::u16string line);
    void Delete(int index);
    void Set(int index, std::u16string line);
    // All lines, each followed by CR LF.
    std::u16string Text() const;
    // Replaces the lines by those of the text (split at CR LF, CR or LF), notifying once.
    void SetText(std::u16string_view text);
    void Assign(const std::vector<std::u16string>& lines);
    // Changes between the two notify once, at the end, when anything changed.
    void BeginUpdate();
    void EndUpdate();

    std::function<void()> OnChange;

private:
    void Changed();

    std::vector<std::u16string> FLines;
    int FUpdateCount = 0;
    bool FChangedInUpdate = false;
};

// ---------------------------------------------------------------------------------------------
// Parameters.

enum TParamsChangeType : int { ctGenerated = 0, ctUsers = 1, ctUserChecked = 2 };

class TDAParams;

// One named parameter: a field type, a direction and a value.
class TDAParam {
public:
    explicit TDAParam(TDAParams* collection = nullptr);
    virtual ~TDAParam();
    TDAParam(const TDAParam&) = delete;
    TDAParam& operator=(const TDAParam&) = delete;

    const std::u16string& Name() const { return FName; }
    void SetName(std::u16string name);
    TFieldType DataType() const { return FDataType; }
    void SetDataType(TFieldType dataType);
    TParamDirection ParamType() const { return FParamType; }
    void SetParamType(TParamDirection paramType) { FParamType = paramType; }
    int32_t Size() const { return FSize; }
    void SetSize(int32_t size) { FSize = size; }
    uint16_t SubDataType() const { return FSubDataType; }
    void SetSubDataType(uint16_t subDataType) { FSubDataType = subDataType; }
    bool National() const { return FNational; }
    void SetNational(bool national) { FNational = national; }
    bool Bound() const { return FBound; }
    void SetBound(bool bound) { FBound = bound; }
    int32_t Precision() const { return FPrecision; }
    int32_t NumericScale() const { return FNumericScale; }
    int32_t ValueCount() const { return FValueCount; }

    // The value; unassigned and NULL both read as null.
    const TVariant& Value() const { return FValue; }
    void SetValue(TVariant value);
    bool IsNull() const { return VarIsEmpty(FValue) || VarIsNull(FValue); }
    // No value (NULL); the type and the bound state stay (it is sent as NULL).
    void Clear();

    // Reading converts the value (a null reads as empty text or 0).
    std::u16string AsString() const;
    // A text parameter: ftString/ftFixedChar keep an 8-bit value; any other type becomes
    // ftWideString (ftFixedChar and ftFixedWideChar become ftFixedWideChar).
    void SetAsString(const std::u16string& value);
    int32_t AsInteger() const;
    void SetAsInteger(int32_t value);
    int64_t AsLargeInt() const;
    void SetAsLargeInt(int64_t value);
    double AsFloat() const;
    void SetAsFloat(double value);
    void SetAsAnsiString(const std::string& value);
    // Large and exact values, kept as given: the text of a memo, the bytes of a blob (moved
    // in, NUL and 0xFF included), the digits of a decimal ("-12345.0123", never a double).
    void SetAsMemo(const std::u16string& value);
    void SetAsWideMemo(const std::u16string& value);
    void SetAsBlob(std::string bytes);
    void SetAsBCD(std::string_view decimal);
    void SetAsFMTBCD(std::string_view decimal);

    // Name, type, direction, size and value of another parameter.
    void Assign(const TDAParam& source);
    // Value, type and bound state of another parameter (the name stays).
    void AssignValue(const TDAParam& source);

    TDAParams* Collection() const { return FCollection; }

private:
    friend class TDAParams;
    friend class TCustomDASQL;
    TDAParams* FCollection;
    std::u16string FName;
    TFieldType FDataType = ftUnknown;
    TParamDirection FParamType = pdUnknown;
    TVariant FValue;
    bool FBound = false;
    int32_t FSize = 0;
    uint16_t FSubDataType = 0;
    int32_t FValueCount = 1;
    bool FNational = false;
    int32_t FPrecision = 0;
    int32_t FNumericScale = 0;
};

// The parameters of a command, one per distinct name, in order of first appearance.
class TDAParams {
public:
    explicit TDAParams(TCustomDASQL* owner = nullptr);
    virtual ~TDAParams();
    TDAParams(const TDAParams&) = delete;
    TDAParams& operator=(const TDAParams&) = delete;

    int Count() const { return static_cast<int>(FItems.size()); }
    TDAParam& operator[](int index) const;
    TDAParam& Items(int index) const { return (*this)[index]; }
    // Case-insensitive; nullptr when none.
    TDAParam* FindParam(std::u16string_view name) const;
    // EDatabaseError "Parameter '%s' not found".
    TDAParam& ParamByName(std::u16string_view name) const;
    TDAParam& Add();
    TDAParam& CreateParam(TFieldType dataType, std::u16string name, TParamDirection paramType);
    void Clear();
    // Replaces the collection by copies of `source`.
    void Assign(const TDAParams& source);
    // Values of the parameters of `source` whose names are found here (case-insensitive).
    void AssignValues(const TDAParams& source);
    bool IsEqual(const TDAParams& other) const;

    void BeginUpdate();
    void EndUpdate();

    TCustomDASQL* Owner() const { return FOwner; }
    TParamsChangeType ParamsChangeType() const { return FParamsChangeType; }
    void SetParamsChangeType(TParamsChangeType type) { FParamsChangeType = type; }

    // Called after a change of the collection itself (not of a value) outside an update.
    std::function<void()> OnUpdate;

protected:
    virtual std::unique_ptr<TDAParam> CreateItem();

private:
    friend class TDAParam;
    void Changed();

    TCustomDASQL* FOwner;
    std::vector<std::unique_ptr<TDAParam>> FItems;
    TParamsChangeType FParamsChangeType = ctGenerated;
    int FUpdateCount = 0;
    bool FChangedInUpdate = false;
};

// ---------------------------------------------------------------------------------------------
// Options.

struct TDAConnectionOptions {
    bool KeepDesignConnected = true;
    bool DisconnectedMode = false;
    bool LocalFailover = false;
    TSortType DefaultSortType = stCaseSensitive;
    bool EnableBCD = false;
    bool EnableFMTBCD = false;
    bool AllowImplicitConnect = true;
    bool UuidWithBraces = true;
};

enum TCompressBlobMode : int { cbNone = 0, cbClient = 1, cbServer = 2, cbClientServer = 3 };
enum TFieldOrigins : int {
    foNone = 0,
    foField = 1,
    foTableAndField = 2,
    foTableAndFieldAndSchema = 3
};

struct TDADataSetOptions {
    bool SetFieldsReadOnly = true;
    bool RequiredFields = true;
    bool StrictUpdate = true;
    bool NumberRange = false;
    bool QueryRecCount = false;
    bool AutoPrepare = false;
    bool ReturnParams = false;
    bool TrimFixedChar = true;
    bool TrimVarChar = false;
    bool SetEmptyStrToNull = false;
    bool LongStrings = true;
    bool RemoveOnRefresh = true;
    bool FlatBuffers = false;
    bool QuoteNames = false;
    TCompressBlobMode CompressBlobMode = cbNone;
    bool FullRefresh = false;
    bool LocalMasterDetail = false;
    TFieldOrigins FieldOrigins = foNone;
    bool DefaultValues = false;
    bool ExtendedFieldsInfo = false;
    int UpdateBatchSize = 1;
    bool UpdateAllFields = false;
    bool PrepareUpdateSQL = false;
    bool EnableBCD = false;
    bool EnableFMTBCD = false;
    bool MasterFieldsNullable = false;
    bool InsertAllSetFields = false;
};

// ---------------------------------------------------------------------------------------------
// Transactions.

enum TTransactionType : int { ttNative = 0, ttMTS = 1 };
enum TTransactionAction : int { taCommit = 0, taRollback = 1 };

class TDATransaction {
public:
    TDATransaction();
    virtual ~TDATransaction();
    TDATransaction(const TDATransaction&) = delete;
    TDATransaction& operator=(const TDATransaction&) = delete;

    const std::u16string& Name() const { return FName; }
    void SetName(std::u16string name) { FName = std::move(name); }

    TCustomDAConnection* DefaultConnection() const { return FDefaultConnection; }
    void SetDefaultConnection(TCustomDAConnection* connection);
    int ConnectionsCount() const { return static_cast<int>(FConnections.size()); }
    TCustomDAConnection* Connections(int index) const { return FConnections.at(size_t(index)); }
    void AddConnection(TCustomDAConnection* connection);
    void RemoveConnection(TCustomDAConnection* connection);

    TCRIsolationLevel IsolationLevel() const { return FIsolationLevel; }
    void SetIsolationLevel(TCRIsolationLevel level);
    bool ReadOnly() const { return FReadOnly; }
    void SetReadOnly(bool readOnly);
    TTransactionAction DefaultCloseAction() const { return FDefaultCloseAction; }
    void SetDefaultCloseAction(TTransactionAction action) { FDefaultCloseAction = action; }
    TTransactionType TransactionType() const { return FTransactionType; }

    // The provider transaction exists and reports itself in a transaction, and no server of it
    // says it has ended it.
    bool Active() const;
    bool Prepared() const { return FPrepared; }
    virtual void StartTransaction();
    virtual void Commit();
    virtual void Rollback();

    // The provider transaction this one drives (nullptr until bound).
    TCRTransaction* ITransaction() const { return FITransaction; }

    std::function<void(TDATransaction&)> OnStart;
    std::function<void(TDATransaction&)> OnCommit;
    std::function<void(TDATransaction&)> OnRollback;
    std::function<void(TDATransaction&, EDAError&, bool& fail)> OnError;

protected:
    friend class TDATransactionGate;
    void CheckActive() const;
    void CheckInactive() const;
    // Connects the connections (or raises), binds the provider transaction, adds the provider
    // connections to it and marks the transaction prepared.
    virtual void PrepareTransaction(bool checkOnly = false);
    virtual void UnPrepareTransaction();
    // Binds the provider transaction (the provider connection's own one when shared).
    virtual void CheckITransaction();
    virtual void SetITransaction(TCRTransaction* value);
    // Forgets the provider transaction (its connection object goes away).
    void ClearRefs();
    // Ends an open transaction by the close action; errors are the caller's to ignore.
    virtual void CloseTransaction(bool force = false);
    // After a lost session: the server ended the transaction; mark it so here too.
    virtual void ResetTransaction();
    // The provider transaction is open while a server of it holds none (it ended it on its own).
    bool EndedByServer() const;
    // Ends here what a server ended on its own.
    void FollowServer();
    virtual TCRClass<TCRTransaction> GetITransactionClass() const;
    TCustomDAConnection* UsedConnection() const;

    std::u16string FName;
    bool FDesignCreate = false;
    TCustomDAConnection* FDefaultConnection = nullptr;
    int32_t FTrStartCount = 0;
    int32_t FUnCommitedStatementCount = 0;
    bool FExplicitlyStarted = false;
    bool FDisconnectedMode = false;
    int32_t FFailOverSatus = 0;
    bool FPrepared = false;
    TTransactionType FTransactionType = ttNative;
    TTransactionAction FDefaultCloseAction = taRollback;
    TCRIsolationLevel FIsolationLevel = ilReadCommitted;
    bool FReadOnly = false;
    bool FInProcessError = false;
    TCRTransaction* FITransaction = nullptr; // owned by the provider connection when shared
    std::unique_ptr<TCRTransaction> FOwnITransaction;
    bool FShareTransaction = false;
    std::vector<TCustomDAConnection*> FConnections;
};

// ---------------------------------------------------------------------------------------------
// Connection.

// Where an attached data set learns that the connection opened (true) or closes (false).
using TConnectChangeEvent = std::function<void(bool connecting)>;

// The connection base: attached clients, login prompt, connect/disconnect events, the
// component states that loading and destruction set.
class TCustomConnection {
public:
    TCustomConnection();
    virtual ~TCustomConnection();
    TCustomConnection(const TCustomConnection&) = delete;
    TCustomConnection& operator=(const TCustomConnection&) = delete;

    const std::u16string& Name() const { return FName; }
    virtual void SetName(std::u16string name) { FName = std::move(name); }

    bool Connected() const { return GetConnected(); }
    void SetConnected(bool value) { DoSetConnected(value); }
    void Open() { SetConnected(true); }
    void Close() { SetConnected(false); }
    bool LoginPrompt() const { return FLoginPrompt; }
    void SetLoginPrompt(bool value) { FLoginPrompt = value; }

    // Loading a stored description: property values set between the two are applied as
    // stored values (Connected is deferred until Loaded).
    void BeginLoading();
    virtual void Loaded();
    bool IsLoading() const { return FLoading; }
    bool IsDesigning() const { return FDesigning; }
    void SetDesigning(bool value) { FDesigning = value; }
    bool IsDestroying() const { return FDestroying; }

    int DataSetCount() const { return static_cast<int>(FClients.size()); }

    std::function<void()> BeforeConnect;
    std::function<void()> AfterConnect;
    std::function<void()> BeforeDisconnect;
    std::function<void()> AfterDisconnect;

protected:
    virtual void DoConnect() {}
    virtual void DoDisconnect() {}
    virtual bool GetConnected() const = 0;
    virtual void DoSetConnected(bool value);
    virtual void RegisterClient(const void* client, TConnectChangeEvent event);
    virtual void UnRegisterClient(const void* client);
    bool IsClient(const void* client) const;
    // Tells every attached client (a copy of the list: a client may detach meanwhile).
    void SendConnectEvent(bool connecting);

    std::u16string FName;
    bool FLoginPrompt = true;
    bool FLoading = false;
    bool FDesigning = false;
    bool FDestroying = false;
    bool FStreamedConnected = false;
    std::vector<std::pair<const void*, TConnectChangeEvent>> FClients;
};

using TDAConnectionErrorEvent =
    std::function<void(TCustomDAConnection& sender, EDAError& e, bool& fail)>;

class TCustomDAConnection : public TCustomConnection {
public:
    TCustomDAConnection();
    ~TCustomDAConnection() override;

    const std::u16string& Username() const { return FUsername; }
    void SetUsername(const std::u16string& value);
    const std::u16string& Password() const { return FPassword; }
    void SetPassword(const std::u16string& value);
    const std::u16string& Server() const { return FServer; }
    virtual void SetServer(const std::u16string& value);
    bool AutoCommit() const { return FAutoCommit; }
    void SetAutoCommit(bool value);
    bool ConvertEOL() const { return FConvertEOL; }
    void SetConvertEOL(bool value) { FConvertEOL = value; }
    bool Debug() const { return FDebug; }
    void SetDebug(bool value) { FDebug = value; }
    TDAConnectionOptions& Options() { return FOptions; }
    const TDAConnectionOptions& Options() const { return FOptions; }

    void Connect() { SetConnected(true); }
    void Disconnect() { SetConnected(false); }
    // After loading: connects when Connected was stored true (and design connections are kept).
    void Loaded() override;

    // Transactions on the default transaction (DefaultTransaction when set, else the internal
    // one); nothing happens when there is none.
    virtual void StartTransaction();
    virtual void Commit();
    virtual void Rollback();
    bool InTransaction() const { return GetInTransaction(); }
    int TransactionCount() const { return static_cast<int>(FTransactions.size()); }
    TDATransaction* Transactions(int index) const { return FTransactions.at(size_t(index)); }
    TDATransaction* DefaultTransaction() const { return FDefaultTransaction; }
    void SetDefaultTransaction(TDATransaction* transaction);
    TDATransaction* InternalDefTransaction() const { return FInternalDefTransaction.get(); }

    std::u16string ServerVersion() const;
    std::u16string ServerVersionFull() const;
    std::u16string ClientVersion() const;

    // The stored password texts: "EncryptedPassword" is four upper-case hexadecimal digits per
    // UTF-16 code unit of the scrambled password; none is stored for an empty password.
    std::u16string EncryptToHex(const std::u16string& password) const;
    std::u16string DecryptFromHex(const std::u16string& text) const;
    void ReadEncryptedPassword(const std::u16string& stored);
    void ReadStoredPassword(const std::u16string& stored);
    std::optional<std::u16string> WriteEncryptedPassword() const;

    // A data set's use of the session: counts a user and connects when needed; the release
    // disconnects only in disconnected mode when nobody uses the session any more.
    void InternalConnect();
    void InternalDisconnect();
    int32_t ConnectCount() const { return FConnectCount; }
    bool InProcessDisconnecting() const { return FInProcessDisconnecting; }
    std::recursive_mutex& RegisterClientLock() { return hRegisterClient; }

    // The provider connection (nullptr until the first connect).
    TCRConnection* IConnection() const { return FIConnection.get(); }

    // Runs `body`; an EDAError escaping it is raised as this connection kind's error class
    // instead (same message, code and component, the original kept inside).
    virtual void HandleInternalError(const std::function<void()>& body);

    TDAConnectionErrorEvent OnError;
    std::function<void(TCustomDAConnection&,
                       std::vector<std::pair<std::u16string, std::u16string>>&)>
        OnLogin;

    // Provider classes for the objects of this connection.
    virtual TCRClass<TCRConnection> GetIConnectionClass() const = 0;
    virtual TCRClass<TCRCommand> GetICommandClass() const;
    virtual TCRClass<TCRRecordSet> GetIRecordSetClass() const;
    virtual TCRClass<TCRTransaction> GetITransactionClass() const;
    virtual bool IsMultipleTransactionsSupported() const { return false; }
    // Applies the provider options of this connection kind to a provider object.
    virtual void SetObjectProps(TCRObject& object, const std::vector<std::u16string>& options);
    virtual TDATransaction* UsedTransaction() const;

protected:
    friend class TDAConnectionGate;
    friend class TCustomDADataSet;
    friend class TCustomDASQL;

    void DoSetConnected(bool value) override;
    bool GetConnected() const override;
    void DoConnect() override;
    void DoDisconnect() override;
    virtual void PerformConnect(bool retry = false);
    virtual void ClearRefs();
    virtual void SetBaseConnectionProps(TCRConnection& connection);
    virtual void SetConnectionProps(TCRConnection& connection);
    virtual void CreateIConnection();
    virtual void SetIConnection(std::unique_ptr<TCRConnection> value);
    void FreeIConnection();
    virtual void DisconnectTransaction();
    virtual std::u16string InternalGetServer() const { return FServer; }
    virtual bool NeedPrompt() const;
    virtual void PushOperation(TConLostCause operation, bool allowFailOver = true);
    virtual void PopOperation();
    virtual void ResetOnFatalError();
    virtual bool IsFailOverAllowed() const;
    // The error hook the provider connection calls before it raises an error.
    virtual void DoError(Exception& e, bool& fail, TConLostCause cause, int attempt,
                         bool& reconnect, bool& raiseFailOver);
    virtual bool GetInTransaction() const;
    virtual std::unique_ptr<TDATransaction> CreateTransaction();
    virtual void DoAddTransaction(TDATransaction* transaction);
    virtual void DoRemoveTransaction(TDATransaction* transaction);
    virtual std::vector<uint8_t> Encrypt(std::vector<uint8_t> bytes) const;
    virtual std::vector<uint8_t> Decrypt(std::vector<uint8_t> bytes) const;
    // Hooks of the provider connection.
    void ReconnectSuccess();
    void ReconnectError();
    void SuppressAutoCommit();
    void RestoreAutoCommit();
    // Commands bound to this connection.
    void RegisterSQL(TCustomDASQL* sql);
    void UnRegisterSQL(TCustomDASQL* sql);

    bool FInProcessDisconnecting = false;
    std::vector<TDATransaction*> FTransactions;
    std::u16string FUsername;
    bool FAutoCommit = true;
    bool FInProcessError = false;
    bool FDebug = false;
    bool FConvertEOL = false;
    TDAConnectionOptions FOptions;
    std::recursive_mutex hRegisterClient;
    TDATransaction* FDefaultTransaction = nullptr;
    std::unique_ptr<TDATransaction> FInternalDefTransaction;
    int32_t FConnectCount = 0;
    std::vector<TCustomDASQL*> FSQLs;
    std::vector<TCustomDADataSet*> FDataSets; // the attached data sets
    std::unique_ptr<TCRConnection> FIConnection;
    std::u16string FServer;
    std::u16string FPassword;
    bool FShouldShowPrompt = true;
    bool FLockLoginPrompt = false;
    bool FInDoDisconnect = false;
};

// What a connection does to its transactions beyond their public face: binds their provider
// transaction, ends them when it disconnects, marks what a lost session ended and forgets the
// provider objects it frees. Used by the connections (TCustomDAConnection and its kinds) only.
class TDATransactionGate {
public:
    explicit TDATransactionGate(TDATransaction& transaction) noexcept : T(transaction) {}
    void CheckITransaction() { T.CheckITransaction(); }
    void CloseTransaction(bool force = false) { T.CloseTransaction(force); }
    void ResetTransaction() { T.ResetTransaction(); }
    void ClearRefs() { T.ClearRefs(); }
    // The connection's internal transaction drives the provider connection's own one.
    void SetShareTransaction(bool share) noexcept { T.FShareTransaction = share; }

private:
    TDATransaction& T;
};

// What a transaction does to its connections beyond their public face: registers itself,
// marks the operation under way for the fail-over, and turns the server's autocommit off and
// on around itself. Used by TDATransaction only.
class TDAConnectionGate {
public:
    explicit TDAConnectionGate(TCustomDAConnection& connection) noexcept : C(connection) {}
    void DoAddTransaction(TDATransaction* transaction) { C.DoAddTransaction(transaction); }
    void DoRemoveTransaction(TDATransaction* transaction) { C.DoRemoveTransaction(transaction); }
    void PushOperation(TConLostCause operation) { C.PushOperation(operation); }
    void PopOperation() { C.PopOperation(); }
    void SuppressAutoCommit() { C.SuppressAutoCommit(); }
    void RestoreAutoCommit() { C.RestoreAutoCommit(); }

private:
    TCustomDAConnection& C;
};

// ---------------------------------------------------------------------------------------------
// Command.

class TCustomDASQL {
public:
    TCustomDASQL();
    virtual ~TCustomDASQL();
    TCustomDASQL(const TCustomDASQL&) = delete;
    TCustomDASQL& operator=(const TCustomDASQL&) = delete;

    const std::u16string& Name() const { return FName; }
    void SetName(std::u16string name) { FName = std::move(name); }

    TCustomDAConnection* Connection() const { return FConnection; }
    void SetConnection(TCustomDAConnection* connection);
    TStringList& SQL() { return FSQL; }
    const TStringList& SQL() const { return FSQL; }
    TDAParams& Params() { return *FParams; }
    const TDAParams& Params() const { return *FParams; }
    TDAParam* FindParam(std::u16string_view name) const;
    TDAParam& ParamByName(std::u16string_view name) const;
    bool ParamCheck() const { return FParamCheck; }
    void SetParamCheck(bool value);

    // The text sent: lines joined with CR LF, blanks and control characters trimmed at both
    // ends, macros expanded.
    virtual std::u16string FinalSQL() const;
    bool SQLModified() const { return FSQLModified; }
    // One marker occurrence each, the parameter it belongs to.
    const std::vector<TDAParam*>& ParamRefs() const { return FParamRefs; }

    // Runs the statement on its own (no result kept).
    virtual void Execute();
    int32_t RowsAffected() const { return FRowsAffected; }
    int32_t ParamsProcessed() const { return FParamsProcessed; }
    int64_t LastInsertId() const { return FLastInsertId; }

    TCRCommand* ICommand() const { return FICommand; }
    TCustomDADataSet* DataSet() const { return FDataSet; }

protected:
    friend class TCustomDADataSet;
    friend class TCustomDAConnection;

    virtual void SQLChanged();
    virtual void ProcessSQLChanged(bool lockMacros, bool saveBaseSQL);
    virtual void AssembleSQL();
    virtual void ScanMacros() {}
    // Parses the text without a provider (while no provider connection exists): names in
    // order of first appearance, no duplicates.
    virtual void ParseParamsWithoutProvider(const std::u16string& sql,
                                            std::vector<std::u16string>& names);
    // Gives the provider command the final text (parsed there) and clears FSQLModified.
    virtual void SetICommandSQL();
    virtual void CheckICommand();
    virtual void SetICommand(TCRCommand* command);
    virtual void CheckSQL(int iters = 1);
    // Rebuilds the parameters from the provider command's descriptions.
    virtual void CreateParams();
    // Up to this many descriptions, CreateParams matches names in place instead of by a sorted
    // list of folded names.
    static constexpr std::size_t kParamsSearchedInPlace = 8;
    // Fills the provider command's descriptions from the parameters (and their values).
    virtual void WriteParams(bool writeValue = true);
    virtual void AssignParam(TParamDesc& desc, TDAParam& param);
    virtual void AssignParamValue(TParamDesc& desc, TDAParam& param);
    virtual void AssignParamDesc(TDAParam& param, const TParamDesc& desc);
    virtual const TFieldTypeMap& GetFieldTypeMap() const { return TFieldTypeMap::Default(); }
    virtual bool IsInOutParamSupported() const { return true; }
    virtual int32_t MaxStringSize() const;
    virtual void InternalExecute(int iters, int offset);
    virtual void DoAfterExecute(bool result);
    virtual void BeginConnection();
    virtual void EndConnection();
    virtual std::unique_ptr<TDAParams> CreateParamsObject();
    void ParamsUpdated();

    std::u16string FName;
    TCustomDAConnection* FConnection = nullptr;
    TStringList FSQL;
    std::unique_ptr<TDAParams> FParams;
    bool FParamCheck = true;
    bool FDebug = false;
    bool FChangeCursor = true;
    bool FSQLModified = false;
    int FBatchIters = 1;
    int FBatchOffset = 0;
    bool FAutoCommit = true;
    TCRCommand* FICommand = nullptr; // owned by the data set's record set, or by FOwnICommand
    std::unique_ptr<TCRCommand> FOwnICommand; // a stand-alone command's provider command
    TCustomDADataSet* FDataSet = nullptr;
    bool FLockAssembleSQL = false;
    bool FLockMacros = false;
    bool FLockScanParams = false;
    bool FWriteAllParams = false;
    std::vector<TDAParam*> FParamRefs;
    bool FLockParamRefsReset = false;
    int32_t FRowsAffected = -1;
    int32_t FParamsProcessed = 0;
    int64_t FLastInsertId = 0;
};

// ---------------------------------------------------------------------------------------------
// Data set.

class TCustomDADataSet : public TMemDataSet {
public:
    TCustomDADataSet();
    ~TCustomDADataSet() override;

    TCustomDAConnection* Connection() const { return FConnection; }
    void SetConnection(TCustomDAConnection* connection);
    TStringList& SQL() { return FCommand->SQL(); }
    const TStringList& SQL() const { return FCommand->SQL(); }
    TDAParams& Params() { return FCommand->Params(); }
    const TDAParams& Params() const { return FCommand->Params(); }
    TDAParam* FindParam(std::u16string_view name) const { return FCommand->FindParam(name); }
    TDAParam& ParamByName(std::u16string_view name) const { return FCommand->ParamByName(name); }
    bool ParamCheck() const { return FCommand->ParamCheck(); }
    void SetParamCheck(bool value) { FCommand->SetParamCheck(value); }
    TCustomDASQL& Command() const { return *FCommand; }
    std::u16string FinalSQL() const { return FCommand->FinalSQL(); }

    TDADataSetOptions& Options() { return FOptions; }
    const TDADataSetOptions& Options() const { return FOptions; }
    int32_t FetchRows() const { return FFetchRows; }
    void SetFetchRows(int32_t rows);
    bool UniDirectional() const { return FUniDirectional; }
    void SetUniDirectional(bool value);
    bool ReadOnly() const { return FReadOnly; }
    void SetReadOnly(bool value) { FReadOnly = value; }
    bool Debug() const { return FDebug; }
    void SetDebug(bool value) { FDebug = value; }

    // Execute the statement: a statement with rows opens the data set; otherwise it runs and
    // the data set stays inactive.
    void ExecSQL() { Execute(1, 0); }
    virtual void Execute(int iters = 1, int offset = 0);
    bool Executing() const { return false; }
    bool Prepared() const;
    virtual void Prepare();
    virtual void UnPrepare();
    int RecordCount() const override;
    int32_t RowsAffected() const { return FRowsAffected; }
    int32_t ParamsProcessed() const { return FParamsProcessed; }
    int64_t LastInsertId() const { return FLastInsertId; }
    bool IsQuery() const;

    // Views: suppresses data-source notifications between the two (nesting).
    void DisableControls() { ++FDisableControlsCount; }
    void EnableControls();
    bool ControlsDisabled() const { return FDisableControlsCount > 0; }

    TCRRecordSet* IRecordSet() const { return FIRecordSet.get(); }
    TCRCommand* ICommand() const { return FICommand; }

    std::function<void(TCustomDADataSet&)> BeforeOpen, AfterOpen, BeforeClose, AfterClose;
    std::function<void(TCustomDADataSet&)> BeforeExecute;
    std::function<void(TCustomDADataSet&, bool result)> AfterExecute;

protected:
    friend class TCustomDASQL;
    friend class TCustomDAConnection;
    friend class TDataSource;

    // A descendant gives its own command class.
    explicit TCustomDADataSet(std::unique_ptr<TCustomDASQL> command);
    void OpenCursor() override;
    void CloseCursor() override;
    void InternalOpen() override;
    void InternalClose() override;
    const TFieldTypeMap& GetFieldTypeMap() const override;

    virtual void CheckIRecordSet();
    virtual void SetIRecordSet(std::unique_ptr<TCRRecordSet> recordSet);
    // The options that shape the columns and values (string mapping, trimming, BCD), given to
    // the record set and its command.
    void ApplyDataOptions();
    virtual void BeginConnection(bool noConnectCheck = true);
    virtual void EndConnection();
    // The connection opened (true) or closes (false).
    virtual void ConnectChange(bool connecting);
    virtual void InternalExecute(int iters, int offset);
    virtual void DoAfterExecute(bool result);
    virtual void DoAfterExecFetch(bool result);
    virtual void BeforeOpenCursor() {}
    virtual void AfterOpenCursor() {}
    virtual TDATransaction* UsedTransaction() const;
    // The command's text changed: closes and forgets what belonged to the old text.
    virtual void SQLChanged();
    void RunHandleInternalError(const std::function<void()>& body);
    void Disconnect();

    void AttachDataSource(TDataSource* source);
    void DetachDataSource(TDataSource* source);

    TCustomDAConnection* FConnection = nullptr;
    TDATransaction* FTransaction = nullptr;
    int32_t FFetchRows = 25;
    bool FDebug = false;
    bool FReadOnly = false;
    bool FUniDirectional = false;
    bool FAutoCommit = true;
    TDADataSetOptions FOptions;
    std::u16string FBaseSQL;
    std::unique_ptr<TCRRecordSet> FIRecordSet;
    TCRCommand* FICommand = nullptr; // owned by the record set
    std::unique_ptr<TCustomDASQL> FCommand;
    int32_t FRowsAffected = -1;
    int32_t FRecordCount = 0;
    int64_t FLastInsertId = 0;
    int32_t FParamsProcessed = 0;
    bool FFetchAll = false;
    bool FStreamedOpen = false;
    bool FCursorOpen = false; // this data set holds a use of the session for its cursor
    int FDisableControlsCount = 0;
    std::vector<TDataSource*> FDataSources;
};

// ---------------------------------------------------------------------------------------------
// Data source: the link between a data set and the views that show it. A view attaches a
// handler and learns when the data set opens or closes (deActiveChanged), when its rows change
// (deDataSetChanged) and when the current row moves (deDataSetScroll).
class TDataSource {
public:
    TDataSource();
    ~TDataSource();
    TDataSource(const TDataSource&) = delete;
    TDataSource& operator=(const TDataSource&) = delete;

    const std::u16string& Name() const { return FName; }
    void SetName(std::u16string name) { FName = std::move(name); }
    TCustomDADataSet* DataSet() const { return FDataSet; }
    void SetDataSet(TCustomDADataSet* dataSet);
    bool Enabled() const { return FEnabled; }
    void SetEnabled(bool value);

    using TDataLinkEvent = std::function<void(TDataEvent)>;
    int AddDataLink(TDataLinkEvent handler);
    void RemoveDataLink(int id);

private:
    friend class TCustomDADataSet;
    void DataEvent(TDataEvent event);
    void DataSetDestroyed();

    std::u16string FName;
    TCustomDADataSet* FDataSet = nullptr;
    int FListener = 0;
    bool FEnabled = true;
    std::vector<std::pair<int, TDataLinkEvent>> FLinks;
    int FNextLink = 1;
};

} // namespace rivalon
