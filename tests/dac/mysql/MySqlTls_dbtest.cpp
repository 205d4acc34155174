// TLS against the private MariaDB, which the test script starts with its own CA and a server
// certificate for 127.0.0.1 and localhost.
#include "dac/mysql/MyCall.h"
#include "dac/mysql/MySqlApiDirect.h"
#include "dac/mysql/MySqlErrors.h"
#include "dac/mysql/MySqlSession.h"
#include "platform/CodePage.h"
#include "support/TestDb.h"

#include <fstream>
#include <functional>
#include <gtest/gtest.h>
#include <string>
#include <unistd.h>
#include <vector>

using namespace rivalon;
using namespace rivalon::test;

namespace {

// Converts to UTF-16 because every string parameter of the API below is a std::u16string.
std::u16string U(const std::string& s) {
    return Utf8ToUtf16(s);
}
// Resolves a file name in the tls folder of the test server's directory, already converted for the
// API.
std::u16string Cert(const char* name) {
    return U(TestDb::dir() + "/tls/" + name);
}

// Holds what one connect attempt left behind: h is null when the connect failed, and code and
// message are read from the handle right after the attempt, so they describe that attempt.
struct Result {
    PMYSQL_CON h = nullptr;
    int code = 0;
    std::string message;
};

class Tls : public ::testing::Test {
protected:
    TMySQLAPI& api = MyAPIDirect;
    // Every handle made by mysql_init, including those whose connect failed, stays here until
    // TearDown closes it.
    std::vector<PMYSQL_CON> FHandles;

    void TearDown() override {
        for (PMYSQL_CON h : FHandles)
            api.mysql_close(h);
    }

    // Applies the options in a fixed order: the timeout first, then the caller's setup, then the
    // connect. TLS options only count if they are set before the handshake. The flags are passed
    // to mysql_real_connect unchanged.
    Result Connect(const std::function<void(PMYSQL_CON)>& setup, const char* user = TestDb::kUser,
                   const char* password = TestDb::kPassword, const char* host = TestDb::kHost,
                   std::uint32_t flags = 2) {
        PMYSQL_CON h = api.mysql_init(nullptr);
        FHandles.push_back(h);
        // Keeps a server that never answers from holding a test for longer than 15 seconds.
        api.mysql_options(h, MYSQL_OPT_CONNECT_TIMEOUT, 15);
        if (setup) setup(h);
        Result r;
        r.h = api.mysql_real_connect(h, U(host), U(user), U(password), u"",
                                     static_cast<std::uint32_t>(TestDb::port()), u"", flags);
        r.code = static_cast<int>(api.mysql_errno(h));
        r.message = Utf16ToUtf8(api.mysql_error(h));
        if (!r.h) FHandles.back() = h; // closed by the fixture all the same
        return r;
    }

    // Runs sql and returns each row as its values joined by '|'. For example, the row (16777316,
    // "qq…") becomes "16777316|qq…". A statement that returns no result set gives an empty vector.
    // A failed query is recorded as a test failure and does not abort the test.
    std::vector<std::string> Rows(PMYSQL_CON h, const std::string& sql) {
        std::vector<std::string> out;
        EXPECT_EQ(api.mysql_real_query(h, sql.data(), sql.size()), 0)
            << Utf16ToUtf8(api.mysql_error(h));
        // Streams the rows instead of storing them. The loop reads to the last row, so the handle
        // is free for the next query once the result is released.
        PMYSQL_RES r = api.mysql_use_result(h);
        if (!r) return out;
        while (PMYSQL_ROW row = api.mysql_fetch_row(r)) {
            std::string line;
            for (std::uint32_t i = 0; i < api.mysql_num_fields(r); ++i) {
                if (i) line += '|';
                line += api._mysql_fetch_value_str(row, i);
            }
            out.push_back(line);
        }
        api.mysql_free_result(r);
        return out;
    }

    // The TLS version the server sees on this session; empty over plain TCP.
    std::string ServerTls(PMYSQL_CON h) {
        const auto rows = Rows(h, "SELECT VARIABLE_VALUE FROM information_schema.SESSION_STATUS "
                                  "WHERE VARIABLE_NAME = 'SSL_VERSION'");
        // Returns "?" when no row comes back, so a missing status row cannot be taken for the
        // empty value of a plain TCP session.
        return rows.empty() ? "?" : rows[0];
    }
};

// Builds a setup for Connect. It sets the SSL mode, and sets a CA file only when ca is given. The
// ca pointer is captured as is, so it must outlive the lambda; string literals do.
std::function<void(PMYSQL_CON)> Mode(int mode, const char* ca = nullptr) {
    return [mode, ca](PMYSQL_CON h) {
        MyAPIDirect.mysql_options(h, MYSQL_OPT_SSL_MODE, mode);
        if (ca) MyAPIDirect.mysql_options(h, MYSQL_OPT_SSL_CA, Cert(ca));
    };
}

} // namespace

TEST_F(Tls, EveryModeAgainstAServerWithTls) {
    const struct {
        const char* what;
        int mode;
        const char* ca;
        const char* host;
        bool tls;
    } cases[] = {
        {"DISABLED", SSL_MODE_DISABLED, nullptr, "127.0.0.1", false},
        {"PREFERRED", SSL_MODE_PREFERRED, nullptr, "127.0.0.1", true},
        {"REQUIRED", SSL_MODE_REQUIRED, nullptr, "127.0.0.1", true},
        {"VERIFY_CA", SSL_MODE_VERIFY_CA, "ca.pem", "127.0.0.1", true},
        {"VERIFY_IDENTITY by address", SSL_MODE_VERIFY_IDENTITY, "ca.pem", "127.0.0.1", true},
        {"VERIFY_IDENTITY by name", SSL_MODE_VERIFY_IDENTITY, "ca.pem", "localhost", true},
    };
    for (const auto& c : cases) {
        // Each case gets a fresh handle, so no TLS state carries over from the previous case.
        Result r = Connect(Mode(c.mode, c.ca), TestDb::kUser, TestDb::kPassword, c.host);
        ASSERT_NE(r.h, nullptr) << c.what << ": " << r.message;
        const std::string version = ServerTls(r.h);
        // rfind(…, 0) tests for a prefix: the server must report a TLSv1.x version exactly when
        // the case expects TLS.
        EXPECT_EQ(version.rfind("TLSv1.", 0) == 0, c.tls) << c.what << ": " << version;
        EXPECT_NE(version, "TLSv1.1") << c.what;
        // The client's own view of the channel must agree with what the server reports.
        EXPECT_EQ(TMySQLAPIDirect::Session(r.h)->IsSecureChannel(), c.tls) << c.what;
        // The host info names the address that was dialled, followed by " via SSL" or " via
        // TCP/IP".
        EXPECT_EQ(Utf16ToUtf8(api.mysql_get_host_info(r.h)),
                  std::string(c.host) + (c.tls ? " via SSL" : " via TCP/IP"))
            << c.what;
    }
}

TEST_F(Tls, WrongCaWrongNameAndNoTrustAreRefused) {
    const struct {
        const char* what;
        int mode;
        const char* ca;
        const char* host;
        const char* reason;
    } cases[] = {
        {"a CA that signed nothing of the server's", SSL_MODE_VERIFY_CA, "other-ca.pem",
         "127.0.0.1", "certificate verify failed"},
        {"no CA given: the system's store knows no test CA", SSL_MODE_VERIFY_CA, nullptr,
         "127.0.0.1", "certificate verify failed"},
        // A name of the loopback address that the certificate does not carry.
        {"a host name the certificate does not name", SSL_MODE_VERIFY_IDENTITY, "ca.pem", "127.1",
         "certificate verify failed"},
    };
    for (const auto& c : cases) {
        Result r = Connect(Mode(c.mode, c.ca), TestDb::kUser, TestDb::kPassword, c.host);
        // Each refusal must come from the client's TLS check, with no handle, the SSL error code
        // and the verifier's text in the message.
        EXPECT_EQ(r.h, nullptr) << c.what;
        EXPECT_EQ(r.code, CR_SSL_CONNECTION_ERROR) << c.what << ": " << r.message;
        EXPECT_NE(r.message.find(c.reason), std::string::npos) << c.what << ": " << r.message;
        // FHandles.back() is the handle that Connect just created. After a refusal its channel
        // must not be left open.
        EXPECT_FALSE(MyAPIDirect.IsChannelOpen(FHandles.back())) << c.what;
    }
    // The same name with identity checks off: only the chain is checked.
    Result r =
        Connect(Mode(SSL_MODE_VERIFY_CA, "ca.pem"), TestDb::kUser, TestDb::kPassword, "127.1");
    // VERIFY_CA checks only the chain, so the same name that VERIFY_IDENTITY refused is accepted
    // here.
    EXPECT_NE(r.h, nullptr) << r.message;
}

TEST_F(Tls, TrustFollowsTheCaFileConnectByConnect) {
    // Connects with the same settings may share what was built from the CA file, but never past
    // a change of the file: rewritten in place (same name, same size, within the same clock
    // tick), its new contents decide the next connect.
    char path[] = "/tmp/rivalon-tls-ca-XXXXXX";
    // mkstemp creates a unique file. Its descriptor is closed because useCa rewrites the file by
    // name.
    const int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    ::close(fd);
    // Copies the named CA over the fixed path. The ofstream goes out of scope when the lambda
    // returns, so the file is complete before the next connect reads it.
    const auto useCa = [&](const char* name) {
        std::ifstream in(TestDb::dir() + "/tls/" + name, std::ios::binary);
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out << in.rdbuf();
    };
    const auto connect = [&] {
        return Connect([&](PMYSQL_CON h) {
            MyAPIDirect.mysql_options(h, MYSQL_OPT_SSL_MODE, SSL_MODE_VERIFY_CA);
            MyAPIDirect.mysql_options(h, MYSQL_OPT_SSL_CA, U(path));
        });
    };
    // Each step is run twice, and the steps switch back and forth. The repeats exercise reuse
    // under unchanged settings, and each switch shows that a rewrite of the file is seen at the
    // very next connect.
    const struct {
        const char* ca;
        bool trusted;
    } steps[] = {{"ca.pem", true},        {"ca.pem", true}, {"other-ca.pem", false},
                 {"other-ca.pem", false}, {"ca.pem", true}, {"other-ca.pem", false}};
    for (const auto& step : steps) {
        useCa(step.ca);
        const Result r = connect();
        EXPECT_EQ(r.h != nullptr, step.trusted) << step.ca << ": " << r.message;
        if (!step.trusted) {
            EXPECT_NE(r.message.find("certificate verify failed"), std::string::npos) << r.message;
        }
    }
    ::unlink(path);
}

TEST_F(Tls, AccountsThatRequireTlsAndACertificate) {
    // REQUIRE SSL: refused by the server over plain TCP, accepted over TLS.
    Result plain = Connect(Mode(SSL_MODE_DISABLED), "tlsuser", "tls-pw");
    // The server, not the client, refuses the account here, with the access-denied code 1045.
    EXPECT_EQ(plain.code, 1045) << plain.message;
    Result tls = Connect(Mode(SSL_MODE_REQUIRED), "tlsuser", "tls-pw");
    EXPECT_NE(tls.h, nullptr) << tls.message;
    // REQUIRE X509: a client certificate signed by the CA must be shown.
    Result noCert = Connect(Mode(SSL_MODE_VERIFY_IDENTITY, "ca.pem"), "x509user", "x509-pw");
    EXPECT_EQ(noCert.code, 1045) << noCert.message;
    Result withCert = Connect(
        [](PMYSQL_CON h) {
            Mode(SSL_MODE_VERIFY_IDENTITY, "ca.pem")(h);
            MyAPIDirect.mysql_options(h, MYSQL_OPT_SSL_CERT, Cert("client.pem"));
            MyAPIDirect.mysql_options(h, MYSQL_OPT_SSL_KEY, Cert("client-key.pem"));
        },
        "x509user", "x509-pw");
    ASSERT_NE(withCert.h, nullptr) << withCert.message;
    // CURRENT_USER confirms the session authenticated as the X509 account.
    EXPECT_EQ(Rows(withCert.h, "SELECT CURRENT_USER()"),
              std::vector<std::string>{"x509user@127.0.0.1"});
    // A key that is not the certificate's is refused before anything is sent.
    Result badKey = Connect(
        [](PMYSQL_CON h) {
            // The private key belongs to the server's certificate, not the client's. The client
            // fails with its own TLS error, not the server's 1045.
            Mode(SSL_MODE_REQUIRED)(h);
            MyAPIDirect.mysql_options(h, MYSQL_OPT_SSL_CERT, Cert("client.pem"));
            MyAPIDirect.mysql_options(h, MYSQL_OPT_SSL_KEY, Cert("server-key.pem"));
        },
        "x509user", "x509-pw");
    EXPECT_EQ(badKey.code, CR_SSL_CONNECTION_ERROR) << badKey.message;
    // mysql_ssl_set asks for TLS as REQUIRED does, and hands over the files.
    PMYSQL_CON h = api.mysql_init(nullptr);
    FHandles.push_back(h);
    // The arguments are the key, the certificate and the CA; the last two strings are left empty.
    api.mysql_ssl_set(h, Cert("client-key.pem"), Cert("client.pem"), Cert("ca.pem"), u"", u"");
    // On success, mysql_real_connect returns the handle it was given.
    ASSERT_EQ(api.mysql_real_connect(h, u"127.0.0.1", u"x509user", u"x509-pw", u"",
                                     static_cast<std::uint32_t>(TestDb::port()), u"", 2),
              h)
        << Utf16ToUtf8(api.mysql_error(h));
    EXPECT_TRUE(TMySQLAPIDirect::Session(h)->IsSecureChannel());
}

TEST_F(Tls, LargeRowsAndCompressionOverTls) {
    for (std::uint32_t flags : {2u, 2u | CLIENT_COMPRESS}) {
        Result r = Connect(Mode(SSL_MODE_VERIFY_IDENTITY, "ca.pem"), TestDb::kUser,
                           TestDb::kPassword, TestDb::kHost, flags);
        ASSERT_NE(r.h, nullptr) << r.message;
        // The network layer compresses only when CLIENT_COMPRESS was requested.
        EXPECT_EQ(TMySQLAPIDirect::Session(r.h)->Net()->GetCompress(),
                  (flags & CLIENT_COMPRESS) != 0);
        // A row and a query over the 16 MiB frame limit, both ways through TLS.
        const std::string big(16 * 1024 * 1024 + 100, 'z');
        // The query text is longer than the 16 MiB frame limit, and so is the REPEAT result. The
        // row is "16777316|" followed by 16777300 'q' characters: 8 digits, a '|', then the
        // repeat.
        const std::string sql = "SELECT LENGTH('" + big + "'), REPEAT('q', 16777300)";
        const auto rows = Rows(r.h, sql);
        ASSERT_EQ(rows.size(), 1u);
        EXPECT_EQ(rows[0].size(), 8 + 1 + 16777300u);
        EXPECT_EQ(rows[0].substr(0, 9), "16777316|");
        // A small query still works afterwards, which shows the split frames left the stream in
        // step.
        EXPECT_EQ(Rows(r.h, "SELECT 1"), std::vector<std::string>{"1"});
    }
}
