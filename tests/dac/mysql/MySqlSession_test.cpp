// Handshake and authentication against scripted servers: the plugins MariaDB lacks
// (caching_sha2_password, sha256_password) and greetings no real server sends.
#include "dac/mysql/MySqlApiDirect.h"
#include "dac/mysql/MySqlErrors.h"
#include "dac/mysql/MySqlRsa.h"
#include "dac/mysql/MySqlSession.h"
#include "platform/CodePage.h"
#include "support/Bytes.h"
#include "support/MemoryVio.h"
#include "support/Random.h"
#include "support/RsaKeyPair.h"
#include "support/ScriptedMySqlServer.h"

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <gtest/gtest.h>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

using namespace rivalon;
using namespace rivalon::test;

namespace {

// The greeting's answer is checked against kNonceA, so it is the nonce a default GreetingFields
// carries; kNonceB is the fresh nonce the scripted switch requests send. Both are 20 bytes, the
// scramble's full size.
const std::string kNonceA = "abcdefghijklmnopqrst";
const std::string kNonceB = "ZYXWVUTSRQPONMLKJIHG";
const std::u16string kPassword = u"s3nh4-forte";
// The same password as bytes, which the scripted server hashes, decrypts or searches for in what
// the client sends.
const std::string kPasswordBytes = "s3nh4-forte";

// Result of one connect: ok with code 0 on success, otherwise the exception's code, its
// server-error mark and its text.
struct Outcome {
    bool ok = false;
    int code = -1;
    bool serverError = false;
    std::string message;
};

// Connects a fresh session to the scripted server; the session is kept for inspection.
Outcome ConnectTo(TMySqlSession& s, int port, const std::u16string& pw = kPassword,
                  uint32_t clientFlag = CLIENT_FOUND_ROWS, int timeout = 5) {
    // Connects as "jogador" to database "halcyra", the values the scripted handshakes check. Only
    // EMySqlException is caught, so any other exception type reaches the test.
    Outcome o;
    try {
        s.Connect(u"127.0.0.1", port, u"jogador", pw, u"halcyra", clientFlag, timeout);
        o.ok = true;
        o.code = 0;
    } catch (const EMySqlException& e) {
        o.code = e.ErrorCode();
        o.serverError = e.IsServerError();
        o.message = e.what();
        s.Net()->Close(); // as the operation set does after a failed connect
    }
    return o;
}

std::string Str(const std::vector<uint8_t>& v) {
    return std::string(v.begin(), v.end());
}

// Greeting, then the handshake response parsed and checked for the basics, then `rest`.
ScriptedMySqlServer::Script
Handshake(GreetingFields g, std::function<void(PeerConnection&, const HandshakeResponse&)> rest) {
    // The script runs on the server thread, so g and rest are captured by value. If the client
    // sends nothing, the script returns before rest runs; a failed Check does not stop it, and
    // only code that tests Check's result returns early.
    return [g, rest](PeerConnection& c) {
        c.SendPacket(MakeGreeting(g));
        std::string p;
        if (!c.ReadPacket(p)) return;
        HandshakeResponse r = ParseHandshakeResponse(p);
        c.Check(r.wellFormed, "handshake response is not well formed");
        c.Check(r.user == "jogador", "user name: " + r.user);
        rest(c, r);
    };
}

// Wraps a body in the 0x01 more-data packet the authentication plugins exchange; a client
// expecting none reports it as packet type 1.
std::string MoreData(std::string_view body) {
    return std::string(1, '\x01') + std::string(body);
}

} // namespace

// ---- caching_sha2_password ----

TEST(SessionCachingSha2, FastAuthentication) {
    GreetingFields g;
    // A default greeting announces caching_sha2_password. Its fast path answers the scramble with
    // state 0x03 and then OK, with no client packet in between.
    ScriptedMySqlServer server(Handshake(g, [](PeerConnection& c, const HandshakeResponse& r) {
        c.Check(r.plugin == "caching_sha2_password", "plugin: " + r.plugin);
        c.Check(r.database == "halcyra", "database: " + r.database);
        // 8 is the character set number sent when no charset option is set, as
        // CharsetOptionAndStatus also expects for an empty name.
        c.Check(r.charset == 8, "charset " + std::to_string(r.charset));
        c.Check(r.maxPacket == 0x40000000, "max packet");
        // Local files are not offered unless enabled.
        c.Check(r.flags == 0xBA20F, "flags " + std::to_string(r.flags));
        c.Check(CheckSha256Scramble(kPasswordBytes, kNonceA, r.auth), "SHA-256 scramble is wrong");
        c.SendPacket(MoreData("\x03"));
        c.SendPacket(OkPacket());
    }));
    TMySqlSession s;
    Outcome o = ConnectTo(s, server.Port());
    EXPECT_TRUE(o.ok) << o.message;
    EXPECT_EQ(server.Failures(), std::vector<std::string>{});
    EXPECT_EQ(s.ServerVersion(), u"8.0.36");
    EXPECT_EQ(s.ThreadId(), 77u);
    // Version, thread id and language come from the greeting's default fields.
    EXPECT_EQ(s.ServerLanguage(), 45u);
    EXPECT_EQ(s.ClientFlag(), 0xBA20Fu);
    EXPECT_TRUE(s.IsProtocol41());
    EXPECT_EQ(s.AuthPluginName(), u"caching_sha2_password");
    EXPECT_EQ(s.Host(), u"127.0.0.1");
    EXPECT_EQ(s.Database(), u"halcyra");
    EXPECT_EQ(s.HostInfo(), u"127.0.0.1 via TCP/IP");
    EXPECT_EQ(s.Status(), msReady);
    EXPECT_FALSE(s.Net()->GetCompress()); // offered by the server, not asked for
}

TEST(SessionCachingSha2, FullAuthenticationWithColdCache) {
    // 8.0.5 and later decrypt with OAEP, older servers with PKCS #1 v1.5.
    for (const char* version : {"8.0.36", "5.5.5-8.0.5", "8.0.4", "5.7.30"}) {
        GreetingFields g;
        g.serverVersion = version;
        // The version decides the padding: "5.5.5-8.0.5" counts as 8.0.5, so only 8.0.4 and 5.7.30
        // expect PKCS #1 v1.5.
        const bool oaep = std::string(version) != "8.0.4" && std::string(version) != "5.7.30";
        const RsaKeyPair& key = SharedRsaKeyPair2048();
        ScriptedMySqlServer server(Handshake(g, [&](PeerConnection& c, const HandshakeResponse& r) {
            c.Check(CheckSha256Scramble(kPasswordBytes, kNonceA, r.auth), "scramble");
            // State 0x04 asks for full authentication. The client requests the key with 0x02,
            // receives the PEM as more data, and sends the password XORed with the nonce,
            // RSA-encrypted to the 256 bytes of a 2048-bit modulus.
            c.SendPacket(MoreData("\x04"));
            std::string p;
            if (!c.ReadPacket(p) || !c.Check(p == "\x02", "expected the public-key request 0x02"))
                return;
            c.SendPacket(MoreData(key.PublicPem()));
            if (!c.ReadPacket(p)) return;
            if (!c.Check(p.size() == 256, "ciphertext of " + std::to_string(p.size()) + " bytes"))
                return;
            std::string plain;
            try {
                plain = Str(key.Decrypt(std::vector<uint8_t>(p.begin(), p.end()), oaep));
            } catch (const std::exception& e) {
                c.Fail(e.what());
                return;
            }
            c.Check(plain == XorWithNonce(kPasswordBytes, kNonceA), "decrypted password is wrong");
            c.SendPacket(OkPacket());
        }));
        TMySqlSession s;
        // Without this opt-in the client refuses to ask for the key, as the safe-defaults test
        // shows.
        TMySqlSessionGate(s).FGetServerPublicKey() = true;
        Outcome o = ConnectTo(s, server.Port());
        EXPECT_TRUE(o.ok) << version << ": " << o.message;
        EXPECT_EQ(server.Failures(), std::vector<std::string>{}) << version;
    }
}

TEST(SessionCachingSha2, RefusedPasswordAndBrokenKey) {
    GreetingFields g;
    {
        ScriptedMySqlServer server(Handshake(g, [](PeerConnection& c, const HandshakeResponse&) {
            // A refusal by the server during authentication keeps its number, is marked as a
            // server error, and its text carries '#' and the SQLSTATE before the message.
            c.SendPacket(ErrPacket(1045, "28000", "Access denied for user 'jogador'@'localhost'"));
        }));
        TMySqlSession s;
        Outcome o = ConnectTo(s, server.Port());
        EXPECT_EQ(o.code, 1045);
        EXPECT_TRUE(o.serverError);
        EXPECT_EQ(o.message, "#28000Access denied for user 'jogador'@'localhost'");
    }
    {
        ScriptedMySqlServer server(Handshake(g, [](PeerConnection& c, const HandshakeResponse&) {
            c.SendPacket(MoreData("\x04"));
            std::string p;
            if (!c.ReadPacket(p)) return;
            // "AAAA" is valid armour around a body far too short for a key.
            c.SendPacket(MoreData("-----BEGIN PUBLIC KEY-----\nAAAA\n-----END PUBLIC KEY-----\n"));
            c.ReadPacket(p, true);
        }));
        TMySqlSession s;
        TMySqlSessionGate(s).FGetServerPublicKey() = true;
        try {
            // Connect is called directly because ConnectTo catches only EMySqlException, and the
            // key failure arrives as the plain Exception thrown by key import.
            s.Connect(u"127.0.0.1", server.Port(), u"jogador", kPassword, u"halcyra", 0, 5);
            ADD_FAILURE() << "connected with a broken key";
        } catch (const EMySqlException& e) {
            ADD_FAILURE() << "key errors are not MySQL errors: " << e.what();
        } catch (const Exception& e) {
            EXPECT_STREQ(e.what(), "Key is broken");
        }
    }
}

// ---- sha256_password ----

TEST(SessionSha256, PublicKeyStepFromGreetingAndFromSwitch) {
    const RsaKeyPair& key = SharedRsaKeyPair2048();
    // Server half shared by both cases. The nonce is a parameter because after a switch the
    // password must be XORed with the switch's nonce, not the greeting's; decryption uses OAEP.
    auto keyStep = [&](PeerConnection& c, const std::string& nonce) {
        c.SendPacket(MoreData(key.PublicPem()));
        std::string p;
        if (!c.ReadPacket(p) || !c.Check(p.size() == 256, "ciphertext size")) return;
        std::string plain;
        try {
            plain = Str(key.Decrypt(std::vector<uint8_t>(p.begin(), p.end()), true));
        } catch (const std::exception& e) {
            c.Fail(e.what());
            return;
        }
        c.Check(plain == XorWithNonce(kPasswordBytes, nonce), "decrypted password is wrong");
        c.SendPacket(OkPacket());
    };
    {
        GreetingFields g;
        g.plugin = "sha256_password";
        ScriptedMySqlServer server(Handshake(g, [&](PeerConnection& c, const HandshakeResponse& r) {
            // When the greeting names sha256_password and the opt-in is set, the first answer in
            // the handshake response is the one-byte key request 0x01.
            c.Check(r.auth == "\x01", "expected the public-key request as the first answer");
            keyStep(c, kNonceA);
        }));
        TMySqlSession s;
        TMySqlSessionGate(s).FGetServerPublicKey() = true;
        Outcome o = ConnectTo(s, server.Port());
        EXPECT_TRUE(o.ok) << o.message;
        EXPECT_EQ(server.Failures(), std::vector<std::string>{});
    }
    {
        GreetingFields g;
        g.plugin = "mysql_native_password";
        ScriptedMySqlServer server(Handshake(g, [&](PeerConnection& c, const HandshakeResponse& r) {
            c.Check(CheckNativeScramble(kPasswordBytes, kNonceA, r.auth), "native scramble");
            // The nonce travels with its terminating zero.
            c.SendPacket(SwitchRequest("sha256_password", kNonceB + '\0'));
            std::string p;
            // After a switch the key request goes out as a packet of its own.
            if (!c.ReadPacket(p) || !c.Check(p == "\x01", "expected 0x01 after the switch")) return;
            keyStep(c, kNonceB);
        }));
        TMySqlSession s;
        TMySqlSessionGate(s).FGetServerPublicKey() = true;
        Outcome o = ConnectTo(s, server.Port());
        EXPECT_TRUE(o.ok) << o.message;
        EXPECT_EQ(server.Failures(), std::vector<std::string>{});
        // AuthPluginName follows the switch, not the greeting.
        EXPECT_EQ(s.AuthPluginName(), u"sha256_password");
    }
}

TEST(SessionSha256, EmptyPasswordSendsOneZeroByte) {
    GreetingFields g;
    g.plugin = "sha256_password";
    ScriptedMySqlServer server(Handshake(g, [](PeerConnection& c, const HandshakeResponse& r) {
        // An empty password needs no key: the response carries no answer, and after a switch the
        // answer is a single zero byte, with no key request and no opt-in.
        c.Check(r.auth.empty(), "empty password: empty first answer");
        c.SendPacket(SwitchRequest("sha256_password", kNonceB + '\0'));
        std::string p;
        if (!c.ReadPacket(p)) return;
        c.Check(p == std::string(1, '\0'), "empty password after a switch: one zero byte");
        c.SendPacket(OkPacket());
    }));
    TMySqlSession s;
    Outcome o = ConnectTo(s, server.Port(), u"");
    EXPECT_TRUE(o.ok) << o.message;
    EXPECT_EQ(server.Failures(), std::vector<std::string>{});
}

// ---- switches and odd packets ----

TEST(SessionSwitch, ToNativeUsesTheFreshNonce) {
    GreetingFields g;
    ScriptedMySqlServer server(Handshake(g, [](PeerConnection& c, const HandshakeResponse&) {
        // The answer must be scrambled with the switch's nonce kNonceB, and the session then keeps
        // kNonceB as its ScrambleBuff.
        c.SendPacket(SwitchRequest("mysql_native_password", kNonceB + '\0'));
        std::string p;
        if (!c.ReadPacket(p)) return;
        c.Check(CheckNativeScramble(kPasswordBytes, kNonceB, p),
                "answer does not use the new nonce");
        c.SendPacket(OkPacket());
    }));
    TMySqlSession s;
    Outcome o = ConnectTo(s, server.Port());
    EXPECT_TRUE(o.ok) << o.message;
    EXPECT_EQ(server.Failures(), std::vector<std::string>{});
    EXPECT_EQ(std::string(s.ScrambleBuff().begin(), s.ScrambleBuff().end()), kNonceB);
    EXPECT_TRUE(s.UsedNativeAuth());
}

TEST(SessionSwitch, LoneFEGetsTheOldScrambleOfTheGreetingNonce) {
    GreetingFields g;
    g.plugin = "mysql_native_password";
    ScriptedMySqlServer server(Handshake(g, [](PeerConnection& c, const HandshakeResponse&) {
        // A lone 0xFE asks for the old password. The answer is the old scramble of the greeting's
        // nonce, eight bytes and a zero, and it is sent only with FSecureAuth off.
        c.SendPacket("\xFE");
        std::string p;
        if (!c.ReadPacket(p)) return;
        const std::vector<uint8_t> expected = TMySqlSession::OldScramble(
            kPasswordBytes, reinterpret_cast<const uint8_t*>(kNonceA.data()));
        c.Check(p == Str(expected), "old scramble differs");
        c.Check(p.size() == 9 && p.back() == '\0', "8 bytes and a zero");
        c.SendPacket(OkPacket());
    }));
    TMySqlSession s;
    TMySqlSessionGate(s).FSecureAuth() = false;
    Outcome o = ConnectTo(s, server.Port());
    EXPECT_TRUE(o.ok) << o.message;
    EXPECT_EQ(server.Failures(), std::vector<std::string>{});
}

TEST(SessionSwitch, DialogAnswersWithPasswordOrCallback) {
    GreetingFields g;
    g.plugin = "mysql_native_password";
    for (bool callback : {false, true}) {
        ScriptedMySqlServer server(
            Handshake(g, [callback](PeerConnection& c, const HandshakeResponse&) {
                // The question starts with its type byte 0x04 and ends with a zero, 12 bytes in
                // all.
                c.SendPacket(SwitchRequest("dialog", std::string("\x04Password: \0", 12)));
                std::string p;
                if (!c.ReadPacket(p)) return;
                // Without the callback the password answers every question; with it, the
                // callback's answer is used. A zero ends the answer either way.
                const std::string expected =
                    callback ? std::string("resposta\0", 9) : kPasswordBytes + '\0';
                if (!c.Check(p == expected, "first answer: " + p)) return;
                c.SendPacket(std::string("\x05\xC3\x9Altima: \0", 11)); // "Última: "
                if (!c.ReadPacket(p)) return;
                c.Check(p == expected, "second answer: " + p);
                c.SendPacket(OkPacket());
            }));
        TMySqlSession s;
        TMySqlSessionGate(s).FEnableCleartextPlugin() = true;
        std::vector<std::u16string> questions;
        if (callback)
            TMySqlSessionGate(s).FOnDialogAuthPlugin() = [&](const std::u16string& q) {
                questions.push_back(q);
                return std::u16string(u"resposta");
            };
        Outcome o = ConnectTo(s, server.Port());
        EXPECT_TRUE(o.ok) << o.message;
        EXPECT_EQ(server.Failures(), std::vector<std::string>{});
        // Questions reach the callback converted from the ANSI code page, so the accented one
        // compares equal only where that page is UTF-8.
        if (callback && AnsiIsUtf8()) {
            EXPECT_EQ(questions, (std::vector<std::u16string>{u"Password: ", u"\u00DAltima: "}));
        }
    }
}

TEST(SessionSwitch, FailuresWithErrorNumberZeroOrMalformed) {
    // Each reply follows the handshake response, and none counts as a server error: malformed
    // packets give 2027, while refused or unknown plugins and packet types give code 0.
    struct Case {
        const char* name;
        std::string reply;
        int code;
        const char* message;
    } cases[] = {
        {"unknown packet type", "\x07stuff", 0, "Unknown paket type: 7"},
        {"EOF-like packet", std::string("\xFE\0\0\x02\0", 5), 0, "Unknown paket type: 254"},
        {"cleartext plugin", SwitchRequest("mysql_clear_password", ""), 0,
         "Authentication plugin mysql_clear_password reported error: the password would cross an "
         "unencrypted connection in clear text; use TLS (MYSQL_OPT_SSL_MODE) or enable "
         "MYSQL_ENABLE_CLEARTEXT_PLUGIN"},
        {"ed25519", SwitchRequest("client_ed25519", kNonceB + kNonceB.substr(0, 12)), 0,
         "Unsupported auth method: client_ed25519"},
        {"nonce longer than the scramble",
         SwitchRequest("mysql_native_password", kNonceB + "12345" + '\0'), 2027,
         "Malformed packet"},
        {"switch without a nonce", SwitchRequest("mysql_native_password", ""), 2027,
         "Malformed packet"},
        {"switch name without its zero", "\xFEmysql_native_password", 2027, "Malformed packet"},
        {"dialog with an ordinary question",
         SwitchRequest("dialog", std::string("\x02Name: \0", 8)), 0,
         "Authentication plugin dialog reported error: Unsupported dialog plugin question: 2"},
        {"more data for the native plugin", MoreData("x"), 0, "Unknown paket type: 1"},
        {"caching state other than 3 and 4", "", 0, "Unknown paket type: 1"},
    };
    for (const Case& k : cases) {
        GreetingFields g;
        // The caching-state case needs the caching plugin in the greeting and an empty reply
        // entry, which the next line turns into state 0x05.
        g.plugin = std::string(k.name) == "caching state other than 3 and 4"
                       ? "caching_sha2_password"
                       : "mysql_native_password";
        const std::string reply = k.reply.empty() ? MoreData("\x05") : k.reply;
        ScriptedMySqlServer server(
            Handshake(g, [reply](PeerConnection& c, const HandshakeResponse&) {
                c.SendPacket(reply);
                std::string p;
                c.ReadPacket(p, true);
            }));
        TMySqlSession s;
        Outcome o = ConnectTo(s, server.Port());
        EXPECT_EQ(o.code, k.code) << k.name;
        EXPECT_FALSE(o.serverError) << k.name;
        EXPECT_EQ(o.message, k.message) << k.name;
    }
}

TEST(SessionSwitch, SecondSwitchIsNotFollowed) {
    GreetingFields g;
    ScriptedMySqlServer server(Handshake(g, [](PeerConnection& c, const HandshakeResponse&) {
        // After one switch has been answered, a second one is not followed: its 0xFE is reported
        // as an unknown packet type with code 0.
        c.SendPacket(SwitchRequest("mysql_native_password", kNonceB + '\0'));
        std::string p;
        if (!c.ReadPacket(p)) return;
        c.SendPacket(SwitchRequest("mysql_native_password", kNonceA + '\0'));
        c.ReadPacket(p, true);
    }));
    TMySqlSession s;
    Outcome o = ConnectTo(s, server.Port());
    EXPECT_FALSE(o.ok);
    EXPECT_EQ(o.code, 0);
    EXPECT_EQ(o.message, "Unknown paket type: 254");
}

// ---- greetings ----

TEST(SessionGreeting, MalformedGreetings) {
    GreetingFields good;
    good.plugin = "mysql_native_password";
    const std::string full = MakeGreeting(good);
    std::string longNonce = full;
    // Offset of the auth-data length byte: protocol 1, version plus its zero, connection id 4,
    // first nonce part 8, filler 1, low capabilities 2, charset 1, status 2, high capabilities 2.
    const size_t authLenAt = 1 + good.serverVersion.size() + 1 + 4 + 8 + 1 + 2 + 1 + 2 + 2;
    longNonce[authLenAt] = 31; // announces 31 bytes of auth data: more than the scramble holds
    // The insertion skips the length byte, the 10 reserved bytes and the 12 bytes of the second
    // nonce part. That part grows to 22 bytes plus its zero, so 8 + 23 = 31 matches the announced
    // length.
    longNonce.insert(authLenAt + 1 + 10 + 12, "0123456789");
    std::string protocol9 = full;
    // The first byte is the protocol version; the client speaks only 10.
    protocol9[0] = 9;
    // In the cut cases, 1 + 7 covers the protocol byte and "8.0.36" with its zero, so the cuts
    // fall two bytes into the connection id and five bytes into the first nonce part.
    struct Case {
        const char* name;
        std::string greeting;
        int code;
        const char* message;
    } cases[] = {
        {"protocol 9", protocol9, 2007,
         "Protocol mismatch. Server Version = 9 Client Version = 10"},
        {"nonce longer than 20 bytes", longNonce, 2027, "Malformed packet"},
        {"cut in the version", full.substr(0, 4), 2027, "Malformed packet"},
        {"cut in the connection id", full.substr(0, 1 + 7 + 2), 2027, "Malformed packet"},
        {"cut in the nonce", full.substr(0, 1 + 7 + 4 + 5), 2027, "Malformed packet"},
        {"empty", "", 2027, "Malformed packet"},
        {"server error", ErrPacket(1040, "08004", "Too many connections"), 1040,
         "#08004Too many connections"},
    };
    for (const Case& k : cases) {
        const std::string greeting = k.greeting;
        ScriptedMySqlServer server([greeting](PeerConnection& c) {
            c.SendPacket(greeting);
            std::string p;
            // The client must not answer a broken greeting; any packet it sends fails the case.
            if (c.ReadPacket(p, true)) c.Fail("client answered a broken greeting");
        });
        TMySqlSession s;
        Outcome o = ConnectTo(s, server.Port());
        EXPECT_EQ(o.code, k.code) << k.name;
        EXPECT_EQ(o.message, k.message) << k.name;
        EXPECT_EQ(server.Failures(), std::vector<std::string>{}) << k.name;
    }
}

TEST(SessionGreeting, WithoutPluginAuthTheResponseNamesNoPlugin) {
    GreetingFields g;
    // Clearing this bit gives a greeting without CLIENT_PLUGIN_AUTH, the flag the check below
    // names. The client then answers with the native scramble of kNonceA and sends no plugin name.
    g.capabilities &= ~0x80000u;
    g.capabilities &= ~0x20u; // no compression either
    ScriptedMySqlServer server(Handshake(g, [](PeerConnection& c, const HandshakeResponse& r) {
        c.Check(!r.hasPlugin, "plugin name sent to a server without CLIENT_PLUGIN_AUTH");
        c.Check(CheckNativeScramble(kPasswordBytes, kNonceA, r.auth), "native scramble");
        // The client drops the CLIENT_COMPRESS it was asked for when the greeting lacks it.
        c.Check((r.flags & 0x20) == 0, "compression asked of a server without it");
        c.SendPacket(OkPacket());
    }));
    TMySqlSession s;
    Outcome o = ConnectTo(s, server.Port(), kPassword, CLIENT_FOUND_ROWS | CLIENT_COMPRESS);
    EXPECT_TRUE(o.ok) << o.message;
    EXPECT_EQ(server.Failures(), std::vector<std::string>{});
    EXPECT_EQ(s.AuthPluginName(), u"mysql_native_password");
    EXPECT_FALSE(s.Net()->GetCompress());
}

TEST(SessionGreeting, GreetingEndingAfterTheStatusFlags) {
    // No second nonce part and no plugin name: the response carries an empty answer and the
    // server follows up with a switch.
    GreetingFields g;
    std::string greeting = MakeGreeting(g);
    // Offset of the filler byte after the first nonce part. The 18 bytes kept from there end the
    // greeting before the second nonce part and the plugin name.
    const size_t p = 1 + g.serverVersion.size() + 1 + 4 + 8;
    greeting.resize(p + 18);
    ScriptedMySqlServer server([greeting](PeerConnection& c) {
        c.SendPacket(greeting);
        std::string resp;
        if (!c.ReadPacket(resp)) return;
        HandshakeResponse r = ParseHandshakeResponse(resp);
        // With no plugin named, the response carries an empty answer; only the switch gives the
        // client a plugin and a nonce to scramble.
        c.Check(r.auth.empty(), "an answer for an unknown plugin");
        c.Check(!r.hasPlugin, "a plugin name although the greeting named none");
        c.SendPacket(SwitchRequest("mysql_native_password", kNonceB + '\0'));
        if (!c.ReadPacket(resp)) return;
        c.Check(CheckNativeScramble(kPasswordBytes, kNonceB, resp),
                "native scramble after the switch");
        c.SendPacket(OkPacket());
    });
    TMySqlSession s;
    Outcome o = ConnectTo(s, server.Port());
    EXPECT_TRUE(o.ok) << o.message;
    EXPECT_EQ(server.Failures(), std::vector<std::string>{});
}

TEST(SessionGreeting, CharsetOptionAndStatus) {
    struct Case {
        std::u16string charset;
        uint8_t expected;
    } cases[] = {{u"utf8mb4", 45}, {u"UTF8", 8}, {u"", 8}, {u"klingon", 8}, {u"cp1251", 51}};
    // Lookups are exact and case-sensitive, as TableLookups shows, so "UTF8" is not found; it
    // falls back to 8 like an empty or unknown name.
    for (const Case& k : cases) {
        GreetingFields g;
        // The greeting's status differs from the OK's, so the final check shows that ServerStatus
        // comes from the closing OK packet.
        g.status = 0x0002;
        uint8_t seen = 0;
        ScriptedMySqlServer server(
            Handshake(g, [&seen](PeerConnection& c, const HandshakeResponse& r) {
                seen = r.charset;
                c.SendPacket(MoreData("\x03"));
                c.SendPacket(OkPacket(0x0202)); // autocommit | no backslash escapes
            }));
        TMySqlSession s;
        TMySqlSessionGate(s).charset() = k.charset;
        Outcome o = ConnectTo(s, server.Port());
        EXPECT_TRUE(o.ok) << o.message;
        EXPECT_EQ(server.Failures(), std::vector<std::string>{});
        EXPECT_EQ(seen, k.expected);
        EXPECT_EQ(s.ServerStatus(), 0x0202u);
    }
}

TEST(SessionGreeting, EmptyPasswordNativeSendsNoAnswer) {
    GreetingFields g;
    g.plugin = "mysql_native_password";
    ScriptedMySqlServer server(Handshake(g, [](PeerConnection& c, const HandshakeResponse& r) {
        // Native with an empty password sends no scramble at all.
        c.Check(r.auth.empty(), "answer for an empty password");
        c.SendPacket(OkPacket());
    }));
    TMySqlSession s;
    Outcome o = ConnectTo(s, server.Port(), u"");
    EXPECT_TRUE(o.ok) << o.message;
    EXPECT_EQ(server.Failures(), std::vector<std::string>{});
}

// ---- the connect time-out bounds the handshake ----

TEST(SessionTimeout, SilentServerCannotHangTheClient) {
    // Whether the server never greets or stops after its greeting, the one-second connect time-out
    // ends the attempt with 2013.
    for (bool greet : {false, true}) {
        ScriptedMySqlServer server([greet](PeerConnection& c) {
            if (greet) {
                GreetingFields g;
                c.SendPacket(MakeGreeting(g));
            }
            c.WaitForClose();
        });
        TMySqlSession s;
        Outcome o = ConnectTo(s, server.Port(), kPassword, 0, 1);
        EXPECT_EQ(o.code, 2013) << (greet ? "after the greeting" : "before the greeting");
        s.Net()->Close();
    }
}

// A server that sends its greeting one byte at a time, each well within the receive time-out,
// would take half a minute to finish it: the connect time-out still ends the attempt.
TEST(SessionTimeout, TrickledGreetingCannotStretchTheConnectTimeout) {
    // Tells the server's script to stop trickling once the client has given up.
    std::atomic<bool> done{false};
    ScriptedMySqlServer server([&done](PeerConnection& c) {
        GreetingFields g;
        std::uint8_t seq = 0;
        const std::string frame = MakePacket(seq, MakeGreeting(g));
        for (char b : frame) {
            if (done) break;
            c.SendRaw(std::string_view(&b, 1));
            // At 400 ms per byte the whole frame would take half a minute. With a one-second
            // time-out the attempt must end within 10 seconds, so the time-out bounds the whole
            // handshake, not each read.
            std::this_thread::sleep_for(std::chrono::milliseconds(400));
        }
    });
    TMySqlSession s;
    const auto start = std::chrono::steady_clock::now();
    Outcome o = ConnectTo(s, server.Port(), kPassword, 0, 1);
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
    done = true;
    EXPECT_EQ(o.code, 2013) << o.message;
    EXPECT_LT(took.count(), 10.0);
    s.Net()->Close();
}

// ---- scrambles, plugins, character sets ----

TEST(SessionScramble, KnownAnswers) {
    // Nonce bytes 1 to 20, used by all the known answers below.
    uint8_t nonce[20];
    for (int i = 0; i < 20; ++i)
        nonce[i] = static_cast<uint8_t>(i + 1);
    auto hex = [](const std::vector<uint8_t>& v) {
        std::string s;
        for (uint8_t b : v) {
            s += "0123456789abcdef"[b >> 4];
            s += "0123456789abcdef"[b & 15];
        }
        return s;
    };
    // Reference values from an independent SHA implementation (Python hashlib).
    EXPECT_EQ(hex(TMySqlSession::NativeScramble("segredo", nonce)),
              "cfe8a9d7e1020ac64266737b83a26a2e9793225d");
    EXPECT_EQ(hex(TMySqlSession::NativeScramble("a\xC3\xA7\xC3\xA3o", nonce)),
              "53428bac37d4bf58a188f3b97a60e8ab4d89df43");
    EXPECT_EQ(hex(TMySqlSession::Sha256Scramble("segredo", nonce)),
              "ad62eefcd3f733a95f31f99955191807d73ce1c29f5d0f15a81158e344cab3d6");
    // An empty password's old scramble is the terminating zero alone.
    EXPECT_EQ(TMySqlSession::OldScramble("", nonce), std::vector<uint8_t>{0});
    const std::vector<uint8_t> old = TMySqlSession::OldScramble("segredo", nonce);
    ASSERT_EQ(old.size(), 9u);
    // Eight scramble bytes, then the zero.
    EXPECT_EQ(old[8], 0);
    // The pre-4.1 hash and generator worked through independently (Python, 32-bit arithmetic).
    EXPECT_EQ(hex(old), "52554b57525b4a4600");
    // Blanks and tabs do not count in the old hash.
    EXPECT_EQ(TMySqlSession::OldScramble("se gre\tdo", nonce), old);
}

TEST(SessionPlugins, Classification) {
    // Names compare without regard to case. The empty name, ed25519 and the cleartext plugin are
    // all plOther, like any unknown name.
    struct Case {
        std::u16string name;
        TMyPluginType type;
    } cases[] = {
        {u"mysql_native_password", plNative},
        {u"MySQL_Native_Password", plNative},
        {u"mysql_old_password", plOldPasword},
        {u"sha256_password", plSha2_256},
        {u"caching_sha2_password", plCachingSha2},
        {u"authentication_windows_client", plWindows},
        {u"auth_gssapi_client", plGSSAPI},
        {u"dialog", plDialog},
        {u"client_ed25519", plOther},
        {u"mysql_clear_password", plOther},
        {u"", plOther},
    };
    for (const Case& k : cases)
        EXPECT_EQ(TMySqlSession::GetPluginType(k.name), k.type) << Utf16ToUtf8(k.name);
}

TEST(SessionCharSet, TableLookups) {
    // Every set of the table is found by its name, with its own number and width.
    for (const TCharSetEntry& e : CharSet) {
        SCOPED_TRACE(std::string(e.Name));
        EXPECT_GT(e.Number, 0);
        EXPECT_EQ(GetCharSetID(e.Name), e.Number);
        EXPECT_EQ(GetCharSetID(Utf8ToUtf16(e.Name)), e.Number);
        EXPECT_EQ(GetCharSetWidth(e.Name), e.Width);
    }
    // Unlike plugin names, character set names are case-sensitive: "UTF8MB4", the empty name and a
    // name with a non-ASCII character give 0, and an unknown name's width is 1.
    EXPECT_EQ(GetCharSetID("utf8mb4"), 45);
    EXPECT_EQ(GetCharSetID(u"utf8"), 33);
    EXPECT_EQ(GetCharSetID("big5"), 1);
    EXPECT_EQ(GetCharSetID("eucjpms"), 97);
    EXPECT_EQ(GetCharSetID("UTF8MB4"), 0);
    EXPECT_EQ(GetCharSetID(""), 0);
    EXPECT_EQ(GetCharSetID(u"latin1\u00E9"), 0);
    EXPECT_EQ(GetCharSetWidth("utf8mb4"), 4);
    EXPECT_EQ(GetCharSetWidth(u"utf8"), 3);
    EXPECT_EQ(GetCharSetWidth("ujis"), 3);
    EXPECT_EQ(GetCharSetWidth("sjis"), 2);
    EXPECT_EQ(GetCharSetWidth("nonsense"), 1);
    EXPECT_EQ(GetCharSetWidth(""), 1);
}

TEST(SessionChannel, ProtocolsWithoutAChannelAreRefused) {
    // MEMORY and SOCKET have no channel here and fail with 2046, so the port passed does not
    // matter. The SSL protocol combined with HTTP adds a second line to the text.
    struct Case {
        MYSQL_PROTOCOL_TYPE protocol;
        bool http;
        int code;
        const char* message;
    } cases[] = {
        {MYSQL_PROTOCOL_MEMORY, false, 2046, "Wrong or unknown protocol"},
        {MYSQL_PROTOCOL_SOCKET, false, 2046, "Wrong or unknown protocol"},
        {MYSQL_PROTOCOL_SSL, true, 2046,
         "Wrong or unknown protocol\r\nCan't create SSL connection via HTTP"},
    };
    for (const Case& k : cases) {
        TMySqlSession s;
        TMySqlSessionGate(s).protocolType() = k.protocol;
        TMySqlSessionGate(s).FHttpOptions().Enabled = k.http;
        Outcome o = ConnectTo(s, 1);
        EXPECT_EQ(o.code, k.code);
        EXPECT_EQ(o.message, k.message);
    }
}

// ---- every truncation point ----

TEST(SessionTruncation, GreetingCutAnywhereIsRefusedOrAnsweredSafely) {
    GreetingFields g;
    g.plugin = "mysql_native_password";
    const std::string full = MakeGreeting(g);
    // Every prefix of a valid greeting, the empty one included.
    for (size_t n = 0; n < full.size(); ++n) {
        const std::string cut = full.substr(0, n);
        ScriptedMySqlServer server([cut](PeerConnection& c) {
            c.SendPacket(cut);
            std::string p;
            // Short greetings the client can still answer are then refused by the server.
            if (c.ReadPacket(p, true)) c.SendPacket(ErrPacket(1045, "28000", "Access denied"));
        });
        TMySqlSession s;
        Outcome o = ConnectTo(s, server.Port());
        // A greeting cut before its capabilities lacks SECURE_CONNECTION: the old scramble is
        // refused then.
        const bool oldRefused =
            o.code == 0 && o.message.find("MYSQL_SECURE_AUTH") != std::string::npos;
        // Three outcomes are accepted: 2027 for a cut the client cannot parse, the server's 1045
        // when the client could still answer, and the MYSQL_SECURE_AUTH refusal (code 0) when the
        // cut drops the capabilities.
        EXPECT_TRUE(o.code == 2027 || o.code == 1045 || oldRefused)
            << n << ": " << o.code << " " << o.message;
    }
}

// Connects to a hostile peer. Any of the system's failures is fine; what matters is no crash,
// no over-read (the sanitizer run checks) and no hang.
static void ConnectToleratingFailure(ScriptedMySqlServer& server) {
    // Catching the common Exception base lets MySQL errors and key errors pass alike; the channel
    // is closed either way before the next round.
    TMySqlSession s;
    try {
        s.Connect(u"127.0.0.1", server.Port(), u"jogador", kPassword, u"", 0, 5);
    } catch (const Exception&) {
    }
    s.Net()->Close();
}

TEST(SessionTruncation, AuthenticationPacketsCutAnywhere) {
    const std::string pem = SharedRsaKeyPair2048().PublicPem();
    struct Case {
        const char* plugin;
        std::vector<std::string> before; // sent in turn, one per client packet
        std::string cutPacket;
    } cases[] = {
        {"mysql_native_password", {}, SwitchRequest("mysql_native_password", kNonceB + '\0')},
        {"mysql_native_password", {}, SwitchRequest("dialog", std::string("\x04Password: \0", 12))},
        {"caching_sha2_password", {MoreData("\x04")}, MoreData(pem)},
        {"sha256_password", {}, MoreData(pem)},
        {"mysql_native_password", {}, OkPacket(0x0202, 300, 70000)},
    };
    for (const Case& k : cases) {
        // Prefixes from 1 byte: every length up to 40, then every 37th. Short cuts are tried byte
        // by byte, while the long PEM and the 70000-byte OK are sampled.
        for (size_t n = 1; n < k.cutPacket.size(); n += (n < 40 ? 1 : 37)) {
            GreetingFields g;
            g.plugin = k.plugin;
            const std::string cut = k.cutPacket.substr(0, n);
            // Copied for the script, which runs on the server thread.
            const std::vector<std::string> before = k.before;
            ScriptedMySqlServer server(
                Handshake(g, [cut, before](PeerConnection& c, const HandshakeResponse&) {
                    std::string p;
                    for (const std::string& b : before) {
                        c.SendPacket(b);
                        if (!c.ReadPacket(p, true)) return;
                    }
                    c.SendPacket(cut);
                    if (c.ReadPacket(p, true))
                        c.SendPacket(ErrPacket(1045, "28000", "Access denied"));
                }));
            ConnectToleratingFailure(server);
        }
    }
}

// ---- the handshake response, byte for byte ----

TEST(SessionResponse, Protocol41ResponseBytes) {
    GreetingFields g;
    g.plugin = "mysql_native_password";
    std::string seen;
    ScriptedMySqlServer server([&](PeerConnection& c) {
        c.SendPacket(MakeGreeting(g));
        if (!c.ReadPacket(seen)) return;
        c.SendPacket(OkPacket());
    });
    TMySqlSession s;
    Outcome o = ConnectTo(s, server.Port());
    ASSERT_TRUE(o.ok) << o.message;
    ASSERT_EQ(server.Failures(), std::vector<std::string>{});
    // Expected bytes: client flags 0xBA20F little-endian, maximum packet 0x40000000, character set
    // 8, then 23 zero bytes and the user with its zero. After those come the scramble length 0x14
    // = 20, the scramble of kNonceA, and the database and plugin, each with its zero.
    std::string expected("\x0F\xA2\x0B\x00"
                         "\x00\x00\x00\x40"
                         "\x08",
                         9);
    expected.append(23, '\0');
    expected += std::string("jogador\0", 8);
    expected += '\x14';
    expected += Str(TMySqlSession::NativeScramble(
        kPasswordBytes, reinterpret_cast<const uint8_t*>(kNonceA.data())));
    expected += std::string("halcyra\0mysql_native_password\0", 30);
    EXPECT_EQ(seen, expected);
}

TEST(SessionResponse, PreProtocol41ServerGetsTheShortResponse) {
    // A 4.0 server: no PROTOCOL_41, no SECURE_CONNECTION, no PLUGIN_AUTH; it knows CONNECT_WITH_DB.
    GreetingFields g;
    g.serverVersion = "4.0.30";
    g.capabilities = 0x1 | 0x4 | 0x8 | 0x2000;
    std::string seen;
    ScriptedMySqlServer server([&](PeerConnection& c) {
        c.SendPacket(MakeGreeting(g));
        if (!c.ReadPacket(seen)) return;
        // An OK with nothing after the status, which is all a pre-4.1 server sends.
        c.SendPacket(std::string("\0\0\0\x02\0", 5));
    });
    TMySqlSession s;
    // Without SECURE_CONNECTION only the old scramble is possible, and the client sends it only
    // with FSecureAuth off.
    TMySqlSessionGate(s).FSecureAuth() = false;
    Outcome o = ConnectTo(s, server.Port());
    ASSERT_TRUE(o.ok) << o.message;
    ASSERT_EQ(server.Failures(), std::vector<std::string>{});
    EXPECT_FALSE(s.IsProtocol41());
    const uint16_t flags = static_cast<uint16_t>(s.ClientFlag());
    // The short response has two flag bytes, low first, and a three-byte maximum packet left at
    // zero. The user with its zero follows, then the old scramble, which already ends in a zero,
    // then the database with its zero.
    std::string expected;
    expected += static_cast<char>(flags & 0xFF);
    expected += static_cast<char>(flags >> 8);
    expected.append(3, '\0');
    expected += std::string("jogador\0", 8);
    expected += Str(TMySqlSession::OldScramble(kPasswordBytes,
                                               reinterpret_cast<const uint8_t*>(kNonceA.data())));
    expected += std::string("halcyra\0", 8);
    EXPECT_EQ(seen, expected);
}

TEST(SessionReconnect, ASessionCanConnectAgainAfterItsChannelClosed) {
    GreetingFields g;
    ScriptedMySqlServer server(Handshake(g, [](PeerConnection& c, const HandshakeResponse&) {
        c.SendPacket(MoreData("\x03"));
        c.SendPacket(OkPacket());
        c.WaitForClose();
    }));
    // One session connects twice. Closing its channel is enough for the second Connect to
    // negotiate compression again, and the server counts two connections.
    TMySqlSession s;
    for (int round = 0; round < 2; ++round) {
        Outcome o = ConnectTo(s, server.Port(), kPassword, CLIENT_FOUND_ROWS | CLIENT_COMPRESS);
        EXPECT_TRUE(o.ok) << round << ": " << o.message;
        EXPECT_TRUE(s.Net()->GetCompress());
        s.Net()->Close();
    }
    EXPECT_EQ(server.Failures(), std::vector<std::string>{});
    EXPECT_EQ(server.Connections(), 2);
}

// ---- an external I/O handler's channel (driven in memory) ----

namespace {

// I/O handler that records the host and port it is asked for and hands out an in-memory channel
// prepared by setUp. vio_ points at that channel while the session owns it.
class TMemoryHandler : public TCRIOHandler {
public:
    std::u16string ClassName() const override { return u"TMemoryHandler"; }
    std::unique_ptr<TCRVio> CreateVio(const std::u16string& aHost, int aPort) override {
        host = aHost;
        port = aPort;
        auto vio = std::make_unique<TMemoryVio>();
        vio_ = vio.get();
        setUp(*vio);
        return vio;
    }
    std::function<void(TMemoryVio&)> setUp = [](TMemoryVio&) {};
    std::u16string host;
    int port = 0;
    TMemoryVio* vio_ = nullptr;
};

} // namespace

TEST(SessionIOHandler, HandlerChannelDefaultsAndItsOwnFailures) {
    TMemoryHandler handler;
    GreetingFields g;
    g.plugin = "mysql_native_password";
    // The greeting is fed before the connect. The OK is queued to answer the client's next write,
    // numbered 2 after the response's 1.
    handler.setUp = [&](TMemoryVio& vio) {
        uint8_t seq = 0;
        vio.Feed(MakePacket(seq, MakeGreeting(g)));
        seq = 2;
        vio.QueueReply(MakePacket(seq, OkPacket()));
    };
    TMySqlSession s;
    TMySqlSessionGate(s).FIOHandler() = &handler;
    TMySqlSessionGate(s).FSSLOptions().Enabled = true;
    s.Connect(u"", 0, u"jogador", kPassword, u"", 0, 5);
    // An empty host and port 0 become localhost and 3306, both for the handler and in the session.
    EXPECT_EQ(handler.host, u"localhost");
    EXPECT_EQ(handler.port, 3306);
    EXPECT_EQ(s.Host(), u"localhost");
    EXPECT_EQ(s.Port(), 3306);
    EXPECT_EQ(s.HostInfo(), u"localhost via TMemoryHandler");
    // The response went out as sequence 1 and no SSL request preceded it.
    const std::string written = handler.vio_->Written();
    ASSERT_GE(written.size(), 4u);
    EXPECT_EQ(written[3], '\x01');
    // The first header bytes hold the payload length, low byte first, so everything written after
    // the four-byte header is that one packet.
    EXPECT_EQ(static_cast<size_t>(static_cast<uint8_t>(written[0]) |
                                  static_cast<uint8_t>(written[1]) << 8),
              written.size() - 4);

    // A handler channel that cannot connect raises its own exception, not 2003.
    handler.setUp = [](TMemoryVio& vio) { vio.FailConnect(u"no tunnel today", 42); };
    TMySqlSession t;
    TMySqlSessionGate(t).FIOHandler() = &handler;
    TMySqlSessionGate(t).FSSLOptions().Enabled = true;
    try {
        t.Connect(u"db.example", 3307, u"jogador", kPassword, u"", 0, 5);
        ADD_FAILURE() << "connected";
    } catch (const EMySqlException& e) {
        ADD_FAILURE() << "wrapped as a MySQL error: " << e.what();
    } catch (const SocketException& e) {
        // The handler's own SocketException arrives with its text and its code 42 unchanged.
        EXPECT_STREQ(e.what(), "no tunnel today");
        EXPECT_EQ(e.ErrorCode(), 42);
    }
}

TEST(SessionTruncation, MutatedGreetingsAndSwitchesNeverCrash) {
    // Deterministic byte flips over the packets of a switch-to-native exchange; any failure of
    // the system's own classes is fine, the sanitizer run checks that nothing reads out of bounds.
    GreetingFields g;
    const std::string greeting = MakeGreeting(g);
    const std::string sw = SwitchRequest("mysql_native_password", kNonceB + '\0');
    // A fixed seed makes every run mutate the same bytes. Even rounds damage the greeting and odd
    // rounds the switch, 1 to 3 bytes each.
    TSeededRandom next(12345);
    for (int i = 0; i < 120; ++i) {
        std::string a = greeting, b = sw;
        std::string& target = (i % 2 == 0) ? a : b;
        for (int flips = 1 + static_cast<int>(next() % 3); flips > 0; --flips)
            target[next() % target.size()] = static_cast<char>(next() & 0xFF);
        ScriptedMySqlServer server([a, b](PeerConnection& c) {
            c.SendPacket(a);
            std::string p;
            if (!c.ReadPacket(p, true)) return;
            c.SendPacket(b);
            if (c.ReadPacket(p, true)) c.SendPacket(OkPacket());
        });
        ConnectToleratingFailure(server);
    }
}

// ---- safe defaults: what careful clients refuse unless the caller opted in ----

TEST(SessionSafeDefaults, RefusedWithoutTheOptInThatTheErrorNames) {
    // Each server asks for something that would expose the password over plain TCP. Without
    // the opt-in the client refuses before a byte of the password leaves, naming the option;
    // with it the exchange completes.
    GreetingFields oldServer;
    // Without SECURE_CONNECTION the client could answer only with the old scramble.
    oldServer.capabilities &= ~CLIENT_SECURE_CONNECTION;
    GreetingFields sha256;
    sha256.plugin = "sha256_password";
    struct Case {
        const char* what;
        GreetingFields greeting;
        std::vector<std::string> replies; // one per client packet after the response
        const char* option;
        std::function<void(TMySqlSession&)> optIn;
    } cases[] = {
        {"caching SHA-2 full authentication",
         GreetingFields{},
         {MoreData("\x04")},
         "MYSQL_OPT_GET_SERVER_PUBLIC_KEY",
         nullptr},
        {"dialog switch",
         GreetingFields{},
         {SwitchRequest("dialog", std::string("\x04Password: \0", 12)), OkPacket()},
         "MYSQL_ENABLE_CLEARTEXT_PLUGIN",
         [](TMySqlSession& s) { TMySqlSessionGate(s).FEnableCleartextPlugin() = true; }},
        {"cleartext switch",
         GreetingFields{},
         {SwitchRequest("mysql_clear_password", ""), OkPacket()},
         "MYSQL_ENABLE_CLEARTEXT_PLUGIN",
         [](TMySqlSession& s) { TMySqlSessionGate(s).FEnableCleartextPlugin() = true; }},
        {"lone 0xFE",
         GreetingFields{},
         {"\xFE", OkPacket()},
         "MYSQL_SECURE_AUTH",
         [](TMySqlSession& s) { TMySqlSessionGate(s).FSecureAuth() = false; }},
        {"switch to the old password plugin",
         GreetingFields{},
         {SwitchRequest("mysql_old_password", std::string("abcdefgh\0", 9)), OkPacket()},
         "MYSQL_SECURE_AUTH",
         [](TMySqlSession& s) { TMySqlSessionGate(s).FSecureAuth() = false; }},
        {"greeting without SECURE_CONNECTION", oldServer, {}, "MYSQL_SECURE_AUTH", nullptr},
        // Not even the key request of the response leaves; with the opt-in the key that comes
        // encrypts the password.
        {"SHA-256 greeting",
         sha256,
         {MoreData(SharedRsaKeyPair2048().PublicPem()), OkPacket()},
         "MYSQL_OPT_GET_SERVER_PUBLIC_KEY",
         [](TMySqlSession& s) { TMySqlSessionGate(s).FGetServerPublicKey() = true; }},
    };
    for (Case& k : cases) {
        for (bool optedIn : {false, true}) {
            // Cases without an opt-in are checked only in the refused form.
            if (optedIn && !k.optIn) continue;
            // Counts client packets that contain the password in clear; atomic because the script
            // runs on the server thread.
            std::atomic<int> answers{0};
            const std::vector<std::string> replies = k.replies;
            ScriptedMySqlServer server([&, replies](PeerConnection& c) {
                c.SendPacket(MakeGreeting(k.greeting));
                std::string p;
                if (!c.ReadPacket(p, true)) return;
                if (p.find(kPasswordBytes) != std::string::npos) ++answers;
                for (size_t i = 0; i < replies.size(); ++i) {
                    c.SendPacket(replies[i]);
                    // The last reply is an OK, so nothing is read after it; a refusing client ends
                    // the exchange earlier by closing.
                    if (i + 1 == replies.size() || !c.ReadPacket(p, true)) return;
                    // The password must not be among what arrives unless the caller opted in.
                    if (p.find(kPasswordBytes) != std::string::npos) ++answers;
                }
            });
            TMySqlSession s;
            if (optedIn) k.optIn(s);
            Outcome o = ConnectTo(s, server.Port());
            server.Failures();
            if (optedIn) {
                EXPECT_TRUE(o.ok) << k.what << ": " << o.message;
            } else {
                EXPECT_FALSE(o.ok) << k.what;
                EXPECT_EQ(o.code, 0) << k.what;
                EXPECT_NE(o.message.find(k.option), std::string::npos)
                    << k.what << ": " << o.message;
                // In the refused form the error is the client's own (code 0) and names the option,
                // no packet carried the password, and the session is not left connected.
                EXPECT_EQ(answers.load(), 0) << k.what;
                EXPECT_FALSE(s.GetConnected()) << k.what;
            }
        }
    }
}

TEST(SessionSafeDefaults, ServerKeyFileReplacesTheKeyTheServerSends) {
    // A man in the middle answers "full authentication" with its own key; the caller's key file
    // is used instead, so only the real server can decrypt, and no key is asked for.
    const RsaKeyPair& real = SharedRsaKeyPair2048();
    // The real server's public key, written to a temporary file.
    char path[] = "/tmp/rivalon-server-key-XXXXXX";
    const int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    const std::string pem = real.PublicPem();
    ASSERT_EQ(write(fd, pem.data(), pem.size()), static_cast<ssize_t>(pem.size()));
    close(fd);
    GreetingFields g;
    ScriptedMySqlServer server(Handshake(g, [&](PeerConnection& c, const HandshakeResponse&) {
        c.SendPacket(MoreData("\x04"));
        std::string p;
        if (!c.ReadPacket(p)) return;
        // With a key file the client encrypts right after state 0x04, with no 0x02 request and
        // without FGetServerPublicKey.
        if (!c.Check(p.size() == 256,
                     "expected the ciphertext at once, got " + std::to_string(p.size())))
            return;
        std::string plain;
        try {
            plain = Str(real.Decrypt(std::vector<uint8_t>(p.begin(), p.end()), true));
        } catch (const std::exception& e) {
            c.Fail(e.what());
            return;
        }
        c.Check(plain == XorWithNonce(kPasswordBytes, kNonceA), "decrypted password is wrong");
        c.SendPacket(OkPacket());
    }));
    TMySqlSession s;
    TMySqlSessionGate(s).FServerPublicKeyFile() = Utf8ToUtf16(path);
    Outcome o = ConnectTo(s, server.Port());
    EXPECT_TRUE(o.ok) << o.message;
    EXPECT_EQ(server.Failures(), std::vector<std::string>{});
    unlink(path);
}

TEST(SessionBounds, DialogRoundsHandshakePacketsAndTheDefaultTimeout) {
    {
        // A dialog server that never stops asking.
        ScriptedMySqlServer server(
            Handshake(GreetingFields{}, [](PeerConnection& c, const HandshakeResponse&) {
                c.SendPacket(SwitchRequest("dialog", std::string("\x04Password: \0", 12)));
                std::string p;
                // The server would keep asking for 40 more rounds; the client gives up first with
                // CR_SERVER_HANDSHAKE_ERR.
                for (int i = 0; i < 40 && c.ReadPacket(p, true); ++i)
                    c.SendPacket(std::string("\x04"
                                             "Again: \0",
                                             9));
            }));
        TMySqlSession s;
        TMySqlSessionGate(s).FEnableCleartextPlugin() = true;
        Outcome o = ConnectTo(s, server.Port());
        EXPECT_EQ(o.code, CR_SERVER_HANDSHAKE_ERR) << o.message;
        server.Failures();
    }
    {
        // A greeting far larger than any real one is not followed into memory.
        GreetingFields g;
        // A 40000-byte version makes the greeting larger than the client accepts, which gives
        // CR_NET_PACKET_TOO_LARGE.
        g.serverVersion = std::string(40000, '8');
        ScriptedMySqlServer server([g](PeerConnection& c) {
            c.SendPacket(MakeGreeting(g));
            std::string p;
            c.ReadPacket(p, true);
        });
        TMySqlSession s;
        Outcome o = ConnectTo(s, server.Port());
        EXPECT_EQ(o.code, CR_NET_PACKET_TOO_LARGE) << o.message;
    }
    {
        // A long server version is cut; a connect time-out of 0 is the default, not no limit.
        GreetingFields g;
        g.serverVersion = "8.0.36-" + std::string(1000, 'x');
        ScriptedMySqlServer server(Handshake(g, [](PeerConnection& c, const HandshakeResponse&) {
            c.SendPacket(MoreData("\x03"));
            c.SendPacket(OkPacket());
        }));
        TMySqlSession s;
        Outcome o = ConnectTo(s, server.Port(), kPassword, CLIENT_FOUND_ROWS, 0);
        ASSERT_TRUE(o.ok) << o.message;
        // The version is cut to kMaxServerVersion characters.
        EXPECT_EQ(s.ServerVersion().size(), kMaxServerVersion);
        // A time-out of 0 sets kDefaultConnectTimeout for both connecting and sending, and the
        // packet limit is MAX_ALLOWED_PACKET.
        EXPECT_EQ(s.Net()->GetVio()->GetConnectionTimeout(), kDefaultConnectTimeout);
        EXPECT_EQ(s.Net()->GetVio()->GetSendTimeout(), kDefaultConnectTimeout);
        EXPECT_EQ(s.Net()->GetMaxPacketSize(), static_cast<std::size_t>(MAX_ALLOWED_PACKET));
    }
}

// ---- TLS modes against a server that offers none ----

TEST(SessionTls, ModesAgainstAServerWithoutTls) {
    // The scripted server lacks CLIENT_SSL. PREFERRED goes on in plain TCP; REQUIRED and above,
    // the SSL protocol and a caller's own CLIENT_SSL refuse before the password is sent.
    const struct {
        const char* what;
        std::function<void(TMySqlSession&)> set;
        uint32_t flags;
        bool ok;
    } cases[] = {
        {"DISABLED", [](TMySqlSession& s) { TMySqlSessionGate(s).sslMode() = SSL_MODE_DISABLED; },
         CLIENT_FOUND_ROWS, true},
        {"PREFERRED", [](TMySqlSession& s) { TMySqlSessionGate(s).sslMode() = SSL_MODE_PREFERRED; },
         CLIENT_FOUND_ROWS, true},
        {"REQUIRED", [](TMySqlSession& s) { TMySqlSessionGate(s).sslMode() = SSL_MODE_REQUIRED; },
         CLIENT_FOUND_ROWS, false},
        {"VERIFY_CA", [](TMySqlSession& s) { TMySqlSessionGate(s).sslMode() = SSL_MODE_VERIFY_CA; },
         CLIENT_FOUND_ROWS, false},
        {"VERIFY_IDENTITY",
         [](TMySqlSession& s) { TMySqlSessionGate(s).sslMode() = SSL_MODE_VERIFY_IDENTITY; },
         CLIENT_FOUND_ROWS, false},
        {"SSL protocol",
         [](TMySqlSession& s) { TMySqlSessionGate(s).protocolType() = MYSQL_PROTOCOL_SSL; },
         CLIENT_FOUND_ROWS, false},
        {"CLIENT_SSL asked for", [](TMySqlSession&) {}, CLIENT_FOUND_ROWS | CLIENT_SSL, false},
    };
    for (const auto& c : cases) {
        ScriptedMySqlServer server(
            Handshake(GreetingFields{}, [](PeerConnection& c, const HandshakeResponse&) {
                c.SendPacket(MoreData("\x03"));
                c.SendPacket(OkPacket());
            }));
        TMySqlSession s;
        c.set(s);
        Outcome o = ConnectTo(s, server.Port(), kPassword, c.flags);
        // Failures is taken once, before the checks. A refused case expects exactly the script's
        // note that the connection ended without a packet from the client.
        const std::vector<std::string> failures = server.Failures();
        EXPECT_EQ(o.ok, c.ok) << c.what << ": " << o.message;
        EXPECT_FALSE(s.IsSecureChannel()) << c.what;
        if (!c.ok) {
            // Each refusal is CR_SSL_CONNECTION_ERROR and names MYSQL_OPT_SSL_MODE.
            EXPECT_EQ(o.code, CR_SSL_CONNECTION_ERROR) << c.what;
            EXPECT_NE(o.message.find("MYSQL_OPT_SSL_MODE"), std::string::npos) << o.message;
            // Nothing reached the server: its script saw the connection end.
            EXPECT_EQ(
                failures,
                std::vector<std::string>{"peer: connection ended before a packet from the client"})
                << c.what;
        }
    }
}

namespace {

// Greeting with CLIENT_SSL, the client's SSL request, TLS, then the response inside TLS.
ScriptedMySqlServer::Script
TlsHandshake(GreetingFields g,
             std::function<void(PeerConnection&, const HandshakeResponse&)> rest) {
    // The greeting offers TLS. The 32-byte SSL request must carry CLIENT_SSL in its first four
    // bytes, low byte first, before TLS starts and the response is read inside it.
    g.capabilities |= CLIENT_SSL;
    return [g, rest](PeerConnection& c) {
        c.SendPacket(MakeGreeting(g));
        std::string p;
        if (!c.ReadPacket(p)) return;
        if (!c.Check(p.size() == 32, "SSL request of " + std::to_string(p.size()) + " bytes"))
            return;
        const uint32_t flags = static_cast<uint8_t>(p[0]) | static_cast<uint8_t>(p[1]) << 8 |
                               static_cast<uint8_t>(p[2]) << 16 |
                               static_cast<uint32_t>(static_cast<uint8_t>(p[3])) << 24;
        c.Check((flags & CLIENT_SSL) != 0, "SSL request without CLIENT_SSL");
        if (!c.StartTls()) return;
        if (!c.ReadPacket(p)) return;
        HandshakeResponse r = ParseHandshakeResponse(p);
        c.Check(r.wellFormed, "handshake response is not well formed");
        c.Check(r.user == "jogador", "user name: " + r.user);
        rest(c, r);
    };
}

} // namespace

// The scripted peer's certificate in a file, trusted as the CA of a verified channel.
class TPeerCa {
public:
    // Writes the scripted peer's certificate to a temporary file, so that a session can name it as
    // its CA; the destructor removes the file.
    TPeerCa() {
        char path[] = "/tmp/rivalon-peer-ca-XXXXXX";
        const int fd = mkstemp(path);
        if (fd < 0) throw std::runtime_error("mkstemp");
        const std::string pem = PeerCertificatePem();
        const bool ok = write(fd, pem.data(), pem.size()) == static_cast<ssize_t>(pem.size());
        close(fd);
        FPath = path;
        if (!ok) throw std::runtime_error("write");
    }
    ~TPeerCa() { unlink(FPath.c_str()); }
    std::u16string Path() const { return Utf8ToUtf16(FPath); }

private:
    std::string FPath;
};

TEST(SessionTls, PasswordsInClearOnlyInsideVerifiedTls) {
    // Over TLS whose server was verified, the caching SHA-2 full authentication, the SHA-256
    // plugin and the dialog send the password itself, with no RSA step and no opt-in.
    const std::string clear = kPasswordBytes + '\0';
    const struct {
        const char* what;
        const char* plugin;
        std::function<void(PeerConnection&, const HandshakeResponse&)> rest;
    } cases[] = {
        {"caching SHA-2 full authentication", "caching_sha2_password",
         [clear](PeerConnection& c, const HandshakeResponse& r) {
             c.Check(CheckSha256Scramble(kPasswordBytes, kNonceA, r.auth), "scramble");
             c.SendPacket(MoreData("\x04"));
             std::string p;
             if (!c.ReadPacket(p)) return;
             c.Check(p == clear,
                     "expected the password in clear inside TLS, got " + std::to_string(p.size()));
             c.SendPacket(OkPacket());
         }},
        {"SHA-256 in the response", "sha256_password",
         [clear](PeerConnection& c, const HandshakeResponse& r) {
             // sha256_password puts the password itself into the handshake response.
             c.Check(r.auth == clear, "expected the password with its length in the response");
             c.SendPacket(OkPacket());
         }},
        {"dialog switch", "mysql_native_password",
         [clear](PeerConnection& c, const HandshakeResponse&) {
             c.SendPacket(SwitchRequest("dialog", std::string("\x04Password: \0", 12)));
             std::string p;
             if (!c.ReadPacket(p)) return;
             c.Check(p == clear, "dialog answer");
             c.SendPacket(OkPacket());
         }},
    };
    const TPeerCa ca;
    for (const auto& k : cases) {
        GreetingFields g;
        g.plugin = k.plugin;
        ScriptedMySqlServer server(TlsHandshake(g, k.rest));
        TMySqlSession s;
        // VERIFY_CA with the peer's certificate as CA makes the channel verified, which these
        // plugins need before they send the password in clear.
        TMySqlSessionGate(s).sslMode() = SSL_MODE_VERIFY_CA;
        TMySqlSessionGate(s).FSSLOptions().CA = ca.Path();
        Outcome o = ConnectTo(s, server.Port());
        EXPECT_TRUE(o.ok) << k.what << ": " << o.message;
        EXPECT_EQ(server.Failures(), std::vector<std::string>{}) << k.what;
        EXPECT_TRUE(s.IsSecureChannel()) << k.what;
        EXPECT_TRUE(s.IsVerifiedChannel()) << k.what;
        // HostInfo names SSL for a TLS channel.
        EXPECT_EQ(s.HostInfo(), u"127.0.0.1 via SSL") << k.what;
    }
}

TEST(SessionTls, AManInTheMiddleWithAnyCertificateGetsNoPassword) {
    // TLS without verification (PREFERRED, REQUIRED) encrypts to whoever answers: a peer with a
    // self-signed certificate asks for the password in clear. Nothing of it leaves the client;
    // the refusal names the option that would allow it. With the server's key asked for (its
    // opt-in), the password goes RSA-encrypted, never in clear.
    const struct {
        const char* what;
        const char* plugin;
        bool askKey;
        const char* option;
    } cases[] = {
        {"caching SHA-2 full authentication", "caching_sha2_password", false,
         "MYSQL_OPT_GET_SERVER_PUBLIC_KEY"},
        {"caching SHA-2 full authentication, key asked for", "caching_sha2_password", true,
         nullptr},
        {"SHA-256 in the response", "sha256_password", false, "MYSQL_OPT_GET_SERVER_PUBLIC_KEY"},
        {"dialog switch", "mysql_native_password", false, "MYSQL_ENABLE_CLEARTEXT_PLUGIN"},
        {"cleartext switch", "mysql_native_password", false, "MYSQL_ENABLE_CLEARTEXT_PLUGIN"},
    };
    const RsaKeyPair& key = SharedRsaKeyPair2048();
    for (const auto& k : cases) {
        // Both modes encrypt the channel but do not verify the server.
        for (const TMySqlSslMode mode : {SSL_MODE_PREFERRED, SSL_MODE_REQUIRED}) {
            SCOPED_TRACE(std::string(k.what) + ", mode " + std::to_string(mode));
            const std::string what = k.what;
            // Everything the client sends after its SSL request, the response included.
            auto received = std::make_shared<std::vector<std::string>>();
            GreetingFields g;
            g.plugin = k.plugin;
            g.capabilities |= CLIENT_SSL;
            // received is shared with the server thread through its own pointer, so the test can
            // read it after the script ends.
            ScriptedMySqlServer server([&, g, what, received](PeerConnection& c) {
                c.SendPacket(MakeGreeting(g));
                std::string p;
                // The first packet is the SSL request, read in clear before TLS.
                if (!c.ReadPacket(p) || !c.StartTls()) return;
                if (!c.ReadPacket(p, true)) return;
                received->push_back(p);
                // After the response, the script asks for the password the way the case names:
                // state 0x04, a dialog or cleartext switch, or for sha256_password the key itself.
                if (what.rfind("caching", 0) == 0) {
                    c.SendPacket(MoreData("\x04"));
                } else if (what.rfind("dialog", 0) == 0) {
                    c.SendPacket(SwitchRequest("dialog", std::string("\x04Password: \0", 12)));
                } else if (what.rfind("cleartext", 0) == 0) {
                    c.SendPacket(SwitchRequest("mysql_clear_password", ""));
                } else {
                    c.SendPacket(MoreData(key.PublicPem()));
                }
                while (c.ReadPacket(p, true)) {
                    received->push_back(p);
                    // 0x02 is the caching plugin's key request and gets the key; any other packet
                    // is refused with 1045.
                    if (p == "\x02") {
                        c.SendPacket(MoreData(key.PublicPem()));
                    } else {
                        c.SendPacket(ErrPacket(1045, "28000", "Access denied"));
                    }
                }
            });
            TMySqlSession s;
            TMySqlSessionGate(s).sslMode() = mode;
            TMySqlSessionGate(s).FGetServerPublicKey() = k.askKey;
            Outcome o = ConnectTo(s, server.Port());
            server.Failures();
            EXPECT_FALSE(o.ok);
            // A failed connect leaves either the TLS channel or no connection, never a plain one.
            EXPECT_TRUE(s.IsSecureChannel() || !s.GetConnected());
            if (k.option) {
                EXPECT_EQ(o.code, 0) << o.message;
                EXPECT_NE(o.message.find(k.option), std::string::npos) << o.message;
                // The refusal also says the server was not verified.
                EXPECT_NE(o.message.find("not verified"), std::string::npos) << o.message;
            }
            // The SHA-256 plugin's refusal comes before the response is sent at all.
            if (what.rfind("SHA-256", 0) != 0) {
                ASSERT_FALSE(received->empty());
            }
            for (const std::string& p : *received)
                EXPECT_EQ(p.find(kPasswordBytes), std::string::npos)
                    << "the password left in clear";
            if (k.askKey) {
                // The key request, then the ciphertext: the RSA path.
                ASSERT_GE(received->size(), 3u);
                // Index 0 is the handshake response, so the 0x02 request and the 256-byte
                // ciphertext are the next two.
                EXPECT_EQ((*received)[1], "\x02");
                EXPECT_EQ((*received)[2].size(), 256u);
            }
        }
    }
}

TEST(SessionTls, HostilePeersAroundTheSwitch) {
    const struct {
        const char* what;
        ScriptedMySqlServer::Script script;
        const char* reason;
        // PREFERRED as well: once TLS was asked for and offered, nothing falls back to clear text.
        std::vector<TMySqlSslMode> modes;
    } cases[] = {
        {"bytes sent in clear before TLS",
         [](PeerConnection& c) {
             GreetingFields g;
             g.capabilities |= CLIENT_SSL;
             // A forged OK rides along with the greeting, to be read as if it came inside TLS.
             std::string both;
             std::string greeting = MakeGreeting(g);
             both += MakeFrame(0, greeting);
             both += std::string("\x07\0\0\x02", 4) + OkPacket();
             // The greeting and the forged packet go out in one write, so both sit in the client's
             // buffer when TLS should begin.
             c.SendRaw(both);
             std::string p;
             c.ReadPacket(p, true);
         },
         "before TLS",
         {SSL_MODE_REQUIRED, SSL_MODE_PREFERRED}},
        {"no TLS after offering it",
         [](PeerConnection& c) {
             GreetingFields g;
             g.capabilities |= CLIENT_SSL;
             c.SendPacket(MakeGreeting(g));
             std::string p;
             if (!c.ReadPacket(p)) return;
             // The SSL request is answered with a plain packet instead of a TLS handshake.
             c.SendRaw(std::string("\x07\0\0\x02", 4) + OkPacket());
             c.WaitForClose();
         },
         "TLS handshake failed",
         {SSL_MODE_REQUIRED, SSL_MODE_PREFERRED}},
        {"a certificate no CA vouches for",
         [](PeerConnection& c) {
             GreetingFields g;
             g.capabilities |= CLIENT_SSL;
             c.SendPacket(MakeGreeting(g));
             std::string p;
             if (!c.ReadPacket(p)) return;
             c.StartTls(true);
             c.WaitForClose();
         },
         "certificate verify failed",
         {SSL_MODE_VERIFY_IDENTITY}},
    };
    for (const auto& k : cases) {
        for (const TMySqlSslMode mode : k.modes) {
            ScriptedMySqlServer server(k.script);
            TMySqlSession s;
            TMySqlSessionGate(s).sslMode() = mode;
            Outcome o = ConnectTo(s, server.Port());
            server.Failures();
            EXPECT_FALSE(o.ok) << k.what << ", mode " << mode;
            EXPECT_EQ(o.code, CR_SSL_CONNECTION_ERROR)
                << k.what << ", mode " << mode << ": " << o.message;
            EXPECT_NE(o.message.find(k.reason), std::string::npos)
                << k.what << ", mode " << mode << ": " << o.message;
            // Every failure leaves the session disconnected, in either mode.
            EXPECT_FALSE(s.GetConnected()) << k.what << ", mode " << mode;
        }
    }
}

TEST(SessionTls, RecordsReadAheadNeitherSplitNorOutliveTheSession) {
    // Inside TLS the channel takes whatever the socket holds, whole records and parts of the next
    // ones, regardless of where packets begin. The peer cuts its answers across records at awkward
    // places (a header alone, a payload in three, several packets in one record, a row larger than
    // a record); whatever was read ahead is served in order, an error in turn leaves the stream in
    // step, and after a broken stream nothing read ahead is ever served.
    const std::string bigValue(40000, 'x');
    const std::vector<std::string> values = {"r0", "r1-" + std::string(30, 'y'), "r2", bigValue,
                                             "r4"};
    std::string answer = MakeFrame(1, "\x01") + MakeFrame(2, ColumnDefinition("a", 253)) +
                         MakeFrame(3, std::string("\xFE\x00\x00\x02\x00", 5));
    for (std::size_t i = 0; i < values.size(); ++i)
        answer += MakeFrame(static_cast<std::uint8_t>(4 + i), LenStr(values[i]));
    answer += MakeFrame(static_cast<std::uint8_t>(4 + values.size()),
                        std::string("\xFE\x00\x00\x02\x00", 5));
    // Cut points: inside the column count's header, after the first row (several packets in one
    // record), a header alone, a payload in three, then the large row and the end in one write
    // (more than one record).
    const std::size_t row1 = answer.find("r1-") - 1 - 4;
    // row1 is the start of the frame holding "r1-": the text follows one length byte and the
    // four-byte header. Cut 2 splits the column count's header, row1 + 4 sends that row's header
    // alone, and row1 + 6 and row1 + 20 split its payload in three.
    const std::vector<std::size_t> cuts = {2,        row1,      row1 + 4,
                                           row1 + 6, row1 + 20, answer.find(bigValue) - 8};
    const std::string errorAnswer =
        MakeFrame(1, "\x01") + MakeFrame(2, ColumnDefinition("a", 253)) +
        MakeFrame(3, std::string("\xFE\x00\x00\x02\x00", 5)) + MakeFrame(4, LenStr("only")) +
        MakeFrame(5, ErrPacket(1317, "70100", "Query execution was interrupted"));

    const TPeerCa ca;
    ScriptedMySqlServer server(
        TlsHandshake(GreetingFields{}, [&](PeerConnection& c, const HandshakeResponse&) {
            c.SendPacket(OkPacket());
            std::string q;
            // Each command numbers its packets from 0 again, so the script resets the sequence
            // before reading the next query.
            c.FSequence = 0;
            // A query arrives as the command byte 0x03 followed by the text.
            if (!c.ReadPacket(q) || !c.Check(q == "\x03SELECT a", "first query: " + q)) return;
            std::size_t from = 0;
            for (std::size_t cut : cuts) {
                c.SendRaw(answer.substr(from, cut - from));
                from = cut;
            }
            c.SendRaw(answer.substr(from));
            // An error in turn after a row, all in one record; then a plain answer.
            c.FSequence = 0;
            if (!c.ReadPacket(q) || !c.Check(q == "\x03SELECT b", "second query: " + q)) return;
            c.SendRaw(errorAnswer);
            c.FSequence = 0;
            if (!c.ReadPacket(q) || !c.Check(q == "\x03SET c", "third query: " + q)) return;
            c.SendPacket(OkPacket());
            // A packet out of turn with a well-formed answer behind it in the same record.
            c.FSequence = 0;
            if (!c.ReadPacket(q) || !c.Check(q == "\x03SET d", "fourth query: " + q)) return;
            // Sequence 7 is out of turn; a proper OK with sequence 1 follows in the same write.
            c.SendRaw(MakeFrame(7, OkPacket()) + MakeFrame(1, OkPacket()));
            c.WaitForClose();
        }));
    TMySqlSession s;
    TMySqlSessionGate(s).sslMode() = SSL_MODE_VERIFY_CA;
    TMySqlSessionGate(s).FSSLOptions().CA = ca.Path();
    Outcome o = ConnectTo(s, server.Port());
    ASSERT_TRUE(o.ok) << o.message;
    ASSERT_TRUE(s.IsSecureChannel());

    TMySQLAPI& api = MyAPIDirect;
    const PMYSQL_CON h = TMySQLAPIDirect::Handle(&s);
    // Runs a query and collects column 0 of each row through the unbuffered use_result path. A
    // failed query or a missing result gives an empty list, with the error left for mysql_errno.
    const auto rows = [&](const std::string& sql) {
        std::vector<std::string> out;
        if (api.mysql_real_query(h, sql.data(), sql.size()) != 0) return out;
        PMYSQL_RES r = api.mysql_use_result(h);
        if (!r) return out;
        while (PMYSQL_ROW row = api.mysql_fetch_row(r))
            out.push_back(api._mysql_fetch_value_str(row, 0));
        api.mysql_free_result(r);
        return out;
    };
    EXPECT_EQ(rows("SELECT a"), values);
    EXPECT_EQ(api.mysql_errno(h), 0u) << Utf16ToUtf8(api.mysql_error(h));

    EXPECT_EQ(rows("SELECT b"), std::vector<std::string>{"only"});
    // An error packet after a row ends the rows and sets the error, but the connection stays
    // usable, as the next query shows.
    EXPECT_EQ(api.mysql_errno(h), 1317u);
    EXPECT_TRUE(s.GetConnected());
    EXPECT_EQ(api.mysql_real_query(h, "SET c", 5), 0) << Utf16ToUtf8(api.mysql_error(h));

    // The out-of-turn packet breaks the connection, and the OK behind it goes with the read-ahead
    // data, so the next query finds the server gone.
    EXPECT_EQ(api.mysql_real_query(h, "SET d", 5), ER_NET_PACKETS_OUT_OF_ORDER);
    EXPECT_FALSE(s.GetConnected());
    // The answer behind the broken packet went with the channel.
    EXPECT_EQ(api.mysql_real_query(h, "SET e", 5), CR_SERVER_GONE_ERROR);
    s.CloseChannel();
    EXPECT_EQ(server.Failures(), std::vector<std::string>{});
}
