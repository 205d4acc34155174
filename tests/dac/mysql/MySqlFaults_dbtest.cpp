// Network and server faults under the operation set, against the private MariaDB server through the
// loopback fault proxy: every fault ends in a client error within its time-out, never in a hang or
// a success, and the other sessions of the process are not disturbed. Durations are checked
// only against generous upper bounds: ten times a time-out that must end a wait, or half of a
// long time-out (60 s) that a fault noticed as it happens must not wait for.
#include "dac/mysql/MyCall.h"
#include "dac/mysql/MySqlApiDirect.h"
#include "dac/mysql/MySqlErrors.h"
#include "platform/CodePage.h"
#include "support/FaultProxy.h"
#include "support/TestDb.h"

#include <chrono>
#include <gtest/gtest.h>
#include <string>
#include <thread>
#include <vector>

using namespace rivalon;
using namespace std::chrono_literals;
using rivalon::test::FaultProxy;
using rivalon::test::TestDb;
using Dir = FaultProxy::Direction;
using Clock = std::chrono::steady_clock;

namespace {

constexpr std::uint32_t kFoundRows = 0x2;
// A big enough result that the server is still sending when the fault strikes.
constexpr const char* kLongResult = "SELECT seq, REPEAT('x', 200) FROM seq_1_to_2000000";
// The time-out (seconds) a stall must end at, and one that a fault noticed as it happens must
// end far below.
constexpr int kShort = 1;
constexpr int kLong = 60;

class Faults : public ::testing::Test {
protected:
    TMySQLAPI& api = MyAPIDirect;

    void TearDown() override {
        for (PMYSQL_CON h : FHandles)
            api.mysql_close(h);
    }

    PMYSQL_CON Init(int connectTimeout = 5, int readTimeout = 0) {
        PMYSQL_CON h = api.mysql_init(nullptr);
        FHandles.push_back(h);
        api.mysql_options(h, MYSQL_OPT_CONNECT_TIMEOUT, connectTimeout);
        if (readTimeout) api.SetTimeout(h, static_cast<std::uint32_t>(readTimeout));
        api.mysql_options(h, MYSQL_SET_CHARSET_NAME, std::u16string_view(u"utf8mb4"));
        MyAPIDirect.SetIsUTF8(h, true);
        return h;
    }

    bool Connect(PMYSQL_CON h, int port) {
        return api.mysql_real_connect(h, u"127.0.0.1", Utf8ToUtf16(TestDb::kUser),
                                      Utf8ToUtf16(TestDb::kPassword),
                                      Utf8ToUtf16(TestDb::kTestDatabase),
                                      static_cast<std::uint32_t>(port), u"", kFoundRows) == h;
    }

    PMYSQL_CON Connected(int port, int readTimeout = 0) {
        PMYSQL_CON h = Init(5, readTimeout);
        EXPECT_TRUE(Connect(h, port)) << Utf16ToUtf8(api.mysql_error(h));
        return h;
    }

    int Query(PMYSQL_CON h, const std::string& sql) {
        return api.mysql_real_query(h, sql.data(), sql.size());
    }

    std::string Scalar(PMYSQL_CON h, const std::string& sql) {
        if (Query(h, sql) != 0) return "error " + std::to_string(api.mysql_errno(h));
        PMYSQL_RES r = api.mysql_use_result(h);
        if (!r) return "no result";
        std::string v;
        if (PMYSQL_ROW row = api.mysql_fetch_row(r)) v = api._mysql_fetch_value_str(row, 0);
        while (api.mysql_fetch_row(r)) {
        }
        api.mysql_free_result(r);
        return v;
    }

    // Fetches until the end or an error; returns the rows read.
    long Drain(PMYSQL_RES r) {
        long rows = 0;
        while (api.mysql_fetch_row(r))
            ++rows;
        return rows;
    }

    std::string Error(PMYSQL_CON h) {
        return std::to_string(api.mysql_errno(h)) + " " + Utf16ToUtf8(api.mysql_error(h));
    }

    // Bytes the server sends for a whole connect of this account (greeting, authentication, OK).
    std::uint64_t ConnectBytesToClient() {
        FaultProxy probe(TestDb::kHost, TestDb::port());
        PMYSQL_CON h = Connected(probe.Port());
        const std::uint64_t n = probe.Forwarded(Dir::ToClient);
        api.mysql_close(h);
        FHandles.pop_back();
        return n;
    }

    std::vector<PMYSQL_CON> FHandles;
};

double Seconds(Clock::duration d) {
    return std::chrono::duration<double>(d).count();
}

TEST_F(Faults, CutDuringTheHandshakeFailsTheConnectAtOnce) {
    const std::uint64_t whole = ConnectBytesToClient();
    ASSERT_GT(whole, 80u);
    struct Case {
        const char* name;
        Dir dir;
        std::size_t bytes;
        bool reset;
    };
    const std::vector<Case> cases = {
        {"before the greeting", Dir::ToClient, 0, true},
        {"in the greeting's header", Dir::ToClient, 2, true},
        {"in the middle of the greeting", Dir::ToClient, 40, false},
        {"before the handshake response", Dir::ToServer, 0, true},
        {"in the middle of the handshake response", Dir::ToServer, 30, false},
        {"in the closing OK", Dir::ToClient, static_cast<std::size_t>(whole - 3), true},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        FaultProxy proxy(TestDb::kHost, TestDb::port());
        proxy.CutAfter(k.dir, k.bytes, k.reset);
        PMYSQL_CON h = Init(kLong);
        const auto start = Clock::now();
        EXPECT_FALSE(Connect(h, proxy.Port()));
        const double took = Seconds(Clock::now() - start);
        const std::uint32_t e = api.mysql_errno(h);
        EXPECT_TRUE(e == CR_SERVER_LOST || e == CR_CONN_HOST_ERROR || e == CR_SERVER_GONE_ERROR)
            << Error(h);
        EXPECT_FALSE(api.mysql_error(h).empty());
        // A cut is noticed as it happens, not at the connect time-out.
        EXPECT_LT(took, kLong / 2.0) << Error(h);
    }
    // The server and every other session are unaffected.
    PMYSQL_CON direct = Connected(TestDb::port());
    EXPECT_EQ(Scalar(direct, "SELECT 7"), "7");
}

TEST_F(Faults, HandshakeThatStallsEndsAtTheConnectTimeOut) {
    for (Dir d : {Dir::ToClient, Dir::ToServer}) {
        SCOPED_TRACE(static_cast<int>(d));
        FaultProxy proxy(TestDb::kHost, TestDb::port());
        proxy.Stall(d);
        PMYSQL_CON h = Init(kShort);
        const auto start = Clock::now();
        EXPECT_FALSE(Connect(h, proxy.Port()));
        const double took = Seconds(Clock::now() - start);
        EXPECT_EQ(api.mysql_errno(h), static_cast<std::uint32_t>(CR_SERVER_LOST)) << Error(h);
        EXPECT_LT(took, 10.0 * kShort);
    }
}

TEST_F(Faults, StallBeyondTheReadTimeOutEndsTheCommand) {
    // Toward the server the query never arrives; toward the client its answer never does.
    for (Dir d : {Dir::ToServer, Dir::ToClient}) {
        SCOPED_TRACE(static_cast<int>(d));
        FaultProxy proxy(TestDb::kHost, TestDb::port());
        PMYSQL_CON h = Connected(proxy.Port(), kShort);
        ASSERT_EQ(Scalar(h, "SELECT 1"), "1");
        proxy.Stall(d);
        const auto start = Clock::now();
        EXPECT_NE(Query(h, "SELECT 2"), 0);
        const double took = Seconds(Clock::now() - start);
        EXPECT_EQ(api.mysql_errno(h), static_cast<std::uint32_t>(CR_SERVER_LOST)) << Error(h);
        EXPECT_LT(took, 10.0 * kShort);
    }
}

TEST_F(Faults, StallInTheMiddleOfAResultEndsTheFetch) {
    FaultProxy proxy(TestDb::kHost, TestDb::port());
    PMYSQL_CON h = Connected(proxy.Port(), kShort);
    ASSERT_EQ(Query(h, kLongResult), 0) << Error(h);
    PMYSQL_RES r = api.mysql_use_result(h);
    ASSERT_NE(r, nullptr) << Error(h);
    for (int i = 0; i < 100; ++i)
        ASSERT_NE(api.mysql_fetch_row(r), nullptr) << Error(h);
    proxy.Stall(Dir::ToClient);
    const auto start = Clock::now();
    Drain(r);
    const double took = Seconds(Clock::now() - start);
    EXPECT_EQ(api.mysql_errno(h), static_cast<std::uint32_t>(CR_SERVER_LOST)) << Error(h);
    // The rows already on their way drain first; then the time-out strikes.
    EXPECT_LT(took, 10.0 * kShort);
    api.mysql_free_result(r);
    // What was left of the payload must not be read as the next answer: the session is gone.
    EXPECT_EQ(Query(h, "SELECT 1"), CR_SERVER_GONE_ERROR);
    EXPECT_EQ(api.mysql_errno(h), static_cast<std::uint32_t>(CR_SERVER_GONE_ERROR));
}

TEST_F(Faults, CutInTheMiddleOfAResultEndsTheFetchWithAnError) {
    for (bool reset : {true, false}) {
        SCOPED_TRACE(reset ? "reset" : "end of stream");
        FaultProxy proxy(TestDb::kHost, TestDb::port());
        PMYSQL_CON h = Connected(proxy.Port(), kLong);
        ASSERT_EQ(Query(h, "SELECT 1"), 0);
        api.mysql_free_result(api.mysql_use_result(h));
        // 100,001 bytes into the answer is inside some row, not on a packet boundary by design.
        proxy.CutAfter(Dir::ToClient, 100001, reset);
        ASSERT_EQ(Query(h, kLongResult), 0) << Error(h);
        PMYSQL_RES r = api.mysql_use_result(h);
        ASSERT_NE(r, nullptr) << Error(h);
        const auto start = Clock::now();
        const long rows = Drain(r);
        // The cut ends the fetch, not the read time-out.
        EXPECT_LT(Seconds(Clock::now() - start), kLong / 2.0);
        EXPECT_GT(rows, 100);
        EXPECT_LT(rows, 1000); // about 210 bytes a row
        EXPECT_EQ(api.mysql_errno(h), static_cast<std::uint32_t>(CR_SERVER_LOST)) << Error(h);
        api.mysql_free_result(r);
    }
}

TEST_F(Faults, ServerKillsTheConnectionInTheMiddleOfAResult) {
    PMYSQL_CON victim = Connected(TestDb::port(), kLong);
    PMYSQL_CON killer = Connected(TestDb::port());
    const std::uint32_t id = api.mysql_thread_id(victim);
    ASSERT_EQ(Query(victim, kLongResult), 0) << Error(victim);
    PMYSQL_RES r = api.mysql_use_result(victim);
    ASSERT_NE(r, nullptr) << Error(victim);
    for (int i = 0; i < 1000; ++i)
        ASSERT_NE(api.mysql_fetch_row(r), nullptr) << Error(victim);
    ASSERT_EQ(Query(killer, "KILL CONNECTION " + std::to_string(id)), 0) << Error(killer);
    const auto start = Clock::now();
    const long rows = Drain(r);
    EXPECT_LT(Seconds(Clock::now() - start), kLong / 2.0);
    EXPECT_LT(rows, 2000000 - 1000);
    // The server either says why (1927 "Connection was killed") or just closes the socket.
    const std::uint32_t e = api.mysql_errno(victim);
    EXPECT_TRUE(e == 1927 || e == CR_SERVER_LOST) << Error(victim);
    api.mysql_free_result(r);
    // The session is closed with its stream: the next command says so at once.
    EXPECT_NE(Query(victim, "SELECT 1"), 0);
    EXPECT_EQ(api.mysql_errno(victim), static_cast<std::uint32_t>(CR_SERVER_GONE_ERROR))
        << Error(victim);
    // The server ends the killed thread on its own.
    std::string left;
    for (int i = 0; i < 100; ++i) {
        left = Scalar(killer, "SELECT COUNT(*) FROM information_schema.processlist WHERE id = " +
                                  std::to_string(id));
        if (left == "0") break;
        std::this_thread::sleep_for(50ms);
    }
    EXPECT_EQ(left, "0");
    EXPECT_EQ(Scalar(killer, "SELECT 'others unaffected'"), "others unaffected");
}

TEST_F(Faults, ServerKillsTheQueryInTheMiddleOfAResultAndTheSessionGoesOn) {
    PMYSQL_CON victim = Connected(TestDb::port(), 5);
    PMYSQL_CON killer = Connected(TestDb::port());
    const std::uint32_t id = api.mysql_thread_id(victim);
    ASSERT_EQ(Query(victim, kLongResult), 0) << Error(victim);
    PMYSQL_RES r = api.mysql_use_result(victim);
    ASSERT_NE(r, nullptr) << Error(victim);
    for (int i = 0; i < 1000; ++i)
        ASSERT_NE(api.mysql_fetch_row(r), nullptr) << Error(victim);
    ASSERT_EQ(Query(killer, "KILL QUERY " + std::to_string(id)), 0) << Error(killer);
    Drain(r);
    // "Query execution was interrupted", sent in the result's place: the stream stays in step.
    EXPECT_EQ(api.mysql_errno(victim), 1317u) << Error(victim);
    api.mysql_free_result(r);
    EXPECT_EQ(Scalar(victim, "SELECT 'still here'"), "still here");
}

// A session that met a broken stream is closed: the next command says the server has gone away
// at once instead of writing into a dead or out-of-step connection.
TEST_F(Faults, NextCommandAfterABrokenStreamIsServerGone) {
    FaultProxy proxy(TestDb::kHost, TestDb::port());
    PMYSQL_CON h = Connected(proxy.Port(), kLong);
    proxy.CutAfter(Dir::ToClient, 100001);
    ASSERT_EQ(Query(h, kLongResult), 0) << Error(h);
    PMYSQL_RES r = api.mysql_use_result(h);
    ASSERT_NE(r, nullptr) << Error(h);
    Drain(r);
    ASSERT_EQ(api.mysql_errno(h), static_cast<std::uint32_t>(CR_SERVER_LOST)) << Error(h);
    api.mysql_free_result(r);
    const auto start = Clock::now();
    EXPECT_NE(Query(h, "SELECT 1"), 0);
    EXPECT_EQ(api.mysql_errno(h), static_cast<std::uint32_t>(CR_SERVER_GONE_ERROR)) << Error(h);
    // Said without a wait on the dead stream (which would last the read time-out).
    EXPECT_LT(Seconds(Clock::now() - start), kLong / 2.0);
    EXPECT_NE(api.mysql_ping(h), 0);
    EXPECT_EQ(api.mysql_errno(h), static_cast<std::uint32_t>(CR_SERVER_GONE_ERROR)) << Error(h);
}

} // namespace
