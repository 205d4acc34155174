// The TCP channel against loopback listeners of the test itself.
#include "dac/common/CRVioTcp.h"
#include "platform/CodePage.h"

#include <arpa/inet.h>
#include <chrono>
#include <fcntl.h>
#include <filesystem>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

using namespace rivalon;
using Clock = std::chrono::steady_clock;

namespace {

// A loopback listener on a free port; closed on destruction.
class TListener {
public:
    // The zeroed address leaves port 0, so the kernel picks a free port, which getsockname then
    // reads back. FOk is false if bind or listen fails, for example when there is no IPv6
    // loopback.
    explicit TListener(int backlog = 16, int family = AF_INET) {
        FFd = ::socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0);
        int one = 1;
        setsockopt(FFd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        sockaddr_storage ss{};
        socklen_t len;
        if (family == AF_INET) {
            auto* a = reinterpret_cast<sockaddr_in*>(&ss);
            a->sin_family = AF_INET;
            a->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            len = sizeof(sockaddr_in);
        } else {
            auto* a = reinterpret_cast<sockaddr_in6*>(&ss);
            a->sin6_family = AF_INET6;
            a->sin6_addr = in6addr_loopback;
            len = sizeof(sockaddr_in6);
        }
        FOk =
            ::bind(FFd, reinterpret_cast<sockaddr*>(&ss), len) == 0 && ::listen(FFd, backlog) == 0;
        socklen_t l = sizeof ss;
        getsockname(FFd, reinterpret_cast<sockaddr*>(&ss), &l);
        FPort = family == AF_INET ? ntohs(reinterpret_cast<sockaddr_in*>(&ss)->sin_port)
                                  : ntohs(reinterpret_cast<sockaddr_in6*>(&ss)->sin6_port);
    }
    ~TListener() {
        for (int fd : FExtra)
            ::close(fd);
        if (FFd >= 0) ::close(FFd);
    }
    bool Ok() const { return FOk; }
    int Port() const { return FPort; }
    // Returns the accepted descriptor, or a negative value on failure; the caller owns and closes
    // it.
    int Accept() { return ::accept4(FFd, nullptr, nullptr, SOCK_CLOEXEC); }
    void Close() {
        ::close(FFd);
        FFd = -1;
    }
    // Connects raw clients without accepting them until one stays pending: the accept queue
    // is full and the next SYN is dropped.
    bool FillBacklog() {
        // Each client is non-blocking. A connect that completes at once moves on to the next
        // client. If the socket does not become writable within 300 ms, the handshake is stuck and
        // the method reports success. After 64 clients without a stall it gives up. Every client
        // descriptor stays in FExtra until the destructor, so the queue stays full.
        for (int i = 0; i < 64; ++i) {
            int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
            FExtra.push_back(fd);
            sockaddr_in a{};
            a.sin_family = AF_INET;
            a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            a.sin_port = htons(static_cast<uint16_t>(FPort));
            if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) continue;
            pollfd p{fd, POLLOUT, 0};
            if (::poll(&p, 1, 300) == 0) return true;
        }
        return false;
    }

private:
    int FFd = -1;
    int FPort = 0;
    bool FOk = false;
    std::vector<int> FExtra;
};

// The listener is closed on return, so nothing listens on the port and connecting to it is
// refused.
int FreeClosedPort() {
    TListener l;
    return l.Port();
}

// No proxy is configured, so Connect goes straight to the host.
TCRVioTcp MakeVio(const std::u16string& host, int port, TIPVersion ip = ivIPv4) {
    return TCRVioTcp(TProxyOptions{}, ip, port, host);
}

// Polls every 5 ms until no connector thread is running or the limit passes, then reports whether
// all have ended.
bool WaitForConnectorsToEnd(std::chrono::seconds limit) {
    auto until = Clock::now() + limit;
    while (TConnector::RunningThreads() != 0 && Clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    return TConnector::RunningThreads() == 0;
}

// Counts this process's open descriptors through /proc; the tests only compare counts taken before
// and after.
std::size_t OpenFds() {
    std::size_t n = 0;
    for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator("/proc/self/fd"))
        ++n;
    return n;
}

// Gives -1 if getsockopt fails.
int IntOption(int fd, int level, int name) {
    int v = -1;
    socklen_t l = sizeof v;
    getsockopt(fd, level, name, &v, &l);
    return v;
}

} // namespace

TEST(TCRVioTcp, IsAddressIPv6) {
    struct Case {
        const char16_t* host;
        bool expected;
    } cases[] = {{u"", false},          {u"::1", true},        {u"fe80::1%eth0", true},
                 {u"127.0.0.1", false}, {u"localhost", false}, {u"2001:db8::/32", true},
                 {u"my-host:1", false}, {u"a_b:c", false},     {u"abc", false}};
    // The cases show that a colon alone is not enough: "host:port"-like text with '-' or '_' is
    // rejected, while a zone suffix after '%' and a prefix length after '/' are accepted.
    for (const auto& c : cases)
        EXPECT_EQ(TCRVioTcp::IsAddressIPv6(c.host), c.expected) << Utf16ToUtf8(c.host);
}

TEST(TCRVioTcp, RefusedConnectNamesHostAndErrno) {
    const int port = FreeClosedPort();
    // A literal connects on the calling thread; a name through the connector thread.
    for (const char16_t* host : {u"127.0.0.1", u"localhost"}) {
        // Timeout 0 and 5 are both tried for each host, covering both the untimed and the timed
        // connect paths.
        for (int timeout : {0, 5}) {
            auto vio = MakeVio(host, port);
            vio.SetTimeout(timeout);
            try {
                vio.Connect();
                FAIL() << "connected to a closed port";
            } catch (const SocketException& e) {
                EXPECT_EQ(e.ErrorCode(), ECONNREFUSED);
                // The error code appears in decimal and again in hex after '$'.
                EXPECT_EQ(e.Message(),
                          u"Cannot connect to server on host '" + std::u16string(host) +
                              u"':\r\nConnection refused.\r\nSocket Error Code: 111($6F)");
                EXPECT_EQ(vio.LastError(), e.Message());
                EXPECT_EQ(vio.LastErrorCode(), ECONNREFUSED);
            }
            EXPECT_FALSE(vio.GetConnected());
        }
    }
    // The name lookups ran on connector threads, which must all end once the test has finished
    // with them.
    EXPECT_TRUE(WaitForConnectorsToEnd(std::chrono::seconds(5)));
}

TEST(TCRVioTcp, StalledConnectIsAbandonedWithinTimeout) {
    // A backlog of 0 lets a few pending clients fill the accept queue.
    TListener listener(0);
    ASSERT_TRUE(listener.Ok());
    if (!listener.FillBacklog()) GTEST_SKIP() << "the kernel accepted every connection";

    for (const char16_t* host : {u"127.0.0.1", u"localhost"}) {
        const std::size_t fdsBefore = OpenFds();
        {
            auto vio = MakeVio(host, listener.Port());
            vio.SetTimeout(1);
            const auto start = Clock::now();
            try {
                vio.Connect();
                FAIL() << "connected past a full backlog";
            } catch (const SocketException& e) {
                // A timeout message has no errno part, unlike a refusal.
                EXPECT_EQ(e.Message(), u"Cannot connect to server on host '" +
                                           std::u16string(host) + u"': Connection timed out");
            }
            const auto elapsed = Clock::now() - start;
            // With a 1 s timeout, at least 900 ms must pass, to allow for clock slack, and the
            // upper bound catches a connect that ignores the limit.
            EXPECT_GE(elapsed, std::chrono::milliseconds(900));
            EXPECT_LT(elapsed, std::chrono::seconds(10));
            EXPECT_FALSE(vio.GetConnected());
        }
        // An abandoned connector ends on its own and closes its socket (LSan sees the rest).
        EXPECT_TRUE(WaitForConnectorsToEnd(std::chrono::seconds(5)));
        // The same descriptor count as before shows the abandoned connect left no socket open.
        EXPECT_EQ(OpenFds(), fdsBefore) << Utf16ToUtf8(host);
    }
}

TEST(TCRVioTcp, ConnectsWithOptionsAndMovesBytes) {
    TListener listener;
    ASSERT_TRUE(listener.Ok());
    for (int timeout : {0, 5}) {
        auto vio = MakeVio(u"127.0.0.1", listener.Port());
        vio.SetTimeout(timeout);
        vio.Connect();
        ASSERT_TRUE(vio.GetConnected());
        ASSERT_TRUE(vio.RemoteAddress().has_value());
        EXPECT_EQ(vio.RemoteAddress()->HostText(), "127.0.0.1");
        int peer = listener.Accept();
        ASSERT_GE(peer, 0);

        const int sd = vio.GetSocket();
        // Connect sets TCP_NODELAY and keep-alive, with a 15 s idle time and 1 s interval, and
        // applies the timeout as the receive timeout in seconds.
        EXPECT_NE(IntOption(sd, IPPROTO_TCP, TCP_NODELAY), 0);
        EXPECT_NE(IntOption(sd, SOL_SOCKET, SO_KEEPALIVE), 0);
        EXPECT_EQ(IntOption(sd, IPPROTO_TCP, TCP_KEEPIDLE), 15);
        EXPECT_EQ(IntOption(sd, IPPROTO_TCP, TCP_KEEPINTVL), 1);
        timeval tv{};
        socklen_t l = sizeof tv;
        getsockopt(sd, SOL_SOCKET, SO_RCVTIMEO, &tv, &l);
        EXPECT_EQ(tv.tv_sec, timeout);

        std::string out(200000, 'z');
        // The peer echoes each chunk back as it arrives, so the large Write can go on while the
        // echo drains it.
        std::thread echo([peer, n = out.size()] {
            std::vector<char> buf(65536);
            std::size_t total = 0;
            while (total < n) {
                ssize_t r = ::recv(peer, buf.data(), buf.size(), 0);
                if (r <= 0) break;
                ::send(peer, buf.data(), static_cast<std::size_t>(r), MSG_NOSIGNAL);
                total += static_cast<std::size_t>(r);
            }
            ::close(peer);
        });
        EXPECT_EQ(vio.Write(reinterpret_cast<const uint8_t*>(out.data()), out.size()), out.size());
        std::string in(out.size(), '\0');
        // Read returns the full requested count even though the echo sends at most 64 KiB per
        // chunk, so it gathers several receives.
        EXPECT_EQ(vio.Read(reinterpret_cast<uint8_t*>(in.data()), 3), 3u);
        EXPECT_EQ(vio.Read(reinterpret_cast<uint8_t*>(in.data()) + 3, in.size() - 3),
                  in.size() - 3);
        EXPECT_EQ(in, out);
        echo.join();
        // The peer is gone: a short read without an error text.
        uint8_t b;
        EXPECT_EQ(vio.Read(&b, 1), 0u);
        EXPECT_TRUE(vio.LastError().empty());

        try {
            // Port, host and IP version cannot change while connected; each attempt throws and
            // leaves its text in LastError.
            vio.SetPort(vio.GetPort() + 1);
            FAIL() << "port changed while connected";
        } catch (const SocketException& e) {
            EXPECT_EQ(e.Message(), u"Cannot change port for the active connection");
            EXPECT_EQ(vio.LastError(), e.Message());
        }
        EXPECT_THROW(vio.SetHostName(u"other"), SocketException);
        EXPECT_THROW(vio.SetIPVersion(ivIPBoth), SocketException);
        vio.Close();
        // Closing twice is allowed.
        vio.Close();
        EXPECT_FALSE(vio.GetConnected());
        vio.SetPort(1); // free to change once closed
        // After Close, Read throws, whereas Write returns 0 and only records the error text.
        EXPECT_THROW(vio.Read(&b, 1), SocketException);
        EXPECT_EQ(vio.Write(&b, 1), 0u);
        EXPECT_EQ(vio.LastError(), u"Error on data writing to the connection: Invalid socket");
    }
    EXPECT_TRUE(WaitForConnectorsToEnd(std::chrono::seconds(5)));
}

TEST(TCRVioTcp, ReceiveTimeoutIsAFailedReceive) {
    TListener listener;
    ASSERT_TRUE(listener.Ok());
    auto vio = MakeVio(u"127.0.0.1", listener.Port());
    EXPECT_EQ(vio.GetReceiveTimeout(), DefaultTimeOut); // stored, applied at connect
    vio.Connect();
    int peer = listener.Accept();
    // Set after Connect, the receive timeout applies at once: the read waits about a second and
    // then fails with EAGAIN instead of throwing.
    vio.SetReceiveTimeout(1);
    uint8_t b;
    const auto start = Clock::now();
    EXPECT_EQ(vio.Read(&b, 1), 0u);
    EXPECT_GE(Clock::now() - start, std::chrono::milliseconds(900));
    EXPECT_EQ(vio.LastErrorCode(), EAGAIN);
    EXPECT_EQ(vio.LastError().rfind(u"Error on data reading from the connection:\r\n", 0), 0u);
    ::close(peer);
}

TEST(TCRVioTcp, ResolutionFailures) {
    // An IPv6 literal cannot resolve when only IPv4 is allowed.
    auto vio = MakeVio(u"::1", 3306, ivIPv4);
    try {
        vio.Connect();
        FAIL();
    } catch (const SocketException& e) {
        EXPECT_EQ(e.Message().rfind(u"Unknown host '::1'.\r\nSocket Error Code: ", 0), 0u)
            << e.what();
        EXPECT_NE(e.ErrorCode(), 0);
    }
    EXPECT_FALSE(vio.GetConnected());
}

TEST(TCRVioTcp, IPv6Loopback) {
    TListener listener(16, AF_INET6);
    if (!listener.Ok()) GTEST_SKIP() << "no IPv6 loopback";
    auto vio = MakeVio(u"::1", listener.Port(), ivIPv6);
    vio.Connect();
    ASSERT_TRUE(vio.GetConnected());
    EXPECT_EQ(vio.RemoteAddress()->Family(), AF_INET6);
    ::close(listener.Accept());
}

TEST(TCRVioTcp, EmptyHostIsLocalhostAndProxyIsRefused) {
    TListener listener;
    ASSERT_TRUE(listener.Ok());
    // An empty host name is replaced by "localhost", and the connection succeeds.
    auto vio = MakeVio(u"", listener.Port(), ivIPv4);
    vio.Connect();
    EXPECT_EQ(vio.GetHostName(), u"localhost");
    ::close(listener.Accept());

    TProxyOptions proxy;
    proxy.Hostname = u"proxy.example";
    proxy.Port = 1080;
    // A configured proxy makes Connect throw and the channel stays disconnected.
    TCRVioTcp viaProxy(proxy, ivIPv4, listener.Port(), u"127.0.0.1");
    EXPECT_THROW(viaProxy.Connect(), SocketException);
    EXPECT_FALSE(viaProxy.GetConnected());
}

TEST(TCRVioTcp, PortOutsideTheTcpRangeIsRefused) {
    // Cut to 16 bits these would reach another port (65536 + 3306 is 3306).
    for (int port : {-1, 65536, 65536 + 3306}) {
        for (const char16_t* host : {u"127.0.0.1", u"localhost"}) {
            for (int timeout : {0, 5}) {
                const std::size_t fdsBefore = OpenFds();
                {
                    // Each out-of-range port fails with EINVAL on both the literal and the named
                    // path, and afterwards the descriptor count matches the count taken before.
                    auto vio = MakeVio(host, port);
                    vio.SetTimeout(timeout);
                    try {
                        vio.Connect();
                        FAIL() << "connected to port " << port;
                    } catch (const SocketException& e) {
                        EXPECT_EQ(e.ErrorCode(), EINVAL);
                        EXPECT_EQ(e.Message(),
                                  u"Cannot connect to server on host '" + std::u16string(host) +
                                      u"':\r\nInvalid argument.\r\nSocket Error Code: 22($16)");
                    }
                    EXPECT_FALSE(vio.GetConnected());
                }
                EXPECT_TRUE(WaitForConnectorsToEnd(std::chrono::seconds(5)));
                EXPECT_EQ(OpenFds(), fdsBefore) << port;
            }
        }
    }
}

TEST(TCRVioTcp, ConnectTriesEveryAddressInOrder) {
    // `localhost` resolving to ::1 first while the server listens on 127.0.0.1 only: the refusal
    // of the first address moves on to the second, within one time-out.
    TListener listener;
    ASSERT_TRUE(listener.Ok());
    TSockAddr v6, v4;
    if (ResolveFirstAddress("::1", TAddressFamily::IPv6, v6) != 0)
        GTEST_SKIP() << "no IPv6 loopback";
    ASSERT_EQ(ResolveFirstAddress("127.0.0.1", TAddressFamily::IPv4, v4), 0);
    // The abort flag is never raised here.
    const std::atomic<bool> aborted{false};
    for (int timeoutMs : {-1, 5000}) {
        // The IPv6 address is refused and the IPv4 one accepts, so the result carries an AF_INET
        // remote address and no error text. This holds both with timeoutMs -1 and with a 5000 ms
        // limit.
        TConnectAttempt r = ConnectAddresses(u"localhost", {v6, v4}, listener.Port(), cmConnect,
                                             aborted, -1, timeoutMs);
        ASSERT_NE(r.Sd, INVALID_SOCKET_HANDLE) << Utf16ToUtf8(r.Error);
        EXPECT_EQ(r.Remote.Family(), AF_INET);
        EXPECT_TRUE(r.Error.empty());
        ::close(r.Sd);
        ::close(listener.Accept());
    }
    // None accepting: the last refusal is reported, nothing stays open.
    const std::size_t fdsBefore = OpenFds();
    const int closed = FreeClosedPort();
    TConnectAttempt r =
        ConnectAddresses(u"localhost", {v6, v4}, closed, cmConnect, aborted, -1, 5000);
    EXPECT_EQ(r.Sd, INVALID_SOCKET_HANDLE);
    EXPECT_EQ(r.ErrorCode, ECONNREFUSED);
    EXPECT_EQ(r.Error,
              u"Cannot connect to server on host 'localhost':\r\nConnection refused.\r\nSocket "
              u"Error Code: 111($6F)");
    EXPECT_EQ(OpenFds(), fdsBefore);
}

TEST(TCRVioTcp, ResolverGivesEveryAddress) {
    std::vector<TSockAddr> all;
    // Asking for any family gives at least one address, and ResolveFirstAddress returns the same
    // first entry.
    ASSERT_EQ(ResolveAddresses("localhost", TAddressFamily::Any, all), 0);
    ASSERT_FALSE(all.empty());
    TSockAddr first;
    ASSERT_EQ(ResolveFirstAddress("localhost", TAddressFamily::Any, first), 0);
    EXPECT_EQ(first.HostText(), all.front().HostText());
    // A name under ".invalid" does not resolve, and the output vector is left empty.
    EXPECT_NE(ResolveAddresses("no-such-host.invalid", TAddressFamily::Any, all), 0);
    EXPECT_TRUE(all.empty());
}
