/*
 * Wraps the POSIX socket calls the game uses, returning 0 or an errno-style code and keeping no
 * state of its own. ConnectSocket makes the socket non-blocking, starts the connect and then polls
 * both the socket and an optional wake descriptor until one is ready or the deadline passes,
 * restoring the original flags on every exit. TWakeSignal supplies that descriptor: another thread
 * passes ReadFd to ConnectSocket and calls Signal to cancel it. The resolver functions copy
 * getaddrinfo results into owned TSockAddr values.
 */
#include "platform/Sockets.h"

#include "platform/CodePage.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/time.h>
#include <unistd.h>

namespace rivalon {

int LastSocketError() noexcept {
    // errno is per thread, so this must be read right after the failing call, before another call
    // can overwrite it.
    return errno;
}

// The text is converted from the process code page into UTF-16 for display.
std::u16string SocketErrorText(int code) {
    char buf[256];
    // GNU strerror_r returns the text, possibly not in buf.
    const char* text = strerror_r(code, buf, sizeof buf);
    return AnsiToUtf16(text ? text : "");
}

void TSockAddr::SetPort(std::uint16_t port) noexcept {
    // Addresses of any other family, including one never filled, are left as they are.
    if (Storage.ss_family == AF_INET)
        reinterpret_cast<sockaddr_in*>(&Storage)->sin_port = htons(port);
    else if (Storage.ss_family == AF_INET6)
        reinterpret_cast<sockaddr_in6*>(&Storage)->sin6_port = htons(port);
}

std::string TSockAddr::HostText() const {
    char host[NI_MAXHOST];
    // A zero length marks an address that was never filled, and it gives an empty string;
    // NI_NUMERICHOST keeps this from making a reverse look-up.
    if (Length == 0 || getnameinfo(reinterpret_cast<const sockaddr*>(&Storage), Length, host,
                                   sizeof host, nullptr, 0, NI_NUMERICHOST) != 0)
        return {};
    return host;
}

int ResolveAddresses(const std::string& host, TAddressFamily family,
                     std::vector<TSockAddr>& addresses) {
    addresses.clear();
    addrinfo hints{};
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_protocol = IPPROTO_TCP;
    // Any maps to AF_UNSPEC, so both IPv4 and IPv6 results come back in the resolver's order.
    hints.ai_family = family == TAddressFamily::IPv4   ? AF_INET
                      : family == TAddressFamily::IPv6 ? AF_INET6
                                                       : AF_UNSPEC;
    addrinfo* list = nullptr;
    int rc = getaddrinfo(host.c_str(), nullptr, &hints, &list);
    // EAI_SYSTEM only says the real cause is in errno, so errno is returned in its place.
    if (rc != 0) return rc == EAI_SYSTEM ? errno : rc;
    for (const addrinfo* a = list; a != nullptr; a = a->ai_next) {
        TSockAddr address;
        std::memcpy(&address.Storage, a->ai_addr,
                    std::min<std::size_t>(a->ai_addrlen, sizeof address.Storage));
        address.Length = static_cast<socklen_t>(a->ai_addrlen);
        addresses.push_back(address);
    }
    freeaddrinfo(list);
    // An empty result is reported as EAI_NONAME, so a zero return always comes with at least one
    // address.
    return addresses.empty() ? EAI_NONAME : 0;
}

int ResolveFirstAddress(const std::string& host, TAddressFamily family, TSockAddr& address) {
    std::vector<TSockAddr> all;
    if (int rc = ResolveAddresses(host, family, all)) return rc;
    // front() cannot see an empty vector here, because ResolveAddresses reports an empty result as
    // a failure.
    address = all.front();
    return 0;
}

TSocketHandle CreateTcpSocket(int family) {
    // SOCK_CLOEXEC is set when the socket is created, so no program started with exec inherits the
    // descriptor.
    return ::socket(family, SOCK_STREAM | SOCK_CLOEXEC, IPPROTO_TCP);
}

void CloseSocketHandle(TSocketHandle sd) noexcept {
    // Negative handles are ignored, so INVALID_SOCKET_HANDLE can be passed without a check.
    if (sd >= 0) ::close(sd);
}

void ShutdownSend(TSocketHandle sd) noexcept {
    if (sd >= 0) ::shutdown(sd, SHUT_WR);
}

bool IsNumericAddress(const std::string& host) {
    in6_addr buf;
    // An in6_addr is large enough for either family, so one buffer serves both parses.
    if (inet_pton(AF_INET, host.c_str(), &buf) == 1) return true;
    // A zone ("fe80::1%eth0") may need a look-up of the interface name; leave it to the resolver.
    return host.find('%') == std::string::npos && inet_pton(AF_INET6, host.c_str(), &buf) == 1;
}

int ConnectSocket(TSocketHandle sd, const TSockAddr& address, int wakeFd, int timeoutMs) {
    int flags = fcntl(sd, F_GETFL, 0);
    // Non-blocking mode makes connect return at once, so the wait can be done with poll against
    // the deadline and the wake descriptor.
    if (flags < 0 || fcntl(sd, F_SETFL, flags | O_NONBLOCK) < 0) return errno;
    // Puts the original flags back; a failure to restore is reported only when the connect itself
    // succeeded, so an earlier error keeps its own code.
    auto restore = [&](int result) {
        if (fcntl(sd, F_SETFL, flags) < 0 && result == 0) return errno;
        return result;
    };
    if (::connect(sd, reinterpret_cast<const sockaddr*>(&address.Storage), address.Length) == 0)
        return restore(0);
    // An interrupted connect goes on in the background, so EINTR is waited on just like
    // EINPROGRESS.
    if (errno != EINPROGRESS && errno != EINTR) return restore(errno);

    using Clock = std::chrono::steady_clock;
    // With a negative time-out the deadline is computed but never used, because the wait below
    // stays -1.
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs < 0 ? 0 : timeoutMs);
    for (;;) {
        pollfd fds[2] = {{sd, POLLOUT, 0}, {wakeFd, POLLIN, 0}};
        int wait = -1;
        if (timeoutMs >= 0) {
            auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
            // The remaining time is recomputed on each turn, so EINTR retries do not stretch the
            // total: with timeoutMs 500 and 200 ms already spent, poll waits 300.
            wait = left.count() < 0 ? 0 : static_cast<int>(left.count());
        }
        // Without a wake descriptor only the socket is polled.
        int n = ::poll(fds, wakeFd >= 0 ? 2 : 1, wait);
        if (n < 0) {
            if (errno == EINTR) continue;
            return restore(errno);
        }
        // poll returns 0 only when a finite wait has run out.
        if (n == 0) return restore(CONNECT_WAIT_EXPIRED);
        // The wake descriptor is checked before the socket, so when both are ready at once the
        // result is cancellation.
        if (wakeFd >= 0 && (fds[1].revents & POLLIN)) return restore(ECANCELED);
        // Any event on the socket ends the wait; SO_ERROR then gives 0 for a completed connect or
        // the error it failed with.
        if (fds[0].revents != 0) {
            int err = 0;
            socklen_t len = sizeof err;
            if (getsockopt(sd, SOL_SOCKET, SO_ERROR, &err, &len) < 0) err = errno;
            return restore(err);
        }
    }
}

int BindSocket(TSocketHandle sd, const TSockAddr& address) {
    return ::bind(sd, reinterpret_cast<const sockaddr*>(&address.Storage), address.Length) == 0
               ? 0
               : errno;
}

namespace {

int SetIntOption(TSocketHandle sd, int level, int name, int value) {
    return setsockopt(sd, level, name, &value, sizeof value) == 0 ? 0 : errno;
}

int SetTimeOption(TSocketHandle sd, int name, std::int64_t milliseconds) {
    // Negative values become 0, which for these options means no time-out; 1500 ms becomes 1 s and
    // 500000 µs.
    if (milliseconds < 0) milliseconds = 0;
    timeval tv{};
    tv.tv_sec = static_cast<time_t>(milliseconds / 1000);
    tv.tv_usec = static_cast<suseconds_t>((milliseconds % 1000) * 1000);
    return setsockopt(sd, SOL_SOCKET, name, &tv, sizeof tv) == 0 ? 0 : errno;
}

} // namespace

int SetKeepAlive(TSocketHandle sd, int idleSeconds, int intervalSeconds) {
    // Stops at the first option that fails and leaves any options already set in place.
    if (int rc = SetIntOption(sd, SOL_SOCKET, SO_KEEPALIVE, 1)) return rc;
    if (int rc = SetIntOption(sd, IPPROTO_TCP, TCP_KEEPIDLE, idleSeconds)) return rc;
    return SetIntOption(sd, IPPROTO_TCP, TCP_KEEPINTVL, intervalSeconds);
}

int SetNoDelay(TSocketHandle sd, bool on) {
    return SetIntOption(sd, IPPROTO_TCP, TCP_NODELAY, on);
}

int SetReceiveTimeoutMs(TSocketHandle sd, std::int64_t milliseconds) {
    return SetTimeOption(sd, SO_RCVTIMEO, milliseconds);
}

int SetSendTimeoutMs(TSocketHandle sd, std::int64_t milliseconds) {
    return SetTimeOption(sd, SO_SNDTIMEO, milliseconds);
}

int SetSendBufferSize(TSocketHandle sd, int bytes) {
    return SetIntOption(sd, SOL_SOCKET, SO_SNDBUF, bytes);
}

int SetReceiveBufferSize(TSocketHandle sd, int bytes) {
    return SetIntOption(sd, SOL_SOCKET, SO_RCVBUF, bytes);
}

int SetReuseAddress(TSocketHandle sd, bool on) {
    return SetIntOption(sd, SOL_SOCKET, SO_REUSEADDR, on);
}

long SendSome(TSocketHandle sd, const std::uint8_t* buffer, std::size_t count) {
    for (;;) {
        // MSG_NOSIGNAL turns a write to a broken connection into an EPIPE error instead of
        // SIGPIPE; fewer bytes than count may be sent, and the caller must loop.
        ssize_t n = ::send(sd, buffer, count, MSG_NOSIGNAL);
        if (n >= 0 || errno != EINTR) return static_cast<long>(n);
    }
}

long ReceiveSome(TSocketHandle sd, std::uint8_t* buffer, std::size_t count) {
    for (;;) {
        ssize_t n = ::recv(sd, buffer, count, 0);
        // Returns 0 when the peer has closed its side in an orderly way.
        if (n >= 0 || errno != EINTR) return static_cast<long>(n);
    }
}

long PendingBytes(TSocketHandle sd) {
    int n = 0;
    if (ioctl(sd, FIONREAD, &n) < 0) return -1;
    return n;
}

int WaitReadable(TSocketHandle sd, int milliseconds) {
    for (;;) {
        pollfd fd{sd, POLLIN, 0};
        // Every negative value becomes poll's -1, an unlimited wait.
        int n = ::poll(&fd, 1, milliseconds < 0 ? -1 : milliseconds);
        if (n < 0 && errno == EINTR) continue;
        return n < 0 ? -1 : (n > 0 ? 1 : 0);
    }
}

TWakeSignal::TWakeSignal() {
    int fds[2];
    // If pipe2 fails, both descriptors stay -1, Valid() reports false and Signal does nothing.
    if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) == 0) {
        FRead = fds[0];
        FWrite = fds[1];
    }
}

TWakeSignal::~TWakeSignal() {
    if (FRead >= 0) ::close(FRead);
    if (FWrite >= 0) ::close(FWrite);
}

void TWakeSignal::Signal() noexcept {
    if (FWrite < 0) return;
    const char b = 1;
    // The write end is non-blocking, so signalling a full pipe fails at once instead of blocking
    // the caller.
    ssize_t rc = ::write(FWrite, &b, 1);
    (void)rc; // a full pipe is already signalled
}

} // namespace rivalon
