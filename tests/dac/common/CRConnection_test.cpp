/*
 * Tests the base connection and transaction classes through minimal subclasses. TestTransaction
 * only toggles FActive after the base guard passes. TestConnection counts connects and
 * disconnects, can be told to fail its next N connects, and records the connection timeout at each
 * disconnect. The first test covers stored properties, type and unknown-code errors, and the
 * internal transaction. The second covers the active/inactive guards and connection membership.
 * The third drives DoError through a table of cases to see how the error hook's reconnect and
 * failover answers steer reconnect attempts and their callbacks.
 */
#include "dac/common/CRConnection.h"
#include "platform/Exception.h"
#include "support/MessageOf.h"

#include <gtest/gtest.h>
#include <stdexcept>
#include <string>
#include <vector>

namespace rivalon {
namespace {

using rivalon::test::MessageOf;

// Each operation calls the base guard first, so a guard exception leaves FActive as it was and the
// test can read the guard's message.
class TestTransaction : public TCRTransaction {
public:
    void StartTransaction() override {
        CheckInactive();
        FActive = true;
    }
    void Commit() override {
        CheckActive();
        FActive = false;
    }
    void Rollback() override {
        CheckActive();
        FActive = false;
    }
};

class TestConnection : public TCRConnection {
public:
    // failConnects counts down: a Connect made while it is above zero decrements it and throws
    // before FConnected is set. A value of 2 makes the first two connects fail and the third
    // succeed, and failed attempts still count in connects.
    int connects = 0, disconnects = 0, failConnects = 0;
    // Holds one entry per Disconnect with the timeout in force at that moment. The error-hook test
    // expects every entry to be 1, so the reconnect path must lower the timeout while it
    // disconnects.
    std::vector<int> timeoutsAtDisconnect;
    // Backs prConnectionTimeout in SetProp and GetProp. It starts at 15, and the error-hook test
    // expects 15 again after DoError, so whatever the reconnect path sets must be put back.
    int32_t timeout = 15;

    // Only the transaction class is concrete here; commands and record sets get an empty class.
    TCRClass<TCRCommand> GetCommandClass() const override { return {}; }
    TCRClass<TCRRecordSet> GetRecordSetClass() const override { return {}; }
    TCRClass<TCRTransaction> GetTransactionClass() const override {
        return ClassOf<TestTransaction, TCRTransaction>();
    }
    void Connect(const std::u16string& cs) override {
        ++connects;
        if (failConnects > 0) {
            --failConnects;
            throw Exception(std::string_view("connect failed"));
        }
        // FConnected is set before the base Connect runs and is never set on the failing branch,
        // so a failed attempt leaves the connection reported as disconnected.
        FConnected = true;
        TCRConnection::Connect(cs);
    }
    void Disconnect() override {
        ++disconnects;
        timeoutsAtDisconnect.push_back(timeout);
        FConnected = false;
    }
    void Ping() override {}
    std::u16string GetServerVersion() const override { return u"10.11"; }
    std::u16string GetServerVersionFull() const override { return u"10.11.6-MariaDB"; }
    std::u16string GetClientVersion() const override { return u"1.0"; }
    // Only prConnectionTimeout is handled locally; every other code reaches the base, which raises
    // an assertion message for codes it does not know.
    bool SetProp(int prop, const TVariant& v) override {
        if (prop == prConnectionTimeout) {
            timeout = VarToInt(v);
            return true;
        }
        return TCRConnection::SetProp(prop, v);
    }
    // Codes the base can store but not read back, such as prDatabase, make this return false.
    bool GetProp(int prop, TVariant& v) const override {
        if (prop == prConnectionTimeout) {
            v = timeout;
            return true;
        }
        return TCRConnection::GetProp(prop, v);
    }
};

TEST(TCRConnection, BasePropertiesAndInternalTransaction) {
    TestConnection c;
    EXPECT_FALSE(c.GetConnected());
    EXPECT_TRUE(c.IsValid());
    TVariant v;
    // prUuidWithBraces and prAutoCommit both read true on a fresh connection, before anything is
    // set.
    ASSERT_TRUE(c.GetProp(prUuidWithBraces, v));
    EXPECT_EQ(v, TVariant(true));
    ASSERT_TRUE(c.GetProp(prAutoCommit, v));
    EXPECT_EQ(v, TVariant(true));

    // Each SetProp returns true once the base accepts the code; the SSL and proxy values land in
    // the option structures read back below.
    EXPECT_TRUE(c.SetProp(prUsername, std::u16string(u"talmorin")));
    EXPECT_TRUE(c.SetProp(prAutoCommit, false));
    EXPECT_TRUE(c.SetProp(prDatabase, std::u16string(u"halcyra")));
    EXPECT_TRUE(c.SetProp(prPort, int32_t{3306}));
    EXPECT_TRUE(c.SetProp(prSSLCipher, std::u16string(u"AES")));
    EXPECT_TRUE(c.SetProp(prProxyPort, int32_t{1080}));
    EXPECT_TRUE(c.SetProp(prIsolationLevel, int32_t{ilRepeatableRead}));
    EXPECT_EQ(c.GetUsername(), u"talmorin");
    EXPECT_FALSE(c.GetAutoCommit());
    EXPECT_FALSE(c.GetConnected()); // only the stored flag changes
    EXPECT_EQ(c.SSLOptions().Cipher, u"AES");
    EXPECT_EQ(c.ProxyOptions().Port, 1080);
    ASSERT_TRUE(c.GetProp(prIsolationLevel, v));
    EXPECT_EQ(v, TVariant(int32_t{ilRepeatableRead}));
    // prMaxStringSize was never set, so this reads its default of 0.
    ASSERT_TRUE(c.GetProp(prMaxStringSize, v));
    EXPECT_EQ(v, TVariant(int32_t{0}));
    // prDatabase was accepted by SetProp above yet is not readable through GetProp.
    EXPECT_FALSE(c.GetProp(prDatabase, v));

    // An unknown code fails even with an empty value, and a string that is not a boolean fails the
    // conversion for prAutoCommit.
    EXPECT_EQ(MessageOf([&] { c.SetProp(1003, std::u16string()); }),
              u"Assertion failure: unknown property code 1003");
    EXPECT_EQ(MessageOf([&] { c.SetProp(prAutoCommit, std::u16string(u"x")); }),
              u"Invalid variant type conversion");

    // Repeated calls return the same object, and that transaction lists this connection as its
    // only member.
    TCRTransaction* t = c.GetInternalTransaction();
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(t, c.GetInternalTransaction());
    ASSERT_EQ(t->GetConnections().size(), 1u);
    EXPECT_EQ(t->GetConnections()[0], &c);
}

TEST(TCRTransaction, ActiveChecks) {
    TestTransaction t;
    // Committing with no transaction started fails, and so does starting a second one.
    EXPECT_EQ(MessageOf([&] { t.Commit(); }), u"Can't perform operation on inactive transaction");
    t.StartTransaction();
    EXPECT_TRUE(t.GetInTransaction());
    EXPECT_EQ(MessageOf([&] { t.StartTransaction(); }),
              u"Can't perform operation on active transaction");
    t.Rollback();
    EXPECT_FALSE(t.GetInTransaction());
    EXPECT_TRUE(t.SetProp(prTransactionReadOnly, true));
    EXPECT_TRUE(t.GetReadOnly());
    // prAutoCommit is not a transaction property: SetProp reports false instead of raising.
    EXPECT_FALSE(t.SetProp(prAutoCommit, true));
    TestConnection c;
    // AddConnection refuses a duplicate and RemoveConnection refuses a connection that is not
    // present, each by returning false.
    EXPECT_TRUE(t.AddConnection(&c));
    EXPECT_FALSE(t.AddConnection(&c));
    EXPECT_TRUE(t.RemoveConnection(&c));
    EXPECT_FALSE(t.RemoveConnection(&c));
}

TEST(TCRConnection, ErrorHookLoop) {
    // The same Exception object goes to every case, so the hook can check it receives that object
    // by address.
    Exception error(std::string_view("#08S01Lost connection"));
    // Each case gives the hook's answers and the counts expected afterwards.
    struct Case {
        const char* what;
        int failConnects;
        std::vector<bool> reconnectAt; // the hook's answer per attempt
        bool raiseFailOver;
        int calls, connects, disconnects, successes, reconnectErrors;
        bool throwsFailOver;
    };
    // The last case traced: attempt 1 asks to reconnect, the connection disconnects once and the
    // first connect fails; attempt 2 asks again and the second connect fails; attempt 3 declines.
    // That gives 3 calls, 2 connects, 1 disconnect, no success and 1 reconnect error.
    const std::vector<Case> cases{
        {"no reconnect asked", 0, {false}, false, 1, 0, 0, 0, 0, false},
        {"reconnect succeeds", 0, {true}, false, 1, 1, 1, 1, 0, false},
        {"reconnect succeeds and failover is raised", 0, {true}, true, 1, 1, 1, 1, 0, true},
        {"reconnects fail until the hook gives up",
         2,
         {true, true, false},
         false,
         3,
         2,
         1,
         0,
         1,
         false},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.what);
        TestConnection c;
        c.failConnects = k.failConnects;
        int calls = 0, successes = 0, reconnectErrors = 0;
        bool connectedInReconnectError = false;
        // attempt is numbered from 1 and matches the running call count, and fail arrives true.
        // reconnect comes from the table and is false for any attempt past its end.
        c.FOnError = [&](Exception& e, bool& fail, TConLostCause, int attempt, bool& reconnect,
                         bool& failOver) {
            ++calls;
            EXPECT_EQ(attempt, calls);
            EXPECT_EQ(&e, &error);
            EXPECT_TRUE(fail);
            reconnect = static_cast<std::size_t>(attempt - 1) < k.reconnectAt.size() &&
                        k.reconnectAt[attempt - 1];
            failOver = k.raiseFailOver;
            bool dummy = true;
            // The expected call counts show that this nested DoError does not invoke the hook
            // again.
            c.DoError(e, dummy); // re-entry is ignored
        };
        c.FOnReconnectSuccess = [&] { ++successes; };
        c.FOnReconnectError = [&] {
            ++reconnectErrors;
            connectedInReconnectError = c.GetConnected();
        };
        bool fail = true;
        bool threw = false;
        try {
            c.DoError(error, fail);
        } catch (const EFailOver&) {
            threw = true;
        }
        EXPECT_EQ(threw, k.throwsFailOver);
        EXPECT_EQ(calls, k.calls);
        EXPECT_EQ(c.connects, k.connects);
        EXPECT_EQ(c.disconnects, k.disconnects);
        EXPECT_EQ(successes, k.successes);
        EXPECT_EQ(reconnectErrors, k.reconnectErrors);
        // When the hook gives up, FOnReconnectError sees GetConnected() true.
        if (k.reconnectErrors) {
            EXPECT_TRUE(connectedInReconnectError);
        }
        // Every disconnect made during reconnection runs with the timeout at 1, and the original
        // 15 is restored afterwards.
        for (int t : c.timeoutsAtDisconnect)
            EXPECT_EQ(t, 1);
        EXPECT_EQ(c.timeout, 15);
    }
}

} // namespace
} // namespace rivalon
