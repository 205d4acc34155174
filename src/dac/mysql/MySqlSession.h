#pragma once
#include "dac/common/CRVioTcp.h"
#include "dac/mysql/MySqlCharSet.h"
#include "dac/mysql/MySqlNet.h"
#include "dac/mysql/MySqlResultSet.h"

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace rivalon {

class TCRVio;
class TMySqlResultSet;

// ---- capability and status flags (the MySQL protocol's values) ----

constexpr uint32_t CLIENT_LONG_PASSWORD = 0x1;
constexpr uint32_t CLIENT_FOUND_ROWS = 0x2;
constexpr uint32_t CLIENT_LONG_FLAG = 0x4;
constexpr uint32_t CLIENT_CONNECT_WITH_DB = 0x8;
constexpr uint32_t CLIENT_NO_SCHEMA = 0x10;
constexpr uint32_t CLIENT_COMPRESS = 0x20;
constexpr uint32_t CLIENT_ODBC = 0x40;
constexpr uint32_t CLIENT_LOCAL_FILES = 0x80;
constexpr uint32_t CLIENT_IGNORE_SPACE = 0x100;
constexpr uint32_t CLIENT_PROTOCOL_41 = 0x200;
constexpr uint32_t CLIENT_INTERACTIVE = 0x400;
constexpr uint32_t CLIENT_SSL = 0x800;
constexpr uint32_t CLIENT_IGNORE_SIGPIPE = 0x1000;
constexpr uint32_t CLIENT_TRANSACTIONS = 0x2000;
constexpr uint32_t CLIENT_RESERVED = 0x4000;
constexpr uint32_t CLIENT_SECURE_CONNECTION = 0x8000;
constexpr uint32_t CLIENT_MULTI_STATEMENTS = 0x10000;
constexpr uint32_t CLIENT_MULTI_RESULTS = 0x20000;
constexpr uint32_t CLIENT_PLUGIN_AUTH = 0x80000;
constexpr uint32_t CLIENT_CAPABILITIES =
    CLIENT_LONG_PASSWORD | CLIENT_LONG_FLAG | CLIENT_LOCAL_FILES | CLIENT_PROTOCOL_41 |
    CLIENT_TRANSACTIONS | CLIENT_SECURE_CONNECTION | CLIENT_MULTI_STATEMENTS | CLIENT_MULTI_RESULTS;
static_assert(CLIENT_CAPABILITIES == 0x3A285);

constexpr uint32_t SERVER_STATUS_IN_TRANS = 1;
constexpr uint32_t SERVER_STATUS_AUTOCOMMIT = 2;
constexpr uint32_t SERVER_STATUS_MORE_RESULTS = 4;
constexpr uint32_t SERVER_MORE_RESULTS_EXISTS = 8;
// The server takes backslashes in string literals literally: the provider's escaping depends on it.
constexpr uint32_t SERVER_STATUS_NO_BACKSLASH_ESCAPES = 0x200;

constexpr int MYSQL_DEFAULT_PORT = 3306;
constexpr int SCRAMBLE_LENGTH = 20;

enum MYSQL_PROTOCOL_TYPE {
    MYSQL_PROTOCOL_DEFAULT = 0,
    MYSQL_PROTOCOL_TCP = 1,
    MYSQL_PROTOCOL_SOCKET = 2,
    MYSQL_PROTOCOL_PIPE = 3,
    MYSQL_PROTOCOL_MEMORY = 4,
    MYSQL_PROTOCOL_SSL = 5
};

// How the channel is protected, as MySQL clients name the modes. DISABLED never asks for TLS;
// PREFERRED uses it when the server offers it; REQUIRED refuses a server without it;
// VERIFY_CA also checks the server's certificate against the CA; VERIFY_IDENTITY also checks
// that the certificate names the host connected to.
enum TMySqlSslMode {
    SSL_MODE_DISABLED = 1,
    SSL_MODE_PREFERRED = 2,
    SSL_MODE_REQUIRED = 3,
    SSL_MODE_VERIFY_CA = 4,
    SSL_MODE_VERIFY_IDENTITY = 5
};

// The mode of a name as MySQL clients spell it ("DISABLED" … "VERIFY_IDENTITY", any case);
// nullopt for anything else.
std::optional<TMySqlSslMode> SslModeByName(std::string_view name);

// Limits on what a server may make the client hold or do.
constexpr int kMaxColumns = 4096;
// Greeting, authentication packets (an RSA key included) and the closing OK of a connect.
constexpr std::size_t kMaxHandshakePacket = 16384;
constexpr std::size_t kMaxServerVersion = 255;
constexpr int kMaxDialogRounds = 16;
// The connect time-out (seconds) when the caller gives none: no connect waits without limit.
constexpr int kDefaultConnectTimeout = 30;

enum TMySqlStatus { msReady = 0, msGetResult = 1, msUseResult = 2 };

enum TMyPluginType {
    plOldPasword = 0,
    plNative = 1,
    plSha2_256 = 2,
    plCachingSha2 = 3,
    plWindows = 4,
    plGSSAPI = 5,
    plDialog = 6,
    plOther = 7
};

enum TServerCommand : uint8_t {
    scSleep = 0,
    scQuit = 1,
    scInitDb = 2,
    scQuery = 3,
    scFieldList = 4,
    scCreateDb = 5,
    scDropDb = 6,
    scRefresh = 7,
    scShutdown = 8,
    scStatistics = 9,
    scProcessInfo = 10,
    scConnect = 11,
    scProcessKill = 12,
    scDebug = 13,
    scPing = 14,
    scTime = 15,
    scDelayedInsert = 16,
    scChangeUser = 17,
    scBunLogDump = 18,
    scTableDump = 19,
    scConnectOut = 20,
    scRegisterSlave = 21,
    scPrepare = 22,
    scExecute = 23,
    scLongData = 24,
    scCloseStmt = 25
};

// ---- channel options of the optional connection features (carried, not interpreted) ----

struct THttpOptions {
    bool Enabled = false;
    std::u16string Url;
    std::u16string Username;
    std::u16string Password;
};

struct TSSLOptions {
    bool Enabled = false;
    std::u16string Key;
    std::u16string Cert;
    std::u16string CA;
    std::u16string CAPath;
    std::u16string Cipher;
};

struct TSSHOptions {
    bool Enabled = false;
};

// An external I/O handler supplies its own channel (an optional feature). Owned by the provider.
class TCRIOHandler {
public:
    virtual ~TCRIOHandler() = default;
    virtual std::u16string ClassName() const = 0;
    virtual std::unique_ptr<TCRVio> CreateVio(const std::u16string& host, int port) = 0;
};

// A refusal of the client's own, raised while the stream is still in step with the server (a
// command out of turn, a local file that may not be sent): the session stays usable.
class EMySqlRefusal : public EMySqlException {
public:
    using EMySqlException::EMySqlException;
    EMySqlRefusal(const EMySqlException& e) : EMySqlException(e) {}
};

// A local file the server asked for could not be read; the upload was ended in step.
class ELocalFileError : public Exception {
public:
    using Exception::Exception;
};

// Question text in, answer out: the dialog authentication plugin's prompts.
using TDialogAuthPluginEvent = std::function<std::u16string(const std::u16string& question)>;

// One MySQL connection of the wire client: handshake, authentication and commands.
class TMySqlSession {
public:
    TMySqlSession();
    ~TMySqlSession();
    TMySqlSession(const TMySqlSession&) = delete;
    TMySqlSession& operator=(const TMySqlSession&) = delete;

    // ---- connecting ----

    // Opens and authenticates the session or raises EMySqlException (2003, 2007, 2013, 2027,
    // 2046, server errors, authentication failures with code 0). Empty texts and port 0 take
    // the stored values; the whole handshake is bounded by connectTimeout.
    void Connect(const std::u16string& host, const std::u16string& user, uint32_t clientFlag,
                 const std::u16string& unixSocket, int port, const std::u16string& database,
                 const std::u16string& password);
    // The same from plain values: sets connectTimeout (seconds, 0 = the channel's default).
    void Connect(const std::u16string& host, int port, const std::u16string& user,
                 const std::u16string& password, const std::u16string& database,
                 uint32_t clientFlag, int connectTimeoutSeconds);

    bool IsProtocol41() const;
    TMyPluginType GetPluginType() const;
    static TMyPluginType GetPluginType(std::u16string_view pluginName);
    bool UsedNativeAuth() const { return GetPluginType() == plNative; }
    bool UsedOldPasswordAuth() const { return GetPluginType() == plOldPasword; }
    bool UsedSha256Auth() const { return GetPluginType() == plSha2_256; }
    bool UsedCachingSha2Auth() const { return GetPluginType() == plCachingSha2; }
    bool UsedWindowsAuth() const { return GetPluginType() == plWindows; }
    bool UsedGSSAPIAuth() const { return GetPluginType() == plGSSAPI; }
    bool UsedDialogAuth() const { return GetPluginType() == plDialog; }

    // ---- the password answers (over FScrambleBuff) ----

    std::vector<uint8_t> Scramble41(const std::u16string& password) const;
    std::vector<uint8_t> ScrambleSha2(const std::u16string& password) const;
    // Old (pre-4.1) scramble: 8 bytes and a zero byte; a lone zero byte for an empty password.
    std::vector<uint8_t> Scramble(const std::u16string& password) const;
    std::vector<uint8_t> EncryptPasswordSha2(const std::u16string& password,
                                             std::string_view keyText, int padding) const;

    // The same over explicit bytes (password in the ANSI code page, nonce of at least 20 / 8).
    static std::vector<uint8_t> NativeScramble(std::string_view password, const uint8_t* nonce20);
    static std::vector<uint8_t> Sha256Scramble(std::string_view password, const uint8_t* nonce20);
    static std::vector<uint8_t> OldScramble(std::string_view password, const uint8_t* nonce8);

    // ---- commands (the command side) ----

    void WriteCommand(TServerCommand command);
    void SimpleCommand(TServerCommand command, const uint8_t* data, bool skipReply,
                       std::size_t length);
    void ReadQueryResult();
    void SelectDb(const std::u16string& name);
    void Ping();
    void Close();
    void FreeQuery();
    void SetIsUTF8(bool value);
    // True while the session has a channel to the server. A session that met a broken stream
    // loses it: every later command reports 2006.
    bool GetConnected() const noexcept { return net && net->GetVio() != nullptr; }
    // Frees the channel without a word to the server (it may be anyone by now); the session
    // answers 2006 from here on.
    void CloseChannel() noexcept;
    // Whether a failure leaves the channel usable: only a server's own error answer in turn
    // and the client's refusals raised in step do; anything else closes it.
    static bool KeepsChannel(const EMySqlException& e) noexcept;
    // True once the channel is encrypted with TLS.
    bool IsSecureChannel() const noexcept { return FSecureChannel; }
    // True once the channel is encrypted with TLS and its server's certificate was verified
    // (VERIFY_CA or VERIFY_IDENTITY): the only channel a password may cross in clear. Without
    // the verification anyone between the client and the server may be the other end.
    bool IsVerifiedChannel() const noexcept { return FVerifiedChannel; }
    void SendFileToServer(const std::string& fileName);
    void ReadFieldsInfo(int count);
    void ReadStatus();

    // ---- what the session knows (read-only; writes go through TMySqlSessionGate) ----

    uint32_t Errno() const noexcept { return FErrno; }
    const std::u16string& Error() const noexcept { return FError; }
    bool IsServerError() const noexcept { return FIsServerError; }
    bool IsClosed() const noexcept { return FIsClosed; }
    uint32_t ClientFlag() const noexcept { return FClientFlag; }
    uint32_t ServerLanguage() const noexcept { return FServerLanguage; }
    const std::array<uint8_t, SCRAMBLE_LENGTH>& ScrambleBuff() const noexcept {
        return FScrambleBuff;
    }
    const std::u16string& AuthPluginName() const noexcept { return FAuthPluginName; }
    TMySqlSslMode SslMode() const noexcept { return sslMode; }
    TMySqlResultSet* ResultSet() const noexcept { return FResultSet; }
    // The packet layer (null before the first connect).
    TMySqlNet* Net() const noexcept { return net.get(); }
    const std::u16string& Host() const noexcept { return host; }
    const std::u16string& User() const noexcept { return user; }
    const std::u16string& Database() const noexcept { return database; }
    const std::u16string& ServerVersion() const noexcept { return serverVersion; }
    const std::u16string& HostInfo() const noexcept { return hostInfo; }
    const std::u16string& Charset() const noexcept { return charset; }
    const std::u16string& Info() const noexcept { return info; }
    int32_t Port() const noexcept { return port; }
    int32_t CommandTimeout() const noexcept { return commandTimeout; }
    uint32_t ThreadId() const noexcept { return threadId; }
    uint32_t ServerStatus() const noexcept { return serverStatus; }
    uint32_t WarningCount() const noexcept { return warningCount; }
    TMySqlStatus Status() const noexcept { return status; }
    MYSQL_PROTOCOL_TYPE ProtocolType() const noexcept { return protocolType; }
    uint32_t ServerCapabilities() const noexcept { return serverCapabilities; }
    const std::vector<TMySqlFieldInfo>& Fields() const noexcept { return fields; }
    int64_t AffectedRows() const noexcept { return affectedRows; }
    int64_t InsertId() const noexcept { return insertId; }
    uint32_t FieldCount() const noexcept { return fieldCount; }

private:
    friend class TMySqlSessionGate;

    // ---- state ----

    uint32_t FErrno = 0;
    std::u16string FError;
    bool FIsServerError = false;

    uint32_t FClientFlag = 0;
    uint32_t FServerLanguage = 0;
    std::array<uint8_t, SCRAMBLE_LENGTH> FScrambleBuff{};
    std::u16string FAuthPluginName;
    TMyPacketType FPacketType = ptOK;
    TIPVersion FIPVersion = ivIPv4;
    TCRIOHandler* FIOHandler = nullptr;
    THttpOptions FHttpOptions;
    TProxyOptions FProxyOptions;
    TSSLOptions FSSLOptions;
    TSSHOptions FSSHOptions;
    bool FNTLMAuth = false;
    TDialogAuthPluginEvent FOnDialogAuthPlugin;

    bool FIsClosed = false;
    bool FSkipPacket = false;
    // Local files go to the server only when the session was allowed to send them, and, when a
    // directory is named, only files below it.
    bool FLocalInfile = false;
    std::u16string FLocalInfileDir;
    // Opt-ins of the authentication: the password in clear over a channel whose server was not
    // verified (cleartext and dialog plugins), the server's RSA key asked for over such a
    // channel, a key file used instead of any key the server sends, the pre-4.1 scramble.
    bool FEnableCleartextPlugin = false;
    bool FGetServerPublicKey = false;
    std::u16string FServerPublicKeyFile;
    bool FSecureAuth = true;
    // TLS: the mode asked for (mysql_ssl_set and MYSQL_PROTOCOL_SSL raise it to REQUIRED).
    TMySqlSslMode sslMode = SSL_MODE_DISABLED;
    bool FSecureChannel = false;
    bool FVerifiedChannel = false;
    TMySqlResultSet* FResultSet = nullptr; // attached reader, not owned
    std::unique_ptr<TMySqlNet> net;

    std::u16string host;
    std::u16string user;
    std::u16string password;
    std::u16string database;
    std::u16string serverVersion;
    std::u16string hostInfo;
    std::u16string charset;
    std::u16string info;
    int32_t port = 0;
    int32_t connectTimeout = 0;
    int32_t commandTimeout = 0;
    // Seconds a send may block (0: without limit), applied before every command.
    int32_t sendTimeout = 0;
    uint32_t threadId = 0;
    uint32_t serverStatus = 0;
    uint32_t warningCount = 0;
    TMySqlStatus status = msReady;
    MYSQL_PROTOCOL_TYPE protocolType = MYSQL_PROTOCOL_DEFAULT;
    uint32_t serverCapabilities = 0;
    std::vector<TMySqlFieldInfo> fields;
    int64_t affectedRows = 0;
    int64_t insertId = 0;
    int64_t extraInfo = 0;
    uint32_t fieldCount = 0;

    // ---- handshake ----
    void Handshake(const std::u16string& useHost, int usePort, const std::u16string& unixSocket,
                   const std::u16string& useUser, const std::u16string& usePassword,
                   const std::u16string& useDatabase, uint32_t clientFlag);
    void OpenChannel(const std::u16string& aHost, int aPort, const std::u16string& unixSocket);
    // Receives one packet within what is left of the connect time-out.
    void ReceiveHandshakePacket();
    void ReadGreeting();
    uint32_t NegotiateFlags(uint32_t clientFlag) const;
    void InitHandshakeResponse(uint32_t flags);
    void SwithchToSSLIfNeed(uint32_t flags);
    void WriteAuthAnswer(const std::u16string& pw);
    void WriteClearPassword(const std::u16string& pw, bool withLength);
    void WritePasswordSha256(const std::u16string& pw);

    // ---- authentication exchange ----
    void Authenticate(const std::u16string& pw);
    TMyPacketType GetPacketType();
    void ReceiveAuthPacket();
    void SendAndReceive();
    void SendEmptyAndReceive();
    void ExpectOK();
    void ReadOkStatus();
    void ReadSwitchNonce();
    void NativeAuthenticate(const std::u16string& pw);
    void ClearPasswordAuthenticate(const std::u16string& pw);
    void OldPasswordAuthenticate(const std::u16string& pw, bool newNonce);
    void SHA256Authenticate(const std::u16string& pw);
    void CachingSHA2Authenticate(const std::u16string& pw);
    void PAMAuthenticate(const std::u16string& pw);
    void ProcessCachingSha2(const std::u16string& pw);
    void ProcessSha256(const std::u16string& pw);
    // major * 10000 + minor * 100 + release of serverVersion ("5.5.5-" prefix skipped).
    int ServerVersionNumber() const;
    // The mode in force for this connect.
    TMySqlSslMode EffectiveSslMode() const noexcept;
    // The server's RSA key for a full authentication over a plain channel: from the key file,
    // or asked of the server when allowed; raises naming the option otherwise.
    std::string PublicKeyFor(bool& askServer) const;
    // Refuses a password in clear over a plain channel unless the caller enabled it.
    void CheckCleartextAllowed() const;

    bool FHasDeadline = false;
    int FConnectTimeoutInForce = kDefaultConnectTimeout;
    std::chrono::steady_clock::time_point FHandshakeDeadline;
    // Where the plugin data of the last switch request begins.
    size_t FAuthDataPos = 0;

    // ---- command side: private members below ----
    // Keeps the fields of the OK packet in the current buffer.
    void ReadOkPacket();
    // The server's answer to the end of a local-file upload.
    void ReceiveUploadAnswer();
};

// The one way into a session's state from outside its own code: the operation set records
// errors and hands over the settings given before a connect, the result reader attaches and
// detaches itself, and tests set a session up by hand. Each member names the field it reaches.
class TMySqlSessionGate {
public:
    explicit TMySqlSessionGate(TMySqlSession& session) noexcept : S(session) {}

    // The error of the last operation.
    void ClearError() noexcept;
    void RecordError(const EMySqlException& e);
    void RecordError(uint32_t code, std::u16string message, bool isServerError);

    // Settings taken by the next connect.
    int32_t& connectTimeout() noexcept { return S.connectTimeout; }
    int32_t& commandTimeout() noexcept { return S.commandTimeout; }
    int32_t& sendTimeout() noexcept { return S.sendTimeout; }
    MYSQL_PROTOCOL_TYPE& protocolType() noexcept { return S.protocolType; }
    TMySqlSslMode& sslMode() noexcept { return S.sslMode; }
    std::u16string& charset() noexcept { return S.charset; }
    TSSLOptions& FSSLOptions() noexcept { return S.FSSLOptions; }
    THttpOptions& FHttpOptions() noexcept { return S.FHttpOptions; }
    TProxyOptions& FProxyOptions() noexcept { return S.FProxyOptions; }
    TIPVersion& FIPVersion() noexcept { return S.FIPVersion; }
    TCRIOHandler*& FIOHandler() noexcept { return S.FIOHandler; }
    TDialogAuthPluginEvent& FOnDialogAuthPlugin() noexcept { return S.FOnDialogAuthPlugin; }
    bool& FLocalInfile() noexcept { return S.FLocalInfile; }
    std::u16string& FLocalInfileDir() noexcept { return S.FLocalInfileDir; }
    bool& FSecureAuth() noexcept { return S.FSecureAuth; }
    bool& FEnableCleartextPlugin() noexcept { return S.FEnableCleartextPlugin; }
    bool& FGetServerPublicKey() noexcept { return S.FGetServerPublicKey; }
    std::u16string& FServerPublicKeyFile() noexcept { return S.FServerPublicKeyFile; }

    // The command state a result reader moves on.
    TMySqlResultSet*& FResultSet() noexcept { return S.FResultSet; }
    TMySqlStatus& status() noexcept { return S.status; }
    std::vector<TMySqlFieldInfo>& fields() noexcept { return S.fields; }
    uint32_t& fieldCount() noexcept { return S.fieldCount; }
    uint32_t& serverStatus() noexcept { return S.serverStatus; }
    int64_t& affectedRows() noexcept { return S.affectedRows; }
    uint32_t& warningCount() noexcept { return S.warningCount; }

    // What a connect negotiates, for sessions set up without one.
    uint32_t& FClientFlag() noexcept { return S.FClientFlag; }
    uint32_t& serverCapabilities() noexcept { return S.serverCapabilities; }
    std::u16string& FAuthPluginName() noexcept { return S.FAuthPluginName; }
    std::unique_ptr<TMySqlNet>& net() noexcept { return S.net; }
    bool& FSkipPacket() noexcept { return S.FSkipPacket; }

private:
    TMySqlSession& S;
};

} // namespace rivalon
