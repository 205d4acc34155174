// Greeting, OK and EOF parsed from bytes alone: every field, the optional tails, and every cut.
#include "dac/mysql/MySqlErrors.h"
#include "dac/mysql/MySqlPackets.h"
#include "dac/mysql/MySqlSession.h"
#include "support/Bytes.h"
#include "support/ScriptedMySqlServer.h"

#include <cstdint>
#include <functional>
#include <gtest/gtest.h>
#include <memory>
#include <string>
#include <vector>

using namespace rivalon;
using namespace rivalon::test;

namespace {

// Parses a copy in a heap block of its own size, so that the sanitizers see any over-read.
template <class F> auto Parse(const std::string& s, F&& parse) {
    // An empty string still gets a one-byte block. The span handed to the parser always has the
    // string's own length, so any byte read past that length lands outside what the parser was
    // given.
    std::unique_ptr<std::uint8_t[]> copy(new std::uint8_t[s.size() + (s.empty() ? 1 : 0)]);
    std::copy(s.begin(), s.end(), copy.get());
    return parse(std::span<const std::uint8_t>(copy.get(), s.size()));
}

// Runs f and returns the error code of any EMySqlException it throws, or 0 when it returns
// normally. Any other exception passes through and fails the test.
int CodeOf(const std::function<void()>& f) {
    try {
        f();
    } catch (const EMySqlException& e) {
        return e.ErrorCode();
    }
    return 0;
}

} // namespace

TEST(MySqlPackets, GreetingFields) {
    GreetingFields f;
    f.serverVersion = "5.5.5-10.11.19-MariaDB";
    f.threadId = 0x01020304;
    f.capabilities = kPeerDefaultCapabilities | CLIENT_SSL;
    // Only the version, thread id and capabilities are set here, so the expected nonce parts,
    // charset 45, status 2 and plugin name all come from the GreetingFields defaults that
    // MakeGreeting writes.
    const TMySqlGreeting g = ParseGreeting(ByteSpan(MakeGreeting(f)));
    EXPECT_EQ(g.Protocol, 10);
    EXPECT_EQ(g.ServerVersion, "5.5.5-10.11.19-MariaDB");
    EXPECT_EQ(g.ThreadId, 0x01020304u);
    EXPECT_EQ(std::string(g.Scramble1.begin(), g.Scramble1.end()), "abcdefgh");
    ASSERT_TRUE(g.Scramble2);
    EXPECT_EQ(*g.Scramble2, "ijklmnopqrst");
    EXPECT_EQ(g.Capabilities, kPeerDefaultCapabilities | CLIENT_SSL);
    EXPECT_EQ(g.Charset, std::optional<std::uint8_t>(45));
    EXPECT_EQ(g.Status, std::optional<std::uint16_t>(2));
    EXPECT_EQ(g.PluginName, std::optional<std::string>("caching_sha2_password"));
}

TEST(MySqlPackets, GreetingTailsAndRefusals) {
    GreetingFields f;
    // With CLIENT_PLUGIN_AUTH cleared, the second nonce part must still be read, while the plugin
    // name must be absent.
    f.capabilities &= ~CLIENT_PLUGIN_AUTH;
    const TMySqlGreeting noPlugin = ParseGreeting(ByteSpan(MakeGreeting(f)));
    EXPECT_TRUE(noPlugin.Scramble2);
    EXPECT_FALSE(noPlugin.PluginName);
    // Ended right after the reserved bytes: status and charset, no second nonce part, no plugin.
    const std::string full = MakeGreeting(GreetingFields{});
    // The first zero byte ends the version string, because the protocol byte 10 is not zero. Past
    // it come the 4-byte thread id and the 8-byte first nonce part, so filler is the offset of the
    // filler byte.
    const std::size_t filler = full.find('\0') + 1 + 4 + 8;
    // The 19 bytes are the filler (1), capabilities low (2), charset (1), status (2), capabilities
    // high (2), nonce length (1) and reserved (10).
    const TMySqlGreeting shortOne = ParseGreeting(ByteSpan(full.substr(0, filler + 19)));
    EXPECT_FALSE(shortOne.Scramble2);
    EXPECT_FALSE(shortOne.PluginName);
    EXPECT_TRUE(shortOne.Status);
    // A version past the cap is cut, not refused.
    f.serverVersion = std::string(1000, 'v');
    // A 1000-character version comes back with exactly kMaxServerVersion characters.
    EXPECT_EQ(ParseGreeting(ByteSpan(MakeGreeting(f))).ServerVersion.size(), kMaxServerVersion);

    GreetingFields nine;
    nine.protocol = 9;
    // Protocol 9 is refused with CR_VERSION_ERROR rather than CR_MALFORMED_PACKET.
    EXPECT_EQ(CodeOf([&] { ParseGreeting(ByteSpan(MakeGreeting(nine))); }), CR_VERSION_ERROR);
    // Every cut before the capabilities' end is malformed or parses what is there.
    for (std::size_t n = 0; n < full.size(); ++n) {
        // Each prefix, including the empty one at n = 0, is parsed from its own heap copy. A read
        // past the cut shows up in the sanitizers, and any error other than malformed fails the
        // check.
        const int code = CodeOf([&] { Parse(full.substr(0, n), ParseGreeting); });
        EXPECT_TRUE(code == 0 || code == CR_MALFORMED_PACKET) << n << ": " << code;
    }
}

TEST(MySqlPackets, OkPackets) {
    // p41 and transactions are passed straight to ParseOkPacket and decide whether status and
    // warnings are read. In the first case, 0xFC 0x10 0x27 is a 2-byte count of 0x2710 = 10000,
    // 0x2A is insert id 42, 03 02 is status 0x0203, 01 00 is one warning, and 0x04 prefixes the
    // 4-byte info.
    const struct {
        const char* what;
        std::string bytes;
        bool p41, transactions;
        std::uint64_t affected, insertId;
        std::optional<std::uint16_t> status, warnings;
        std::string info;
    } cases[] = {
        {"4.1 with info", std::string("\x00\xFC\x10\x27\x2A\x03\x02\x01\x00\x04info", 14), true,
         false, 10000, 42, 0x0203, 1, "info"},
        {"4.1 without info", std::string("\x00\x01\x00\x02\x00\x00\x00", 7), true, false, 1, 0, 2,
         0, ""},
        {"info cut at a zero byte",
         std::string("\x00\x00\x00\x02\x00\x00\x00\x05"
                     "ab\0cd",
                     13),
         true, false, 0, 0, 2, 0, "ab"},
        {"before 4.1, info is the rest", std::string("\x00\x02\x00\x01\x00(Rows: 2)", 14), false,
         true, 2, 0, 1, std::nullopt, "(Rows: 2)"},
        {"before 4.1, no status", std::string("\x00\x02\x00", 3), false, false, 2, 0, std::nullopt,
         std::nullopt, ""},
        {"8-byte counts",
         std::string("\x00\xFE\x00\x00\x00\x00\x01\x00\x00\x00\x05\x02\x00\x00\x00", 15), true,
         false, 0x100000000ull, 5, 2, 0, ""},
        // Counts of 2^63 and more are real (an insert id of 2^64-1 after INSERT of -1 into an
        // AUTO_INCREMENT column): all 64 bits arrive.
        {"count of all ones",
         std::string("\x00\xFE", 2) + std::string(8, '\xFF') +
             std::string("\xFE\x00\x00\x00\x00\x00\x00\x00\x80\x02\x00\x00\x00", 13),
         true, false, 0xFFFFFFFFFFFFFFFFull, 0x8000000000000000ull, 2, 0, ""},
    };
    for (const auto& c : cases) {
        // The same flags are used for the full packet and for every cut of it.
        const TMySqlOk ok =
            Parse(c.bytes, [&](auto s) { return ParseOkPacket(s, c.p41, c.transactions); });
        EXPECT_EQ(ok.AffectedRows, c.affected) << c.what;
        EXPECT_EQ(ok.InsertId, c.insertId) << c.what;
        EXPECT_EQ(ok.Status, c.status) << c.what;
        EXPECT_EQ(ok.Warnings, c.warnings) << c.what;
        EXPECT_EQ(ok.Info, c.info) << c.what;
        // Every cut inside the fixed fields is malformed; the info text is optional.
        for (std::size_t n = 0; n < c.bytes.size(); ++n) {
            // A cut may parse, for example one that only drops info text, but it must never throw
            // anything other than CR_MALFORMED_PACKET.
            const int code = CodeOf([&] {
                Parse(c.bytes.substr(0, n),
                      [&](auto s) { return ParseOkPacket(s, c.p41, c.transactions); });
            });
            EXPECT_TRUE(code == 0 || code == CR_MALFORMED_PACKET) << c.what << " cut at " << n;
        }
    }
    // Each of these is a full packet that must be refused outright: a count prefix of 0xFF or
    // 0xFB, an info length of 9 with only 2 bytes left, or a first byte other than 0x00.
    const struct {
        const char* what;
        std::string bytes;
    } bad[] = {
        {"0xFF prefix", std::string("\x00\xFF\x00\x02\x00\x00\x00", 7)},
        {"NULL count", std::string("\x00\xFB\x00\x02\x00\x00\x00", 7)},
        {"info longer than the packet", std::string("\x00\x00\x00\x02\x00\x00\x00\x09"
                                                    "ab",
                                                    10)},
        {"not an OK", std::string("\x01\x00\x00\x02\x00\x00\x00", 7)},
    };
    // Both flags are set, so status and warnings are expected fields for every entry.
    for (const auto& b : bad)
        EXPECT_EQ(
            CodeOf([&] { Parse(b.bytes, [](auto s) { return ParseOkPacket(s, true, true); }); }),
            CR_MALFORMED_PACKET)
            << b.what;
}

TEST(MySqlPackets, EofPackets) {
    // After the 0xFE marker, 03 00 is the warning count (3) and 0A 02 is the status (0x020A), both
    // little-endian.
    const TMySqlEof e41 = ParseEofPacket(ByteSpan(std::string("\xFE\x03\x00\x0A\x02", 5)));
    EXPECT_EQ(e41.Warnings, std::optional<std::uint16_t>(3));
    EXPECT_EQ(e41.Status, std::optional<std::uint16_t>(0x020A));
    // A lone 0xFE marker is an EOF with neither warnings nor status.
    const TMySqlEof old = ParseEofPacket(ByteSpan("\xFE"));
    EXPECT_FALSE(old.Warnings);
    EXPECT_FALSE(old.Status);
    // Lengths 2 and 4 break off inside the 2-byte fields, the empty packet has no marker, and the
    // last packet starts with 0x00 instead of 0xFE.
    for (const std::string& b : {std::string("\xFE\x00", 2), std::string("\xFE\x00\x00\x00", 4),
                                 std::string(), std::string("\x00\x00\x00\x00\x00", 5)})
        EXPECT_EQ(CodeOf([&] { Parse(b, ParseEofPacket); }), CR_MALFORMED_PACKET) << b.size();
}

// Each packet starts with the 0x01 more-data marker. A status is reported only when exactly one
// byte follows it and that byte is 3 (fast auth OK) or 4 (full auth required). The key text is
// everything after the marker, up to the first zero byte.
TEST(MySqlPackets, AuthMoreData) {
    const struct {
        std::string bytes;
        TMyCachingSha2Status status;
        std::string key;
    } cases[] = {
        {"\x01\x03", caFastAuthOk, "\x03"},
        {"\x01\x04", caFullAuthRequired, "\x04"},
        // No status byte, another one, or more than one: no status.
        {"\x01", caNone, ""},
        {"\x01\x02", caNone, "\x02"},
        {std::string("\x01\x00", 2), caNone, ""},
        {std::string("\x01\x03\x00", 3), caNone, "\x03"},
        {"\x01\x04\x04", caNone, "\x04\x04"},
        // The key text ends at a zero byte or with the packet.
        {"\x01-----BEGIN PUBLIC KEY-----\nAAAA\n-----END PUBLIC KEY-----\n", caNone,
         "-----BEGIN PUBLIC KEY-----\nAAAA\n-----END PUBLIC KEY-----\n"},
        {std::string("\x01pem\0rest", 9), caNone, "pem"},
    };
    for (const auto& c : cases) {
        // Both parsers read the same bytes, so a two-byte packet such as 01 03 gives both a status
        // and a one-byte key.
        EXPECT_EQ(Parse(c.bytes, ParseCachingSha2Status), c.status) << c.bytes.size();
        EXPECT_EQ(Parse(c.bytes, ParseAuthPublicKey), c.key) << c.bytes.size();
    }
    // Only a packet with the more-data marker is one.
    for (const std::string& b : {std::string(), std::string("\x00\x03", 2), std::string("\xFE\x04"),
                                 std::string("\x02pem"), std::string("\xFF\x04")}) {
        // None of these starts with 0x01, so both parsers must refuse each of them.
        EXPECT_EQ(CodeOf([&] { Parse(b, ParseCachingSha2Status); }), CR_MALFORMED_PACKET)
            << b.size();
        EXPECT_EQ(CodeOf([&] { Parse(b, ParseAuthPublicKey); }), CR_MALFORMED_PACKET) << b.size();
    }
}
