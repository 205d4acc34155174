// The MySQL provider against the private MariaDB server: connect sequence, transactions,
// parameter inlining and escaping, result typing and block fetch, provider errors.
#include "dac/mysql/MyClasses.h"
#include "dac/mysql/MyProviderKit.h"
#include "dac/mysql/MySqlApiDirect.h"
#include "platform/CodePage.h"
#include "support/MessageOf.h"
#include "support/TestDb.h"

#include <gtest/gtest.h>
#include <limits>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

using namespace rivalon;
using namespace rivalon::test;

namespace {

// Fixture for the tests that need a live session: SetUp opens one through the shared Open helper,
// so every TEST_F body starts with c already connected. The unique_ptr owns that connection and
// releases it when the fixture is destroyed.
class MyProvider : public ::testing::Test {
protected:
    void SetUp() override { c = Open(); }
    // The session under test. Some tests disconnect it or have it killed on purpose, so a body
    // must not assume it is still usable at teardown.
    std::unique_ptr<TMySQLConnection> c;
};

// ---- connect -----------------------------------------------------------------------------------

TEST_F(MyProvider, ConnectSettlesVersionCharsetAndBackslashMode) {
    EXPECT_TRUE(c->GetConnected());
    EXPECT_TRUE(c->GetIsMariaDB());
    EXPECT_GE(c->GetServerPrimaryVer(), 10);
    EXPECT_NE(c->GetServerVersionFull().find(u"MariaDB"), std::u16string::npos);
    // rfind with position 0 is a starts-with test. The short version must begin with "10." even
    // though a MariaDB server may report itself as "5.5.5-10.x", as the DecodeVersion cases below
    // show.
    EXPECT_EQ(c->GetServerVersion().rfind(u"10.", 0), 0u);
    EXPECT_EQ(c->GetUsedCharset(), u"utf8"); // this system's code page is UTF-8
    EXPECT_TRUE(c->GetIsUtf8());
    // The byte width of one character in the session charset: 3 for utf8 here, 4 for utf8mb4 and 2
    // for gbk, as the later tests expect.
    EXPECT_EQ(c->GetDBCharLength(), 3);
    // Two separate flags. GetNeedBackslashes stays true after the session sets
    // NO_BACKSLASH_ESCAPES, while UseBackslashes turns false; the backslash-off test below checks
    // both.
    EXPECT_TRUE(c->GetNeedBackslashes());
    EXPECT_TRUE(c->UseBackslashes());
    TVariant v;
    // GetProp reports through its return value whether it knows the property. std::get<bool> then
    // throws bad_variant_access if the variant holds any other type, so this also checks the
    // stored type.
    ASSERT_TRUE(c->GetProp(prNeedBackslashes, v));
    EXPECT_TRUE(std::get<bool>(v));
    c->Ping();
    EXPECT_TRUE(c->CheckIsValid());
    // After Disconnect, both the connected flag and the native handle must be cleared, so no later
    // call can reach a closed handle.
    c->Disconnect();
    EXPECT_FALSE(c->GetConnected());
    EXPECT_EQ(c->GetHandle(), nullptr);
}

// Covers four cases. Trailing suffixes such as "-log" or "-0+deb12u1" are ignored. For
// "5.5.5-10.6.16-MariaDB" the leading 5.5.5 is passed over, so 10, 6 and 16 come out and maria is
// true.
TEST(MyProviderVersion, DecodesTheThreeNumbers) {
    struct Case {
        std::u16string text;
        int32_t p, m, r;
        bool maria;
    } cases[] = {{u"8.0.36", 8, 0, 36, false},
                 {u"5.7.44-log", 5, 7, 44, false},
                 {u"5.5.5-10.6.16-MariaDB", 10, 6, 16, true},
                 {u"10.11.6-MariaDB-0+deb12u1", 10, 11, 6, true}};
    for (const auto& k : cases) {
        // Seeded with -1 so that an output DecodeVersion never writes shows up as a mismatch
        // instead of passing by accident.
        int32_t p = -1, m = -1, r = -1;
        bool maria = false;
        TMySQLConnection::DecodeVersion(k.text, p, m, r, maria);
        EXPECT_EQ(p, k.p);
        EXPECT_EQ(m, k.m);
        EXPECT_EQ(r, k.r);
        EXPECT_EQ(maria, k.maria);
    }
    int32_t p, m, r;
    bool maria;
    // Only two numbers are present, so decoding must throw instead of leaving the release number
    // unset.
    EXPECT_THROW(TMySQLConnection::DecodeVersion(u"8.0", p, m, r, maria), Exception);
}

// Maps a code page number to a server charset name. An unknown code page, such as 12345, gives an
// empty name rather than an error.
TEST(MyProviderCharset, CodePageTable) {
    EXPECT_EQ(TMySQLConnection::CharsetForCodePage(1252), u"latin1");
    EXPECT_EQ(TMySQLConnection::CharsetForCodePage(65001), u"utf8");
    EXPECT_EQ(TMySQLConnection::CharsetForCodePage(936), u"gbk");
    EXPECT_EQ(TMySQLConnection::CharsetForCodePage(858), u"cp850");
    EXPECT_EQ(TMySQLConnection::CharsetForCodePage(12345), u"");
}

// A rejected login raises EMyError 1045. Its message starts with "#" and the five-character
// SQLSTATE; the duplicate-key and savepoint messages below follow the same shape. The error is not
// fatal, and the connection is left with no handle and not connected.
TEST(MyProviderConnect, FailedAuthenticationLeavesNoHandle) {
    auto c = std::make_unique<TMySQLConnection>();
    c->SetProp(prUsername, U(TestDb::kUser));
    c->SetProp(prPassword, u"wrong");
    c->SetProp(prServer, U(TestDb::kHost));
    c->SetProp(prPort, TestDb::port());
    try {
        c->Connect(u"");
        // FAIL returns from the test body, so reaching it means the wrong password was accepted.
        FAIL() << "connected";
    } catch (const EMyError& e) {
        EXPECT_EQ(e.ErrorCode(), 1045);
        EXPECT_EQ(e.Message().rfind(u"#28000", 0), 0u) << Utf16ToUtf8(e.Message());
        EXPECT_FALSE(e.IsFatalError());
    }
    EXPECT_EQ(c->GetHandle(), nullptr);
    EXPECT_FALSE(c->GetConnected());
}

// The charset property is matched without regard to case: "UTF8MB4" is reported as utf8mb4 with
// four bytes per character. With UseUnicode on, text columns come back as dtWideString.
TEST(MyProviderConnect, UnicodeAndUtf8mb4) {
    auto c = Open({{prUseUnicode, true}, {prCharset, std::u16string(u"UTF8MB4")}});
    EXPECT_EQ(c->GetUsedCharset(), u"utf8mb4");
    EXPECT_EQ(c->GetDBCharLength(), 4);
    Query q(*c, u"SELECT @@character_set_client, @@character_set_results");
    EXPECT_EQ(q.rs.Field(0).DataType(), dtWideString);
    const std::u16string want = u"utf8mb4";
    // Text returns the raw bytes of a wide field. The expected value therefore reinterprets the
    // UTF-16 buffer as two bytes per unit, in host byte order.
    EXPECT_EQ(q.Text(0, 0),
              std::string(reinterpret_cast<const char*>(want.data()), want.size() * 2));
}

// ---- statements -------------------------------------------------------------------------------

TEST_F(MyProvider, TextAndIntegerParametersAreInlined) {
    Exec(*c, u"DROP TABLE IF EXISTS p_inline");
    Exec(*c, u"CREATE TABLE p_inline (id INT, t VARCHAR(100))");
    // The values are written into the SQL text as literals; no server-side binding is used, as the
    // general-log test shows. The quote and the backslash must survive escaping and come back
    // unchanged.
    Exec(*c, u"INSERT INTO p_inline VALUES (:id, :t)",
         {{u"id", int32_t{42}, dtInt32}, {u"t", std::u16string(u"O'Neil\\x"), dtWideString}});
    // The parameters are given in a different order from their markers, which shows that they are
    // matched by name, not by position.
    Query q(*c, u"select id, t from p_inline where t = :t and id = :id",
            {{u"t", std::u16string(u"O'Neil\\x"), dtWideString}, {u"id", int32_t{42}, dtInt32}});
    ASSERT_EQ(q.rs.GetRecordCount(), 1);
    EXPECT_EQ(q.Int(0, 0), 42);
    EXPECT_EQ(q.Text(0, 1), "O'Neil\\x");
}

TEST(MyProviderLiterals, LiteralFormats) {
    TMySQLCommand cmd; // no connection: backslash rules, process code page
    cmd.SetSQL(u"select :a");
    // Builds a one-off parameter of the given type and returns only the literal that
    // AppendValueToSQL appends for it.
    auto lit = [&](TVariant v, uint16_t dt) {
        TParamDesc p;
        p.SetDataType(dt);
        p.SetValue(std::move(v));
        std::string out;
        cmd.AppendValueToSQL(out, p);
        return out;
    };
    EXPECT_EQ(lit(TVarNull{}, dtInt32), "NULL");
    EXPECT_EQ(lit(TVariant{}, dtWideString), "NULL");
    // INT32_MIN is written out in full.
    EXPECT_EQ(lit(int32_t{-2147483647 - 1}, dtInt32), "-2147483648");
    // 2^53+1 cannot be held exactly in a double. Getting it back unchanged shows that int64 values
    // are not converted through floating point.
    EXPECT_EQ(lit(int64_t{9007199254740993}, dtInt64), "9007199254740993");
    // Text given for an integer parameter is trimmed and must parse as a whole number. Anything
    // else throws instead of being inlined, so "1 OR 1=1" never reaches the server as SQL.
    EXPECT_EQ(lit(std::u16string(u" 17 "), dtInt32), "17");
    EXPECT_EQ(MessageOf([&] { lit(std::u16string(u"1 OR 1=1"), dtInt32); }),
              u"'1 OR 1=1' is not a valid integer value");
    EXPECT_EQ(lit(3.5, dtFloat), "3.5");
    // Large floats come out in exponent form.
    EXPECT_EQ(lit(1e20, dtFloat), "1e+20");
    EXPECT_EQ(lit(true, dtBoolean), "1");
    EXPECT_EQ(lit(false, dtBoolean), "0");
    EXPECT_EQ(lit(std::u16string(), dtWideString), "''");
    EXPECT_EQ(lit(std::u16string(u"a'b\\c\nd"), dtWideString), "'a\\'b\\\\c\\nd'");
    // 2024-02-29 is day 45351 of the data-set dates.
    EXPECT_EQ(lit(45351.0, dtDate), "'2024-02-29'");
    // The fraction of the day number is the time: .5 is noon.
    EXPECT_EQ(lit(45351.5, dtDateTime), "'2024-02-29 12:00:00'");
    // 5/86400000 of a day is 5 ms, which produces the ".005" suffix. Whole seconds, as in the line
    // above, get no fraction.
    EXPECT_EQ(lit(45351.5 + 5.0 / 86400000, dtDateTime), "'2024-02-29 12:00:00.005'");
    // Times are not wrapped at 24 hours: 1.25 days gives 30:00:00, and a negative fraction keeps
    // its sign.
    EXPECT_EQ(lit(1.25, dtTime), "'30:00:00'");
    EXPECT_EQ(lit(-0.5, dtTime), "'-12:00:00'");
    // ZeroDate is written as the all-zero datetime, even for a date-only parameter.
    EXPECT_EQ(lit(ZeroDate, dtDateTime), "'0000-00-00 00:00:00'");
    EXPECT_EQ(lit(ZeroDate, dtDate), "'0000-00-00 00:00:00'");
    EXPECT_EQ(lit(ZeroDate, dtSQLTimeStamp),
              "'0100-01-01 00:00:00'"); // the zero rule is not its own
    EXPECT_EQ(lit(45351.5, dtSQLTimeStamp), "'2024-02-29 12:00:00'");
    EXPECT_EQ(lit(0.5 + 123.0 / 86400000, dtTime), "'12:00:00.123'");
    // dtBCD is rounded to four decimals: 1.234567 becomes 1.2346. Currency, FMTBCD and Extended
    // values are written without padding zeros.
    EXPECT_EQ(lit(1.234567, dtBCD), "1.2346"); // four decimals
    EXPECT_EQ(lit(12.5, dtCurrency), "12.5");
    EXPECT_EQ(lit(0.1, dtFMTBCD), "0.1");
    EXPECT_EQ(lit(-2.5, dtExtended), "-2.5");
    // Text given for a float is parsed and written out again in plain form: "-1.5e3" becomes
    // -1500. An integer given for a float keeps its digits.
    EXPECT_EQ(lit(std::u16string(u"-1.5e3"), dtFloat), "-1500");
    EXPECT_EQ(lit(int32_t{3}, dtFloat), "3");
    for (double bad :
         {std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity(),
          -std::numeric_limits<double>::infinity()})
        EXPECT_EQ(MessageOf([&] { lit(bad, dtFloat); }), u"Invalid floating point parameter value");
    // 1e300 is outside the int64 range and raises an error rather than wrapping around.
    EXPECT_EQ(MessageOf([&] { lit(1e300, dtInt64); }), u"Invalid integer parameter value");
    // 2.5 becomes 3, so halves are not rounded to even when a float is given for an integer.
    EXPECT_EQ(lit(2.5, dtInt32), "3");
    // Boolean text is interpreted: "false" gives 0 and "yes" gives 1.
    EXPECT_EQ(lit(std::u16string(u"false"), dtBoolean), "0");
    EXPECT_EQ(lit(std::u16string(u"yes"), dtBoolean), "1");
    EXPECT_EQ(lit(0.0, dtBoolean), "0");
    // Bytes by the byte rules, unconverted.
    EXPECT_EQ(lit(std::string("a'\0\xFF", 4), dtBytes), "'a\\'\\0\xFF'");
    // The double quote becomes \" and 0x1A becomes \Z.
    EXPECT_EQ(lit(std::string("\"\x1A"), dtVarBytes), "'\\\"\\Z'");
    // The remaining kinds are quoted: unquoted, a text would be SQL.
    EXPECT_EQ(lit(std::u16string(u"x' OR 1"), dtGuid), "'x\\' OR 1'");
    EXPECT_EQ(lit(std::u16string(u"x' OR 1"), dtFixedChar), "'x\\' OR 1'");
    EXPECT_EQ(lit(std::u16string(u"2024-01-02"), dtDate), "'2024-01-02'");
    // Text given for a date or datetime is quoted as it stands, without a date check, so it can
    // only ever be a string literal.
    EXPECT_EQ(lit(std::u16string(u"1 OR 1=1"), dtDateTime), "'1 OR 1=1'");
}

// Each case runs EscapeAndQuote directly. With backslashes off, only the quote is doubled and all
// other bytes pass raw. In multibyte charsets, a lead byte and its trail stay together: the gbk
// pair keeps its 0x5C, while latin1 escapes that byte. A lead byte that has no trail becomes '?'.
// The gb18030 case keeps its four bytes and doubles the quote.
TEST(MyProviderLiterals, EscapingRules) {
    struct Case {
        std::string in;
        bool backslashes;
        std::u16string charset;
        std::string out;
    } cases[] = {
        {std::string("a\0b", 3), true, u"utf8", "'a\\0b'"},
        {"\r\n\x1A\"'\\", true, u"utf8", "'\\r\\n\\Z\\\"\\'\\\\'"},
        {"\r\n\x1A\"'\\", false, u"utf8", "'\r\n\x1A\"''\\'"},
        // gbk: 0xBF 0x5C is one character; escaping its trail would let the quote loose.
        {"\xBF\x5C'", true, u"gbk", "'\xBF\x5C\\''"},
        {"\xBF\x5C'", true, u"latin1", "'\xBF\\\\\\''"},
        // A lead byte without its trail never stands in front of an escape.
        {"\xBF'", true, u"gbk", "'?\\''"},
        {"\x81", true, u"sjis", "'?'"},
        {"\x95\x5C", true, u"sjis", "'\x95\x5C'"},
        {"\xA4\x5C", true, u"big5", "'\xA4\x5C'"},
        {"\x81\x30\x81\x30'", false, u"gb18030", "'\x81\x30\x81\x30'''"},
    };
    for (const auto& k : cases) {
        std::string out;
        // A static helper: it appends the quoted, escaped form of the input to out and needs no
        // command state.
        TMySQLCommand::EscapeAndQuote(out, k.in, k.backslashes, k.charset);
        EXPECT_EQ(out, k.out) << k.in;
    }
}

// Two named markers but one value. SetSQL has already created parameters from its scan of the
// text; Clear drops those so that only the one added by hand remains, which makes the count check
// fail before anything is sent.
TEST_F(MyProvider, IncorrectParameterCount) {
    TMySQLCommand cmd;
    cmd.SetConnection(c.get());
    cmd.SetSQL(u"select :a, :b");
    cmd.Params().Clear();
    TParamDesc* p = cmd.AddParam();
    p->SetDataType(dtInt32);
    p->SetValue(int32_t{1});
    EXPECT_EQ(MessageOf([&] { cmd.Execute(); }),
              u"Incorrect parameter count. Expected: 2; Actual: 1");
}

TEST_F(MyProvider, QuestionMarkInsideAStringIsNotAParameter) {
    // A question mark inside single or double quotes, or inside a comment, is not a marker. :a is
    // the only parameter here, which is why one value is enough.
    Query q(*c, u"select '?', :a, \"?\" /* ? */", {{u"a", int32_t{7}, dtInt32}});
    EXPECT_EQ(q.Text(0, 0), "?");
    EXPECT_EQ(q.Int(0, 1), 7);
    EXPECT_EQ(q.Text(0, 2), "?");
}

// With parameter scanning disabled, the values are added by hand in order, and the lexer finds the
// ? markers itself, skipping those in strings and comments. The pdResult value is not placed: the
// 7 and the text fill the two markers. Afterwards, a single value gives the count error, and Ping
// shows the session is still in step.
TEST_F(MyProvider, LexerCutWithoutParsePositions) {
    TMySQLRecordSet rs;
    rs.SetConnection(c.get());
    rs.GetCommand()->SetProp(prDisableParamScan, true);
    rs.SetSQL(u"select ?, '?', /* ? */ ?");
    const struct {
        TVariant value;
        uint16_t type;
        TParamDirection direction;
    } params[] = {{int32_t{7}, dtInt32, pdInput},
                  {int32_t{99}, dtInt32, pdResult},
                  {std::u16string(u"x'y\\"), dtWideString, pdInput}};
    for (const auto& k : params) {
        TParamDesc* p = rs.GetCommand()->AddParam();
        p->SetDataType(k.type);
        p->SetParamType(k.direction);
        p->SetValue(k.value);
    }
    rs.Open();
    ASSERT_EQ(rs.FieldCount(), 3);
    ASSERT_EQ(rs.GetRecordCount(), 1);
    int64_t n = 0;
    std::string a, b;
    // The query returns one row, so the first item holds the only record.
    const TConstRecord record = rs.RecordOf(rs.FirstItem());
    EXPECT_TRUE(rs.GetInteger(rs.Field(0), record, n));
    EXPECT_TRUE(rs.GetField(rs.Field(1), record, a));
    EXPECT_TRUE(rs.GetField(rs.Field(2), record, b));
    EXPECT_EQ(n, 7);
    EXPECT_EQ(a, "?");
    EXPECT_EQ(b, "x'y\\");
    rs.Close();
    rs.GetCommand()->Params().Clear();
    TParamDesc* one = rs.GetCommand()->AddParam();
    one->SetDataType(dtInt32);
    one->SetValue(int32_t{1});
    EXPECT_EQ(MessageOf([&] { rs.Open(); }), u"Incorrect parameter count. Expected: 2; Actual: 1");
    c->Ping();
}

TEST_F(MyProvider, MultiStatementRequestGivesTheFirstResultSet) {
    // The SET produces no rows. The record set takes the first result that has rows, and the
    // remaining results have been drained by the time it closes.
    Query q(*c, u"SET @a = 5; SELECT @a + 1");
    ASSERT_EQ(q.rs.GetRecordCount(), 1);
    EXPECT_EQ(q.Int(0, 0), 6);
    c->Ping(); // the session is in step after the close
}

TEST_F(MyProvider, UpdateOpenedAsQueryReturnsNoRows) {
    Exec(*c, u"CREATE TABLE IF NOT EXISTS p_norows (a INT)");
    TMySQLRecordSet rs;
    rs.SetConnection(c.get());
    // A statement that returns no rows cannot be opened as a record set. The error is raised, and
    // the Ping afterwards shows the session is still usable.
    rs.SetSQL(u"UPDATE p_norows SET a = 1");
    EXPECT_EQ(MessageOf([&] { rs.Open(); }), u"SQL statement doesn't return rows");
    c->Ping();
}

TEST_F(MyProvider, RowsAffected) {
    Exec(*c, u"DROP TABLE IF EXISTS p_rows");
    Exec(*c, u"CREATE TABLE p_rows (a INT)");
    TMySQLCommand cmd;
    cmd.SetConnection(c.get());
    cmd.SetSQL(u"INSERT INTO p_rows VALUES (1), (2), (3)");
    // Afterwards prRowsProcessed holds the server's affected-row count as int32, and a plain
    // execute leaves the cursor inactive.
    cmd.Execute();
    TVariant v;
    ASSERT_TRUE(cmd.GetProp(prRowsProcessed, v));
    EXPECT_EQ(std::get<int32_t>(v), 3);
    EXPECT_EQ(cmd.GetCursorState(), csInactive);
}

TEST_F(MyProvider, RowsAffectedOverTheResultsWalk) {
    Exec(*c, u"DROP TABLE IF EXISTS p_walk");
    Exec(*c, u"CREATE TABLE p_walk (a INT)");
    Exec(*c, u"INSERT INTO p_walk VALUES (1), (2), (3), (4), (5)");
    TMySQLCommand cmd;
    cmd.SetConnection(c.get());
    // Asks Execute to walk through every result of the request, one for each UPDATE, adding up the
    // affected rows as it goes.
    cmd.FRequestResultset = true;
    cmd.SetSQL(u"UPDATE p_walk SET a = a + 10 WHERE a <= 2; UPDATE p_walk SET a = a + 10 WHERE a "
               u"BETWEEN 3 AND 9");
    cmd.Execute();
    EXPECT_EQ(cmd.GetRowsAffected(), 5); // 2 + 3: the end of the walk adds nothing
    // Neither UPDATE yields rows, so no result object remains after the walk.
    EXPECT_EQ(cmd.GetSQLResult(), nullptr);
    cmd.Close();
    c->Ping();
}

TEST_F(MyProvider, FailureInTheMiddleOfARequest) {
    Exec(*c, u"DROP TABLE IF EXISTS p_middle");
    Exec(*c, u"CREATE TABLE p_middle (a INT)");
    // The statements before the failing one ran; those after it did not. Through a plain
    // command (its Close meets the error) and a query (its fetch does).
    for (bool query : {false, true}) {
        // Empties the table so that each pass starts from zero rows.
        Exec(*c, u"DELETE FROM p_middle");
        const std::u16string sql =
            u"INSERT INTO p_middle VALUES (1); SELECT a FROM p_middle; SELECT * FROM p_no_such; "
            u"INSERT INTO p_middle VALUES (2)";
        try {
            if (query) {
                // The Query is destroyed at the end of this branch. The 1146 error must surface
                // while it is being constructed or destroyed, not after the try block.
                Query q(*c, sql);
            } else {
                Exec(*c, sql);
            }
            ADD_FAILURE() << "no error, query " << query;
        } catch (const EMyError& e) {
            EXPECT_EQ(e.ErrorCode(), 1146) << query;
            EXPECT_FALSE(e.IsFatalError());
        }
        c->Ping();
        // One row with value 1 means the first INSERT committed and the INSERT after the failing
        // SELECT never ran.
        Query rows(*c, u"SELECT count(1), min(a) FROM p_middle");
        EXPECT_EQ(rows.Int(0, 0), 1) << query;
        EXPECT_EQ(rows.Int(0, 1), 1) << query;
    }
}

// ---- an open session's properties -------------------------------------------------------------

TEST(MyProviderProps, PropertiesOnAnOpenSession) {
    // The isolation level given at open is applied to the new session, as the first check below
    // reads back.
    auto c = Open({{prIsolationLevel, int32_t{ilRepeatableRead}}});
    // Runs a query and returns its first cell as raw bytes.
    auto value = [&](const std::u16string& sql) {
        Query q(*c, sql);
        return q.Text(0, 0);
    };
    EXPECT_EQ(value(u"SELECT @@session.tx_isolation"), "REPEATABLE-READ");
    // Each change takes effect on the session at once.
    const struct {
        int code;
        TVariant v;
        std::u16string sql;
        std::string expected;
    } cases[] = {
        {prDatabase, std::u16string(u"mysql"), u"SELECT DATABASE()", "mysql"},
        {prDatabase, std::u16string(u"rivalon_test"), u"SELECT DATABASE()", "rivalon_test"},
        {prCharset, std::u16string(u"LATIN1"), u"SELECT @@character_set_client", "latin1"},
        {prCharset, std::u16string(u"gbk"), u"SELECT @@character_set_results", "gbk"},
        {prUseUnicode, true, u"SELECT LEFT(@@character_set_client, 4)", "utf8"},
        {prUseUnicode, false, u"SELECT @@character_set_connection", "gbk"},
    };
    for (const auto& k : cases) {
        c->SetProp(k.code, k.v);
        std::string got = value(k.sql);
        // With UseUnicode on, Text returns UTF-16 bytes. Keeping the bytes at even offsets keeps
        // the low byte of each unit on a little-endian host, which is enough for these ASCII
        // names.
        if (c->GetUseUnicode()) { // wide text back in 8-bit
            std::string narrow;
            for (std::size_t i = 0; i < got.size(); i += 2)
                narrow += got[i];
            got = narrow;
        }
        EXPECT_EQ(got, k.expected) << Utf16ToUtf8(k.sql);
    }
    // Turning UseUnicode off went back to the gbk charset set earlier, so the character width is
    // 2.
    EXPECT_EQ(c->GetUsedCharset(), u"gbk");
    EXPECT_EQ(c->GetDBCharLength(), 2);

    // The timeout can be changed on an open session and read back. Ping confirms the session still
    // answers afterwards.
    c->SetProp(prConnectionTimeout, int32_t{7});
    TVariant v;
    ASSERT_TRUE(c->GetProp(prConnectionTimeout, v));
    EXPECT_EQ(std::get<int32_t>(v), 7);
    c->Ping();

    // A temporary table lives only in this session, so no cleanup is needed.
    Exec(*c, u"CREATE TEMPORARY TABLE p_ai (id INT AUTO_INCREMENT PRIMARY KEY, v INT)");
    Exec(*c, u"INSERT INTO p_ai (v) VALUES (1), (2)");
    ASSERT_TRUE(c->GetProp(prLastInsertId, v));
    EXPECT_EQ(std::get<int64_t>(v), 1); // the first row of the statement
    Exec(*c, u"INSERT INTO p_ai (v) VALUES (3)");
    ASSERT_TRUE(c->GetProp(prLastInsertId, v));
    // The single-row insert gets id 3, following ids 1 and 2 from the previous statement.
    EXPECT_EQ(std::get<int64_t>(v), 3);

    // ilCustom is rejected before anything is sent, while ilIsolated maps to SERIALIZABLE on the
    // server.
    EXPECT_EQ(MessageOf([&] { c->SetIsolationLevel(ilCustom); }),
              u"Unsupported transaction isolation level");
    c->SetIsolationLevel(ilIsolated);
    EXPECT_EQ(value(u"SELECT @@session.tx_isolation"), "SERIALIZABLE");
}

// Row 2 is undone by the rollback to s. Releasing s2 keeps row 3 but removes the savepoint, so
// rolling back to it is a server error. After the commit the transaction is inactive, so even a
// new savepoint is refused.
TEST_F(MyProvider, Savepoints) {
    Exec(*c, u"DROP TABLE IF EXISTS p_save");
    Exec(*c, u"CREATE TABLE p_save (a INT) ENGINE=InnoDB");
    TCRTransaction* t = c->GetInternalTransaction();
    t->StartTransaction();
    Exec(*c, u"INSERT INTO p_save VALUES (1)");
    t->Savepoint(u"s");
    Exec(*c, u"INSERT INTO p_save VALUES (2)");
    t->RollbackToSavepoint(u"s");
    t->Savepoint(u"s2");
    Exec(*c, u"INSERT INTO p_save VALUES (3)");
    t->ReleaseSavepoint(u"s2");
    EXPECT_EQ(MessageOf([&] { t->RollbackToSavepoint(u"s2"); }),
              u"#42000SAVEPOINT s2 does not exist");
    t->Commit();
    Query q(*c, u"SELECT a FROM p_save ORDER BY a");
    ASSERT_EQ(q.rs.GetRecordCount(), 2);
    EXPECT_EQ(q.Int(0, 0), 1);
    EXPECT_EQ(q.Int(1, 0), 3);
    EXPECT_EQ(MessageOf([&] { t->Savepoint(u"late"); }),
              u"Can't perform operation on inactive transaction");
}

// ---- warnings ---------------------------------------------------------------------------------

TEST_F(MyProvider, WarningsReachTheConnectionsHook) {
    Exec(*c, u"DROP TABLE IF EXISTS p_warn");
    Exec(*c, u"CREATE TABLE p_warn (t TINYINT)");
    // An empty sql_mode turns out-of-range inserts into clipping with a warning instead of an
    // error. This session-level change affects only this connection.
    Exec(*c, u"SET SESSION sql_mode = ''");
    std::vector<std::tuple<int32_t, std::u16string, std::u16string>> seen;
    int calls = 0;
    // The hook receives the warning list of one statement and is called once per statement that
    // has warnings. The loop guards against a null list.
    c->FOnWarning = [&](const TMyErrors* list) {
        ++calls;
        for (std::size_t i = 0; list && i < list->Count(); ++i)
            seen.emplace_back(list->GetError(i).ErrorCode(), list->GetError(i).ErrorLevel(),
                              list->GetError(i).Message());
    };
    Exec(*c, u"INSERT INTO p_warn VALUES (300)");
    ASSERT_EQ(calls, 1);
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0],
              std::make_tuple(int32_t{1264}, std::u16string(u"Warning"),
                              std::u16string(u"Out of range value for column 't' at row 1")));
    EXPECT_EQ(c->GetLastWarningCount(), 1u); // the statement's, not that of SHOW WARNINGS
    Exec(*c, u"INSERT INTO p_warn VALUES (1)");
    // An insert that raises no warning does not call the hook.
    EXPECT_EQ(calls, 1); // none: no call
    {
        // Rows first; the warnings come with the end of the stream.
        Query q(*c, u"SELECT CAST('12abc' AS SIGNED)");
        EXPECT_EQ(q.Int(0, 0), 12);
    }
    ASSERT_EQ(calls, 2);
    ASSERT_EQ(seen.size(), 2u);
    // 1292 comes from the truncated cast of '12abc'.
    EXPECT_EQ(std::get<0>(seen[1]), 1292);
    // With the hook cleared, warnings are still counted on the connection.
    c->FOnWarning = nullptr;
    Exec(*c, u"INSERT INTO p_warn VALUES (-300)");
    EXPECT_EQ(c->GetLastWarningCount(), 1u);
    // 300 was clipped to 127 and -300 to -128, with the plain 1 between them.
    Query q(*c, u"SELECT t FROM p_warn ORDER BY t");
    ASSERT_EQ(q.rs.GetRecordCount(), 3);
    EXPECT_EQ(q.Int(0, 0), -128);
    EXPECT_EQ(q.Int(2, 0), 127);
}

// ---- transactions -----------------------------------------------------------------------------

TEST_F(MyProvider, TransactionStatesAndMessages) {
    TCRTransaction* t = c->GetInternalTransaction();
    ASSERT_NE(t, nullptr);
    // A commit with no active transaction is refused by the client side.
    EXPECT_EQ(MessageOf([&] { t->Commit(); }), u"Can't perform operation on inactive transaction");
    t->StartTransaction();
    EXPECT_TRUE(t->GetInTransaction());
    EXPECT_EQ(MessageOf([&] { t->StartTransaction(); }),
              u"Can't perform operation on active transaction");
    t->Rollback();
    EXPECT_FALSE(t->GetInTransaction());

    // A transaction object that belongs to no connection. Each check is reached only once the
    // earlier condition is cleared, which shows the order of checks: no connections, more than
    // one, then the read-only check, which comes before the inactive-connection check, since it
    // still wins while the only connection is disconnected.
    TMySQLTransaction lone;
    EXPECT_EQ(MessageOf([&] { lone.StartTransaction(); }),
              u"There are no connections in the transaction");
    auto other = Open();
    lone.AddConnection(c.get());
    lone.AddConnection(other.get());
    EXPECT_EQ(MessageOf([&] { lone.StartTransaction(); }),
              u"There are more than one connection in the transaction");
    lone.RemoveConnection(c.get());
    other->Disconnect();
    EXPECT_EQ(MessageOf([&] { lone.StartTransaction(); }),
              u"One of the connections in the transaction is not active");
    lone.SetProp(prTransactionReadOnly, true);
    EXPECT_EQ(MessageOf([&] { lone.StartTransaction(); }),
              u"Readonly transactions are not supported by the database");
}

TEST_F(MyProvider, GeneralLogShowsTheStatementsOfOneSession) {
    // Left on afterwards: the tests that run beside this one read the log too.
    TestDb::rootSql("SET GLOBAL log_output = 'TABLE'; SET GLOBAL general_log = 1;");
    auto s = Open();
    // The thread id is taken before Disconnect, because the session is gone once the log is read.
    const uint32_t id = s->GetThreadId();
    Exec(*s, u"CREATE TABLE IF NOT EXISTS p_log (a INT)");
    TCRTransaction* t = s->GetInternalTransaction();
    t->StartTransaction();
    Exec(*s, u"INSERT INTO p_log VALUES (:a)", {{u"a", int32_t{5}, dtInt32}});
    t->Commit();
    t->StartTransaction();
    Exec(*s, u"INSERT INTO p_log VALUES (6)");
    t->Rollback();
    s->Disconnect();
    const std::string log =
        TestDb::rootSql("SELECT command_type, argument FROM mysql.general_log WHERE thread_id = " +
                        std::to_string(id) + ";");
    // The expected log shows several things. The connect sequence adds only SET NAMES. The
    // parameter arrives inlined as 5. StartTransaction sends the isolation level and BEGIN in a
    // single request, and READ COMMITTED is what a plain Open yields. Quit is the only trace of
    // Disconnect.
    EXPECT_EQ(log, "Connect\trivalon@127.0.0.1 on rivalon_test using TCP/IP\n"
                   "Query\tSET NAMES 'utf8'\n"
                   "Query\tCREATE TABLE IF NOT EXISTS p_log (a INT)\n"
                   "Query\tSET TRANSACTION ISOLATION LEVEL READ COMMITTED; BEGIN\n"
                   "Query\tINSERT INTO p_log VALUES (5)\n"
                   "Query\tCOMMIT\n"
                   "Query\tSET TRANSACTION ISOLATION LEVEL READ COMMITTED; BEGIN\n"
                   "Query\tINSERT INTO p_log VALUES (6)\n"
                   "Query\tROLLBACK\n"
                   "Quit\t\n");
}

// ---- hostile texts ----------------------------------------------------------------------------

TEST_F(MyProvider, HostileTextsUnderTheDefaultMode) {
    // HostileRoundTrip stores each of the given texts through parameters and checks them against
    // what it reads back.
    HostileRoundTrip(*c, HostileTexts());
}

TEST_F(MyProvider, HostileTextsAfterTheSessionTurnsBackslashesOff) {
    // The server switches to quote doubling for this session only. UseBackslashes follows the live
    // session status, so the escaping changes with it.
    Exec(*c, u"SET SESSION sql_mode = 'NO_BACKSLASH_ESCAPES'");
    EXPECT_FALSE(c->UseBackslashes());
    EXPECT_TRUE(c->GetNeedBackslashes()); // no query asked; the live status decides
    HostileRoundTrip(*c, HostileTexts());
    // A second session, with four-byte characters, checks the same mode under utf8mb4.
    auto wide = Open({{prCharset, std::u16string(u"utf8mb4")}});
    Exec(*wide, u"SET SESSION sql_mode = 'NO_BACKSLASH_ESCAPES'");
    EXPECT_FALSE(wide->UseBackslashes());
    HostileRoundTrip(*wide, HostileTextsWithFourByteCharacters());
}

TEST(MyProviderUtf8mb4, FourByteCharacterRoundTrips) {
    auto c = Open({{prCharset, std::u16string(u"utf8mb4")}});
    HostileRoundTrip(*c, HostileTextsWithFourByteCharacters());
}

TEST(MyProviderGbk, TrailBytesThatLookLikeBackslashAndQuote) {
    auto c = Open({{prCharset, std::u16string(u"gbk")}});
    EXPECT_EQ(c->GetUsedCharset(), u"gbk");
    // U+7E17 is BF 5C in gbk, U+4E57 81 5C, U+8AA0 D5 5C: a quote, a backslash and the end of the
    // literal follow 0x5C trails.
    const std::u16string text = u"\u7E17'\u4E57\\\u8AA0\"\u7E17";
    Exec(*c, u"DROP TABLE IF EXISTS p_gbk");
    // The column is utf8mb4, so what is stored does not depend on the session charset. The server
    // converts the gbk literal on insert.
    Exec(*c, u"CREATE TABLE p_gbk (t VARCHAR(20)) CHARACTER SET utf8mb4");
    Exec(*c, u"INSERT INTO p_gbk VALUES (:t)", {{u"t", text, dtWideString}});
    // The WHERE clause inlines the same text again, so escaping is checked in the comparison as
    // well as in the insert.
    Query q(*c, u"SELECT t, HEX(CONVERT(t USING utf8mb4)) FROM p_gbk WHERE t = :t",
            {{u"t", text, dtWideString}});
    ASSERT_EQ(q.rs.GetRecordCount(), 1);
    // Text gives the value in the session charset, so the expected bytes are the gbk encoding.
    EXPECT_EQ(q.Text(0, 0), Utf16ToCodeset(text, "GBK"));
    std::string hex;
    // Builds the uppercase hex of the UTF-8 form, two digits per byte, to match HEX() on the
    // server. This proves that the stored characters are exactly the ones sent.
    for (unsigned char b : Utf16ToUtf8(text)) {
        static const char* digits = "0123456789ABCDEF";
        hex += digits[b >> 4];
        hex += digits[b & 15];
    }
    EXPECT_EQ(q.Text(0, 1), hex);
    EXPECT_EQ(Utf16ToCodeset(u"\u7E17\u4E57\u8AA0", "GBK"), "\xBF\x5C\x81\x5C\xD5\x5C");
    // Bytes with a lead byte in front of a quote: the lead byte never swallows the quote's escape.
    Exec(*c, u"DELETE FROM p_gbk");
    // The bytes are inlined unconverted. The lone lead byte becomes '?', so the quote stays
    // escaped, the text stays inside the literal, and the second INSERT of the same request runs
    // as its own statement.
    Exec(*c, u"INSERT INTO p_gbk VALUES (:t); INSERT INTO p_gbk VALUES ('after')",
         {{u"t", std::string("\xBF'),('x"), dtBytes}});
    // Ordering by the comparison puts the row where it is false (0) before 'after' (1).
    Query lone(*c, u"SELECT t FROM p_gbk ORDER BY t = 'after'");
    ASSERT_EQ(lone.rs.GetRecordCount(), 2);
    EXPECT_EQ(lone.Text(0, 0), "?'),('x");
    EXPECT_EQ(lone.Text(1, 0), "after");
}

// ---- types ------------------------------------------------------------------------------------

TEST_F(MyProvider, TypeMappingOverARealTable) {
    // A utf8 session. The VARCHAR widths here map to dtExtString, unlike the latin1 test below
    // where VARCHAR(20) is dtString.
    Exec(*c, u"DROP TABLE IF EXISTS p_types");
    Exec(*c,
         u"CREATE TABLE p_types (i INT, iu INT UNSIGNED, b BIGINT, t1 TINYINT(1), t4 TINYINT(4), "
         u"s SMALLINT, m MEDIUMINT, v20 VARCHAR(20), v100 VARCHAR(100), v300 VARCHAR(300), "
         u"ch CHAR(5), tx TEXT, de DECIMAL(10,2), f FLOAT, d DOUBLE, dt DATE, dtm DATETIME(3))");
    Exec(*c,
         u"INSERT INTO p_types VALUES (-2147483648, 4294967295, -9223372036854775807, 1, -128, "
         u"-32768, "
         u"-8388608, 'twenty', REPEAT('x', 100), REPEAT('y', 300), 'ab  ', NULL, 12345678.25, 1.5, "
         u"2.25, '2024-02-29', '2024-02-29 12:34:56.789'), (2147483647, 0, 0, 0, 127, 32767, "
         u"8388607, '', "
         u"'', '', '', NULL, -0.5, -1, -2, '0000-00-00', NULL)");
    // GROUP BY with count(1) adds an aggregate column, which the server types as BIGINT.
    Query q(*c,
            u"SELECT i, iu, b, t1, t4, s, m, v20, v100, v300, ch, tx, de, f, d, dt, dtm, count(1) "
            u"FROM p_types GROUP BY i ORDER BY i");
    // Expected server type and client data type for each of the 18 columns, in select order.
    // TINYINT(1) becomes boolean, DECIMAL reads as float, and TEXT as memo.
    struct Expect {
        uint16_t dbType, dataType;
    } expect[] = {{myInt, dtInt32},         {myIntUnsigned, dtUInt32}, {myBigint, dtInt64},
                  {myTiny, dtBoolean},      {myTiny, dtInt8},          {mySmall, dtInt16},
                  {myMedium, dtInt32},      {myVarchar, dtExtString},  {myVarchar, dtExtString},
                  {myVarchar, dtExtString}, {myChar, dtString},        {myMediumText, dtMemo},
                  {myDecimal, dtFloat},     {myFloat, dtFloat},        {myDouble, dtFloat},
                  {myDate, dtDate},         {myDatetime, dtDateTime},  {myBigint, dtInt64}};
    ASSERT_EQ(q.rs.FieldCount(), 18);
    for (int i = 0; i < 18; ++i) {
        // The provider's field descriptions carry the server type and flags, so the generic field
        // is cast down to read them.
        const auto& f = static_cast<const TMySQLFieldDesc&>(q.rs.Field(i));
        EXPECT_EQ(f.FDBType, expect[i].dbType) << Utf16ToUtf8(f.FName);
        EXPECT_EQ(f.DataType(), expect[i].dataType) << Utf16ToUtf8(f.FName);
    }
    // FLOAT keeps dtSingle as its sub type under dtFloat, and CHAR keeps dtFixedChar under
    // dtString.
    EXPECT_EQ(q.rs.Field(13).FSubDataType, dtSingle);
    EXPECT_EQ(q.rs.Field(10).FSubDataType, dtFixedChar);
    EXPECT_TRUE(static_cast<const TMySQLFieldDesc&>(q.rs.Field(1)).FIsUnsigned);
    ASSERT_EQ(q.rs.GetRecordCount(), 2);
    EXPECT_EQ(q.Int(0, 0), -2147483647 - 1);
    EXPECT_EQ(q.Int(1, 0), 2147483647);
    // The unsigned maximum comes through Int and is cast back to uint32 to compare.
    EXPECT_EQ(static_cast<uint32_t>(q.Int(0, 1)), 4294967295u);
    EXPECT_EQ(q.Int(0, 2), -9223372036854775807);
    // A true boolean reads as -1 through Int.
    EXPECT_EQ(q.Int(0, 3), -1); // true
    EXPECT_EQ(q.Int(1, 3), 0);
    EXPECT_EQ(q.Int(0, 4), -128);
    EXPECT_EQ(q.Int(0, 5), -32768);
    EXPECT_EQ(q.Int(0, 6), -8388608);
    EXPECT_EQ(q.Text(0, 7), "twenty");
    EXPECT_EQ(q.Text(0, 8), std::string(100, 'x'));
    EXPECT_EQ(q.Text(0, 9), std::string(300, 'y'));
    EXPECT_EQ(q.Text(1, 8), ""); // empty, not null
    // By default the CHAR value loses its trailing blanks.
    EXPECT_EQ(q.Text(0, 10), "ab");
    EXPECT_DOUBLE_EQ(q.Float(0, 12), 12345678.25);
    EXPECT_DOUBLE_EQ(q.Float(0, 13), 1.5);
    EXPECT_DOUBLE_EQ(q.Float(1, 14), -2);
    EXPECT_DOUBLE_EQ(q.Float(0, 15), 45351.0);
    EXPECT_NEAR(q.Float(0, 16), 45351.0 + (12 * 3600 + 34 * 60 + 56.789) / 86400.0, 1e-9);
    // The zero date is read as null, for both DATE and DATETIME columns.
    EXPECT_EQ(q.Text(1, 15), "<null>"); // the zero date
    EXPECT_EQ(q.Text(1, 16), "<null>");
    EXPECT_EQ(q.Text(0, 11), "<null>"); // TEXT values: MyProvider.TextAndBlobValuesAreKept
    EXPECT_EQ(q.Int(0, 17), 1);

    // CHAR keeps its trailing blanks when the record set does not trim them.
    TMySQLRecordSet padded;
    padded.SetConnection(c.get());
    // Must be set before Open, because it governs how the rows are fetched.
    padded.FTrimFixedChar = false;
    padded.SetSQL(u"SELECT ch FROM p_types ORDER BY i");
    padded.Open();
    std::vector<std::string> values;
    // Walks the fetched items in order until NextItem returns null.
    for (TItemHeader* i = padded.FirstItem(); i; i = TMemData::NextItem(i)) {
        std::string v;
        ASSERT_TRUE(padded.GetField(padded.Field(0), padded.RecordOf(i), v));
        values.push_back(v);
    }
    // CHAR(5) pads to five characters: 'ab  ' becomes "ab" plus three blanks, and the empty value
    // becomes five blanks.
    EXPECT_EQ(values, (std::vector<std::string>{"ab   ", "     "}));
    padded.Close();
}

TEST_F(MyProvider, TextAndBlobValuesAreKept) {
    Exec(*c, u"DROP TABLE IF EXISTS p_blob");
    Exec(*c, u"CREATE TABLE p_blob (id INT, tx TEXT, bl BLOB, js LONGTEXT)");
    Exec(*c, u"INSERT INTO p_blob VALUES (1, NULL, NULL, NULL), (2, 'text', NULL, NULL), (3, NULL, "
             u"'bytes', NULL), "
             u"(4, NULL, NULL, '')");
    // TEXT and LONGTEXT both map to dtMemo, and BLOB maps to dtBlob.
    Query q(*c, u"SELECT id, tx, bl, js FROM p_blob ORDER BY id");
    ASSERT_EQ(q.rs.GetRecordCount(), 4);
    EXPECT_EQ(q.rs.Field(1).DataType(), dtMemo);
    EXPECT_EQ(q.rs.Field(2).DataType(), dtBlob);
    EXPECT_EQ(q.rs.Field(3).DataType(), dtMemo);
    // Each value in a blob object of its own; NULL apart from empty.
    const struct {
        int row, col;
        const char* text;
    } cases[] = {{0, 1, "<null>"}, {0, 2, "<null>"}, {0, 3, "<null>"}, {1, 1, "text"},
                 {1, 2, "<null>"}, {2, 2, "bytes"},  {3, 3, ""},       {3, 1, "<null>"}};
    // NULL and the empty string stay apart in both memo and blob columns.
    for (const auto& k : cases)
        EXPECT_EQ(q.Text(k.row, k.col), k.text) << k.row << "," << k.col;
}

TEST(MyProviderLatin1, VarcharWidthsInASingleByteSession) {
    auto c = Open({{prCharset, std::u16string(u"latin1")}});
    Exec(*c, u"DROP TABLE IF EXISTS p_widths");
    Exec(*c, u"CREATE TABLE p_widths (v20 VARCHAR(20), v100 VARCHAR(100), v300 VARCHAR(300))");
    Exec(*c, u"INSERT INTO p_widths VALUES ('a', 'b', 'c')");
    {
        Query q(*c, u"SELECT v20, v100, v300 FROM p_widths");
        // In a single-byte session VARCHAR(20) is a plain string of length 20, while the wider
        // ones become dtExtString.
        EXPECT_EQ(q.rs.Field(0).DataType(), dtString);
        EXPECT_EQ(q.rs.Field(0).Length(), 20);
        EXPECT_EQ(q.rs.Field(1).DataType(), dtExtString);
        EXPECT_EQ(q.rs.Field(2).DataType(), dtExtString);
        EXPECT_EQ(q.Text(0, 0), "a");
    }
    TMySQLRecordSet rs;
    rs.SetConnection(c.get());
    // With long strings off, the VARCHAR(300) column is typed as memo.
    rs.SetProp(prLongStrings, false);
    rs.SetSQL(u"SELECT v20, v100, v300 FROM p_widths WHERE v20 <> :a");
    // The parameter already exists because SetSQL scanned :a.
    rs.GetCommand()->Params()[0]->SetDataType(dtWideString);
    rs.GetCommand()->Params()[0]->SetValue(std::u16string(u"a"));
    // The only row has v20 = 'a', so this first open returns no rows and is used only to check the
    // column types.
    rs.Open();
    EXPECT_EQ(rs.Field(2).DataType(), dtMemo);
    rs.Close();
    // The memo's value lives in its blob object.
    rs.GetCommand()->Params()[0]->SetValue(std::u16string(u"x"));
    // With 'x' the row qualifies, and its memo value is read through GetField.
    rs.Open();
    std::string v;
    ASSERT_TRUE(rs.GetField(rs.Field(2), rs.RecordOf(rs.FirstItem()), v));
    EXPECT_EQ(v, "c");
    rs.Close();
}

// ---- blocks -----------------------------------------------------------------------------------

class CountingRecordSet : public TMySQLRecordSet {
public:
    // Holds the row count of each FetchBlock call, in call order.
    std::vector<int> blocks;

protected:
    // Calls the base fetch first, so the rows are fetched exactly as the base record set would
    // fetch them; the count is only recorded.
    int FetchBlock(TBlockHeader* block, bool fetchBack) override {
        const int rows = TMySQLRecordSet::FetchBlock(block, fetchBack);
        blocks.push_back(rows);
        return rows;
    }
};

TEST_F(MyProvider, BlocksOf25) {
    Exec(*c, u"DROP TABLE IF EXISTS p_blocks");
    Exec(*c, u"CREATE TABLE p_blocks (n INT)");
    // seq_1_to_60 is a MariaDB sequence table, which gives the numbers 1 to 60 without a loop.
    Exec(*c, u"INSERT INTO p_blocks SELECT seq FROM seq_1_to_60");
    for (const auto& [limit, expected] : std::vector<std::pair<int, std::vector<int>>>{
             {60, {25, 25, 10}}, {25, {25, 0}}, {0, {0}}}) {
        CountingRecordSet rs;
        rs.SetConnection(c.get());
        rs.SetSQL(u"SELECT n FROM p_blocks ORDER BY n LIMIT " + U(std::to_string(limit)));
        rs.Open();
        EXPECT_EQ(rs.blocks, expected) << limit;
        EXPECT_EQ(rs.GetRecordCount(), limit);
        EXPECT_EQ(rs.GetCommand()->GetCursorState(), csFetched);
        // Once every row has been fetched, the result is released and the cursor state is
        // csFetched.
        EXPECT_EQ(rs.MyCommand().GetSQLResult(), nullptr)
            << "the result outlived its rows; " << limit;
        int64_t n = 0, expectN = 1;
        // Checks that the rows keep the ORDER BY sequence 1, 2, 3 and so on across the block
        // boundaries.
        for (TItemHeader* i = rs.FirstItem(); i; i = TMemData::NextItem(i), ++expectN) {
            ASSERT_TRUE(rs.GetInteger(rs.Field(0), rs.RecordOf(i), n));
            EXPECT_EQ(n, expectN);
        }
        rs.Close();
    }
    c->Ping();
}

// ---- errors -----------------------------------------------------------------------------------

TEST_F(MyProvider, DuplicateKeyAndSyntaxErrors) {
    Exec(*c, u"DROP TABLE IF EXISTS p_dup");
    Exec(*c, u"CREATE TABLE p_dup (login VARCHAR(100) PRIMARY KEY)");
    Exec(*c, u"INSERT INTO p_dup VALUES (:l)", {{u"l", std::u16string(u"ana"), dtWideString}});
    try {
        Exec(*c, u"INSERT INTO p_dup VALUES (:l)", {{u"l", std::u16string(u"ana"), dtWideString}});
        FAIL();
    } catch (const EMyError& e) {
        EXPECT_EQ(e.ErrorCode(), 1062);
        EXPECT_TRUE(e.IsKeyViolation());
        EXPECT_FALSE(e.IsFatalError());
        // The message keeps its SQLSTATE prefix and the server's wording.
        EXPECT_EQ(e.Message(), u"#23000Duplicate entry 'ana' for key 'PRIMARY'");
    }
    try {
        Exec(*c, u"SELECT 1\nFROM\nWHERE");
        FAIL();
    } catch (const EMyError& e) {
        EXPECT_EQ(e.ErrorCode(), 1064);
        EXPECT_EQ(e.LineNumber(), 3) << Utf16ToUtf8(e.Message());
        EXPECT_FALSE(e.IsFatalError());
    }
    c->Ping(); // the session stays usable
}

TEST(MyProviderErrors, CodesAndLines) {
    // 2013, 2006, 2003 and 1053 count as fatal by code alone; syntax errors do not.
    EXPECT_TRUE(EMyError(2013, u"Lost connection").IsFatalError());
    EXPECT_TRUE(EMyError(2006, u"gone").IsFatalError());
    EXPECT_TRUE(EMyError(2003, u"refused").IsFatalError());
    EXPECT_TRUE(EMyError(1053, u"shutdown").IsFatalError());
    EXPECT_FALSE(EMyError(1064, u"x at line 3").IsFatalError());
    EXPECT_EQ(EMyError(1064, u"#42000syntax near 'x' at line 3").LineNumber(), 3);
    EXPECT_EQ(EMyError(1064, u"no digits").LineNumber(), 0);
    EXPECT_EQ(EMyError(1062, u"dup").ErrorLevel(), u"Error");
    EMyError closed(1156, u"out of order");
    EXPECT_FALSE(closed.IsFatalError());
    // Marking the channel closed makes an error fatal even when its code alone is not.
    closed.SetChannelClosed(true);
    EXPECT_TRUE(closed.IsFatalError());
}

TEST_F(MyProvider, ErrorHookSeesTheCommandsComponentAndMaySilenceIt) {
    const int marker = 0;
    int calls = 0;
    int32_t seenCode = 0;
    const void* seenComponent = nullptr;
    bool silence = false;
    // The hook sees every provider error before it is thrown. Clearing fail turns the error into
    // EAbort, a silent abort, as the second Execute shows.
    c->FOnError = [&](Exception& e, bool& fail, TConLostCause, int, bool&, bool&) {
        ++calls;
        auto* my = dynamic_cast<EMyError*>(&e);
        seenCode = my ? my->ErrorCode() : -1;
        seenComponent = my ? my->Component() : nullptr;
        if (silence) fail = false;
    };
    TMySQLCommand cmd;
    cmd.SetConnection(c.get());
    // The marker's address serves only as an identity, to check that the error carries the
    // command's component.
    cmd.SetComponent(&marker);
    cmd.SetSQL(u"SELECT * FROM p_no_such_table");
    try {
        cmd.Execute();
        FAIL() << "no error";
    } catch (const EMyError& e) {
        EXPECT_EQ(e.ErrorCode(), 1146);
        EXPECT_EQ(e.Component(), &marker);
    }
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(seenCode, 1146);
    EXPECT_EQ(seenComponent, &marker);
    silence = true;
    EXPECT_THROW(cmd.Execute(), EAbort);
    EXPECT_EQ(calls, 2);
    c->Ping();
}

TEST_F(MyProvider, KilledSessionIsFatal) {
    auto killer = Open();
    // A second session kills this one by its thread id. The next query on c must then report a
    // fatal error. The fixture still owns c and destroys it at teardown.
    Exec(*killer, u"KILL " + U(std::to_string(c->GetThreadId())));
    try {
        Query q(*c, u"SELECT 1");
        FAIL() << "the killed session answered";
    } catch (const EMyError& e) {
        EXPECT_TRUE(e.IsFatalError()) << e.ErrorCode() << " " << Utf16ToUtf8(e.Message());
    }
}

// One record set reopened over texts that alternate between SHOW and SELECT (and a SHOW behind
// a comment, in another letter case) describes each result as a record set of its own would.
TEST(MyProviderReopen, ShowAndSelectAlternatingOnOneRecordSet) {
    auto c = Open({{prUseUnicode, true}, {prCharset, std::u16string(u"UTF8MB4")}});
    const std::u16string texts[] = {
        u"SELECT 'version' AS Variable_name", u"SHOW VARIABLES LIKE 'version'",
        u"SELECT 'version' AS Variable_name", u"/* first */ show variables like 'version'",
        u"SHOW VARIABLES LIKE 'version'",
    };
    struct Seen {
        uint16_t dataType, length, dbType;
        int32_t dbLength;
    };
    // Reads the first column's client type, length, server type and server length.
    auto describe = [](const TMySQLRecordSet& rs) {
        const auto& f = static_cast<const TMySQLFieldDesc&>(rs.Field(0));
        return Seen{f.DataType(), f.Length(), f.FDBType, f.FDBLength};
    };
    TMySQLRecordSet reused;
    reused.SetConnection(c.get());
    std::vector<Seen> seen;
    // Each text is opened on the reused record set, then on a fresh Query, and the two
    // descriptions must match.
    for (const auto& text : texts) {
        SCOPED_TRACE(Utf16ToUtf8(text));
        reused.SetSQL(text);
        reused.Open();
        const Seen got = describe(reused);
        reused.Close();
        Query fresh(*c, text);
        const Seen want = describe(fresh.rs);
        EXPECT_EQ(got.dataType, want.dataType);
        EXPECT_EQ(got.length, want.length);
        EXPECT_EQ(got.dbType, want.dbType);
        EXPECT_EQ(got.dbLength, want.dbLength);
        seen.push_back(got);
    }
    // The SHOW column is not taken for text of the session's width: the two kinds differ.
    EXPECT_NE(seen[0].dbLength, seen[1].dbLength);
}

// The same text reopened after the table changed under it: each open describes the columns the
// server sends now (names, types, lengths, flags, count), as a record set of its own would, and
// reads the row through that description.
TEST(MyProviderReopen, SameTextAfterTheTableChangesDescribesTheNewColumns) {
    auto c = Open();
    Exec(*c, u"DROP TABLE IF EXISTS p_reopen");
    Exec(*c, u"CREATE TABLE p_reopen (a INT NOT NULL, b VARCHAR(10))");
    Exec(*c, u"INSERT INTO p_reopen VALUES (7, 'seven')");
    const std::u16string text = u"SELECT * FROM p_reopen";
    const std::u16string changes[] = {
        u"",
        u"ALTER TABLE p_reopen MODIFY b VARCHAR(40)",
        u"ALTER TABLE p_reopen CHANGE b bb VARCHAR(40)",
        u"ALTER TABLE p_reopen MODIFY a BIGINT NOT NULL",
        u"ALTER TABLE p_reopen MODIFY a BIGINT NULL",
        u"ALTER TABLE p_reopen MODIFY bb CHAR(5)",
        u"ALTER TABLE p_reopen MODIFY bb VARCHAR(40) CHARACTER SET latin1",
        u"ALTER TABLE p_reopen MODIFY bb VARBINARY(40)",
        u"ALTER TABLE p_reopen ADD COLUMN d SMALLINT UNSIGNED DEFAULT 3",
        u"ALTER TABLE p_reopen DROP COLUMN d, MODIFY a TINYINT NOT NULL",
        u"",
    };
    struct Seen {
        std::u16string name, actualName;
        uint16_t dataType, length, dbType;
        int32_t dbLength;
        bool required, isUnsigned;
        std::string value;
        bool operator==(const Seen&) const = default;
    };
    // Reads each column's name, types, length, flags and the first row's value. Columns whose data
    // type code lies from dtInt8 to dtUInt64 are read through GetInteger; the others are read as
    // text. A failed read gives "<null>", and a missing row gives "<no row>".
    auto describe = [](const TMySQLRecordSet& rs) {
        std::vector<Seen> all;
        TItemHeader* row = rs.FirstItem();
        for (int i = 0; i < rs.FieldCount(); ++i) {
            const auto& f = static_cast<const TMySQLFieldDesc&>(rs.Field(i));
            std::string value = "<no row>";
            if (row) {
                int64_t n = 0;
                if (f.DataType() >= dtInt8 && f.DataType() <= dtUInt64 &&
                    rs.GetInteger(f, rs.RecordOf(row), n))
                    value = std::to_string(n);
                else if (!rs.GetField(f, rs.RecordOf(row), value))
                    value = "<null>";
            }
            all.push_back(Seen{f.FName, f.FActualName, f.DataType(), f.Length(), f.FDBType,
                               f.FDBLength, f.FRequired, f.FIsUnsigned, value});
        }
        return all;
    };
    TMySQLRecordSet reused;
    reused.SetConnection(c.get());
    reused.SetSQL(text);
    std::vector<std::vector<Seen>> seen;
    for (const auto& change : changes) {
        SCOPED_TRACE(Utf16ToUtf8(change));
        // An empty change reopens the same text with no ALTER in between.
        if (!change.empty()) Exec(*c, change);
        reused.Open();
        const std::vector<Seen> got = describe(reused);
        ASSERT_EQ(reused.GetRecordCount(), 1);
        reused.Close();
        Query fresh(*c, text);
        EXPECT_EQ(got, describe(fresh.rs));
        seen.push_back(got);
    }
    // Every change reached the description.
    for (std::size_t i = 1; i + 1 < seen.size(); ++i)
        EXPECT_NE(seen[i - 1], seen[i]) << i;
    EXPECT_EQ(seen[9], seen[10]);
    EXPECT_EQ(seen[0][1].name, u"b");
    EXPECT_EQ(seen[2][1].name, u"bb");
    // 'seven' still fits after CHAR(5), so the value is unchanged.
    EXPECT_EQ(seen[5][1].value, "seven");
    EXPECT_EQ(seen[8].size(), 3u);
    // The added column reports its default of 3 for the existing row.
    EXPECT_EQ(seen[8][2].value, "3");
    // Drops the table so that the next run starts from the CREATE.
    Exec(*c, u"DROP TABLE p_reopen");
}

} // namespace
