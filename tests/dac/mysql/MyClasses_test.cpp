// The MySQL provider without a real server: the type mapping tables, the statement text of the
// lexer cut, and replies no MariaDB sends (a reply out of sequence, a float column it cannot
// write), given by a scripted server through TMySQLConnection.
#include "dac/mysql/MyClasses.h"
#include "dac/mysql/MySqlErrors.h"
#include "dac/mysql/MySqlResultSet.h"
#include "platform/CodePage.h"
#include "support/MessageOf.h"
#include "support/ScriptedMySqlServer.h"

#include <functional>
#include <gtest/gtest.h>
#include <memory>
#include <string>
#include <vector>

using namespace rivalon;
using namespace rivalon::test;

namespace {

// ---- GetDBType --------------------------------------------------------------------------------

TEST(MyProviderTypes, WireTypeToDatabaseType) {
    // bin and uns are shorthand for the two flag bits most cases combine; the other flags are
    // written out where they appear.
    constexpr uint32_t bin = BINARY_FLAG, uns = UNSIGNED_FLAG;
    // Each case gives GetDBType a wire type byte, the column length, the character set number and
    // the flag bits, and names the provider type it must return. 63 is the binary character set,
    // so the binary rows pair it with BINARY_FLAG. An expected 0 means the wire type has no entry.
    const struct Case {
        uint8_t wire;
        int64_t length;
        int32_t charset;
        uint32_t flags;
        uint16_t expected;
    } cases[] = {
        {MYSQL_TYPE_DECIMAL, 10, 63, 0, myDecimal},
        {MYSQL_TYPE_NEWDECIMAL, 10, 63, uns, myDecimal},
        {MYSQL_TYPE_TINY, 4, 63, 0, myTiny},
        {MYSQL_TYPE_TINY, 3, 63, uns, myTinyUnsigned},
        {MYSQL_TYPE_SHORT, 6, 63, 0, mySmall},
        {MYSQL_TYPE_SHORT, 5, 63, uns, mySmallUnsigned},
        {MYSQL_TYPE_LONG, 11, 63, 0, myInt},
        {MYSQL_TYPE_LONG, 10, 63, uns, myIntUnsigned},
        {MYSQL_TYPE_FLOAT, 12, 63, 0, myFloat},
        {MYSQL_TYPE_DOUBLE, 22, 63, 0, myDouble},
        {MYSQL_TYPE_NULL, 0, 63, bin, myVarchar},
        {MYSQL_TYPE_TIMESTAMP, 19, 63, bin, myTimestamp},
        {MYSQL_TYPE_LONGLONG, 20, 63, 0, myBigint},
        {MYSQL_TYPE_LONGLONG, 20, 63, uns, myBigintUnsigned},
        {MYSQL_TYPE_INT24, 9, 63, 0, myMedium},
        {MYSQL_TYPE_INT24, 8, 63, uns, myMediumUnsigned},
        {MYSQL_TYPE_DATE, 10, 63, bin, myDate},
        {MYSQL_TYPE_NEWDATE, 10, 63, bin, myDate},
        {MYSQL_TYPE_TIME, 10, 63, bin, myTime},
        {MYSQL_TYPE_DATETIME, 19, 63, bin, myDatetime},
        {MYSQL_TYPE_YEAR, 4, 63, uns, myYear},
        {MYSQL_TYPE_VARCHAR, 100, 33, 0, myVarchar},
        {MYSQL_TYPE_VARCHAR, 100, 63, bin, myVarbinary},
        {MYSQL_TYPE_VAR_STRING, 300, 33, 0, myVarchar},
        {MYSQL_TYPE_VAR_STRING, 300, 63, bin, myVarbinary},
        // Binary needs both the flag and the binary character set.
        {MYSQL_TYPE_VAR_STRING, 300, 33, bin, myVarchar},
        {MYSQL_TYPE_VAR_STRING, 300, 63, 0, myVarchar},
        {MYSQL_TYPE_BIT, 1, 63, uns, myBit},
        {MYSQL_TYPE_JSON, 4294967295, 45, 0, myJSON},
        {MYSQL_TYPE_ENUM, 3, 33, 0, myEnum},
        {MYSQL_TYPE_SET, 3, 33, 0, mySet},
        {MYSQL_TYPE_TINY_BLOB, 255, 33, 0, myTinyText},
        {MYSQL_TYPE_TINY_BLOB, 255, 63, bin, myTinyBlob},
        {MYSQL_TYPE_MEDIUM_BLOB, 16777215, 33, 0, myMediumText},
        {MYSQL_TYPE_MEDIUM_BLOB, 16777215, 63, bin, myMediumBlob},
        {MYSQL_TYPE_LONG_BLOB, 4294967295, 33, 0, myLongText},
        {MYSQL_TYPE_LONG_BLOB, 4294967295, 63, bin, myLongBlob},
        // BLOB and GEOMETRY by their length.
        {MYSQL_TYPE_BLOB, 255, 33, 0, myTinyText},
        {MYSQL_TYPE_BLOB, 255, 63, bin, myTinyBlob},
        {MYSQL_TYPE_BLOB, 256, 33, 0, myText},
        {MYSQL_TYPE_BLOB, 65535, 63, bin, myBlob},
        {MYSQL_TYPE_BLOB, 65536, 33, 0, myMediumText},
        {MYSQL_TYPE_BLOB, 16777215, 63, bin, myMediumBlob},
        {MYSQL_TYPE_BLOB, 16777216, 33, 0, myLongText},
        {MYSQL_TYPE_BLOB, 4294967295, 63, bin, myLongBlob},
        {MYSQL_TYPE_GEOMETRY, 255, 63, bin, myTinyBlob},
        {MYSQL_TYPE_GEOMETRY, 4294967295, 63, bin, myLongBlob},
        // STRING: binary first, then ENUM_FLAG, then SET_FLAG.
        {MYSQL_TYPE_STRING, 5, 33, 0, myChar},
        {MYSQL_TYPE_STRING, 5, 63, bin, myBinary},
        {MYSQL_TYPE_STRING, 5, 63, bin | ENUM_FLAG, myBinary},
        {MYSQL_TYPE_STRING, 5, 33, ENUM_FLAG, myEnum},
        {MYSQL_TYPE_STRING, 5, 33, SET_FLAG, mySet},
        {MYSQL_TYPE_STRING, 5, 33, ENUM_FLAG | SET_FLAG, myEnum},
        // Types outside the table.
        {17, 0, 63, 0, 0},
        {100, 0, 63, 0, 0},
        {244, 0, 63, 0, 0},
    };
    // For BLOB and GEOMETRY the length picks the size class at the limits 255, 65535 and 16777215:
    // 255 is still tiny, 256 is already plain TEXT, 65536 is medium and 16777216 is long. A
    // failing case prints its inputs, with the wire byte widened to int so it prints as a number.
    for (const auto& k : cases)
        EXPECT_EQ(TMySQLRecordSet::GetDBType(k.wire, k.length, k.charset, k.flags), k.expected)
            << "wire " << int(k.wire) << " length " << k.length << " charset " << k.charset
            << " flags " << k.flags;
}

// ---- ConvertMySQLTypeToInternalFormat ---------------------------------------------------------

TEST(MyProviderTypes, DatabaseTypeToInternalType) {
    // The switches, in the order the function takes them.
    enum : unsigned { CP = 1, BCD = 2, FMT = 4, UNI = 8, BAS = 16, OBI = 32, BOOL = 64 };
    // Each case gives a provider type, the column length and decimals, and a mask whose bits map
    // in order to the seven switch arguments. In the rows below BOOL turns only a length-1 TINY
    // into a boolean, OBI makes BIT below 32 and BIGINT below length 12 a 32-bit integer, UNI
    // widens the text types, and BAS lets binary types come back as strings, which UNI then
    // widens.
    const struct Case {
        uint16_t dbType;
        int length, decimals;
        unsigned switches;
        uint16_t expected;
    } cases[] = {
        {myBit, 1, 0, 0, dtInt64},
        {myBit, 31, 0, OBI, dtInt32},
        {myBit, 32, 0, OBI, dtInt64},
        {myTiny, 1, 0, BOOL, dtBoolean},
        {myTiny, 1, 0, 0, dtInt8},
        {myTiny, 4, 0, BOOL, dtInt8},
        {myTinyUnsigned, 1, 0, BOOL, dtBoolean},
        {myTinyUnsigned, 3, 0, BOOL, dtUInt8},
        {myTinyUnsigned, 1, 0, 0, dtUInt8},
        {mySmall, 6, 0, 0, dtInt16},
        {mySmallUnsigned, 5, 0, 0, dtUInt16},
        {myYear, 4, 0, 0, dtUInt16},
        {myMedium, 9, 0, 0, dtInt32},
        {myMediumUnsigned, 8, 0, 0, dtInt32},
        {myInt, 11, 0, 0, dtInt32},
        {myIntUnsigned, 10, 0, 0, dtUInt32},
        {myBigint, 20, 0, 0, dtInt64},
        {myBigint, 11, 0, OBI, dtInt32},
        {myBigint, 12, 0, OBI, dtInt64},
        {myBigintUnsigned, 11, 0, OBI, dtInt32},
        {myBigintUnsigned, 20, 0, 0, dtInt64},
        {myFloat, 12, 31, 0, dtFloat},
        {myDouble, 22, 31, 0, dtFloat},
        // DECIMAL without CheckPrecision: FMTBCD, then BCD, then a float.
        {myDecimal, 10, 2, 0, dtFloat},
        {myDecimal, 10, 2, BCD, dtBCD},
        {myDecimal, 10, 2, FMT, dtFMTBCD},
        {myDecimal, 10, 2, BCD | FMT, dtFMTBCD},
        // A DECIMAL the BCD slot cannot hold exactly is an FMTBCD, never a float, once a BCD
        // switch is on.
        {myDecimal, 40, 10, BCD, dtFMTBCD},
        // With it: BCD only while the digits (length less the sign, less the point when there
        // are decimals) are at most 14 and the decimals at most 4.
        {myDecimal, 15, 0, CP | BCD, dtBCD},
        {myDecimal, 16, 0, CP | BCD, dtFMTBCD},
        {myDecimal, 16, 0, CP | BCD | FMT, dtFMTBCD},
        {myDecimal, 16, 4, CP | BCD, dtBCD},
        {myDecimal, 17, 4, CP | BCD, dtFMTBCD},
        {myDecimal, 10, 5, CP | BCD, dtFMTBCD},
        {myDecimal, 10, 5, CP | BCD | FMT, dtFMTBCD},
        {myDecimal, 10, 2, CP, dtFloat},
        {myDecimal, 10, 2, CP | FMT, dtFMTBCD},
        {myDate, 10, 0, 0, dtDate},
        {myTime, 10, 0, 0, dtTime},
        {myDatetime, 19, 0, 0, dtDateTime},
        {myTimestamp, 19, 0, 0, dtDateTime},
        {myChar, 5, 0, 0, dtString},
        {myEnum, 5, 0, 0, dtString},
        {mySet, 5, 0, 0, dtString},
        {myChar, 5, 0, UNI, dtWideString},
        {myBinary, 5, 0, BAS, dtString},
        {myBinary, 5, 0, 0, dtBytes},
        {myBinary, 5, 0, BAS | UNI, dtWideString},
        {myBinary, 5, 0, UNI, dtBytes},
        {myVarbinary, 5, 0, BAS, dtString},
        {myVarbinary, 5, 0, 0, dtVarBytes},
        {myVarchar, 100, 0, 0, dtString},
        {myVarchar, 100, 0, UNI, dtWideString},
        {myNull, 0, 0, 0, dtString},
        {myTinyBlob, 255, 0, UNI, dtBlob},
        {myBlob, 65535, 0, 0, dtBlob},
        {myMediumBlob, 16777215, 0, 0, dtBlob},
        {myLongBlob, 0, 0, 0, dtBlob},
        {myTinyText, 255, 0, 0, dtMemo},
        {myText, 65535, 0, 0, dtMemo},
        {myMediumText, 16777215, 0, UNI, dtWideMemo},
        {myLongText, 0, 0, 0, dtMemo},
        {myJSON, 0, 0, 0, dtMemo},
        {myJSON, 0, 0, UNI, dtWideMemo},
    };
    // Worked DECIMAL rows with CheckPrecision: length 16 with 4 decimals leaves 16 - 1 - 1 = 14
    // digits and stays BCD; length 17 gives 15 and becomes FMTBCD; length 15 with no decimals
    // keeps 14 digits and stays BCD; 5 decimals are too many at any length. Each masked bit
    // reaches its bool argument as nonzero for on.
    for (const auto& k : cases) {
        const unsigned s = k.switches;
        EXPECT_EQ(TMySQLRecordSet::ConvertMySQLTypeToInternalFormat(
                      k.dbType, k.length, k.decimals, s & CP, s & BCD, s & FMT, s & UNI, s & BAS,
                      s & OBI, s & BOOL),
                  k.expected)
            << "type " << k.dbType << " length " << k.length << " decimals " << k.decimals
            << " switches " << s;
    }
    // Codes with no mapping raise an error that names the code in decimal; the lambda discards the
    // result so MessageOf sees only the exception.
    for (uint16_t outside : {uint16_t{0}, uint16_t{200}, uint16_t{236}, uint16_t{1000}})
        EXPECT_EQ(MessageOf([&] {
                      TMySQLRecordSet::ConvertMySQLTypeToInternalFormat(
                          outside, 1, 0, false, false, false, false, false, false, false);
                  }),
                  u"Unknown MySQL datatype (" + Utf8ToUtf16(std::to_string(outside)) + u")");
}

// ---- the lexer cut ----------------------------------------------------------------------------

TEST(MyProviderLexerCut, MarkersOutsideStringsAndCommentsTakeTheParametersInOrder) {
    TMySQLCommand cmd; // no connection: backslash rules
    // With the scan disabled SetSQL keeps the "?" markers as written and creates no descriptions,
    // which the assertion checks; the parameters are then added by hand.
    cmd.SetProp(prDisableParamScan, true);
    cmd.SetSQL(u"select ?, '?', /* ? */ ?");
    ASSERT_EQ(cmd.Params().Count(), 0u);
    // Appends one description with its type, direction and value, in the order the markers are to
    // take them.
    auto add = [&](TVariant v, uint16_t dt, TParamDirection dir = pdInput) {
        TParamDesc* p = cmd.AddParam();
        p->SetDataType(dt);
        p->SetParamType(dir);
        p->SetValue(std::move(v));
    };
    add(int32_t{1}, dtInt32);
    add(int32_t{99}, dtInt32, pdResult); // takes no marker
    add(std::u16string(u"x'y"), dtWideString);
    // The markers inside the quoted string and the comment stay literal, the first and third
    // descriptions fill the two real markers, and the wide string is quoted with its apostrophe
    // escaped by a backslash.
    EXPECT_EQ(cmd.PlaceParamValues(), "select 1, '?', /* ? */ 'x\\'y'");
    // The text is cut once; new values go into the same pieces.
    cmd.Params()[0]->SetValue(int32_t{2});
    EXPECT_EQ(cmd.PlaceParamValues(), "select 2, '?', /* ? */ 'x\\'y'");

    // Two markers but only one input description: the result parameter is not counted, so placing
    // the values fails with both counts in the message.
    TMySQLCommand few;
    few.SetProp(prDisableParamScan, true);
    few.SetSQL(u"select ?, ?");
    TParamDesc* result = few.AddParam();
    result->SetParamType(pdResult);
    result->SetDataType(dtInt32);
    result->SetValue(int32_t{0});
    TParamDesc* one = few.AddParam();
    one->SetDataType(dtInt32);
    one->SetValue(int32_t{1});
    EXPECT_EQ(MessageOf([&] { few.PlaceParamValues(); }),
              u"Incorrect parameter count. Expected: 2; Actual: 1");
}

// AppendValueToSQL converts the string value of a float parameter to a number before writing it; a
// comma separator, trailing letters and an empty text are each rejected with the text quoted in
// the message.
TEST(MyProviderLiterals, FloatParameterThatIsNoNumber) {
    TMySQLCommand cmd;
    // The description stands alone, with no owning command.
    TParamDesc p;
    p.SetDataType(dtFloat);
    for (const char16_t* text : {u"abc", u"1,5", u"1.5x", u""}) {
        p.SetValue(std::u16string(text));
        std::string out;
        EXPECT_EQ(MessageOf([&] { cmd.AppendValueToSQL(out, p); }),
                  u"'" + std::u16string(text) + u"' is not a valid floating point value");
    }
    // A valid text with an exponent is written as a plain number: -1.5e3 comes out as -1500.
    p.SetValue(std::u16string(u"-1.5e3"));
    std::string out;
    cmd.AppendValueToSQL(out, p);
    EXPECT_EQ(out, "-1500");
}

// ---- scripted replies through TMySQLConnection ------------------------------------------------

std::string LenStr(std::string_view s) {
    // A single length byte is the protocol's length-encoded form only for lengths below 251, so
    // every text passed here must stay under that.
    std::string out(1, static_cast<char>(s.size())); // the tests' texts are short
    out += s;
    return out;
}

// Writes the low `bytes` bytes of v, least significant first: Le(0x1234, 2) gives 0x34 then 0x12.
std::string Le(uint64_t v, int bytes) {
    std::string out;
    for (int i = 0; i < bytes; ++i)
        out += static_cast<char>((v >> (8 * i)) & 0xFF);
    return out;
}

// Builds a column definition packet: catalog, schema, table, original table, name and original
// name as length strings, the 0x0c length of the fixed part, then charset, column length, type,
// flags, decimals and two filler bytes.
std::string Definition(std::string_view name, uint8_t type, uint32_t length, uint16_t flags,
                       uint8_t decimals, uint16_t charset) {
    return LenStr("def") + LenStr("rivalon_test") + LenStr("t") + LenStr("t") + LenStr(name) +
           LenStr(name) + '\x0c' + Le(charset, 2) + Le(length, 4) + static_cast<char>(type) +
           Le(flags, 2) + static_cast<char>(decimals) + std::string(2, '\0');
}

// An EOF packet: the 0xFE header, a zero warning count and status bytes without the more-results
// bit that the packet in the unknown-type test sets.
std::string Eof() {
    return std::string("\xFE\0\0\x02\0", 5);
}

// The greeting (mysql_native_password), the password checked, "SET NAMES 'utf8'" answered; then
// `rest` answers what follows.
ScriptedMySqlServer::Script ProviderSession(std::function<void(PeerConnection&)> rest) {
    // The lambda holds its own copy of rest. A failed ReadPacket ends the script quietly, and
    // Check records a mismatch for server.Failures() instead of stopping the script.
    return [rest](PeerConnection& c) {
        GreetingFields g;
        g.plugin = "mysql_native_password";
        c.SendPacket(MakeGreeting(g));
        std::string p;
        if (!c.ReadPacket(p)) return;
        const HandshakeResponse r = ParseHandshakeResponse(p);
        // The client must answer the greeting's nonce with the native scramble of the password pw
        // that ConnectTo sets.
        c.Check(r.wellFormed && CheckNativeScramble("pw", g.nonce, r.auth), "handshake response");
        c.SendPacket(OkPacket());
        // Each client command opens a new packet sequence at 0, so the counter is reset before the
        // first statement is read.
        c.FSequence = 0;
        if (!c.ReadPacket(p)) return;
        c.Check(p == "\x03SET NAMES 'utf8'", "first statement: " + p);
        c.SendPacket(OkPacket());
        rest(c);
    };
}

// Reads the next command and checks it.
bool Expect(PeerConnection& c, const std::string& command) {
    // A command packet starts a new sequence at 0. The result is false when the client closed the
    // channel or the text differs, and every caller then ends its script.
    c.FSequence = 0;
    std::string p;
    if (!c.ReadPacket(p)) return false;
    return c.Check(p == command, "command: " + p);
}

// Logs in with password pw on the loopback address and the scripted server's port, which is what
// ProviderSession's checks expect.
std::unique_ptr<TMySQLConnection> ConnectTo(int port) {
    auto c = std::make_unique<TMySQLConnection>();
    c->SetProp(prUsername, std::u16string(u"jogador"));
    c->SetProp(prPassword, std::u16string(u"pw"));
    c->SetProp(prServer, std::u16string(u"127.0.0.1"));
    c->SetProp(prPort, int32_t{port});
    c->Connect(u"");
    return c;
}

TEST(MyProviderScripted, ReplyOutOfSequenceIsFatal) {
    ScriptedMySqlServer server(ProviderSession([](PeerConnection& c) {
        if (!Expect(c, "\x03UPDATE t SET a = 1")) return;
        c.FSequence = 5; // the reply to a command carries 1
        c.SendPacket(OkPacket());
        // Keeps the peer open until the client closes, so the closed channel the test sees comes
        // from the client's own reaction to the bad sequence.
        c.WaitForClose();
    }));
    auto connection = ConnectTo(server.Port());
    TMySQLCommand cmd;
    cmd.SetConnection(connection.get());
    cmd.SetSQL(u"UPDATE t SET a = 1");
    try {
        // Execute must throw; reaching the next line means the out-of-sequence OK was accepted.
        cmd.Execute();
        ADD_FAILURE() << "the reply out of sequence was taken";
    } catch (const EMyError& e) {
        EXPECT_EQ(e.ErrorCode(), ER_NET_PACKETS_OUT_OF_ORDER);
        // 1156 alone is no lost-session code: the closed channel makes it fatal.
        EXPECT_TRUE(e.ChannelClosed());
        EXPECT_TRUE(e.IsFatalError());
        EXPECT_FALSE(EMyError(ER_NET_PACKETS_OUT_OF_ORDER, e.Message()).IsFatalError());
    }
    // The error left the connection's channel closed, and Disconnect on it still returns without
    // an error.
    EXPECT_FALSE(connection->ChannelOpen());
    connection->Disconnect();
    // An empty failure list means every Check in the script passed.
    EXPECT_EQ(server.Failures(), std::vector<std::string>{});
}

TEST(MyProviderScripted, FloatColumnTextThatIsNoNumber) {
    ScriptedMySqlServer server(ProviderSession([](PeerConnection& c) {
        if (!Expect(c, "\x03SELECT d FROM t")) return;
        // One column: the column count, its definition, the EOF ending the definitions, three text
        // rows and the EOF ending the rows.
        c.SendPacket("\x01");
        // A DOUBLE column in the binary character set with 31 decimals, whose values arrive as
        // text rows.
        c.SendPacket(Definition("d", MYSQL_TYPE_DOUBLE, 22, BINARY_FLAG | NUM_FLAG, 31, 63));
        c.SendPacket(Eof());
        c.SendPacket(LenStr("2.5"));
        c.SendPacket(LenStr("1,5"));
        c.SendPacket(LenStr("3"));
        c.SendPacket(Eof());
        // The session stays in step: the rest of the rows was read before the ping.
        if (!Expect(c, "\x0E")) return;
        c.SendPacket(OkPacket());
        c.WaitForClose();
    }));
    auto connection = ConnectTo(server.Port());
    TMySQLRecordSet rs;
    rs.SetConnection(connection.get());
    rs.SetSQL(u"SELECT d FROM t");
    // Open fails on the second row, "1,5"; the ping below only gets its OK if the third row and
    // the final EOF were consumed first.
    EXPECT_EQ(MessageOf([&] { rs.Open(); }), u"'1,5' is not a valid floating point value");
    connection->Ping();
    connection->Disconnect();
    EXPECT_EQ(server.Failures(), std::vector<std::string>{});
}

TEST(MyProviderScripted, UnknownColumnTypeLeavesTheSessionUsable) {
    // A newer server's column type fails the describe; the rest of the result (its rows and the
    // result that follows it in the same request) is read and dropped, so the next statements
    // run instead of failing with "Commands out of sync".
    ScriptedMySqlServer server(ProviderSession([](PeerConnection& c) {
        if (!Expect(c, "\x03SELECT a, v FROM t; DO 1")) return;
        // Two columns; the second carries type 240, which GetDBType has no entry for, so
        // describing the result fails.
        c.SendPacket("\x02");
        c.SendPacket(Definition("a", MYSQL_TYPE_LONG, 11, NUM_FLAG, 0, 63));
        c.SendPacket(Definition("v", 0xF0, 100, 0, 0, 45));
        c.SendPacket(Eof());
        // Thirty rows follow the failed describe, and each must be read and dropped.
        for (int i = 0; i < 30; ++i)
            c.SendPacket(LenStr(std::to_string(i)) + LenStr("vector"));
        c.SendPacket(std::string("\xFE\0\0\x0A\0", 5)); // more results follow
        // The OK for DO 1, the second result of the same request.
        c.SendPacket(OkPacket());
        if (!Expect(c, "\x03"
                       "COMMIT"))
            return;
        c.SendPacket(OkPacket());
        if (!Expect(c, "\x0E")) return;
        c.SendPacket(OkPacket());
        c.WaitForClose();
    }));
    auto connection = ConnectTo(server.Port());
    {
        TMySQLRecordSet rs;
        rs.SetConnection(connection.get());
        rs.SetSQL(u"SELECT a, v FROM t; DO 1");
        EXPECT_EQ(MessageOf([&] { rs.Open(); }), u"Unknown MySQL datatype (240)");
    }
    TMySQLCommand commit;
    commit.SetConnection(connection.get());
    commit.SetSQL(u"COMMIT");
    // Must run without an error; a session left out of step would fail here.
    commit.Execute();
    connection->Ping();
    // The channel stays open, unlike after the sequence error.
    EXPECT_TRUE(connection->ChannelOpen());
    connection->Disconnect();
    EXPECT_EQ(server.Failures(), std::vector<std::string>{});
}

} // namespace
