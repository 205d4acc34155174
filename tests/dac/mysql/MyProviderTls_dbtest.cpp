// The provider connection's TLS settings against the private MariaDB, whose test script makes a
// CA of its own and a server certificate for 127.0.0.1 and localhost.
#include "dac/mysql/MyClasses.h"
#include "dac/mysql/MySqlApiDirect.h"
#include "dac/mysql/MySqlErrors.h"
#include "dac/mysql/MySqlSession.h"
#include "platform/CodePage.h"
#include "support/TestDb.h"

#include <gtest/gtest.h>
#include <memory>
#include <string>

using namespace rivalon;
using rivalon::test::TestDb;

namespace {

std::u16string U(const std::string& s) {
    return Utf8ToUtf16(s);
}

// Builds the connection without connecting it and without choosing a database, so each test calls
// Connect itself; a null `ca` leaves prSSLCA unset, otherwise the file name is resolved under
// TestDb::dir() + "/tls/".
std::unique_ptr<TMySQLConnection> Connection(int32_t mode, const char* ca,
                                             const char* host = TestDb::kHost) {
    auto c = std::make_unique<TMySQLConnection>();
    c->SetProp(prUsername, U(TestDb::kUser));
    c->SetProp(prPassword, U(TestDb::kPassword));
    c->SetProp(prServer, U(host));
    c->SetProp(prPort, TestDb::port());
    c->SetProp(prSSLMode, mode);
    if (ca) c->SetProp(prSSLCA, U(TestDb::dir() + "/tls/" + ca));
    return c;
}

// The TLS version the server sees on the connection's session; empty over plain TCP.
std::string ServerTls(TMySQLConnection& c) {
    TMySQLRecordSet rs;
    rs.SetConnection(&c);
    rs.SetSQL(u"SELECT VARIABLE_VALUE FROM information_schema.SESSION_STATUS WHERE VARIABLE_NAME = "
              u"'SSL_VERSION'");
    rs.Open();
    // The "?" stays only when the status query returns no row; it fails the "TLSv1." prefix check
    // the same way an empty value does, but it shows up in the failure message.
    std::string out = "?";
    if (rs.FirstItem()) rs.GetField(rs.Field(0), rs.RecordOf(rs.FirstItem()), out);
    rs.Close();
    return out;
}

// The client's own view of the channel, checked against the server's view from ServerTls; with no
// handle it is false.
bool SecureChannel(const TMySQLConnection& c) {
    return c.GetHandle() && TMySQLAPIDirect::Session(c.GetHandle())->IsSecureChannel();
}

} // namespace

// For each mode, both sides must agree: the server's SSL_VERSION starts with "TLSv1." exactly when
// the client session reports a secure channel. The provider's default is expected to give plain
// TCP here.
TEST(MyProviderTls, EachModeReachesTheSession) {
    const struct {
        const char* what;
        int32_t mode;
        const char* ca;
        const char* host;
        bool tls;
    } cases[] = {
        {"the provider's default leaves the session's", smDefault, nullptr, "127.0.0.1", false},
        {"DISABLED", smDisabled, nullptr, "127.0.0.1", false},
        {"PREFERRED", smPreferred, nullptr, "127.0.0.1", true},
        {"REQUIRED", smRequired, nullptr, "127.0.0.1", true},
        {"VERIFY_CA", smVerifyCA, "ca.pem", "127.0.0.1", true},
        {"VERIFY_IDENTITY by address", smVerifyIdentity, "ca.pem", "127.0.0.1", true},
        {"VERIFY_IDENTITY by name", smVerifyIdentity, "ca.pem", "localhost", true},
    };
    for (const auto& k : cases) {
        auto c = Connection(k.mode, k.ca, k.host);
        ASSERT_NO_THROW(c->Connect(u"")) << k.what;
        const std::string version = ServerTls(*c);
        // rfind with position 0 is a prefix test: it is 0 only when `version` starts with
        // "TLSv1.".
        EXPECT_EQ(version.rfind("TLSv1.", 0) == 0, k.tls) << k.what << ": " << version;
        EXPECT_EQ(SecureChannel(*c), k.tls) << k.what;
        c->Disconnect();
    }
}

// Each case must fail inside Connect with EMyError carrying CR_SSL_CONNECTION_ERROR and the
// verification text. "127.1" reaches the same loopback server under a host string the certificate
// does not list.
TEST(MyProviderTls, VerificationRefusesAWrongCaOrName) {
    const struct {
        const char* what;
        int32_t mode;
        const char* ca;
        const char* host;
    } cases[] = {
        {"a CA that signed nothing of the server's", smVerifyIdentity, "other-ca.pem", "127.0.0.1"},
        {"the same with VERIFY_CA", smVerifyCA, "other-ca.pem", "127.0.0.1"},
        {"a name the certificate does not carry", smVerifyIdentity, "ca.pem", "127.1"},
    };
    for (const auto& k : cases) {
        auto c = Connection(k.mode, k.ca, k.host);
        try {
            c->Connect(u"");
            // If Connect succeeds anyway, the checks below also fail, because the connection is
            // then connected and has a handle.
            ADD_FAILURE() << k.what << ": connected";
        } catch (const EMyError& e) {
            EXPECT_EQ(e.ErrorCode(), CR_SSL_CONNECTION_ERROR)
                << k.what << ": " << Utf16ToUtf8(e.Message());
            EXPECT_NE(Utf16ToUtf8(e.Message()).find("certificate verify failed"), std::string::npos)
                << k.what << ": " << Utf16ToUtf8(e.Message());
        }
        // After a refused handshake, no half-open state may remain: the connection is not marked
        // connected and holds no handle.
        EXPECT_FALSE(c->GetConnected()) << k.what;
        EXPECT_EQ(c->GetHandle(), nullptr) << k.what;
    }
}

// The CA option reaches the session as MYSQL_OPT_SSL_CA does, and a copied connection keeps the
// mode.
TEST(MyProviderTls, TheCopyOfAConnectionKeepsItsTlsSettings) {
    // The source is never connected; Assign only has to carry its properties over to `copy`.
    auto source = Connection(smVerifyIdentity, "ca.pem");
    TMySQLConnection copy;
    copy.Assign(*source);
    TVariant mode;
    ASSERT_TRUE(copy.GetProp(prSSLMode, mode));
    EXPECT_EQ(mode, TVariant(int32_t{smVerifyIdentity}));
    copy.Connect(u"");
    EXPECT_EQ(ServerTls(copy).rfind("TLSv1.", 0), 0u);
    // The CA path set through prSSLCA must show up unchanged in the session's SSL options.
    EXPECT_EQ(Utf16ToUtf8(
                  TMySqlSessionGate(*TMySQLAPIDirect::Session(copy.GetHandle())).FSSLOptions().CA),
              TestDb::dir() + "/tls/ca.pem");
    copy.Disconnect();
    // Setting the mode to 6 must throw, on a connection that is already disconnected.
    EXPECT_THROW(copy.SetProp(prSSLMode, int32_t{6}), Exception);
}
