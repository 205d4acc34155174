// The session's connect: the channel, the greeting, the capabilities, TLS and the handshake
// response. Authentication is in MySqlSessionAuth.cpp, commands in MySqlSessionCommands.cpp.
#include "dac/mysql/MySqlSession.h"

#include "dac/common/CRVioSsl.h"
#include "dac/mysql/MySqlErrors.h"
#include "dac/mysql/MySqlPackets.h"
#include "platform/AsciiText.h"
#include "platform/CodePage.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <optional>
#include <unistd.h>

namespace rivalon {

// ======================================================================================
// Connecting
// ======================================================================================

namespace {

constexpr int kRefusedCode = 10061; // the platform's "connection refused", as the table expects

} // namespace

TMySqlSession::TMySqlSession() : net(std::make_unique<TMySqlNet>()) {}

TMySqlSession::~TMySqlSession() = default;

void TMySqlSession::Connect(const std::u16string& aHost, int aPort, const std::u16string& aUser,
                            const std::u16string& aPassword, const std::u16string& aDatabase,
                            uint32_t clientFlag, int connectTimeoutSeconds) {
    connectTimeout = connectTimeoutSeconds;
    Connect(aHost, aUser, clientFlag, std::u16string(), aPort, aDatabase, aPassword);
}

void TMySqlSession::Connect(const std::u16string& aHost, const std::u16string& aUser,
                            uint32_t clientFlag, const std::u16string& unixSocket, int aPort,
                            const std::u16string& aDatabase, const std::u16string& aPassword) {
    std::u16string useHost = aHost.empty() ? host : aHost;
    if (useHost.empty()) useHost = u"localhost";
    const std::u16string useUser = aUser.empty() ? user : aUser;
    const std::u16string usePassword = aPassword.empty() ? password : aPassword;
    const std::u16string useDatabase = aDatabase.empty() ? database : aDatabase;
    int usePort = aPort != 0 ? aPort : port;
    if (usePort == 0) usePort = MYSQL_DEFAULT_PORT;

    FIsClosed = false;
    status = msReady;
    serverStatus = SERVER_STATUS_AUTOCOMMIT;
    FSecureChannel = false;
    FVerifiedChannel = false;
    // One deadline across the handshake's packets: each receive waits only for what is left of
    // the connect time-out, and the channel refuses reads past it, so a server that stalls
    // between packets or trickles the bytes of one cannot hold the caller beyond it. No time-out
    // given means the default one, never an endless wait.
    FConnectTimeoutInForce = connectTimeout > 0 ? connectTimeout : kDefaultConnectTimeout;
    FHasDeadline = true;
    FHandshakeDeadline =
        std::chrono::steady_clock::now() + std::chrono::seconds(FConnectTimeoutInForce);
    try {
        Handshake(useHost, usePort, unixSocket, useUser, usePassword, useDatabase, clientFlag);
    } catch (...) {
        // A connect that failed half-way leaves nothing to talk to.
        FHasDeadline = false;
        CloseChannel();
        throw;
    }
}

void TMySqlSession::Handshake(const std::u16string& useHost, int usePort,
                              const std::u16string& unixSocket, const std::u16string& useUser,
                              const std::u16string& usePassword, const std::u16string& useDatabase,
                              uint32_t clientFlag) {
    // Before authentication the server is a stranger: no packet of its may be large.
    net->SetMaxPacketSize(kMaxHandshakePacket);

    // A session connected before starts afresh: plain frames, the greeting as sequence 0.
    net->SetCompress(false);
    net->SetRowCount(1);
    net->NewCommand();
    OpenChannel(useHost, usePort, unixSocket);
    // The deadline ends with the handshake, however it ends; the channel may be gone by then.
    struct TDeadlineScope {
        TMySqlNet& net;
        TCRVio* vio;
        ~TDeadlineScope() {
            if (vio && net.GetVio() == vio) vio->SetReadDeadline(std::nullopt);
        }
    } deadlineScope{*net, FHasDeadline ? net->GetVio() : nullptr};
    if (deadlineScope.vio) deadlineScope.vio->SetReadDeadline(FHandshakeDeadline);
    ReceiveHandshakePacket();
    ReadGreeting();
    host = useHost;
    port = usePort;
    user = useUser;

    const uint32_t flags = NegotiateFlags(clientFlag);
    InitHandshakeResponse(flags);
    SwithchToSSLIfNeed(flags);
    net->SetSkipUTF8Check(false);
    FClientFlag = flags;

    net->WriteString(useUser);
    WriteAuthAnswer(usePassword);
    if (serverCapabilities & CLIENT_CONNECT_WITH_DB) {
        net->WriteString(useDatabase);
        database = useDatabase;
    }
    if ((serverCapabilities & CLIENT_PLUGIN_AUTH) && !FAuthPluginName.empty())
        net->WriteString(FAuthPluginName);
    net->Send();

    Authenticate(usePassword);
    FHasDeadline = false;
    net->SetMaxPacketSize(MAX_ALLOWED_PACKET);
    if (FClientFlag & CLIENT_COMPRESS) net->SetCompress(true);
    status = msReady;
}

void TMySqlSession::CloseChannel() noexcept {
    if (net) {
        net->Close();
        net->SetMaxPacketSize(MAX_ALLOWED_PACKET);
    }
    FSecureChannel = false;
    FVerifiedChannel = false;
    status = msReady;
    fields.clear();
    // Results announced on the lost channel will never come.
    serverStatus &= ~(SERVER_MORE_RESULTS_EXISTS | SERVER_STATUS_MORE_RESULTS);
}

std::optional<TMySqlSslMode> SslModeByName(std::string_view name) {
    static const std::pair<std::string_view, TMySqlSslMode> kNames[] = {
        {"DISABLED", SSL_MODE_DISABLED},
        {"PREFERRED", SSL_MODE_PREFERRED},
        {"REQUIRED", SSL_MODE_REQUIRED},
        {"VERIFY_CA", SSL_MODE_VERIFY_CA},
        {"VERIFY_IDENTITY", SSL_MODE_VERIFY_IDENTITY},
    };
    const std::string upper = UpperCaseAscii(name);
    for (const auto& [n, mode] : kNames)
        if (upper == n) return mode;
    return std::nullopt;
}

TMySqlSslMode TMySqlSession::EffectiveSslMode() const noexcept {
    // Asking for the SSL protocol, or for SSL options, asks for TLS: never plain text then.
    // (An external I/O handler with SSL options is itself the encrypted channel.)
    const bool asked = protocolType == MYSQL_PROTOCOL_SSL || (FSSLOptions.Enabled && !FIOHandler);
    if (asked && sslMode < SSL_MODE_REQUIRED) return SSL_MODE_REQUIRED;
    return sslMode;
}

void TMySqlSessionGate::ClearError() noexcept {
    S.FErrno = 0;
    S.FError.clear();
    S.FIsServerError = false;
}

void TMySqlSessionGate::RecordError(const EMySqlException& e) {
    RecordError(static_cast<uint32_t>(e.ErrorCode()), e.Message(), e.IsServerError());
}

void TMySqlSessionGate::RecordError(uint32_t code, std::u16string message, bool isServerError) {
    S.FErrno = code;
    S.FError = std::move(message);
    S.FIsServerError = isServerError;
}

bool TMySqlSession::KeepsChannel(const EMySqlException& e) noexcept {
    return e.IsServerError() || dynamic_cast<const EMySqlRefusal*>(&e) != nullptr;
}

void TMySqlSession::OpenChannel(const std::u16string& aHost, int aPort,
                                const std::u16string& /*unixSocket*/) {
    std::unique_ptr<TCRVio> vio;
    bool external = false;
    if (FIOHandler && FSSLOptions.Enabled) {
        vio = FIOHandler->CreateVio(aHost, aPort);
        hostInfo = aHost + u" via " + FIOHandler->ClassName();
        external = true;
    } else if (protocolType == MYSQL_PROTOCOL_SSL && FHttpOptions.Enabled) {
        throw EMySqlException(CR_WRONG_PROTOCOL, u"Can't create SSL connection via HTTP");
    } else if (protocolType == MYSQL_PROTOCOL_PIPE || FHttpOptions.Enabled) {
        throw EMySqlException(CR_WRONG_PROTOCOL);
    } else if (protocolType == MYSQL_PROTOCOL_DEFAULT || protocolType == MYSQL_PROTOCOL_TCP ||
               protocolType == MYSQL_PROTOCOL_SSL) {
        // A channel that can switch to TLS whenever TLS may be used; plain TCP otherwise.
        if (EffectiveSslMode() != SSL_MODE_DISABLED)
            vio = std::make_unique<TCRVioSsl>(FProxyOptions, FIPVersion, aPort, aHost);
        else
            vio = std::make_unique<TCRVioTcp>(FProxyOptions, FIPVersion, aPort, aHost);
        hostInfo = aHost + u" via TCP/IP";
    } else if (!net->GetVio()) {
        throw EMySqlException(CR_WRONG_PROTOCOL);
    }
    if (vio) net->SetVio(std::move(vio));
    TCRVio* channel = net->GetVio();
    channel->SetTimeout(FConnectTimeoutInForce);
    channel->SetSendTimeout(FConnectTimeoutInForce);
    try {
        channel->Connect();
    } catch (const EMySqlException&) {
        throw;
    } catch (const Exception&) {
        if (external) throw;
        if (!channel->FLastError.empty())
            throw EMySqlException(CR_CONN_HOST_ERROR, channel->FLastError);
        throw EMySqlException::Formatted(CR_CONN_HOST_ERROR, {aHost, int64_t{kRefusedCode}});
    }
    net->SetSkipUTF8Check(true);
}

void TMySqlSession::ReceiveHandshakePacket() {
    if (!net->GetVio()) throw EMySqlException(CR_SERVER_GONE_ERROR);
    if (FHasDeadline) {
        const auto left = FHandshakeDeadline - std::chrono::steady_clock::now();
        const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(left).count();
        if (ms <= 0) throw EMySqlException(CR_SERVER_LOST);
        // Whole seconds, rounded up so that the last partial second is still waited for.
        net->GetVio()->SetReceiveTimeout(static_cast<int>((ms + 999) / 1000));
    }
    net->ReceiveRow();
}

void TMySqlSession::ReadGreeting() {
    const TMySqlGreeting g = ParseGreeting(net->GetRow());
    serverVersion = AnsiToUtf16(g.ServerVersion);
    threadId = g.ThreadId;
    std::memcpy(FScrambleBuff.data(), g.Scramble1.data(), g.Scramble1.size());
    serverCapabilities = g.Capabilities;
    if (g.Charset) FServerLanguage = *g.Charset;
    if (g.Status) serverStatus = *g.Status;
    // Without the second nonce part the scramble keeps its old bytes and no plugin is named.
    FAuthPluginName.clear();
    if (g.Scramble2) {
        std::memcpy(FScrambleBuff.data() + 8, g.Scramble2->data(), g.Scramble2->size());
        FAuthPluginName = g.PluginName ? AnsiToUtf16(*g.PluginName) : u"mysql_native_password";
    }
}

uint32_t TMySqlSession::NegotiateFlags(uint32_t clientFlag) const {
    // CLIENT_SSL left from an earlier connect says nothing about this one.
    uint32_t flags = (FClientFlag & ~CLIENT_SSL) | clientFlag | CLIENT_CAPABILITIES;
    // A server may name any file of the player's: uploads are offered only when enabled.
    if (!FLocalInfile) flags &= ~CLIENT_LOCAL_FILES;
    const TMySqlSslMode mode = EffectiveSslMode();
    // A caller's own CLIENT_SSL asks for TLS as firmly as the SSL protocol does.
    const bool sslRequired = mode >= SSL_MODE_REQUIRED || (clientFlag & CLIENT_SSL) != 0;
    const bool sslProtocol = mode != SSL_MODE_DISABLED || sslRequired;
    const bool sslRequested = (flags & CLIENT_SSL) != 0;
    if (sslProtocol) flags |= CLIENT_SSL;
    if (sslRequired && !(serverCapabilities & CLIENT_SSL))
        throw EMySqlException(CR_SSL_CONNECTION_ERROR,
                              u"The server does not offer TLS, which this connection requires "
                              u"(MYSQL_OPT_SSL_MODE)");
    flags |= CLIENT_PLUGIN_AUTH | CLIENT_CONNECT_WITH_DB;
    constexpr uint32_t kServerBound = CLIENT_COMPRESS | CLIENT_PROTOCOL_41 | CLIENT_SSL;
    flags = (flags & ~kServerBound) | (flags & serverCapabilities & kServerBound);
    if (!((serverCapabilities & CLIENT_SSL) && (sslProtocol || sslRequested))) flags &= ~CLIENT_SSL;
    return flags;
}

void TMySqlSession::InitHandshakeResponse(uint32_t flags) {
    net->Clear();
    if ((flags & CLIENT_PROTOCOL_41) && (serverCapabilities & CLIENT_PROTOCOL_41)) {
        net->WriteInt32(flags);
        net->WriteInt32(MAX_ALLOWED_PACKET);
        const int id = GetCharSetID(charset);
        net->WriteByte(static_cast<uint8_t>(id != 0 ? id : 8));
        net->Fill(0, 23);
    } else {
        net->WriteInt16(static_cast<uint16_t>(flags));
        net->WriteInt24(MAX_ALLOWED_PACKET & 0xFFFF);
    }
}

void TMySqlSession::SwithchToSSLIfNeed(uint32_t flags) {
    if (!(flags & CLIENT_SSL)) return;
    auto* vio = dynamic_cast<TCRVioSsl*>(net->GetVio());
    if (!vio) throw EMySqlException(CR_SSL_CONNECTION_ERROR, u"The channel cannot carry TLS");
    // The prefix alone is the SSL request; the real response follows inside TLS.
    net->Send();
    const TMySqlSslMode mode = EffectiveSslMode();
    TSslSettings settings;
    settings.CAFile = Utf16ToUtf8(FSSLOptions.CA);
    settings.CAPath = Utf16ToUtf8(FSSLOptions.CAPath);
    settings.CertFile = Utf16ToUtf8(FSSLOptions.Cert);
    settings.KeyFile = Utf16ToUtf8(FSSLOptions.Key);
    settings.Cipher = Utf16ToUtf8(FSSLOptions.Cipher);
    settings.VerifyPeer = mode >= SSL_MODE_VERIFY_CA;
    settings.VerifyIdentity = mode >= SSL_MODE_VERIFY_IDENTITY;
    settings.HostName = Utf16ToUtf8(host);
    try {
        vio->StartTLS(settings);
    } catch (const SocketException& e) {
        throw EMySqlException(CR_SSL_CONNECTION_ERROR, e.Message());
    }
    FSecureChannel = true;
    FVerifiedChannel = settings.VerifyPeer;
    const std::size_t via = hostInfo.rfind(u" via ");
    hostInfo = (via == std::u16string::npos ? hostInfo : hostInfo.substr(0, via)) + u" via SSL";
    InitHandshakeResponse(flags);
}

} // namespace rivalon
