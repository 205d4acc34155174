/*
 * Runs a single-threaded loopback TCP proxy. The constructor checks both addresses, binds the
 * listener and a self-pipe, and then starts Run on its own thread. Each pass of Run copies changed
 * rules into every connection under FLock, carries out a pending CutAll and publishes FApplied. It
 * then polls the wake pipe, the listener and both sockets of each connection, calls Pump for each
 * direction of each connection, and accepts new clients last. Callers change rules through Change,
 * which raises FGeneration and blocks until Run has reached it; counters are read under FLock and
 * waited on through FChanged.
 */
#include "support/FaultProxy.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <deque>
#include <fcntl.h>
#include <functional>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <stdexcept>
#include <sys/socket.h>
#include <system_error>
#include <unistd.h>
#include <vector>

namespace rivalon::test {

namespace {

using Clock = std::chrono::steady_clock;

// Bytes read ahead from a sender and not yet passed on, per direction: beyond this the proxy
// stops reading, so a slow receiver slows the sender as a real link would.
constexpr std::size_t kMaxPending = 256 * 1024;
// Size of each recv buffer, so each queued Chunk holds at most this many bytes; Pump keeps a
// buffer of this size on its stack.
constexpr std::size_t kChunk = 64 * 1024;

// Reads errno when it throws, so a caller that runs close() first must restore errno, as the
// constructor does.
[[noreturn]] void ThrowErrno(const char* what) {
    throw std::system_error(errno, std::generic_category(), what);
}

void SetNonBlocking(int fd) {
    const int flags = fcntl(fd, F_GETFL, 0);
    if (flags < 0 || fcntl(fd, F_SETFL, flags | O_NONBLOCK) < 0) ThrowErrno("fcntl");
}

// The loopback address of `host`, or nothing: the proxy must never send traffic off the machine.
bool LoopbackAddress(const std::string& host, int port, sockaddr_storage& out, socklen_t& len) {
    std::memset(&out, 0, sizeof out);
    in_addr a4{};
    if (inet_pton(AF_INET, host.c_str(), &a4) == 1) {
        if ((ntohl(a4.s_addr) >> 24) != 127) return false;
        auto* s = reinterpret_cast<sockaddr_in*>(&out);
        s->sin_family = AF_INET;
        s->sin_port = htons(static_cast<uint16_t>(port));
        s->sin_addr = a4;
        len = sizeof(sockaddr_in);
        return true;
    }
    in6_addr a6{};
    if (inet_pton(AF_INET6, host.c_str(), &a6) == 1) {
        if (!IN6_IS_ADDR_LOOPBACK(&a6)) return false;
        auto* s = reinterpret_cast<sockaddr_in6*>(&out);
        s->sin6_family = AF_INET6;
        s->sin6_port = htons(static_cast<uint16_t>(port));
        s->sin6_addr = a6;
        len = sizeof(sockaddr_in6);
        return true;
    }
    return false;
}

} // namespace

// One client–server pair. It is owned by FConnections and touched only by the proxy thread, so its
// fields need no lock.
struct FaultProxy::Connection {
    // fd[0] faces the client, fd[1] the server. Direction d reads fd[d] and writes fd[1 - d].
    int fd[2] = {-1, -1};
    // A socket that reported an error or hang-up while its reader is stalled is left out of the
    // poll until the rule changes, or the proxy would spin on it.
    bool quiet[2] = {false, false};

    // One recv result. `due` is the read time plus the delay then in force, and `offset` counts
    // bytes already sent, so a partial send resumes inside the chunk.
    struct Chunk {
        Clock::time_point due;
        std::string bytes;
        std::size_t offset = 0;
    };
    struct Half {
        std::deque<Chunk> pending;
        // Sum of unsent bytes over `pending`; it is compared with kMaxPending to decide whether to
        // read more.
        std::size_t pendingBytes = 0;
        // Bytes sent to the receiver over the connection's life; a limit strikes when passed -
        // base reaches rule.bytes.
        std::uint64_t passed = 0;
        std::uint64_t base = 0; // `passed` when the current rule was taken
        std::uint64_t generation = ~std::uint64_t{0};
        Rule rule;
        bool sourceEnded = false; // the sender sent its FIN
        bool done = false;        // FIN sent to the receiver; later bytes are dropped
    } half[2];

    bool reset = false; // close with RST
};

FaultProxy::FaultProxy(const std::string& targetHost, int targetPort, const std::string& listenHost)
    : FTargetHost(targetHost), FTargetPort(targetPort) {
    sockaddr_storage target{};
    socklen_t len = 0;
    // The target is checked before any socket exists, so a refused argument leaves nothing open.
    if (targetPort <= 0 || targetPort > 65535 ||
        !LoopbackAddress(targetHost, targetPort, target, len))
        throw std::invalid_argument(
            "FaultProxy: the target must be a loopback address and port, not " + targetHost + ":" +
            std::to_string(targetPort));
    sockaddr_storage addr{};
    socklen_t alen = 0;
    // Port 0 lets the kernel pick a free port, which getsockname reads back into FPort below.
    if (!LoopbackAddress(listenHost, 0, addr, alen))
        throw std::invalid_argument("FaultProxy: it listens on a loopback address only, not " +
                                    listenHost);

    FListenFd = socket(addr.ss_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (FListenFd < 0) ThrowErrno("socket");
    if (bind(FListenFd, reinterpret_cast<sockaddr*>(&addr), alen) < 0 ||
        listen(FListenFd, 64) < 0 ||
        getsockname(FListenFd, reinterpret_cast<sockaddr*>(&addr), &alen) < 0) {
        // close() may change errno, so it is kept so the thrown error names the failed call.
        const int e = errno;
        close(FListenFd);
        errno = e;
        ThrowErrno("listen");
    }
    // Non-blocking, so Accept's accept4 loop ends on EAGAIN instead of holding up the proxy
    // thread.
    SetNonBlocking(FListenFd);
    FPort = ntohs(addr.ss_family == AF_INET6 ? reinterpret_cast<sockaddr_in6*>(&addr)->sin6_port
                                             : reinterpret_cast<sockaddr_in*>(&addr)->sin_port);

    int pipefd[2];
    // Self-pipe: Wake writes a byte so Run's poll returns on a rule change or on stop. Both ends
    // are non-blocking, so Wake never blocks and Run's drain loop ends.
    if (pipe2(pipefd, O_CLOEXEC | O_NONBLOCK) < 0) {
        close(FListenFd);
        ThrowErrno("pipe2");
    }
    FWakeRead = pipefd[0];
    FWakeWrite = pipefd[1];
    // Started last, because Run uses every descriptor at once.
    FThread = std::thread([this] { Run(); });
}

FaultProxy::~FaultProxy() {
    {
        std::lock_guard lock(FLock);
        FStopping = true;
    }
    Wake();
    // Run resets every remaining connection before it returns, and the join must come before
    // closing the descriptors it polls.
    FThread.join();
    close(FListenFd);
    close(FWakeRead);
    close(FWakeWrite);
}

void FaultProxy::Wake() {
    const char b = 1;
    // A full pipe already holds a wake-up.
    [[maybe_unused]] const ssize_t n = write(FWakeWrite, &b, 1);
}

void FaultProxy::Set(Direction d, Fault fault, std::size_t bytes, bool reset) {
    Change([&] {
        Rule& r = FRules[static_cast<int>(d)];
        r.fault = fault;
        r.bytes = bytes;
        r.reset = reset;
        // A new generation makes Run copy this rule into every open connection and restart its
        // byte count, even if the values are unchanged.
        FRuleGeneration[static_cast<int>(d)] = FGeneration;
    });
}

void FaultProxy::Delay(Direction d, std::chrono::milliseconds delay) {
    Change([&] {
        FRules[static_cast<int>(d)].delay = delay;
        // This marks the whole direction as changed, so Run sets base again: a Delay call also
        // restarts the byte count of a Cut or HalfClose in force.
        FRuleGeneration[static_cast<int>(d)] = FGeneration;
    });
}

void FaultProxy::CutAll(bool reset) {
    Change([&] {
        // A one-shot flag that Run clears after closing; connections accepted later are not
        // affected.
        FCutAll = true;
        FCutAllReset = reset;
    });
}

void FaultProxy::Change(const std::function<void()>& change) {
    std::unique_lock lock(FLock);
    // The generation is taken before the change, so the wait below ends only after a pass of Run
    // that began after this change.
    const std::uint64_t generation = ++FGeneration;
    change();
    lock.unlock();
    Wake();
    // The change holds for every byte the proxy handles after the call returns.
    lock.lock();
    // Run publishes FApplied on every pass, and once more when it stops.
    FChanged.wait(lock, [&] { return FApplied >= generation; });
}

int FaultProxy::Accepted() const {
    std::lock_guard lock(FLock);
    return FAccepted;
}

int FaultProxy::Open() const {
    std::lock_guard lock(FLock);
    return FOpen;
}

std::uint64_t FaultProxy::Forwarded(Direction d) const {
    std::lock_guard lock(FLock);
    return FForwarded[static_cast<int>(d)];
}

bool FaultProxy::WaitForwarded(Direction d, std::uint64_t total,
                               std::chrono::milliseconds timeout) const {
    std::unique_lock lock(FLock);
    // Pump notifies FChanged after every send, so the predicate is checked again on each forwarded
    // piece.
    return FChanged.wait_for(lock, timeout,
                             [&] { return FForwarded[static_cast<int>(d)] >= total; });
}

bool FaultProxy::WaitClosed(std::chrono::milliseconds timeout) const {
    std::unique_lock lock(FLock);
    return FChanged.wait_for(lock, timeout, [&] { return FOpen == 0; });
}

void FaultProxy::Accept() {
    // Loops until accept4 fails, which takes every client waiting in the backlog after one poll
    // result.
    for (;;) {
        const int client = accept4(FListenFd, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (client < 0) return; // EAGAIN, or a client that gave up before we took it
        sockaddr_storage target{};
        socklen_t len = 0;
        // The result is ignored because the constructor already accepted the same host and port.
        LoopbackAddress(FTargetHost, FTargetPort, target, len);
        const int server = socket(target.ss_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
        // Loopback connects finish at once; a refused one (server down) is passed on as a reset.
        if (server < 0 || connect(server, reinterpret_cast<sockaddr*>(&target), len) < 0) {
            if (server >= 0) close(server);
            // A zero linger makes close send RST, so the client sees ECONNRESET. Such a client is
            // counted in FAccepted but never in FOpen.
            linger l{1, 0};
            setsockopt(client, SOL_SOCKET, SO_LINGER, &l, sizeof l);
            close(client);
            std::lock_guard lock(FLock);
            ++FAccepted;
            FChanged.notify_all();
            continue;
        }
        // Made non-blocking only after connect, so the connect above completes before returning.
        SetNonBlocking(server);
        const int one = 1;
        // Disables Nagle's algorithm so small chunks pass at once, leaving timing to the proxy's
        // own rules.
        setsockopt(server, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        setsockopt(client, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        auto c = std::make_unique<Connection>();
        c->fd[0] = client;
        c->fd[1] = server;
        std::lock_guard lock(FLock);
        for (int d = 0; d < 2; ++d) {
            // A rule set before the accept counts from the connection's first byte.
            c->half[d].rule = FRules[d];
            // Copying the current generation means Run sees no change for this connection, so the
            // byte count starts from base 0.
            c->half[d].generation = FRuleGeneration[d];
        }
        FConnections.push_back(std::move(c));
        ++FAccepted;
        ++FOpen;
        FChanged.notify_all();
    }
}

void FaultProxy::Close(Connection& c, bool reset) {
    // With `reset`, a zero linger turns each close into an RST; otherwise close sends the usual
    // FIN. Each descriptor is set to -1 once closed.
    for (int& fd : c.fd) {
        if (fd < 0) continue;
        if (reset) {
            linger l{1, 0};
            setsockopt(fd, SOL_SOCKET, SO_LINGER, &l, sizeof l);
        }
        close(fd);
        fd = -1;
    }
    std::lock_guard lock(FLock);
    --FOpen;
    FChanged.notify_all();
}

bool FaultProxy::Pump(Connection& c, int d, Clock::time_point now) {
    Connection::Half& h = c.half[d];
    const int src = c.fd[d];
    const int dst = c.fd[1 - d];
    char buffer[kChunk];

    if (h.done) {
        // The receiver was sent its FIN: drain and drop what the sender still sends.
        while (!h.sourceEnded) {
            const ssize_t n = recv(src, buffer, sizeof buffer, MSG_DONTWAIT);
            if (n > 0) continue;
            if (n == 0)
                h.sourceEnded = true;
            else if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)
                break;
            else {
                c.reset = true;
                return false;
            }
        }
        return true;
    }
    // Nothing is read or sent, so bytes stay in the kernel buffers and the queue; the sender slows
    // once they fill.
    if (h.rule.fault == Fault::Stall) return true;

    // The check comes before each recv, so the queue can exceed kMaxPending by up to kChunk - 1
    // bytes.
    while (!h.sourceEnded && h.pendingBytes < kMaxPending) {
        const ssize_t n = recv(src, buffer, sizeof buffer, MSG_DONTWAIT);
        if (n > 0) {
            h.pending.push_back(
                {now + h.rule.delay, std::string(buffer, static_cast<std::size_t>(n)), 0});
            h.pendingBytes += static_cast<std::size_t>(n);
        } else if (n == 0) {
            h.sourceEnded = true;
        } else if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) {
            break;
        } else {
            c.reset = true; // the sender reset: so does the proxy toward the receiver
            return false;
        }
    }

    const bool limited = h.rule.fault == Fault::Cut || h.rule.fault == Fault::HalfClose;
    // With CutAfter(ToClient, 10) set after 100 bytes passed, base is 100, so the limit strikes
    // when passed reaches 110.
    auto limitReached = [&] { return limited && h.passed >= h.base + h.rule.bytes; };
    // Cut returns false so Run closes both sockets. HalfClose sends FIN to the receiver, discards
    // the queue and keeps the other direction open.
    auto applyLimit = [&]() -> bool {
        if (h.rule.fault == Fault::Cut) {
            c.reset = h.rule.reset;
            return false;
        }
        shutdown(dst, SHUT_WR);
        h.done = true;
        h.pending.clear();
        h.pendingBytes = 0;
        return true;
    };
    // A limit of zero bytes strikes as soon as anything would pass.
    if (limitReached() && !h.pending.empty()) return applyLimit();

    while (!h.pending.empty() && h.pending.front().due <= now) {
        Connection::Chunk& chunk = h.pending.front();
        std::size_t allow = chunk.bytes.size() - chunk.offset;
        // This clamps a send to what the limit leaves: with base 0, bytes 1000 and a 4000-byte
        // chunk, only 1000 bytes are offered.
        if (limited) allow = std::min<std::uint64_t>(allow, h.base + h.rule.bytes - h.passed);
        const ssize_t n =
            send(dst, chunk.bytes.data() + chunk.offset, allow, MSG_DONTWAIT | MSG_NOSIGNAL);
        if (n < 0) {
            if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) break;
            c.reset = true;
            return false;
        }
        const auto sent = static_cast<std::size_t>(n);
        chunk.offset += sent;
        h.passed += sent;
        h.pendingBytes -= sent;
        {
            std::lock_guard lock(FLock);
            FForwarded[d] += sent;
            FChanged.notify_all();
        }
        if (chunk.offset == chunk.bytes.size()) h.pending.pop_front();
        // The limit strikes once its bytes are through, in the middle of a chunk or not.
        if (limitReached()) return applyLimit();
        // A short send means the receiver's buffer is full, so Pump waits for the next POLLOUT.
        if (sent < allow) break;
    }

    // The FIN goes out only once every queued byte has passed, so it never overtakes data.
    if (h.sourceEnded && h.pending.empty()) {
        shutdown(dst, SHUT_WR);
        h.done = true;
    }
    return true;
}

void FaultProxy::Run() {
    std::vector<pollfd> fds;
    for (;;) {
        bool cutAll = false;
        bool cutAllReset = true;
        {
            std::lock_guard lock(FLock);
            if (FStopping) break;
            for (auto& c : FConnections) {
                for (int d = 0; d < 2; ++d) {
                    Connection::Half& h = c->half[d];
                    if (h.generation == FRuleGeneration[d]) continue;
                    h.generation = FRuleGeneration[d];
                    h.rule = FRules[d];
                    h.base = h.passed;
                    // A new rule may wake a stalled reader, so sockets are watched again.
                    c->quiet[0] = c->quiet[1] = false;
                }
            }
            cutAll = FCutAll;
            cutAllReset = FCutAllReset;
            FCutAll = false;
        }
        // Runs outside the lock, since Close takes FLock itself and std::mutex cannot be locked
        // twice.
        if (cutAll) {
            for (auto& c : FConnections)
                Close(*c, cutAllReset);
            FConnections.clear();
        }
        {
            std::lock_guard lock(FLock);
            // Published only after the rules and any CutAll have taken effect, so Change returns
            // only then.
            FApplied = FGeneration;
            FChanged.notify_all();
        }

        const auto now = Clock::now();
        int timeoutMs = -1;
        fds.clear();
        fds.push_back({FWakeRead, POLLIN, 0});
        fds.push_back({FListenFd, POLLIN, 0});
        for (auto& c : FConnections) {
            short events[2] = {0, 0};
            for (int d = 0; d < 2; ++d) {
                const Connection::Half& h = c->half[d];
                const bool stalled = h.rule.fault == Fault::Stall && !h.done;
                // Read interest applies while not stalled, the sender has not ended and the queue
                // has room, or after done so the drain can go on.
                if (!stalled && !h.sourceEnded && (h.done || h.pendingBytes < kMaxPending))
                    events[d] |= POLLIN;
                if (!stalled && !h.pending.empty()) {
                    if (h.pending.front().due <= now) {
                        // A due chunk wants the receiver's socket, fd[1 - d], writable.
                        events[1 - d] |= POLLOUT;
                    } else {
                        const auto wait = std::chrono::ceil<std::chrono::milliseconds>(
                            h.pending.front().due - now);
                        // This rounds up to at least 1 ms, so poll never wakes before the chunk is
                        // due and never spins at 0: for example, 0.3 ms left becomes 1 ms.
                        const int ms = static_cast<int>(std::max<long long>(1, wait.count()));
                        timeoutMs = timeoutMs < 0 ? ms : std::min(timeoutMs, ms);
                    }
                }
            }
            for (int i = 0; i < 2; ++i)
                fds.push_back(
                    {(c->quiet[i] && !(events[i] & POLLIN)) ? -1 : c->fd[i], events[i], 0});
        }
        if (poll(fds.data(), fds.size(), timeoutMs) < 0 && errno != EINTR) ThrowErrno("poll");

        if (fds[0].revents & POLLIN) {
            char drain[64];
            // Draining every byte stops the next poll from returning at once.
            while (read(FWakeRead, drain, sizeof drain) > 0) {
            }
        }
        const auto later = Clock::now();
        std::size_t i = 2;
        // This walks the connections in the same order fds was built. Accept runs after the loop,
        // so new connections, which have no entries yet, are not read.
        for (auto it = FConnections.begin(); it != FConnections.end(); i += 2) {
            Connection& c = **it;
            // POLLERR and POLLHUP are reported even when not asked for; without quieting, a socket
            // with no read interest would make poll return at once on every pass.
            for (int k = 0; k < 2; ++k)
                if ((fds[i + k].revents & (POLLERR | POLLHUP)) && !(fds[i + k].events & POLLIN))
                    c.quiet[k] = true;
            // Every connection is pumped on every pass whatever its revents; non-blocking calls
            // simply return EAGAIN. If direction 0 ends, direction 1 is not pumped.
            bool alive = Pump(c, 0, later) && Pump(c, 1, later);
            // Both FINs have passed, so the connection is finished and closed with FIN unless
            // c.reset is set.
            if (alive && c.half[0].done && c.half[1].done) alive = false;
            if (!alive) {
                Close(c, c.reset);
                it = FConnections.erase(it);
            } else {
                ++it;
            }
        }
        if (fds[1].revents & POLLIN) Accept();
    }
    for (auto& c : FConnections)
        Close(*c, true);
    FConnections.clear();
    std::lock_guard lock(FLock);
    FApplied = FGeneration;
    FChanged.notify_all();
}

} // namespace rivalon::test
