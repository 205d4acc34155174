// The loopback fault proxy against a plain echo server: each fault is what a test relies on.
#include "support/FaultProxy.h"

#include <arpa/inet.h>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <gtest/gtest.h>
#include <memory>
#include <netinet/in.h>
#include <poll.h>
#include <stdexcept>
#include <string>
#include <sys/socket.h>
#include <system_error>
#include <thread>
#include <unistd.h>
#include <vector>

using namespace std::chrono_literals;
using rivalon::test::FaultProxy;
using Dir = FaultProxy::Direction;

namespace {

// Echoes every byte back; on the client's FIN it sends "bye" and closes. Records what it read.
class EchoServer {
public:
    EchoServer() {
        FListen = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof a;
        if (bind(FListen, reinterpret_cast<sockaddr*>(&a), sizeof a) < 0 ||
            listen(FListen, 16) < 0 ||
            getsockname(FListen, reinterpret_cast<sockaddr*>(&a), &len) < 0)
            throw std::runtime_error("echo server: listen failed");
        FPort = ntohs(a.sin_port);
        FThread = std::thread([this] { Run(); });
    }
    ~EchoServer() {
        FStop = true;
        FThread.join();
        close(FListen);
    }
    int Port() const { return FPort; }
    std::atomic<std::size_t> FReceived{0};
    std::atomic<bool> FSawEnd{false};

private:
    void Run() {
        std::vector<std::thread> peers;
        while (!FStop) {
            pollfd p{FListen, POLLIN, 0};
            if (poll(&p, 1, 50) <= 0) continue;
            const int fd = accept4(FListen, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd < 0) continue;
            peers.emplace_back([this, fd] {
                char b[65536];
                for (;;) {
                    pollfd q{fd, POLLIN, 0};
                    if (poll(&q, 1, 50) == 0) {
                        if (FStop) break;
                        continue;
                    }
                    const ssize_t n = recv(fd, b, sizeof b, 0);
                    if (n <= 0) {
                        if (n == 0) {
                            FSawEnd = true;
                            send(fd, "bye", 3, MSG_NOSIGNAL);
                        }
                        break;
                    }
                    FReceived += static_cast<std::size_t>(n);
                    if (send(fd, b, static_cast<std::size_t>(n), MSG_NOSIGNAL) < 0) break;
                }
                close(fd);
            });
        }
        for (auto& t : peers)
            t.join();
    }
    int FListen = -1;
    int FPort = 0;
    std::atomic<bool> FStop{false};
    std::thread FThread;
};

int Dial(int port) {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<uint16_t>(port));
    if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) < 0)
        throw std::runtime_error("dial failed");
    return fd;
}

void SendAll(int fd, const std::string& s) {
    ASSERT_EQ(send(fd, s.data(), s.size(), MSG_NOSIGNAL), static_cast<ssize_t>(s.size()));
}

// What the peer sends until its end of stream, an error or the time-out. `error` gets errno of a
// failed read, 0 on an orderly end, ETIMEDOUT when the time ran out first.
std::string ReadUntilEnd(int fd, std::chrono::milliseconds timeout, int& error,
                         std::size_t want = SIZE_MAX) {
    std::string out;
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    char b[65536];
    for (;;) {
        if (out.size() >= want) {
            error = 0;
            return out;
        }
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        pollfd p{fd, POLLIN, 0};
        if (left.count() <= 0 || poll(&p, 1, static_cast<int>(left.count())) == 0) {
            error = ETIMEDOUT;
            return out;
        }
        const ssize_t n = recv(fd, b, sizeof b, 0);
        if (n == 0) {
            error = 0;
            return out;
        }
        if (n < 0) {
            error = errno;
            return out;
        }
        out.append(b, static_cast<std::size_t>(n));
    }
}

std::string Pattern(std::size_t n) {
    std::string s(n, '\0');
    for (std::size_t i = 0; i < n; ++i)
        s[i] = static_cast<char>('a' + i % 26);
    return s;
}

TEST(FaultProxy, RefusesTargetsOffLoopback) {
    for (const char* host : {"192.0.2.1", "10.0.0.1", "::2", "localhost", "example.org", ""})
        EXPECT_THROW(FaultProxy(host, 3306), std::invalid_argument) << host;
    EXPECT_THROW(FaultProxy("127.0.0.1", 0), std::invalid_argument);
    EXPECT_THROW(FaultProxy("127.0.0.1", 70000), std::invalid_argument);
    // It listens on loopback only as well.
    for (const char* host : {"0.0.0.0", "::", "192.0.2.1", "localhost", ""})
        EXPECT_THROW(FaultProxy("127.0.0.1", 3306, host), std::invalid_argument) << host;
}

TEST(FaultProxy, ListensOnTheIPv6Loopback) {
    EchoServer echo;
    std::unique_ptr<FaultProxy> proxy;
    try {
        proxy = std::make_unique<FaultProxy>("127.0.0.1", echo.Port(), "::1");
    } catch (const std::system_error& e) {
        GTEST_SKIP() << "no IPv6 loopback: " << e.what();
    }
    const int fd = socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in6 a{};
    a.sin6_family = AF_INET6;
    a.sin6_addr = in6addr_loopback;
    a.sin6_port = htons(static_cast<uint16_t>(proxy->Port()));
    ASSERT_EQ(connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0) << std::strerror(errno);
    SendAll(fd, "six");
    int error = -1;
    EXPECT_EQ(ReadUntilEnd(fd, 5s, error, 3), "six");
    close(fd);
    EXPECT_EQ(proxy->Accepted(), 1);
}

TEST(FaultProxy, ForwardsBothWaysAndPassesTheEndOfStream) {
    EchoServer echo;
    FaultProxy proxy("127.0.0.1", echo.Port());
    const int fd = Dial(proxy.Port());
    const std::string data = Pattern(1 << 20); // beyond the proxy's read-ahead, so it must pace
    std::thread writer([&] {
        SendAll(fd, data);
        shutdown(fd, SHUT_WR);
    });
    int error = -1;
    const std::string back = ReadUntilEnd(fd, 20s, error);
    writer.join();
    EXPECT_EQ(error, 0);
    EXPECT_EQ(back, data + "bye");
    EXPECT_TRUE(echo.FSawEnd);
    close(fd);
    EXPECT_TRUE(proxy.WaitClosed(5s));
    EXPECT_EQ(proxy.Accepted(), 1);
    EXPECT_EQ(proxy.Forwarded(Dir::ToServer), data.size());
    EXPECT_EQ(proxy.Forwarded(Dir::ToClient), data.size() + 3);
}

TEST(FaultProxy, StallHoldsBytesUntilForwardAgain) {
    EchoServer echo;
    FaultProxy proxy("127.0.0.1", echo.Port());
    const int fd = Dial(proxy.Port());
    SendAll(fd, "ping");
    int error = -1;
    EXPECT_EQ(ReadUntilEnd(fd, 5s, error, 4), "ping");

    for (Dir d : {Dir::ToServer, Dir::ToClient}) {
        const std::size_t before = echo.FReceived;
        proxy.Stall(d);
        SendAll(fd, "held");
        EXPECT_EQ(ReadUntilEnd(fd, 300ms, error), "");
        EXPECT_EQ(error, ETIMEDOUT);
        // A stall toward the server keeps the bytes from it; one toward the client lets them reach
        // the server and holds its answer.
        EXPECT_EQ(echo.FReceived - before, d == Dir::ToServer ? 0u : 4u);
        proxy.Forward();
        EXPECT_EQ(ReadUntilEnd(fd, 5s, error, 4), "held");
    }
    close(fd);
}

TEST(FaultProxy, CutAfterBytesPassesExactlyThoseBytes) {
    struct Case {
        Dir dir;
        std::size_t bytes;
        bool reset;
    };
    // A cut toward the client after 1000 of 4000 echoed bytes is a cut in the middle of a reply;
    // toward the server, the server sees only what passed and the client sees the echo of it.
    for (const Case& k : {Case{Dir::ToClient, 1000, true}, Case{Dir::ToClient, 1000, false},
                          Case{Dir::ToClient, 0, true}, Case{Dir::ToServer, 1500, true}}) {
        SCOPED_TRACE(std::to_string(static_cast<int>(k.dir)) + "/" + std::to_string(k.bytes) + "/" +
                     std::to_string(k.reset));
        EchoServer echo;
        FaultProxy proxy("127.0.0.1", echo.Port());
        proxy.CutAfter(k.dir, k.bytes, k.reset);
        const int fd = Dial(proxy.Port());
        SendAll(fd, Pattern(4000));
        int error = -1;
        const std::string got = ReadUntilEnd(fd, 5s, error);
        if (k.dir == Dir::ToClient) {
            EXPECT_EQ(got, Pattern(k.bytes));
        } else {
            // The cut may come before the echo of what passed is back.
            EXPECT_EQ(got, Pattern(got.size()));
            EXPECT_LE(got.size(), k.bytes);
        }
        EXPECT_EQ(error, k.reset ? ECONNRESET : 0);
        EXPECT_TRUE(proxy.WaitClosed(5s));
        if (k.dir == Dir::ToServer) {
            for (int i = 0; i < 100 && echo.FReceived < k.bytes; ++i)
                std::this_thread::sleep_for(20ms);
            EXPECT_EQ(echo.FReceived, k.bytes);
        }
        close(fd);
    }
}

TEST(FaultProxy, RuleCountsFromWhenItIsSet) {
    EchoServer echo;
    FaultProxy proxy("127.0.0.1", echo.Port());
    const int fd = Dial(proxy.Port());
    SendAll(fd, Pattern(100));
    int error = -1;
    ASSERT_EQ(ReadUntilEnd(fd, 5s, error, 100), Pattern(100));
    proxy.CutAfter(Dir::ToClient, 10);
    SendAll(fd, "0123456789abcdef");
    EXPECT_EQ(ReadUntilEnd(fd, 5s, error), "0123456789");
    EXPECT_EQ(error, ECONNRESET);
    close(fd);
}

TEST(FaultProxy, HalfCloseEndsOneDirectionOnly) {
    EchoServer echo;
    FaultProxy proxy("127.0.0.1", echo.Port());
    proxy.HalfCloseAfter(Dir::ToClient, 6);
    const int fd = Dial(proxy.Port());
    SendAll(fd, "abcdefghij");
    int error = -1;
    EXPECT_EQ(ReadUntilEnd(fd, 5s, error), "abcdef");
    EXPECT_EQ(error, 0); // an orderly end of stream, not a reset
    // The client can still send, and the server still reads it.
    SendAll(fd, "more");
    for (int i = 0; i < 100 && echo.FReceived < 14; ++i)
        std::this_thread::sleep_for(20ms);
    EXPECT_EQ(echo.FReceived, 14u);
    close(fd);
    EXPECT_TRUE(proxy.WaitClosed(5s));
}

TEST(FaultProxy, DelayHoldsEachChunk) {
    EchoServer echo;
    FaultProxy proxy("127.0.0.1", echo.Port());
    // A delay longer than any test: the echo comes back from the server and the proxy holds it.
    proxy.Delay(Dir::ToClient, 1h);
    const int held = Dial(proxy.Port());
    SendAll(held, "held");
    for (int i = 0; i < 500 && echo.FReceived < 4; ++i)
        std::this_thread::sleep_for(20ms);
    ASSERT_EQ(echo.FReceived, 4u);
    int error = -1;
    EXPECT_EQ(ReadUntilEnd(held, 500ms, error), "");
    EXPECT_EQ(error, ETIMEDOUT);
    EXPECT_EQ(proxy.Forwarded(Dir::ToClient), 0u);
    // A short delay passes each chunk on once it is over.
    proxy.Delay(Dir::ToClient, 200ms);
    const int fd = Dial(proxy.Port());
    SendAll(fd, "late");
    EXPECT_EQ(ReadUntilEnd(fd, 30s, error, 4), "late");
    proxy.Delay(Dir::ToClient, 0ms);
    SendAll(fd, "soon");
    EXPECT_EQ(ReadUntilEnd(fd, 30s, error, 4), "soon");
    close(fd);
    close(held);
}

TEST(FaultProxy, CutAllAndADownTargetReset) {
    EchoServer echo;
    FaultProxy proxy("127.0.0.1", echo.Port());
    const int a = Dial(proxy.Port());
    const int b = Dial(proxy.Port());
    SendAll(a, "x");
    SendAll(b, "y");
    int error = -1;
    ASSERT_EQ(ReadUntilEnd(a, 5s, error, 1), "x");
    ASSERT_EQ(ReadUntilEnd(b, 5s, error, 1), "y");
    proxy.CutAll();
    for (int fd : {a, b}) {
        EXPECT_EQ(ReadUntilEnd(fd, 5s, error), "");
        EXPECT_EQ(error, ECONNRESET);
        close(fd);
    }
    EXPECT_TRUE(proxy.WaitClosed(5s));
    EXPECT_EQ(proxy.Open(), 0);

    // A target that is gone: the client is reset at once instead of waiting.
    int closedPort;
    {
        EchoServer gone;
        closedPort = gone.Port();
    }
    FaultProxy toNothing("127.0.0.1", closedPort);
    const int c = Dial(toNothing.Port());
    EXPECT_EQ(ReadUntilEnd(c, 5s, error), "");
    EXPECT_EQ(error, ECONNRESET);
    close(c);
}

} // namespace
