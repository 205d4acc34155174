#pragma once
// The MySQL provider's implementation classes: connection, transaction, command with parameter
// inlining, record set with the type mapping and block fetch, and the provider error.
#include "dac/common/CRRecordSet.h"
#include "dac/common/DBAccess.h"
#include "dac/common/DatabaseError.h"
#include "dac/common/MemData.h"
#include "dac/mysql/MyCall.h"

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace rivalon {

class TMySQLAPIDirect;

// ---------------------------------------------------------------------------------------------
// MySQL property codes.

constexpr int prMySQLBase = 1000;
constexpr int prNullForZeroDate = 1001;
constexpr int prCompress = 1002;
constexpr int prCharset = 1003;
constexpr int prProtocol = 1005;
constexpr int prNumberFieldsAsString = 1006;
constexpr int prEnableBoolean = 1007;
constexpr int prCreateConnection = 1008;
constexpr int prEmbParams = 1013;
constexpr int prUseHandler = 1016;
constexpr int prEmbedded = 1017;
constexpr int prDirect = 1018;
constexpr int prCheckPrecision = 1019;
constexpr int prOptimizedBigInt = 1020;
constexpr int prBinaryAsString = 1021;
constexpr int prCheckBackslashes = 1022;
constexpr int prNeedBackslashes = 1023; // read only
constexpr int prLock = 1024;
constexpr int prDelayed = 1025;
constexpr int prRowsPerQuery = 1026;
constexpr int prDuplicateKeys = 1027;
constexpr int prNullForZeroZorvelDate = 1028;
constexpr int prInteractive = 1029;
constexpr int prBaseDir = 1030;
constexpr int prDataDir = 1031;
constexpr int prTimeStampAsVarChar = 1032;
// The TLS mode of the session (TMySSLMode).
constexpr int prSSLMode = 1033;

// Data-set-service codes.
constexpr int prCheckRowVersion = 101;
constexpr int prAutoIncrementReadOnly = 103;

enum TMyProtocol : int {
    mpDefault = 0,
    mpTCP = 1,
    mpPipe = 2,
    mpMemory = 3,
    mpSSL = 4,
    mpHttp = 5,
    mpSSLHttp = 6
};
// TLS modes as MySQL clients name them, with their MYSQL_OPT_SSL_MODE values; smDefault leaves the
// session's own default (no TLS unless the protocol or the SSL options ask for it).
enum TMySSLMode : int {
    smDefault = 0,
    smDisabled = 1,
    smPreferred = 2,
    smRequired = 3,
    smVerifyCA = 4,
    smVerifyIdentity = 5
};

// Database type codes of the provider (what the column mapping produces).
inline constexpr uint16_t myBase = 200;
inline constexpr uint16_t myBit = 201;
inline constexpr uint16_t myTiny = 202;
inline constexpr uint16_t myTinyUnsigned = 203;
inline constexpr uint16_t mySmall = 204;
inline constexpr uint16_t mySmallUnsigned = 205;
inline constexpr uint16_t myMedium = 206;
inline constexpr uint16_t myMediumUnsigned = 207;
inline constexpr uint16_t myInt = 208;
inline constexpr uint16_t myIntUnsigned = 209;
inline constexpr uint16_t myBigint = 210;
inline constexpr uint16_t myBigintUnsigned = 211;
inline constexpr uint16_t myFloat = 212;
inline constexpr uint16_t myDouble = 213;
inline constexpr uint16_t myDecimal = 214;
inline constexpr uint16_t myDate = 215;
inline constexpr uint16_t myTime = 216;
inline constexpr uint16_t myDatetime = 217;
inline constexpr uint16_t myTimestamp = 218;
inline constexpr uint16_t myYear = 219;
inline constexpr uint16_t myChar = 220;
inline constexpr uint16_t myVarchar = 221;
inline constexpr uint16_t myBinary = 222;
inline constexpr uint16_t myVarbinary = 223;
inline constexpr uint16_t myTinyBlob = 224;
inline constexpr uint16_t myBlob = 225;
inline constexpr uint16_t myTinyText = 226;
inline constexpr uint16_t myText = 227;
inline constexpr uint16_t myEnum = 228;
inline constexpr uint16_t mySet = 229;
inline constexpr uint16_t myLongBlob = 230;
inline constexpr uint16_t myMediumBlob = 231;
inline constexpr uint16_t myLongText = 232;
inline constexpr uint16_t myMediumText = 233;
inline constexpr uint16_t myJSON = 234;
inline constexpr uint16_t myNull = 235;

// The display name of a database type code ("Integer", "Varchar", ...); empty for myNull and
// unknown codes.
std::u16string_view MyTypeName(uint16_t dbType);

// Length given to a text column that states none.
inline constexpr int SizeForFieldsWithZeroLength = 65530;

// The date of a zero date parameter (1 January 100), as a day count of the data-set dates.
inline constexpr double ZeroDate = -657434.0;

// ---------------------------------------------------------------------------------------------
// Errors.

class EMyError : public EDAError {
public:
    // The server or client error as the session reports it; a syntax error (1064) also gives
    // the line its message names.
    EMyError(int32_t errorCode, std::u16string message);
    // A warning or error of SHOW WARNINGS with its level.
    EMyError(int32_t errorCode, std::u16string errorLevel, std::u16string message);

    // The session can not go on: the server is going or gone, the connection was lost, or the
    // wire client closed its channel after the failure.
    bool IsFatalError() const override;
    bool IsKeyViolation() const override;

    int32_t LineNumber() const noexcept { return FLineNumber; }
    const std::u16string& ErrorLevel() const noexcept { return FErrorLevel; }
    bool ChannelClosed() const noexcept { return FChannelClosed; }
    void SetChannelClosed(bool closed) noexcept { FChannelClosed = closed; }

private:
    int32_t FLineNumber = 0;
    std::u16string FErrorLevel;
    bool FChannelClosed = false;
};

class TMyErrors {
public:
    void Add(std::unique_ptr<EMyError> error) { FItems.push_back(std::move(error)); }
    std::size_t Count() const { return FItems.size(); }
    EMyError& GetError(std::size_t index) const { return *FItems.at(index); }

private:
    std::vector<std::unique_ptr<EMyError>> FItems;
};

class TMySQLCommand;
class TMySQLRecordSet;

// ---------------------------------------------------------------------------------------------
// Connection.

class TMySQLConnection : public TCRConnection {
public:
    TMySQLConnection();
    ~TMySQLConnection() override;

    std::unique_ptr<TSQLInfo> CreateSQLInfo() const override;
    TCRClass<TCRCommand> GetCommandClass() const override;
    TCRClass<TCRRecordSet> GetRecordSetClass() const override;
    TCRClass<TCRTransaction> GetTransactionClass() const override;

    void Connect(const std::u16string& connectString) override;
    void Disconnect() override;
    void Ping() override;
    bool CheckIsValid() override;
    void Assign(const TCRConnection& source) override;
    void AssignConnect(TCRConnection* source) override;
    void SetIsolationLevel(TCRIsolationLevel value) override;
    std::u16string GetServerVersion() const override;
    std::u16string GetServerVersionFull() const override;
    std::u16string GetClientVersion() const override;
    bool CanChangeDatabase() const override { return true; }
    std::optional<bool> ServerInTransaction() const override;
    bool SetProp(int prop, const TVariant& value) override;
    bool GetProp(int prop, TVariant& value) const override;

    // Raising: the session's error as EMyError, offered to the error hook first.
    [[noreturn]] void MySQLError(const void* component);
    void Check(PMYSQL_CON status, const void* component);
    void Check(int status, const void* component);
    void Check(const void* component);

    // Runs a statement of the connection's own (no rows kept).
    void ExecuteSQL(const std::u16string& sql);

    void Lock() { FCommandLock.lock(); }
    void Release() { FCommandLock.unlock(); }

    TMySQLAPI* GetAPI() const { return FMySQLAPI; }
    PMYSQL_CON GetHandle() const { return FMySQL; }
    bool IsClient41() const;
    bool IsServer41() const;
    bool IsFractionSupported() const;
    uint32_t GetThreadId() const;
    uint32_t GetLastWarningCount() const;

    // Whether text literals may use backslash escapes now: the server's live status decides,
    // falling back to the connect-time mode when the session reports no status.
    bool UseBackslashes() const;
    // Whether the session's channel is still open (true when the operation set cannot tell).
    bool ChannelOpen() const;

    // Text <-> the session's bytes: UTF-8 for a utf8 session, else the character set in use,
    // else the process code page.
    std::string EncodeText(std::u16string_view text) const;
    // The same bytes appended to `out` (a statement being built), without a string of their own.
    void AppendEncodedText(std::string& out, std::u16string_view text) const;
    std::u16string DecodeText(std::string_view bytes) const;
    // The character set of the session's texts for the record store (an iconv name; empty:
    // the process code page).
    std::string TextCodeset() const;

    bool GetUseUnicode() const { return FUseUnicode; }
    bool GetIsUtf8() const { return FIsUtf8; }
    bool GetOptimizedBigInt() const { return FOptimizedBigInt; }
    bool GetNullForZeroZorvelDate() const { return FNullForZeroZorvelDate; }
    bool GetCheckPrecision() const { return FCheckPrecision; }
    bool GetEnableBCD() const { return FEnableBCD; }
    bool GetEnableFMTBCD() const { return FEnableFMTBCD; }
    bool GetNeedBackslashes() const { return FNeedBackslashes; }
    const std::u16string& GetUsedCharset() const { return FUsedCharset; }
    uint16_t GetDBCharLength() const { return FDBCharLength; }
    int32_t GetServerPrimaryVer() const { return FServerPrimaryVer; }
    int32_t GetServerMinorVer() const { return FServerMinorVer; }
    int32_t GetServerReleaseVer() const { return FServerReleaseVer; }
    bool GetIsMariaDB() const { return FIsMariaDB; }
    int32_t GetConnectionTimeout() const { return FConnectionTimeout; }
    // The character set for a Windows code page (empty when there is none).
    static std::u16string CharsetForCodePage(int codePage);
    // Decodes "major.minor.release..." (a "5.5.5-" prefix skipped); raises for a text without
    // the three numbers.
    static void DecodeVersion(const std::u16string& text, int32_t& primary, int32_t& minor,
                              int32_t& release, bool& isMariaDB);

    std::function<std::u16string(const std::u16string&)> FOnDialogAuthPlugin;
    // The warnings of a statement that succeeded with some (nullptr when SHOW WARNINGS listed
    // none with a message); the list is freed after the call.
    std::function<void(const TMyErrors*)> FOnWarning;
    // With FOnWarning set and warnings reported by the last statement: reads SHOW WARNINGS and
    // hands the list to FOnWarning. The session's warning count is kept.
    void ReportWarnings();

protected:
    // The command of the connection's own statements gets the connection time-out.
    virtual void InitCommandProp(TMySQLCommand& command);
    void SelectAPI();
    std::u16string DetectUsedCharset() const;
    void TryToApplyCharset();
    void CheckNoBackslashEscapesMode();
    TMySQLCommand& OwnCommand();

    // `Server` may list several servers, "host" or "host:port" ("[v6]:port") separated by
    // commas; entries without a port use `Port`. A connect tries them in order from FServerIndex;
    // a fatal error outside a transaction moves FServerIndex to the entry after the one in use.
    struct TServerEntry {
        std::u16string Host;
        int32_t Port;
    };
    std::vector<TServerEntry> ServerEntries() const;
    std::u16string FServerListSeen; // the list FServerIndex refers to
    std::size_t FServerIndex = 0;
    std::size_t FServerInUse = 0;

    TMySQLAPI* FMySQLAPI = nullptr;
    TMySQLAPIDirect* FDirectAPI = nullptr; // the same object in wire-protocol mode
    PMYSQL_CON FMySQL = nullptr;
    int32_t FPort = 3306;
    bool FCompress = false;
    bool FUseUnicode = false;
    std::u16string FCharset;
    std::u16string FUsedCharset;
    std::string
        FUsedCodeset; // iconv name of FUsedCharset when it is neither utf8 nor the process's
    bool FIsUtf8 = false;
    int32_t FConnectionTimeout = 15;
    TMyProtocol FProtocol = mpDefault;
    TMySSLMode FSSLMode = smDefault;
    bool FOptimizedBigInt = false;
    bool FNullForZeroZorvelDate = false;
    bool FEmbedded = false;
    bool FDirect = true;
    int32_t FIPVersion = 0;
    bool FCheckPrecision = false;
    bool FCheckBackslashes = false;
    bool FNeedBackslashes = true;
    bool FInteractive = false;
    std::vector<std::u16string> FEmbParams;
    uint16_t FDBCharLength = 1;
    std::u16string FServerVer;
    int32_t FServerPrimaryVer = 0;
    int32_t FServerMinorVer = 0;
    int32_t FServerReleaseVer = 0;
    bool FIsMariaDB = false;
    bool FReadingWarnings = false;
    std::unique_ptr<TMySQLCommand> FCommand;
};

// ---------------------------------------------------------------------------------------------
// Transaction.

class TMySQLTransaction : public TCRTransaction {
public:
    void StartTransaction() override;
    void Commit() override;
    void Rollback() override;
    void Savepoint(const std::u16string& name) override;
    void ReleaseSavepoint(const std::u16string& name) override;
    void RollbackToSavepoint(const std::u16string& name) override;

private:
    TMySQLConnection& TheConnection() const;
};

// ---------------------------------------------------------------------------------------------
// Command.

class TMySQLCommand : public TCRCommand {
public:
    TMySQLCommand();
    ~TMySQLCommand() override;

    std::unique_ptr<TSQLInfo> CreateSQLInfo() const override;
    bool IsLabelSyntax(int code, int prevCode) const override;
    TParserClass GetParserClass() const override;
    void Prepare() override;
    void Unprepare() override;
    bool GetPrepared() const override { return false; }
    void Execute() override;
    void Close() override;
    void SetConnection(TCRConnection* connection) override;
    TCursorState GetCursorState() const override { return FCursorState; }
    void SetCursorState(TCursorState value) override { FCursorState = value; }
    void SetSQL(const std::u16string& sql) override;
    bool SetProp(int prop, const TVariant& value) override;
    bool GetProp(int prop, TVariant& value) const override;

    void Check(int status);
    void Check();

    // The statement's bytes with every parameter written as a literal.
    std::string PlaceParamValues();
    // One parameter's literal, appended to `out`.
    void AppendValueToSQL(std::string& out, const TParamDesc& param) const;

    TMySQLConnection* GetMyConnection() const { return FMyConnection; }
    PMYSQL_RES GetSQLResult() const { return FSQLResult; }
    void SetSQLResult(PMYSQL_RES result) { FSQLResult = result; }
    int32_t GetRowsAffected() const { return FRowsAffected; }
    bool FRequestResultset = false;
    bool FEnableBoolean = true;
    bool FCreateConnection = false;
    bool FUseCreateConnection = false;
    bool FOpenNext = false;
    std::function<void(const std::u16string&)> FOnExecute;

    // Escaping of one text value between single quotes (both rules: backslash escapes, or only
    // doubled quotes). `charset` is the session character set: in the multi-byte sets whose
    // trail bytes can look like a backslash or a quote, whole characters are copied unchanged
    // and a lead byte without its trail becomes "?".
    static void EscapeAndQuote(std::string& out, std::string_view bytes, bool backslashes,
                               std::u16string_view charset);

protected:
    void InternalExecute();
    void DoExecute();
    std::string EncodePiece(std::u16string_view text) const;
    void AppendPiece(std::string& out, std::u16string_view text) const;

    TMySQLConnection* FMyConnection = nullptr;
    std::vector<std::u16string> FCachedSQL;
    int32_t FCommandTimeout = 0;
    TCursorState FCursorState = csInactive;
    int32_t FRowsAffected = -1;
    int32_t FRowsAffectedPrev = 0;
    int32_t FRowsAffectedNext = 0;
    PMYSQL_RES FSQLResult = nullptr;
    bool FStoredProc = false;
    bool FCanReadParams = false;
    bool FIsSelectParams = false;
    std::mutex FBreakExecCS;
    bool FWaitForBreak = false;
};

// ---------------------------------------------------------------------------------------------
// Record set.

class TMySQLFieldDesc : public TCRFieldDesc {
public:
    using TCRFieldDesc::TCRFieldDesc;
    uint8_t FMySQLType = 0;
    bool FIsUnsigned = false;
    bool FIsPrimaryKey = false;
    bool FIsBinary = false;
    bool FIsCurrentTimestamp = false;
};

enum TMyOpenNextState : int {
    osNotChecked = 0,
    osMoreResults = 1,
    osNoMoreResults = 2,
    osError = 3
};

class TMySQLRecordSet : public TCRRecordSet {
public:
    TMySQLRecordSet();
    ~TMySQLRecordSet() override;

    std::unique_ptr<TFieldDesc> CreateFieldDesc() const override;
    void SetCommand(std::unique_ptr<TCRCommand> command) override;
    void ExecCommand(int iters = 1, int offset = 0) override;
    bool RowsReturn() override;
    void Disconnect() override;
    bool SetProp(int prop, const TVariant& value) override;
    bool GetProp(int prop, TVariant& value) const override;
    bool IsCaseSensitive() const override { return true; }

    TMySQLCommand& MyCommand();

    // The internal type of a database type code (the switches as the record set holds them).
    static uint16_t ConvertMySQLTypeToInternalFormat(uint16_t dbType, int length, int decimals,
                                                     bool checkPrecision, bool enableBCD,
                                                     bool enableFMTBCD, bool useUnicode,
                                                     bool binaryAsString, bool optimizedBigInt,
                                                     bool enableBoolean);
    // The database type code of a wire type.
    static uint16_t GetDBType(uint8_t wireType, int64_t length, int32_t charsetNr, uint32_t flags);

protected:
    std::unique_ptr<TCRCommand> CreateCommand() override;
    void InternalClose() override;
    void CreateFieldDescs() override;
    bool KeepFieldDescs() override;
    int FetchBlock(TBlockHeader* block, bool fetchBack) override;
    void StartFetching() override;
    bool FetchingAccessible(bool fetchBack) override;
    bool IsFetchFinished() const override;
    void ProcessNoResult(bool fetchBack) override;

    // Releases the open result: drains its rows, probes for a further result when asked.
    void FreeResult(bool tryGetNextResult, bool drain);
    void RefreshConnectionValues();
    void DetectFieldType(TMySQLFieldDesc& field, uint16_t dbType, int length, int decimals);
    void ReadRow(PMYSQL_ROW row, TRecord record);
    void CheckError();

    bool FIsClient41 = true;
    bool FUseUnicode = false;
    bool FIsUtf8 = false;
    bool FOptimizedBigInt = false;
    bool FNullForZeroZorvelDate = false;
    int32_t FServerPrimaryVer = 0;
    int32_t FServerMinorVer = 0;
    int32_t FServerReleaseVer = 0;
    TMySQLAPI* FMySQLAPI = nullptr;
    std::vector<uint8_t> FNulls;
    std::vector<uint32_t> FValueLens;
    bool FCreateConnection = true;
    bool FNullForZeroDate = true;
    bool FFieldsAsString = false;
    bool FNumberFieldsAsString = false;
    bool FEnableBoolean = true;
    bool FBinaryAsString = true;
    bool FUseHandler = false;
    TMyOpenNextState FOpenNextState = osNotChecked;
    // The tables of the result's columns (by alias), each column linked to its entry.
    struct TMyTableInfo {
        std::u16string Alias;
        std::u16string TableName;
    };
    std::vector<std::unique_ptr<TMyTableInfo>> FTablesInfo;
    // Whether the text starts with SHOW depends on the text and the lexer alone: kept for the
    // last text seen, so that reopening the same text does not lex it again.
    std::u16string FShowCheckedSQL;
    TParserClass FShowCheckedParser = nullptr;
    bool FShowChecked = false;
    bool FIsShow = false;

    // What the columns were described from: the server's column definitions as sent and every
    // switch the description depends on. A result whose definitions and switches are all the
    // same keeps the described columns.
    struct TMyDescribeKey {
        const void* Connection = nullptr;
        std::string Codeset;
        int DBCharLength = 0;
        int32_t ServerPrimaryVer = 0;
        int32_t ServerMinorVer = 0;
        int32_t ServerReleaseVer = 0;
        bool UseUnicode = false;
        bool IsShow = false;
        bool FieldsAsString = false;
        bool NumberFieldsAsString = false;
        bool EnableBoolean = false;
        bool BinaryAsString = false;
        bool OptimizedBigInt = false;
        bool LongStrings = false;
        bool FlatBuffers = false;
        bool EnableBCD = false;
        bool EnableFMTBCD = false;
        bool CheckPrecision = false;
        bool FractionSupported = false;
        bool operator==(const TMyDescribeKey&) const = default;
    };
    TMyDescribeKey DescribeKey();
    std::vector<TMYSQL_FIELD> FDescribedColumns;
    TMyDescribeKey FDescribedKey;
    bool FDescribed = false;
    TMYSQL_FIELD FColumnScratch;
};

} // namespace rivalon
