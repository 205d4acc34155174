// A connection's Server holding a list of servers: connect in order, the next server after a
// fatal error outside a transaction, the same one after an error inside one. Two fault proxies in
// front of the private server stand for two servers, so each connect shows where it went.
#include "components/MySQLUniProvider.h"
#include "components/Uni.h"
#include "platform/CodePage.h"
#include "support/FaultProxy.h"
#include "support/MessageOf.h"
#include "support/TestDb.h"

#include <gtest/gtest.h>
#include <memory>
#include <string>

using namespace rivalon;
using rivalon::test::FaultProxy;
using rivalon::test::MessageOf;
using rivalon::test::TestDb;

namespace {

std::u16string U(const std::string& s) {
    return Utf8ToUtf16(s);
}

// A loopback port nobody listens on.
int ClosedPort() {
    FaultProxy gone(TestDb::kHost, TestDb::port());
    return gone.Port();
}

struct Servers : ::testing::Test {
    void SetUp() override {
        RegisterMySQLUniProvider();
        c.SetProviderName(u"mySQL");
        c.SetUsername(U(TestDb::kUser));
        c.SetPassword(U(TestDb::kPassword));
        c.SetDatabase(U(TestDb::kTestDatabase));
        c.SetPort(TestDb::port());
        c.SetLoginPrompt(false);
        q.SetConnection(&c);
    }
    void TearDown() override {
        try {
            q.Close();
            c.Disconnect();
        } catch (...) {
        }
    }
    std::string Scalar(const std::u16string& sql) {
        q.Close();
        q.SQL().Clear();
        q.SQL().Add(sql);
        q.Open();
        return Utf16ToUtf8(q.Fields(0).AsString());
    }
    static std::u16string Entry(int port) { return U("127.0.0.1:" + std::to_string(port)); }

    TUniConnection c;
    TUniQuery q;
};

TEST_F(Servers, ConnectTriesTheEntriesInOrder) {
    FaultProxy b(TestDb::kHost, TestDb::port());
    const int dead = ClosedPort();
    // A dead first entry, then one with its own port; blanks around entries are ignored.
    c.SetServer(Entry(dead) + u" , " + Entry(b.Port()));
    c.Connect();
    EXPECT_EQ(Scalar(u"SELECT 'via b'"), "via b");
    EXPECT_EQ(b.Accepted(), 1);
    c.Disconnect();
    // An entry without a port takes Port.
    c.SetServer(Entry(dead) + u",127.0.0.1");
    c.Connect();
    EXPECT_EQ(Scalar(u"SELECT 2"), "2");
}

TEST_F(Servers, OneEntryBehavesAsBefore) {
    c.SetServer(U(TestDb::kHost));
    c.Connect();
    EXPECT_EQ(Scalar(u"SELECT 1"), "1");
    c.Disconnect();
    c.SetServer(Entry(TestDb::port()));
    c.SetPort(1); // the entry's own port wins
    c.Connect();
    EXPECT_EQ(Scalar(u"SELECT 1"), "1");
}

TEST_F(Servers, WhenAllFailTheLastErrorIsRaised) {
    // A refused first entry, then one whose server hangs up before its greeting: the second's
    // error is the one raised.
    FaultProxy cut(TestDb::kHost, TestDb::port());
    cut.CutAfter(FaultProxy::Direction::ToClient, 0);
    c.SetServer(Entry(ClosedPort()) + u"," + Entry(cut.Port()));
    const std::u16string message = MessageOf([&] { c.Connect(); });
    // The hang-up reads as a lost connection, or as a reset when it overtakes the connect itself;
    // never as the first entry's refusal.
    EXPECT_TRUE(message.find(u"Lost connection") != std::u16string::npos ||
                message.find(u"Connection reset by peer") != std::u16string::npos)
        << Utf16ToUtf8(message);
    EXPECT_EQ(message.find(u"Connection refused"), std::u16string::npos) << Utf16ToUtf8(message);
    EXPECT_FALSE(c.Connected());
    c.SetServer(Entry(cut.Port()) + u"," + Entry(ClosedPort()));
    const std::u16string refused = MessageOf([&] { c.Connect(); });
    EXPECT_NE(refused.find(u"Cannot connect to server"), std::u16string::npos)
        << Utf16ToUtf8(refused);
    c.SetServer(u"127.0.0.1:port");
    EXPECT_EQ(MessageOf([&] { c.Connect(); }),
              u"Invalid port in server list entry \"127.0.0.1:port\"");
}

TEST_F(Servers, EntryForms) {
    std::unique_ptr<FaultProxy> v6;
    try {
        v6 = std::make_unique<FaultProxy>(TestDb::kHost, TestDb::port(), "::1");
    } catch (const std::exception& e) {
        GTEST_SKIP() << "no IPv6 loopback: " << e.what();
    }
    FaultProxy v4(TestDb::kHost, TestDb::port());
    const std::u16string p6 = U(std::to_string(v6->Port()));
    const int dead = ClosedPort();
    struct Case {
        const char* name;
        std::u16string server;
        int32_t port;          // the connection's Port, for entries without one
        const FaultProxy* via; // where the session must arrive; null when Connect must fail
        std::u16string error;  // the message then
        // IPv6 literals need an IP version that allows them; "localhost" stays on IPv4, where
        // the server listens.
        const char16_t* ipVersion = u"ivIPBoth";
    } cases[] = {
        {"IPv6 with a port", u"[::1]:" + p6, 1, v6.get(), u""},
        {"IPv6 with a port after a dead entry", Entry(dead) + u", [::1]:" + p6, 1, v6.get(), u""},
        {"bare IPv6 takes Port", u"::1", v6->Port(), v6.get(), u""},
        {"bare IPv6 in a list", Entry(dead) + u",::1", v6->Port(), v6.get(), u""},
        {"an empty entry is localhost at Port", Entry(dead) + u", ," + Entry(dead), v4.Port(), &v4,
         u"", u"ivIPv4"},
        {"a port above 65535", u"127.0.0.1:65536", 1, nullptr,
         u"Invalid port in server list entry \"127.0.0.1:65536\""},
        {"a port far above 65535", u"[::1]:4294967297", 1, nullptr,
         u"Invalid port in server list entry \"[::1]:4294967297\""},
        {"a colon without a port", Entry(v4.Port()) + u",[::1]:", 1, nullptr,
         u"Invalid port in server list entry \"[::1]:\""},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        c.Disconnect();
        c.SpecificOptions().Values(u"IPVersion", k.ipVersion);
        c.SetServer(k.server);
        c.SetPort(k.port);
        const int before = k.via ? k.via->Accepted() : 0;
        if (!k.via) {
            EXPECT_EQ(MessageOf([&] { c.Connect(); }), k.error);
            EXPECT_FALSE(c.Connected());
            continue;
        }
        c.Connect();
        EXPECT_EQ(Scalar(u"SELECT 'in'"), "in");
        EXPECT_EQ(k.via->Accepted(), before + 1);
    }
}

TEST_F(Servers, FatalErrorOutsideATransactionMovesTheNextConnectOn) {
    FaultProxy a(TestDb::kHost, TestDb::port());
    FaultProxy b(TestDb::kHost, TestDb::port());
    c.SetServer(Entry(a.Port()) + u"," + Entry(b.Port()));
    c.Connect();
    ASSERT_EQ(Scalar(u"SELECT 'a'"), "a");
    ASSERT_EQ(a.Accepted(), 1);
    a.CutAll();
    EXPECT_NE(MessageOf([&] { Scalar(u"SELECT 'lost'"); }), u"<no exception>");
    // The component may have opened the session again on its own; the next action works either way.
    if (!c.Connected()) c.Connect();
    EXPECT_EQ(Scalar(u"SELECT 'b'"), "b");
    EXPECT_EQ(b.Accepted(), 1);
    EXPECT_EQ(a.Accepted(), 1);
    // And on from the last entry back to the first.
    b.CutAll();
    EXPECT_NE(MessageOf([&] { Scalar(u"SELECT 'lost'"); }), u"<no exception>");
    if (!c.Connected()) c.Connect();
    EXPECT_EQ(Scalar(u"SELECT 'a again'"), "a again");
    EXPECT_EQ(a.Accepted(), 2);
}

TEST_F(Servers, FatalErrorInsideATransactionKeepsTheServer) {
    FaultProxy a(TestDb::kHost, TestDb::port());
    FaultProxy b(TestDb::kHost, TestDb::port());
    c.SetServer(Entry(a.Port()) + u"," + Entry(b.Port()));
    c.Connect();
    c.StartTransaction();
    ASSERT_EQ(Scalar(u"SELECT 'in'"), "in");
    a.CutAll();
    EXPECT_NE(MessageOf([&] { Scalar(u"SELECT 'lost'"); }), u"<no exception>");
    try {
        if (c.InTransaction()) c.Rollback();
    } catch (...) {
    }
    if (!c.Connected()) c.Connect();
    EXPECT_EQ(Scalar(u"SELECT 'a'"), "a");
    EXPECT_EQ(a.Accepted(), 2);
    EXPECT_EQ(b.Accepted(), 0);
}

} // namespace
