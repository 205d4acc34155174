// The components while the network or the server fails: a connection and its queries, through
// the loopback fault proxy in front of the private MariaDB server. A result lost half-way, a
// transaction whose session dies after a write and an answer that never comes each end in a
// fatal error, leave nothing behind (no open query, no open transaction, no row), and the next
// action works once the network is back.
#include "components/MySQLUniProvider.h"
#include "components/Uni.h"
#include "platform/CodePage.h"
#include "support/FaultProxy.h"
#include "support/TestDb.h"

#include <atomic>
#include <chrono>
#include <functional>
#include <gtest/gtest.h>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <unistd.h>

namespace rivalon {
namespace {

using test::FaultProxy;
using test::TestDb;
using Dir = FaultProxy::Direction;
using Clock = std::chrono::steady_clock;

std::u16string U(const std::string& s) {
    return Utf8ToUtf16(s);
}
std::string U8(const std::u16string& s) {
    return Utf16ToUtf8(s);
}

// A result the server is still sending when the fault strikes (about 210 bytes a row).
constexpr const char16_t* kLongResult = u"SELECT seq, REPEAT('x', 200) FROM seq_1_to_2000000";

std::string NewLogin() {
    static std::atomic<int> n{0};
    return "rvf" + std::to_string(::getpid()) + "x" + std::to_string(++n);
}

class UniFaults : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        RegisterMySQLUniProvider();
        TestDb::rootSql("CREATE TABLE IF NOT EXISTS rivalon_test.rv9_falhas (id INT AUTO_INCREMENT "
                        "PRIMARY KEY, "
                        "login VARCHAR(100) NOT NULL UNIQUE) ENGINE=InnoDB");
    }
    void SetUp() override {
        FProxy = std::make_unique<FaultProxy>(TestDb::kHost, TestDb::port());
        c.SetProviderName(u"mySQL");
        c.SetServer(U(TestDb::kHost));
        c.SetPort(FProxy->Port());
        c.SetUsername(U(TestDb::kUser));
        c.SetPassword(U(TestDb::kPassword));
        c.SetDatabase(U(TestDb::kTestDatabase));
        c.SetLoginPrompt(false);
        q.SetConnection(&c);
        c.Connect();
    }
    void TearDown() override {
        try {
            q.Close();
            c.Disconnect();
        } catch (...) {
        }
        FProxy.reset();
    }

    std::string Scalar(const std::u16string& sql) {
        q.Close();
        q.SQL().SetText(sql);
        q.Open();
        return U8(q.Fields(0).AsString());
    }
    void Exec(const std::u16string& sql) {
        q.Close();
        q.SQL().SetText(sql);
        q.ExecSQL();
    }
    // What the error `action` ends in told; a test failure when it ends without one.
    struct TFailure {
        bool uni = false; // raised as the components' own EUniError
        int code = 0;
        bool fatal = false;
        std::string message;
    };
    static std::optional<TFailure> ErrorOf(const std::function<void()>& action) {
        try {
            action();
        } catch (const EDAError& e) {
            return TFailure{dynamic_cast<const EUniError*>(&e) != nullptr, e.ErrorCode(),
                            e.IsFatalError(), U8(e.Message())};
        }
        ADD_FAILURE() << "no error";
        return std::nullopt;
    }
    static std::string Rows(const std::string& login) {
        return TestDb::rootSql("SELECT COUNT(*) FROM rivalon_test.rv9_falhas WHERE login = '" +
                               login + "'");
    }
    static void Kill(const std::string& id) { TestDb::rootSql("KILL CONNECTION " + id); }

    std::unique_ptr<FaultProxy> FProxy;
    TUniConnection c;
    TUniQuery q;
};

TEST_F(UniFaults, ResultLostHalfWay) {
    enum class Fault { CutWithReset, CutWithEndOfStream, Killed };
    struct Case {
        const char* name;
        Fault fault;
    } cases[] = {
        {"cut (reset)", Fault::CutWithReset},
        {"cut (end of stream)", Fault::CutWithEndOfStream},
        {"session killed by the server", Fault::Killed},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        if (!c.Connected()) c.Connect();
        const std::string id = Scalar(u"SELECT CONNECTION_ID()");
        q.Close();
        const std::uint64_t before = FProxy->Forwarded(Dir::ToClient);
        std::thread killer;
        if (k.fault == Fault::Killed) {
            // Once a megabyte of the answer has passed, the server ends the session.
            killer = std::thread([&] {
                if (FProxy->WaitForwarded(Dir::ToClient, before + 1000000,
                                          std::chrono::seconds(60)))
                    Kill(id);
            });
        } else {
            // 100,001 bytes into the answer is inside some row, not on a packet boundary.
            FProxy->CutAfter(Dir::ToClient, 100001, k.fault == Fault::CutWithReset);
        }
        q.SQL().SetText(kLongResult);
        auto e = ErrorOf([&] { q.Open(); });
        if (killer.joinable()) killer.join();
        ASSERT_TRUE(e);
        EXPECT_TRUE(e->uni);
        EXPECT_TRUE(e->fatal) << e->code << " " << e->message;
        // Nothing of the lost answer is shown as a result.
        EXPECT_FALSE(q.Active());
        EXPECT_FALSE(c.InTransaction());
        // The network is back: the next Open works, on the same connection component.
        FProxy->Forward();
        q.SQL().SetText(u"SELECT 'next'");
        q.Open();
        EXPECT_EQ(U8(q.Fields(0).AsString()), "next");
        EXPECT_NE(Scalar(u"SELECT CONNECTION_ID()"), id);
    }
}

TEST_F(UniFaults, SessionLostAfterAWriteInsideATransaction) {
    enum class Fault { Killed, Cut };
    struct Case {
        const char* name;
        Fault fault;
        bool atCommit; // the loss is met by the commit, else by the next statement
    } cases[] = {
        {"killed, next statement", Fault::Killed, false},
        {"killed, commit", Fault::Killed, true},
        {"cut, next statement", Fault::Cut, false},
        {"cut, commit", Fault::Cut, true},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        if (!c.Connected()) c.Connect();
        const std::string login = NewLogin();
        const std::string id = Scalar(u"SELECT CONNECTION_ID()");
        c.StartTransaction();
        Exec(U("INSERT INTO rv9_falhas(login) VALUES ('" + login + "')"));
        if (k.fault == Fault::Killed)
            Kill(id);
        else
            FProxy->CutAll();
        auto e = ErrorOf([&] {
            if (k.atCommit)
                c.Commit();
            else
                Exec(U("INSERT INTO rv9_falhas(login) VALUES ('" + login + "-2')"));
        });
        ASSERT_TRUE(e);
        EXPECT_TRUE(e->fatal) << e->code << " " << e->message;
        EXPECT_FALSE(c.InTransaction());
        // The server rolled the transaction back with its session: no row of it is left.
        EXPECT_EQ(Rows(login), "0\n");
        EXPECT_EQ(Rows(login + "-2"), "0\n");
        // The next action works and stores its row once.
        Exec(U("INSERT INTO rv9_falhas(login) VALUES ('" + login + "')"));
        EXPECT_EQ(Rows(login), "1\n");
    }
}

TEST_F(UniFaults, StallBeyondTheCommandTimeout) {
    // Short waits, so that the test does not sit through the defaults: one second for the
    // query's answer and for a reopen's handshake.
    c.SpecificOptions().Values(u"ConnectionTimeout", u"1");
    q.SpecificOptions().Values(u"CommandTimeout", u"1");
    for (Dir d : {Dir::ToClient, Dir::ToServer}) {
        SCOPED_TRACE(d == Dir::ToClient ? "answer stalled" : "query stalled");
        if (!c.Connected()) c.Connect();
        ASSERT_EQ(Scalar(u"SELECT 1"), "1");
        q.Close();
        FProxy->Stall(d);
        const auto start = Clock::now();
        auto e = ErrorOf([&] { Scalar(u"SELECT 2"); });
        const auto took = Clock::now() - start;
        ASSERT_TRUE(e);
        EXPECT_TRUE(e->uni);
        EXPECT_EQ(e->code, 2013) << e->message;
        EXPECT_TRUE(e->fatal);
        EXPECT_FALSE(q.Active());
        // Ended by the time-out rather than hanging: a generous bound over its second (and a
        // reopen's second).
        EXPECT_LT(took, std::chrono::seconds(20));
        FProxy->Forward();
        EXPECT_EQ(Scalar(u"SELECT 'after'"), "after");
    }
}

} // namespace
} // namespace rivalon
