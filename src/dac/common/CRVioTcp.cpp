/*
 * Implements the socket channel and its TCP connect. TCRVioSocket keeps time-outs, buffer sizes
 * and address settings, applies them once a socket exists, and turns failed transfers into
 * LastError texts. TCRVioTcp::TryConnect resolves and connects either on the caller's thread or
 * through a detached TConnector thread whose wait is bounded by the connection time-out. Both
 * paths get a TConnectAttempt from InternalConnect and ConnectAddresses, and its socket and
 * address are stored into the channel under FLockSd. The channel aborts and releases its connector
 * before each new attempt and in its destructor; after that the thread closes any socket it gets
 * and ends by itself.
 */
#include "dac/common/CRVioTcp.h"

#include "platform/CodePage.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdio>
#include <exception>
#include <thread>

namespace rivalon {

namespace {

// Passed to SetKeepAlive as seconds: the idle time before the first probe and the gap between
// probes.
constexpr int kKeepAliveIdleSeconds = 15;
constexpr int kKeepAliveIntervalSeconds = 1;

// Raised before a connector thread is created and lowered only after the thread drops its
// reference, so it never counts fewer threads than are alive.
std::atomic<int> gRunningConnectors{0};

// Widens each byte to one char16_t, which matches the text only for ASCII input such as the
// snprintf output here.
std::u16string Ascii(const char* text) {
    return std::u16string(text, text + std::char_traits<char>::length(text));
}

// "Socket Error Code: 111($6F)"
std::u16string CodeSuffix(int code) {
    char buf[64];
    // 64 bytes hold the longest case: -2147483648 prints as itself and, cast to unsigned, as
    // $80000000.
    std::snprintf(buf, sizeof buf, "Socket Error Code: %d($%X)", code, static_cast<unsigned>(code));
    return Ascii(buf);
}

// "<what>:\r\n<system text>.\r\nSocket Error Code: <code>($<hex>)"
std::u16string SystemFailure(std::u16string_view what, int code) {
    std::u16string text(what);
    text += u":\r\n";
    text += SocketErrorText(code);
    text += u".\r\n";
    text += CodeSuffix(code);
    return text;
}

std::u16string ConnectFailure(const std::u16string& host, int code) {
    return SystemFailure(u"Cannot connect to server on host '" + host + u"'", code);
}

// Zero is success; any other value is taken as the system error code and raised with its text.
void CheckOption(int rc) {
    if (rc != 0) throw EOSError(rc, SocketErrorText(rc));
}

} // namespace

// ---------------------------------------------------------------------------------------------
// TCRVioSocket

TCRVioSocket::TCRVioSocket() {
    Init();
}

TCRVioSocket::TCRVioSocket(std::u16string hostName, TIPVersion ipVersion, int port) {
    Init();
    FHostName = std::move(hostName);
    FIPVersion = ipVersion;
    FPort = port;
}

TCRVioSocket::~TCRVioSocket() {
    CloseNoThrow();
}

// A connection time-out of 0 means no limit of our own, so TryConnect connects on the caller's
// thread.
void TCRVioSocket::Init() {
    FSd = INVALID_SOCKET_HANDLE;
    FBindAddress.clear();
    FConnectionTimeout = 0;
    FReceiveTimeout = DefaultTimeOut;
    FSendTimeout = 0;
    FSendBuffer = DefaultBuffer;
    FReceiveBuffer = DefaultBuffer;
    FAborted = false;
}

void TCRVioSocket::SetTimeout(int seconds) {
    SetReceiveTimeout(seconds);
    FConnectionTimeout = seconds;
}

void TCRVioSocket::SetReceiveTimeout(int seconds) {
    // An equal value returns before touching the socket. Otherwise the new value is stored first,
    // so it is kept even when applying it raises EOSError.
    if (seconds == FReceiveTimeout) return;
    FReceiveTimeout = seconds;
    // The product is 64-bit, so a large seconds value cannot overflow int.
    if (GetConnected()) CheckOption(SetReceiveTimeoutMs(FSd, seconds * 1000LL));
}

void TCRVioSocket::SetSendTimeout(int seconds) {
    if (seconds == FSendTimeout) return;
    FSendTimeout = seconds;
    // 0 clears a limit set before (the handshake's), rather than keeping it.
    if (GetConnected()) CheckOption(SetSendTimeoutMs(FSd, seconds >= 1 ? seconds * 1000LL : 0));
}

void TCRVioSocket::SetSendBuffer(int bytes) {
    if (bytes == FSendBuffer) return;
    FSendBuffer = bytes;
    // Zero or negative sizes are stored but never applied; the socket keeps its current size.
    if (GetConnected() && bytes > 0) CheckOption(SetSendBufferSize(FSd, bytes));
}

void TCRVioSocket::SetReceiveBuffer(int bytes) {
    if (bytes == FReceiveBuffer) return;
    FReceiveBuffer = bytes;
    if (GetConnected() && bytes > 0) CheckOption(SetReceiveBufferSize(FSd, bytes));
}

// While closed it does nothing. While open it records the message with code 0 and throws, so the
// calling setter leaves its field unchanged.
void TCRVioSocket::RefuseChangeWhileOpen(const char16_t* message) {
    if (!GetConnected()) return;
    SetLastError(message, 0);
    throw SocketException(message);
}

// Setting the same host again on an open channel returns early and does not throw.
void TCRVioSocket::SetHostName(std::u16string hostName) {
    if (hostName == FHostName) return;
    RefuseChangeWhileOpen(u"Cannot change host for the active connection");
    FHostName = std::move(hostName);
}

void TCRVioSocket::SetBindAddress(std::u16string bindAddress) {
    if (bindAddress == FBindAddress) return;
    RefuseChangeWhileOpen(u"Cannot change host for the active connection");
    FBindAddress = std::move(bindAddress);
}

void TCRVioSocket::SetPort(int port) {
    if (port == FPort) return;
    RefuseChangeWhileOpen(u"Cannot change port for the active connection");
    FPort = port;
}

void TCRVioSocket::SetIPVersion(TIPVersion ipVersion) {
    if (ipVersion == FIPVersion) return;
    RefuseChangeWhileOpen(u"Cannot change TCP/IP version for the active connection");
    FIPVersion = ipVersion;
}

void TCRVioSocket::ApplySocketOptions() {
    const TSocketHandle sd = FSd;
    CheckOption(SetNoDelay(sd, true));
    // Below 1 nothing is set, so a new socket keeps the platform's send limit.
    if (FSendTimeout >= 1) CheckOption(SetSendTimeoutMs(sd, FSendTimeout * 1000LL));
    // Always, so that a value stored before the socket existed takes effect now.
    CheckOption(SetReceiveTimeoutMs(sd, FReceiveTimeout * 1000LL));
    // The 8192-byte default is not applied, leaving the platform's own buffer size in place.
    if (FSendBuffer != DefaultBuffer && FSendBuffer > 0)
        CheckOption(SetSendBufferSize(sd, FSendBuffer));
    if (FReceiveBuffer != DefaultBuffer && FReceiveBuffer > 0)
        CheckOption(SetReceiveBufferSize(sd, FReceiveBuffer));
}

// The sum of the bytes the socket reports pending and what BufferedCount holds.
std::size_t TCRVioSocket::GetAvailable() {
    const TSocketHandle sd = FSd;
    if (sd == INVALID_SOCKET_HANDLE) throw SocketException(u"Socket not connected");
    long n = PendingBytes(sd);
    if (n < 0) {
        int code = LastSocketError();
        SetLastError(SystemFailure(u"Error on retrieving socket options", code), code);
        throw SocketException(FLastError, code);
    }
    return static_cast<std::size_t>(n) + BufferedCount();
}

// Unlike WriteNoWait, a missing socket throws here. Every other failure returns 0 with LastError
// set; a 0 with LastError empty comes straight from ReceiveSome.
std::size_t TCRVioSocket::ReadNoWait(std::uint8_t* buffer, std::size_t count) {
    const TSocketHandle sd = FSd;
    if (sd == INVALID_SOCKET_HANDLE) throw SocketException(u"Socket not connected");
    ClearLastError();
    if (FReadDeadline) {
        // For example, a deadline 2.5 s away waits at most 2500 ms. The cap at INT_MAX keeps a
        // distant deadline within WaitReadable's int.
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                              *FReadDeadline - std::chrono::steady_clock::now())
                              .count();
        // Past the deadline the read fails as an expired receive time-out would.
        if (left <= 0 ||
            WaitReadable(sd, static_cast<int>(std::min<long long>(left, INT_MAX))) == 0) {
            SetLastError(SystemFailure(u"Error on data reading from the connection", EAGAIN),
                         EAGAIN);
            return 0;
        }
    }
    long n = ReceiveSome(sd, buffer, count);
    if (n < 0) {
        int code = LastSocketError();
        SetLastError(SystemFailure(u"Error on data reading from the connection", code), code);
        return 0;
    }
    return static_cast<std::size_t>(n);
}

// A missing socket is recorded rather than thrown, so callers of a write check LastError.
std::size_t TCRVioSocket::WriteNoWait(const std::uint8_t* buffer, std::size_t count) {
    ClearLastError();
    const TSocketHandle sd = FSd;
    if (sd == INVALID_SOCKET_HANDLE) {
        SetLastError(u"Error on data writing to the connection: Invalid socket", 0);
        return 0;
    }
    long n = SendSome(sd, buffer, count);
    if (n < 0) {
        int code = LastSocketError();
        SetLastError(SystemFailure(u"Error on data writing to the connection", code), code);
        return 0;
    }
    return static_cast<std::size_t>(n);
}

std::size_t TCRVioSocket::Write(const std::uint8_t* buffer, std::size_t count) {
    // Refused here before the base Write is entered.
    if (!GetConnected()) {
        SetLastError(u"Error on data writing to the connection: Invalid socket", 0);
        return 0;
    }
    return TCRVio::Write(buffer, count);
}

bool TCRVioSocket::WaitForData(int milliseconds) {
    // Buffered data answers at once, even when the socket is already gone.
    if (BufferedCount() > 0) return true;
    const TSocketHandle sd = FSd;
    if (sd == INVALID_SOCKET_HANDLE) throw SocketException(u"Socket not connected");
    int rc = WaitReadable(sd, milliseconds);
    if (rc < 0) {
        int code = LastSocketError();
        SetLastError(SystemFailure(u"Error on data waiting from the connection", code), code);
        throw SocketException(FLastError, code);
    }
    // A return of 0 from WaitReadable means the time ran out, and this returns false.
    return rc > 0;
}

void TCRVioSocket::BeforeClosing() {
    ShutdownSend(FSd);
}

void TCRVioSocket::InternalClose() {
    CloseSocket();
}

// FAborted is set first so that a connect running on the caller's thread stops at its next check.
// The handle is swapped out under FLockSd, the lock the connector holds while it hands over a
// socket, and closed outside it.
void TCRVioSocket::CloseSocket() {
    FAborted = true;
    TSocketHandle old;
    {
        std::lock_guard<std::mutex> lock(FLockSd);
        old = FSd.exchange(INVALID_SOCKET_HANDLE);
    }
    CloseSocketHandle(old);
}

// ---------------------------------------------------------------------------------------------
// TCRVioTcp

TCRVioTcp::TCRVioTcp(TProxyOptions proxyOptions, TIPVersion ipVersion, int port,
                     std::u16string hostName, std::u16string providerName)
    : TCRVioSocket(std::move(hostName), ipVersion, port), FProviderName(std::move(providerName)),
      FProxyOptions(std::move(proxyOptions)) {}

// ReleaseConnector runs after the close, so a connector still running can no longer write into
// this object once it is destroyed.
TCRVioTcp::~TCRVioTcp() {
    CloseNoThrow();
    ReleaseConnector();
}

bool TCRVioTcp::IsAddressIPv6(std::u16string_view host) {
    bool colon = false;
    for (char16_t c : host) {
        bool ok = (c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'z') ||
                  (c >= u'A' && c <= u'Z') || c == u'%' || c == u'/' || c == u':';
        if (!ok) return false;
        if (c == u':') colon = true;
    }
    return colon;
}

// Abort wakes a thread blocked in connect. ReleaseVio clears its pointer under the connector's
// lock, so Execute takes the abandoned path. reset drops only the channel's share; the thread
// keeps its own.
void TCRVioTcp::ReleaseConnector() {
    if (!FConnector) return;
    // The thread frees itself when it ends; from now on it keeps whatever it gets.
    FConnector->Abort();
    FConnector->ReleaseVio();
    FConnector.reset();
}

// Also drops the cached addresses, under the same lock the connector uses to set them.
void TCRVioTcp::CloseSocket() {
    TCRVioSocket::CloseSocket();
    std::lock_guard<std::mutex> lock(FLockSd);
    FLocalSockAddr.reset();
    FRemoteSockAddr.reset();
}

// For example, 3 000 000 s gives 3 000 000 000 ms, which is above INT32_MAX and becomes
// 2147483647.
int TCRVioTcp::ConnectWaitMs() const {
    long long ms = static_cast<long long>(FConnectionTimeout) * 1000;
    return ms > INT32_MAX ? INT32_MAX : static_cast<int>(ms);
}

bool TCRVioTcp::WaitForConnect() {
    return FConnector->WaitForEnd(std::chrono::milliseconds(ConnectWaitMs()));
}

// A failure returns false with LastError set. Only starting the connector or applying options
// raises.
bool TCRVioTcp::TryConnect() {
    // A socket left from an earlier connection is not reused.
    if (GetConnected()) CloseSocket();
    ResetForConnect();
    ReleaseConnector();
    // The close and release above set FAborted; left set, the new attempt would stop before its
    // first address.
    FAborted = false;
    {
        std::lock_guard<std::mutex> lock(FLockSd);
        FLocalSockAddr.reset();
        FRemoteSockAddr.reset();
    }
    FConnectMode = cmConnect;
    FSocksVersion = FProxyOptions.SocksVersion;
    // The default is stored in FHostName, so GetHostName reports it afterwards.
    if (FHostName.empty()) FHostName = u"localhost";

    // Proxy negotiation is an optional feature this client does not have: refuse it rather than
    // speak the MySQL protocol to a proxy.
    if (!FProxyOptions.Hostname.empty()) {
        SetLastError(u"Cannot connect through proxy '" + FProxyOptions.Hostname +
                         u"': proxy connections are not supported",
                     0);
        return false;
    }

    const std::u16string& host = FConnectMode == cmBind ? FBindAddress : FHostName;
    const std::u16string timedOut =
        u"Cannot connect to server on host '" + host + u"': Connection timed out";
    bool ok = false;
    if (FConnectionTimeout <= 0 || IsNumericAddress(Utf16ToAnsi(host))) {
        // Without a time-out the platform bounds the wait. A literal address resolves without
        // blocking, so the caller's thread can bound the connect itself: same result as the
        // connector thread, without its start-up cost.
        TConnectAttempt r = InternalConnect(host, FPort, FIPVersion, FConnectMode, FAborted, -1,
                                            FConnectionTimeout > 0 ? ConnectWaitMs() : -1);
        if (r.Sd != INVALID_SOCKET_HANDLE) {
            std::lock_guard<std::mutex> lock(FLockSd);
            FSd = r.Sd;
            FRemoteSockAddr = r.Remote;
        }
        // A successful attempt carries an empty Error, so storing it clears any earlier text;
        // FLastError.empty() below relies on that.
        if (r.TimedOut)
            SetLastError(timedOut, 0);
        else
            SetLastError(std::move(r.Error), r.ErrorCode);
        // An aborted attempt returns no socket and no text, so GetConnected is what rejects it.
        ok = GetConnected() && FLastError.empty();
    } else {
        // Start can raise SocketException when the thread cannot be created.
        FConnector = TConnector::Start(this, host, FPort, FIPVersion, FConnectMode);
        // True means Execute has already stored its socket or error into this channel.
        if (WaitForConnect()) {
            ok = GetConnected() && FLastError.empty();
        } else {
            // Whether the thread finishes before or after this, it will not hand its socket over:
            // it either sees the abort or finds its channel pointer cleared.
            FAborted = true;
            ReleaseConnector();
            SetLastError(timedOut, 0);
        }
    }

    if (!ok) {
        // Leaves the channel disconnected and marked aborted until the next attempt.
        CloseSocket();
        return false;
    }
    if (FConnectMode == cmConnect) {
        try {
            ApplySocketOptions();
        } catch (...) {
            // Closed before rethrowing, so a socket whose options failed is never left looking
            // connected.
            CloseSocket();
            throw;
        }
    }
    return true;
}

void TCRVioTcp::Connect() {
    if (TryConnect()) return;
    // Reached when nothing recorded a text, for example an abort or an empty address list.
    if (FLastError.empty()) throw SocketException(u"Unknown socket error", FLastErrorCode);
    throw SocketException(FLastError, FLastErrorCode);
}

// ---------------------------------------------------------------------------------------------
// One attempt

TConnectAttempt InternalConnect(const std::u16string& host, int port, TIPVersion ipVersion,
                                TCRConnectMode mode, const std::atomic<bool>& aborted, int wakeFd,
                                int timeoutMs) {
    TConnectAttempt r;
    TAddressFamily family = TAddressFamily::Any;
    // ivIPv6 restricts resolution only when the host is itself an IPv6 literal; a name then
    // resolves like ivIPBoth, as Any.
    if (ipVersion == ivIPv4)
        family = TAddressFamily::IPv4;
    else if (ipVersion == ivIPv6 && TCRVioTcp::IsAddressIPv6(host))
        family = TAddressFamily::IPv6;

    std::vector<TSockAddr> addresses;
    // A nonzero rc is the resolver's own code, shown as, for example, "Unknown host
    // 'db'.\r\nSocket Error Code: …".
    if (int rc = ResolveAddresses(Utf16ToAnsi(host), family, addresses)) {
        r.ErrorCode = rc;
        r.Error = u"Unknown host '" + host + u"'.\r\n" + CodeSuffix(rc);
        return r;
    }
    // A bind takes the first address; a connect tries them all, as other clients do.
    if (mode != cmConnect) addresses.resize(1);
    return ConnectAddresses(host, addresses, port, mode, aborted, wakeFd, timeoutMs);
}

TConnectAttempt ConnectAddresses(const std::u16string& host, std::vector<TSockAddr> addresses,
                                 int port, TCRConnectMode mode, const std::atomic<bool>& aborted,
                                 int wakeFd, int timeoutMs) {
    using Clock = std::chrono::steady_clock;
    // Taken once, before the loop, so the time-out covers all addresses. A negative timeoutMs
    // makes this now, but the deadline is then never checked.
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs < 0 ? 0 : timeoutMs);
    TConnectAttempt r;
    if (port < 0 || port > 65535) {
        // Not cut to 16 bits: that would reach another port.
        r.ErrorCode = EINVAL;
        r.Error = ConnectFailure(host, EINVAL);
        return r;
    }
    // r is reset for each address, so the result holds only the last failure. An empty list
    // returns an empty attempt with no text.
    for (TSockAddr& address : addresses) {
        if (aborted) {
            r = TConnectAttempt{};
            r.Error = u"Socket was aborted";
            return r;
        }
        int waitMs = -1;
        if (timeoutMs >= 0) {
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
            if (left.count() <= 0) {
                r = TConnectAttempt{};
                r.TimedOut = true;
                return r;
            }
            // For example, with 5000 ms, a first address refused after 1200 ms leaves the second
            // about 3800 ms.
            waitMs = static_cast<int>(left.count());
        }
        r = TConnectAttempt{};
        // Each socket is made for its address's family, so a list mixing IPv4 and IPv6 works.
        TSocketHandle sd = CreateTcpSocket(address.Family());
        if (sd == INVALID_SOCKET_HANDLE) {
            int code = LastSocketError();
            r.ErrorCode = code;
            r.Error = SystemFailure(u"Cannot create TCP/IP socket", code);
            continue;
        }
        // A dead peer is noticed within seconds instead of hours; a failure here costs nothing.
        (void)SetKeepAlive(sd, kKeepAliveIdleSeconds, kKeepAliveIntervalSeconds);
        if (aborted) {
            CloseSocketHandle(sd);
            return TConnectAttempt{};
        }
        // The cast is exact because the range was checked above.
        address.SetPort(static_cast<std::uint16_t>(port));

        if (mode == cmConnect) {
            // On the caller's thread wakeFd is -1, so only waitMs and the aborted checks between
            // steps can cut the wait.
            int code = ConnectSocket(sd, address, wakeFd, waitMs);
            if (code != 0) {
                CloseSocketHandle(sd);
                // An abort returns an empty attempt, with no socket and no text.
                if (code == ECANCELED && aborted) return TConnectAttempt{};
                if (code == CONNECT_WAIT_EXPIRED) {
                    // The time-out covers every address: none is left time to try.
                    r.TimedOut = true;
                    return r;
                }
                // This address refused or cannot be reached: the next one may answer.
                r.ErrorCode = code;
                r.Error = ConnectFailure(host, code);
                continue;
            }
        } else {
            (void)SetReuseAddress(sd, true);
            if (int code = BindSocket(sd, address)) {
                CloseSocketHandle(sd);
                r.ErrorCode = code;
                r.Error = SystemFailure(u"Cannot bind to address '" + host + u"'", code);
                return r;
            }
        }
        // An abort that arrived during the connect discards the socket even though it connected.
        if (aborted) {
            CloseSocketHandle(sd);
            return TConnectAttempt{};
        }
        r.Sd = sd;
        r.Remote = address;
        return r;
    }
    return r;
}

// ---------------------------------------------------------------------------------------------
// TConnector

TConnector::TConnector(TCRVioTcp* vio, std::u16string hostName, int port, TIPVersion ipVersion,
                       TCRConnectMode mode)
    : FVio(vio), FHostname(std::move(hostName)), FPort(port), FIPVersion(ipVersion), FMode(mode) {}

TConnector::~TConnector() = default;

std::shared_ptr<TConnector> TConnector::Start(TCRVioTcp* vio, std::u16string hostName, int port,
                                              TIPVersion ipVersion, TCRConnectMode mode) {
    // The returned pointer and the thread's lambda share ownership, so the object outlives
    // whichever side lets go first.
    std::shared_ptr<TConnector> self(
        new TConnector(vio, std::move(hostName), port, ipVersion, mode));
    ++gRunningConnectors;
    try {
        std::thread([self]() mutable {
            self->Execute();
            // Released before the counter drops, so RunningThreads never reports a thread whose
            // reference is still held.
            self.reset();
            --gRunningConnectors;
        }).detach();
    } catch (const std::exception& e) {
        // Undoes the increment when std::thread throws, since no thread will lower it.
        --gRunningConnectors;
        throw SocketException(u"Cannot start the connect thread: " + Utf8ToUtf16(e.what()));
    }
    return self;
}

void TConnector::Execute() {
    TConnectAttempt r;
    try {
        // No time-out is passed. The channel bounds its own wait with WaitForEnd and, when it
        // gives up, wakes this call through FWake.
        r = InternalConnect(FHostname, FPort, FIPVersion, FMode, FAborted, FWake.ReadFd());
    } catch (const std::exception& e) {
        // InternalConnect closes its socket on every failing path: nothing is open here.
        r = TConnectAttempt{};
        r.Error = Utf8ToUtf16(e.what());
    }
    {
        // Holding FLock keeps ReleaseVio from clearing FVio between the check and the hand-over.
        // FLockSd is taken inside it, so the lock order is FLock then FLockSd.
        std::lock_guard<std::mutex> lock(FLock);
        if (FVio != nullptr && !FAborted) {
            std::lock_guard<std::mutex> sdLock(FVio->FLockSd);
            if (r.Sd != INVALID_SOCKET_HANDLE) {
                FVio->FSd = r.Sd;
                FVio->FRemoteSockAddr = r.Remote;
            }
            FVio->SetLastError(std::move(r.Error), r.ErrorCode);
        } else {
            // Abandoned: the late socket is ours to close.
            CloseSocketHandle(r.Sd);
        }
        // Cleared together with FEnded under the lock, so a later ReleaseVio changes nothing and
        // WaitForEnd sees the stored result.
        FVio = nullptr;
        FEnded = true;
    }
    FEndEvent.notify_all();
}

bool TConnector::WaitForEnd(std::chrono::milliseconds timeout) {
    std::unique_lock<std::mutex> lock(FLock);
    // The predicate returns FEnded, so an end that arrives just as the time runs out still counts,
    // and spurious wake-ups are ignored.
    return FEndEvent.wait_for(lock, timeout, [this] { return FEnded; });
}

// The flag is set before the signal, so a connect woken by FWake finds the attempt aborted.
void TConnector::Abort() noexcept {
    FAborted = true;
    FWake.Signal();
}

void TConnector::ReleaseVio() noexcept {
    std::lock_guard<std::mutex> lock(FLock);
    FVio = nullptr;
}

int TConnector::RunningThreads() noexcept {
    return gRunningConnectors.load();
}

} // namespace rivalon
