// rivalon_sql's RSA opt-ins against a scripted caching_sha2_password server (MariaDB has no such
// account): without a flag the password is never sent; --get-server-public-key takes the key from
// the server, --server-public-key-path from a file, and the server decrypts the right password.
#include "support/RsaKeyPair.h"
#include "support/ScriptedMySqlServer.h"

#include <cstdio>
#include <fstream>
#include <gtest/gtest.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

using namespace rivalon::test;

namespace {

const std::string kNonce = "abcdefghijklmnopqrst";
const std::string kPassword = "s3nh4-rsa";

struct ToolRun {
    int status = -1;
    std::string output;
};

// Runs the tool with the arguments through the shell, standard error joined to the output.
ToolRun RunTool(const std::string& args) {
    ToolRun r;
    const std::string cmd = std::string(RIVALON_SQL_TOOL) + " " + args + " 2>&1";
    FILE* p = ::popen(cmd.c_str(), "r");
    if (!p) return r;
    char buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, p)) > 0)
        r.output.append(buf, n);
    const int st = ::pclose(p);
    r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    return r;
}

// Greeting, full authentication with the RSA step, then an OK for every query until the quit.
ScriptedMySqlServer::Script Sha2Server(bool keyRequestExpected) {
    return [keyRequestExpected](PeerConnection& c) {
        const RsaKeyPair& key = SharedRsaKeyPair2048();
        GreetingFields g;
        g.nonce = kNonce;
        c.SendPacket(MakeGreeting(g));
        std::string p;
        if (!c.ReadPacket(p)) return;
        const HandshakeResponse r = ParseHandshakeResponse(p);
        c.Check(r.user == "rsauser", "user name: " + r.user);
        c.Check(CheckSha256Scramble(kPassword, kNonce, r.auth), "scramble");
        c.SendPacket(std::string("\x01\x04", 2)); // full authentication
        if (!c.ReadPacket(p, true)) return;       // a client without a key hangs up here
        if (keyRequestExpected) {
            if (!c.Check(p == "\x02", "expected the public-key request")) return;
            c.SendPacket("\x01" + key.PublicPem());
            if (!c.ReadPacket(p)) return;
        }
        std::string plain;
        try {
            const auto v = key.Decrypt(std::vector<uint8_t>(p.begin(), p.end()), true);
            plain.assign(v.begin(), v.end());
        } catch (const std::exception& e) {
            c.Fail(e.what());
            return;
        }
        c.Check(plain == XorWithNonce(kPassword, kNonce), "decrypted password is wrong");
        c.SendPacket(OkPacket());
        // Every command starts its own sequence.
        for (c.FSequence = 0; c.ReadPacket(p, true); c.FSequence = 0) {
            if (!p.empty() && p[0] == 0x01) return; // COM_QUIT
            c.SendPacket(OkPacket());
        }
    };
}

std::string Connection(int port) {
    return "-h 127.0.0.1 -P " + std::to_string(port) + " -u rsauser -p" + kPassword +
           " --ssl-mode=DISABLED -e 'DO 1'";
}

} // namespace

TEST(RivalonSqlRsa, EachFlagOpensTheKeyExchangeAndNothingElseDoes) {
    {
        ScriptedMySqlServer server(Sha2Server(false));
        const ToolRun r = RunTool(Connection(server.Port()));
        EXPECT_EQ(r.status, 1) << r.output;
        EXPECT_NE(r.output.find("MYSQL_OPT_GET_SERVER_PUBLIC_KEY"), std::string::npos) << r.output;
        server.Failures();
    }
    {
        ScriptedMySqlServer server(Sha2Server(true));
        const ToolRun r = RunTool(Connection(server.Port()) + " --get-server-public-key");
        EXPECT_EQ(r.status, 0) << r.output;
        EXPECT_EQ(r.output, "");
        EXPECT_EQ(server.Failures(), std::vector<std::string>{});
    }
    {
        char path[] = "/tmp/rivalon_sql_key_XXXXXX";
        const int fd = ::mkstemp(path);
        ASSERT_GE(fd, 0);
        ::close(fd);
        std::ofstream(path) << SharedRsaKeyPair2048().PublicPem();
        ScriptedMySqlServer server(Sha2Server(false));
        const ToolRun r =
            RunTool(Connection(server.Port()) + " --server-public-key-path=" + std::string(path));
        EXPECT_EQ(r.status, 0) << r.output;
        EXPECT_EQ(server.Failures(), std::vector<std::string>{});
        ::unlink(path);
    }
}
