/*
 * Pins the client error table and error exceptions. GetError maps MinError through MaxError to
 * fixed texts and gives an empty string outside that range. EMySqlException builds its message
 * from the table, a caller text or both, and FormatErrorText fills printf-like placeholders in
 * those texts. Formatted combines the table lookup with FormatErrorText and can append an extra
 * line.
 */
#include "dac/mysql/MySqlErrors.h"

#include <gtest/gtest.h>

using namespace rivalon;

// Both ends of the range are probed from outside: one below, one above, and zero all give an empty
// string rather than a fallback text.
TEST(ClientErrors, TableCoversExactly2000To2047) {
    EXPECT_EQ(ClientErrors.size(), std::size_t(MaxError - MinError + 1));
    EXPECT_EQ(GetError(1999), u"");
    EXPECT_EQ(GetError(2048), u"");
    EXPECT_EQ(GetError(0), u"");
    EXPECT_EQ(GetError(2000), u"Unknown MySQL error");
    EXPECT_EQ(GetError(2013), u"Lost connection to MySQL server during query");
    EXPECT_EQ(GetError(2014), u"Commands out of sync;  You can't run this command now");
    EXPECT_EQ(GetError(2024), u"Error connecting to slave:");
    EXPECT_EQ(GetError(2027), u"Malformed packet");
    EXPECT_EQ(GetError(2042),
              u"Can't open shared memory. Map of memory don't create for client (%s)");
    EXPECT_EQ(GetError(2043), u"Can't open shared memory. %s event don't create for client (%s)");
    EXPECT_EQ(GetError(2046), u"Wrong or unknown protocol");
    EXPECT_EQ(GetError(2047), u"Invalid connection handle");
    // Every code in the range has a non-empty text, so an empty result can only mean an
    // out-of-range code.
    for (int code = MinError; code <= MaxError; ++code)
        EXPECT_FALSE(GetError(code).empty()) << code;
}

TEST(ClientErrors, EveryTextByteForByte) {
    // The client library's texts, typos and double spaces included: callers and users compare
    // them with what other clients print.
    struct Case {
        int code;
        const char16_t* text;
    } cases[] = {
        {2000, u"Unknown MySQL error"},
        {2001, u"Can't create UNIX socket (%d)"},
        {2002, u"Can't connect to local MySQL server through socket '%-.64s' (%d)"},
        {2003, u"Can't connect to MySQL server on '%s' (%d)"},
        {2004, u"Can't create TCP/IP socket (%d)"},
        {2005, u"Unknown MySQL Server Host '%-.64s' (%d)"},
        {2006, u"MySQL server has gone away"},
        {2007, u"Protocol mismatch. Server Version = %d Client Version = %d"},
        {2008, u"MySQL client run out of memory"},
        {2009, u"Wrong host info"},
        {2010, u"Localhost via UNIX socket"},
        {2011, u"%-.64s via TCP/IP"},
        {2012, u"Error in server handshake"},
        {2013, u"Lost connection to MySQL server during query"},
        {2014, u"Commands out of sync;  You can't run this command now"},
        {2015, u"%-.64s via named pipe"},
        {2016, u"Can't wait for named pipe to host: %s  pipe: %s (%s)"},
        {2017, u"Can't open named pipe to host: %s  pipe: %s (%s)"},
        {2018, u"Can't set state of named pipe to host: %s  pipe: %s (%s)"},
        {2019, u"Can't initialize character set %s (path: %s)"},
        {2020, u"Got packet bigger than 'max_allowed_packet'"},
        {2021, u"Embedded server"},
        {2022, u"Error on SHOW SLAVE STATUS:"},
        {2023, u"Error on SHOW SLAVE HOSTS:"},
        {2024, u"Error connecting to slave:"},
        {2025, u"Error connecting to master:"},
        {2026, u"SSL connection error"},
        {2027, u"Malformed packet"},
        {2028, u"Invalid use of null pointer"},
        {2029, u"Statement not prepared"},
        {2030, u"Not all parameters data supplied"},
        {2031, u"Data truncated"},
        {2032, u"No parameters exists in the statement"},
        {2033, u"Invalid parameter number"},
        {2034, u"Can't send long data for non string or binary data types (parameter: %s)"},
        {2035, u"Using unsupported buffer type: %s  (parameter: %s)"},
        {2036, u"Shared memory (%s)"},
        {2037, u"Can't open shared memory. Request event don't create  (%s)"},
        {2038, u"Can't open shared memory. Answer event don't create  (%s)"},
        {2039, u"Can't open shared memory. File mapping don't create  (%s)"},
        {2040, u"Can't open shared memory. Map of memory don't create  (%s)"},
        {2041, u"Can't open shared memory. File mapping don't create for client (%s)"},
        {2042, u"Can't open shared memory. Map of memory don't create for client (%s)"},
        {2043, u"Can't open shared memory. %s event don't create for client (%s)"},
        {2044, u"Can't open shared memory. Server abandoded and don't sent the answer event (%s)"},
        {2045, u"Can't open shared memory. Can't send the request event to server (%s)"},
        {2046, u"Wrong or unknown protocol"},
        {2047, u"Invalid connection handle"},
    };
    // The case list must match the table length and run upward without gaps, checked by comparing
    // each code with MinError plus its index.
    ASSERT_EQ(std::size(cases), ClientErrors.size());
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        EXPECT_EQ(cases[i].code, MinError + static_cast<int>(i));
        EXPECT_EQ(GetError(cases[i].code), cases[i].text) << cases[i].code;
    }
}

// Each constructor form fixes how the message is built from the code, an extra text and a server
// flag.
TEST(EMySqlException, CreateForms) {
    EMySqlException plain(2014);
    EXPECT_EQ(plain.ErrorCode(), 2014);
    EXPECT_FALSE(plain.IsServerError());
    EXPECT_EQ(plain.Message(), GetError(2014));

    // For a lost connection the table text comes first and the extra text follows after CR LF.
    EMySqlException lost(CR_SERVER_LOST, u"Connection reset by peer");
    EXPECT_EQ(lost.Message(),
              u"Lost connection to MySQL server during query\r\nConnection reset by peer");

    // For a host connect error the extra text replaces the table text instead of being appended,
    // unlike the lost-connection case above.
    EMySqlException refused(CR_CONN_HOST_ERROR, u"Socket error on connect. errno 111");
    EXPECT_EQ(refused.Message(), u"Socket error on connect. errno 111");

    // A server error keeps the server's text verbatim, SQL state prefix included, and what()
    // returns the same text in narrow characters.
    EMySqlException server(1146, true, u"#42S02Table 'halcyra.x' doesn't exist");
    EXPECT_EQ(server.ErrorCode(), 1146);
    EXPECT_TRUE(server.IsServerError());
    EXPECT_EQ(server.Message(), u"#42S02Table 'halcyra.x' doesn't exist");
    EXPECT_STREQ(server.what(), "#42S02Table 'halcyra.x' doesn't exist");

    // With the server flag false the given text is still used as it is, and the error counts as a
    // client one.
    EMySqlException order(ER_NET_PACKETS_OUT_OF_ORDER, false, u"Packets out of order");
    EXPECT_EQ(order.Message(), u"Packets out of order");
    EXPECT_FALSE(order.IsServerError());

    // This code lies outside the client table, so without an extra text the message is empty.
    EMySqlException inflate(ER_NET_UNCOMPRESS_ERROR);
    EXPECT_EQ(inflate.Message(), u"");

    // The text-only form carries no code, so the error code reads as zero.
    EMySqlException auth(std::u16string(u"Unsupported auth method: x"));
    EXPECT_EQ(auth.ErrorCode(), 0);
    EXPECT_EQ(auth.Message(), u"Unsupported auth method: x");
}

TEST(EMySqlException, FormattedTexts) {
    // Integer arguments fill the %d placeholders in order: 9 and 10 go into the version-mismatch
    // text.
    auto version = EMySqlException::Formatted(CR_VERSION_ERROR, {9, 10});
    EXPECT_EQ(version.Message(), u"Protocol mismatch. Server Version = 9 Client Version = 10");

    auto host = EMySqlException::Formatted(CR_CONN_HOST_ERROR, {u"db.example", 10061});
    EXPECT_EQ(host.Message(), u"Can't connect to MySQL server on 'db.example' (10061)");

    // %-.64s keeps at most 64 characters, so a 100-character host name is cut to 64 before " via
    // TCP/IP".
    std::u16string longName(100, u'h');
    auto tcp = EMySqlException::Formatted(CR_TCP_CONNECTION, {longName});
    EXPECT_EQ(tcp.Message(), std::u16string(64, u'h') + u" via TCP/IP");

    // With no arguments and an extra text, the table text is used unchanged and the extra line
    // follows after CR LF.
    auto ssl =
        EMySqlException::Formatted(CR_WRONG_PROTOCOL, {}, u"Can't create SSL connection via HTTP");
    EXPECT_EQ(ssl.Message(), u"Wrong or unknown protocol\r\nCan't create SSL connection via HTTP");

    // The plain constructor appends an extra text the same way for commands out of sync.
    EMySqlException status(CR_COMMANDS_OUT_OF_SYNC, u"mysql.status = 2");
    EXPECT_EQ(status.Message(), GetError(2014) + u"\r\nmysql.status = 2");
}

TEST(FormatErrorText, PlaceholdersAndMissingArguments) {
    // %s takes text and %d takes an integer, and negative values keep their sign.
    EXPECT_EQ(FormatErrorText(u"a %s b %d c", {u"x", -5}), u"a x b -5 c");
    // A placeholder without an argument is left in the output as written.
    EXPECT_EQ(FormatErrorText(u"%s and %s", {u"one"}), u"one and %s");
    // %% becomes a single percent sign, and a lone % at the end is copied through.
    EXPECT_EQ(FormatErrorText(u"100%% %", {}), u"100% %");
    // A cut never leaves half of a surrogate pair.
    std::u16string text(63, u'a');
    text += u"\U0001F600";
    // 63 letters plus the emoji's two UTF-16 units make 65; a cut at 64 would split the pair, so
    // only the 63 letters remain.
    EXPECT_EQ(FormatErrorText(u"%-.64s", {text}), std::u16string(63, u'a'));
}
