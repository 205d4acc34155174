// The components over real data against the private MariaDB server (the "testdb" fixture):
// large texts and bytes, exact decimals, 64-bit counts, trimming and character sets.
#include "components/MySQLUniProvider.h"
#include "components/Uni.h"
#include "dac/mysql/MyCall.h"
#include "dac/mysql/MySqlApiDirect.h"
#include "platform/CodePage.h"
#include "support/MessageOf.h"
#include "support/TestDb.h"

#include <gtest/gtest.h>
#include <memory>
#include <string>
#include <vector>

namespace rivalon {
namespace {

using test::MessageOf;
using test::TestDb;

// Converts the fixture's narrow UTF-8 settings for the UTF-16 component API.
std::u16string U(const std::string& s) {
    return Utf8ToUtf16(s);
}

class UniData : public ::testing::Test {
protected:
    // Registers the provider once for the suite, before any connection asks for it by name.
    static void SetUpTestSuite() { RegisterMySQLUniProvider(); }

    // `options`: provider options such as u"Charset=latin1".
    static std::unique_ptr<TUniConnection>
    NewConnection(const std::vector<std::u16string>& options = {}) {
        auto c = std::make_unique<TUniConnection>();
        c->SetName(u"conexao");
        c->SetProviderName(u"mySQL");
        c->SetServer(U(TestDb::kHost));
        c->SetPort(TestDb::port());
        c->SetDatabase(U(TestDb::kTestDatabase));
        c->SetUsername(U(TestDb::kUser));
        c->SetPassword(U(TestDb::kPassword));
        c->SetLoginPrompt(false);
        // Options are added before Connect, so the session is opened with them.
        for (const auto& o : options)
            c->SpecificOptions().Add(o);
        c->Connect();
        return c;
    }

    // Runs a statement that returns no result through a throwaway query bound to `c`.
    static void Exec(TUniConnection& c, const std::u16string& sql) {
        TUniQuery q;
        q.SetConnection(&c);
        q.SQL().SetText(sql);
        q.ExecSQL();
    }
};

// Insert ids and affected-row counts of 2^63 and more are kept as 64 bits, not refused as a
// malformed packet after the insert has committed.
TEST_F(UniData, InsertIdsOfSixtyFourBits) {
    auto conn = NewConnection();
    // UNSIGNED BIGINT, so ids of 2^63 and above fit the column.
    Exec(*conn, u"CREATE TEMPORARY TABLE big_ids (id BIGINT UNSIGNED AUTO_INCREMENT PRIMARY KEY)");
    TUniQuery q;
    q.SetConnection(conn.get());
    for (const char16_t* id : {u"9223372036854775808", u"18446744073709551615"}) {
        q.SQL().SetText(u"INSERT INTO big_ids VALUES (" + std::u16string(id) + u")");
        q.ExecSQL();
        EXPECT_EQ(q.RowsAffected(), 1);
        // Both ids are parsed from the same text the insert used; 2^64-1 read as signed would be
        // -1, and the cast back gives UINT64_MAX.
        EXPECT_EQ(static_cast<uint64_t>(q.LastInsertId()), std::stoull(Utf16ToUtf8(id)));
    }
    // The session is still open and in step.
    q.SQL().SetText(u"SELECT COUNT(*) FROM big_ids");
    q.Open();
    // A count of 2 shows both inserts landed and that the session still answers after them.
    EXPECT_EQ(q.Fields(0).AsLargeInt(), 2);

    // The operation set: the same bits from mysql_insert_id.
    TMySQLAPI& api = MyAPIDirect;
    PMYSQL_CON h = api.mysql_init(nullptr);
    // On success mysql_real_connect returns the handle it was given, so anything else stops the
    // test here.
    ASSERT_EQ(api.mysql_real_connect(h, U(TestDb::kHost), U(TestDb::kUser), U(TestDb::kPassword),
                                     U(TestDb::kTestDatabase),
                                     static_cast<std::uint32_t>(TestDb::port()), u"", 2),
              h);
    // Each statement must return 0; on failure the server's error text is streamed into the
    // assertion message.
    for (const std::string sql :
         {"CREATE TEMPORARY TABLE small_ids (id INT AUTO_INCREMENT PRIMARY KEY)",
          "INSERT INTO small_ids VALUES (-1)"})
        ASSERT_EQ(api.mysql_real_query(h, sql.data(), sql.size()), 0)
            << Utf16ToUtf8(api.mysql_error(h));
    // -1 into an INT AUTO_INCREMENT: the id the server reports is 2^64-1.
    EXPECT_EQ(static_cast<uint64_t>(api.mysql_insert_id(h)), UINT64_MAX);
    const std::string next = "INSERT INTO small_ids VALUES (9)";
    ASSERT_EQ(api.mysql_real_query(h, next.data(), next.size()), 0);
    // After an explicit 9 the reported id is 9, so the id is per statement and not stuck at the
    // earlier 2^64-1.
    EXPECT_EQ(api.mysql_insert_id(h), 9);
    api.mysql_close(h);
}

// Byte values 0 to 255 in ascending order, 256 bytes.
std::string AllBytes() {
    std::string b;
    for (int i = 0; i < 256; ++i)
        b += static_cast<char>(i);
    return b;
}

// Two uppercase digits per byte, high nibble first: byte 0xA7 gives "A7". The result feeds UNHEX
// literals, so binary values travel in the SQL text as plain hex.
std::string Hex(std::string_view bytes) {
    static const char* digits = "0123456789ABCDEF";
    std::string h;
    for (unsigned char c : bytes) {
        h += digits[c >> 4];
        h += digits[c & 15];
    }
    return h;
}

// Multi-byte and 4-byte characters, quotes, backslashes, line ends and a Ctrl-Z.
const std::u16string kText = u"ol\u00e1 \u00e7\u00e3o \u20ac \U0001F600 'q' \"d\" \\ \r\n\x1a fim";

// Every large and exact type read through TUniQuery, with NULL and empty beside each value.
TEST_F(UniData, LargeAndExactTypesReadBack) {
    auto conn = NewConnection({u"Charset=utf8mb4"});
    Exec(*conn, u"CREATE TEMPORARY TABLE big_types (k INT, tt TINYTEXT, t TEXT, mt MEDIUMTEXT, "
                u"lt LONGTEXT, j JSON, tb TINYBLOB, b BLOB, mb MEDIUMBLOB, lb LONGBLOB, "
                u"v300 VARCHAR(300), v1000 VARCHAR(1000)) CHARACTER SET utf8mb4");
    // An UNHEX literal of all 256 byte values, for the three larger blob columns.
    const std::u16string bytes = Utf8ToUtf16("UNHEX('" + Hex(AllBytes()) + "')");
    // A TINYBLOB holds 255 bytes: every value but 0xFF, and 0xFF twice more in front.
    const std::string tiny = "\xFF\xFF" + AllBytes().substr(0, 253);
    const std::u16string tinyBytes = Utf8ToUtf16("UNHEX('" + Hex(tiny) + "')");
    // Characters of two, three and four UTF-8 bytes, so the utf8mb4 session and columns are
    // exercised.
    const std::u16string text = u"'ol\u00e1 \u20ac \U0001F600'";
    // Row 1 holds full values, row 2 empty ones, and row 3 NULLs. JSON gets '{}' in row 2, as it
    // cannot be ''.
    Exec(*conn, u"INSERT INTO big_types VALUES (1, " + text + u", " + text + u", " + text + u", " +
                    text + u", '{\"a\": \"\u00e9\"}', " + tinyBytes + u", " + bytes + u", " +
                    bytes + u", " + bytes +
                    u", REPEAT('\u00e7', 300), REPEAT('x', 1000)), "
                    u"(2, '', '', '', '', '{}', '', '', '', '', '', ''), "
                    u"(3, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL)");
    TUniQuery q;
    q.SetConnection(conn.get());
    q.SQL().SetText(u"SELECT * FROM big_types ORDER BY k");
    q.Open();
    ASSERT_EQ(q.RecordCount(), 3);
    // Expected field types: every text column and JSON is a memo, every blob is a blob, and
    // VARCHAR(300) and VARCHAR(1000) stay strings.
    const struct {
        const char16_t* name;
        TFieldType type;
    } columns[] = {{u"tt", ftMemo}, {u"t", ftMemo},      {u"mt", ftMemo},     {u"lt", ftMemo},
                   {u"j", ftMemo},  {u"tb", ftBlob},     {u"b", ftBlob},      {u"mb", ftBlob},
                   {u"lb", ftBlob}, {u"v300", ftString}, {u"v1000", ftString}};
    for (const auto& c : columns)
        EXPECT_EQ(q.FieldByName(c.name).DataType(), c.type) << Utf16ToUtf8(c.name);
    for (const char16_t* name : {u"tt", u"t", u"mt", u"lt"})
        EXPECT_EQ(q.FieldByName(name).AsString(), u"ol\u00e1 \u20ac \U0001F600");
    EXPECT_EQ(q.FieldByName(u"j").AsString(), u"{\"a\": \"\u00e9\"}");
    // A reference dynamic_cast throws std::bad_cast if the field is not a TBlobField, so a wrong
    // field class fails the test.
    EXPECT_EQ(dynamic_cast<TBlobField&>(q.FieldByName(u"tb")).AsBytesString(), tiny);
    for (const char16_t* name : {u"b", u"mb", u"lb"})
        EXPECT_EQ(dynamic_cast<TBlobField&>(q.FieldByName(name)).AsBytesString(), AllBytes());
    // 300 characters, each two bytes in UTF-8, so the length is checked in characters rather than
    // bytes.
    EXPECT_EQ(q.FieldByName(u"v300").AsString(), std::u16string(300, u'\u00e7'));
    EXPECT_EQ(q.FieldByName(u"v1000").AsString(), std::u16string(1000, u'x'));
    q.Next();
    for (const auto& c : columns) {
        // JSON is skipped because row 2 stored '{}', not an empty value.
        if (c.name == std::u16string_view(u"j")) continue;
        // Empty values must read as non-NULL, while still reading back as "".
        EXPECT_FALSE(q.FieldByName(c.name).IsNull()) << Utf16ToUtf8(c.name);
        EXPECT_EQ(q.FieldByName(c.name).AsString(), u"") << Utf16ToUtf8(c.name);
    }
    q.Next();
    for (const auto& c : columns) {
        // NULL fields also read as "" through AsString, so IsNull is what tells row 3 from row 2.
        EXPECT_TRUE(q.FieldByName(c.name).IsNull()) << Utf16ToUtf8(c.name);
        EXPECT_EQ(q.FieldByName(c.name).AsString(), u"") << Utf16ToUtf8(c.name);
    }
    // Closed before the option changes; the next Open reuses the same SQL text.
    q.Close();

    // Without LongStrings a long VARCHAR is a memo.
    q.Options().LongStrings = false;
    q.Open();
    EXPECT_EQ(q.FieldByName(u"v300").DataType(), ftMemo);
    EXPECT_EQ(q.FieldByName(u"v300").AsString(), std::u16string(300, u'\u00e7'));
    q.Close();

    // A GROUP_CONCAT longer than 512 characters is a memo too, read whole.
    Exec(*conn, u"SET SESSION group_concat_max_len = 100000");
    // Row 1 gives "1" plus 1000 x's, row 2 gives "2" (its v1000 is empty), and row 3's CONCAT is
    // NULL, which GROUP_CONCAT skips. That totals 1003 characters, and the session limit was
    // raised above so none are cut.
    q.SQL().SetText(u"SELECT GROUP_CONCAT(CONCAT(k, v1000) ORDER BY k SEPARATOR '-') AS g "
                    u"FROM big_types");
    q.Open();
    EXPECT_EQ(q.FieldByName(u"g").DataType(), ftMemo);
    EXPECT_EQ(q.FieldByName(u"g").AsString(), u"1" + std::u16string(1000, u'x') + u"-2");
}

// DECIMAL at its limits under each BCD option: the exact digits with either switch, a float
// without them.
TEST_F(UniData, DecimalsUnderEachBcdOption) {
    auto conn = NewConnection();
    Exec(*conn, u"CREATE TEMPORARY TABLE money (k INT, wide DECIMAL(65,30), mid DECIMAL(30,10), "
                u"small DECIMAL(15,4), whole DECIMAL(65,0))");
    // Nines filling every digit of DECIMAL(65,30); row 2 stores the same value negated.
    const std::u16string wideMax =
        u"99999999999999999999999999999999999.999999999999999999999999999999";
    Exec(*conn, u"INSERT INTO money VALUES (1, " + wideMax +
                    u", 12345678901234567890.0123456789, 12345678901.2345, " +
                    std::u16string(65, u'9') + u"), (2, -" + wideMax +
                    u", -0.0000000001, -0.0001, -1), (3, NULL, NULL, NULL, NULL)");
    // The expected types per switch pair: neither switch gives floats, EnableBCD gives FMTBcd for
    // the wide column and BCD for the small one, and EnableFMTBCD alone gives FMTBcd for both.
    const struct {
        bool bcd, fmt;
        TFieldType wide, small;
    } modes[] = {{false, false, ftFloat, ftFloat},
                 {true, false, ftFMTBcd, ftBCD},
                 {false, true, ftFMTBcd, ftFMTBcd},
                 {true, true, ftFMTBcd, ftBCD}};
    for (const auto& m : modes) {
        // The trace reads "00", "10", "01" or "11" for the bcd and fmt switches.
        SCOPED_TRACE(std::to_string(m.bcd) + std::to_string(m.fmt));
        TUniQuery q;
        q.SetConnection(conn.get());
        q.Options().EnableBCD = m.bcd;
        q.Options().EnableFMTBCD = m.fmt;
        q.SQL().SetText(u"SELECT wide, mid, small, whole FROM money ORDER BY k");
        q.Open();
        EXPECT_EQ(q.FieldByName(u"wide").DataType(), m.wide);
        EXPECT_EQ(q.FieldByName(u"small").DataType(), m.small);
        // As floats, only the small column is checked, since the wide values cannot survive as a
        // double; continue skips the exact-digit checks.
        if (m.wide == ftFloat) {
            EXPECT_DOUBLE_EQ(q.FieldByName(u"small").AsFloat(), 12345678901.2345);
            continue;
        }
        EXPECT_EQ(q.FieldByName(u"wide").AsString(), wideMax);
        EXPECT_EQ(q.FieldByName(u"mid").AsString(), u"12345678901234567890.0123456789");
        EXPECT_EQ(q.FieldByName(u"small").AsString(), u"12345678901.2345");
        EXPECT_EQ(q.FieldByName(u"whole").AsString(), std::u16string(65, u'9'));
        q.Next();
        EXPECT_EQ(q.FieldByName(u"wide").AsString(), u"-" + wideMax);
        EXPECT_EQ(q.FieldByName(u"mid").AsString(), u"-0.0000000001");
        EXPECT_EQ(q.FieldByName(u"small").AsString(), u"-0.0001");
        EXPECT_EQ(q.FieldByName(u"whole").AsString(), u"-1");
        q.Next();
        for (const char16_t* name : {u"wide", u"mid", u"small", u"whole"})
            EXPECT_TRUE(q.FieldByName(name).IsNull());
    }
}

// Parameters of each large and exact type and back, under the default mode and with the
// session's backslash escapes off.
TEST_F(UniData, LargeAndExactValuesRoundTripThroughParameters) {
    auto conn = NewConnection({u"Charset=utf8mb4"});
    Exec(*conn, u"CREATE TEMPORARY TABLE trips (k INT, lt LONGTEXT, lb LONGBLOB, "
                u"d DECIMAL(65,30), c DECIMAL(15,4)) CHARACTER SET utf8mb4");
    // 1 MB of text and 16 MB of bytes (every byte value, many times over).
    std::u16string text;
    // Whole copies of kText are appended until it reaches 1,048,576 code units, so the text ends
    // on a whole copy, slightly past that size.
    while (text.size() < 1024 * 1024)
        text += kText;
    std::string blob;
    uint32_t x = 12345;
    while (blob.size() < 16 * 1024 * 1024) {
        // The unsigned multiply wraps modulo 2^32, and the top byte is taken, so the 16 MiB of
        // bytes are the same on every run from seed 12345.
        x = x * 1103515245u + 12345u;
        blob += static_cast<char>(x >> 24);
    }
    // The first 256 bytes are overwritten with every byte value in order, so each value is sure to
    // appear.
    blob.replace(0, 256, AllBytes());
    const char* decimal = "-12345678901234567890123456789012345.123456789012345678901234567891";
    int k = 0;
    // The same parameters are sent with backslash escapes on and then off, while kText carries
    // backslashes and both kinds of quote.
    for (const char16_t* mode : {u"DEFAULT", u"'NO_BACKSLASH_ESCAPES'"}) {
        SCOPED_TRACE(Utf16ToUtf8(mode));
        Exec(*conn, u"SET SESSION sql_mode = " + std::u16string(mode));
        // k is 1 then 2, keeping each pass's row apart for the SELECT below.
        ++k;
        TUniQuery ins;
        ins.SetConnection(conn.get());
        ins.SQL().SetText(u"INSERT INTO trips VALUES (:k, :lt, :lb, :d, :c)");
        ins.ParamByName(u"k").SetAsInteger(k);
        ins.ParamByName(u"lt").SetAsMemo(text);
        ins.ParamByName(u"lb").SetAsBlob(blob);
        ins.ParamByName(u"d").SetAsFMTBCD(decimal);
        // 11 integer digits and 4 decimals, which fills DECIMAL(15,4) exactly.
        ins.ParamByName(u"c").SetAsBCD("-92233720368.4775");
        ins.ExecSQL();
        EXPECT_EQ(ins.RowsAffected(), 1);

        TUniQuery q;
        q.SetConnection(conn.get());
        // EnableFMTBCD makes d come back as exact digits rather than a float.
        q.Options().EnableFMTBCD = true;
        q.SQL().SetText(u"SELECT lt, lb, d, c, LENGTH(lb) AS n FROM trips WHERE k = :k");
        q.ParamByName(u"k").SetAsInteger(k);
        q.Open();
        ASSERT_EQ(q.RecordCount(), 1);
        // The server's own LENGTH must match the 16 MiB sent, before the bytes themselves are
        // compared.
        EXPECT_EQ(q.FieldByName(u"n").AsLargeInt(), static_cast<int64_t>(blob.size()));
        // EXPECT_TRUE on == avoids printing megabyte values when a mismatch occurs.
        EXPECT_TRUE(q.FieldByName(u"lt").AsString() == text);
        EXPECT_TRUE(dynamic_cast<TBlobField&>(q.FieldByName(u"lb")).AsBytesString() == blob);
        EXPECT_EQ(q.FieldByName(u"d").AsString(), Utf8ToUtf16(decimal));
        EXPECT_EQ(q.FieldByName(u"c").AsString(), u"-92233720368.4775");
    }
}

// The trimming options reach the record set; a session character set unlike the system's
// reads back what it wrote.
TEST_F(UniData, TrimmingAndTheSessionCharacterSet) {
    auto conn = NewConnection();
    Exec(*conn, u"CREATE TEMPORARY TABLE pads (f CHAR(8), v VARCHAR(8))");
    Exec(*conn, u"INSERT INTO pads VALUES ('ab', 'cd   ')");
    // TrimFixedChar affects only the CHAR(8) column and TrimVarChar only the VARCHAR. Untrimmed,
    // 'ab' reads as 8 characters with six trailing spaces, and 'cd   ' keeps its three.
    const struct {
        bool fixed, var;
        const char16_t* f;
        const char16_t* v;
    } cases[] = {{true, false, u"ab", u"cd   "},
                 {false, false, u"ab      ", u"cd   "},
                 {true, true, u"ab", u"cd"},
                 {false, true, u"ab      ", u"cd"}};
    TUniQuery q;
    q.SetConnection(conn.get());
    q.SQL().SetText(u"SELECT f, v FROM pads");
    for (const auto& c : cases) {
        // Closed first, so that Open reads the options just set.
        q.Close();
        q.Options().TrimFixedChar = c.fixed;
        q.Options().TrimVarChar = c.var;
        q.Open();
        EXPECT_EQ(q.FieldByName(u"f").AsString(), c.f) << c.fixed << c.var;
        EXPECT_EQ(q.FieldByName(u"v").AsString(), c.v) << c.fixed << c.var;
    }

    const std::u16string accented = u"a\u00e7\u00e3o \u00e9 \u00fc \u00f1 \u00e0";
    for (const char16_t* charset : {u"Charset=latin1", u"Charset=utf8mb4", u"Charset=cp1251"}) {
        SCOPED_TRACE(Utf16ToUtf8(charset));
        // A new session per character set, each with its own temporary words table.
        auto other = NewConnection({charset});
        Exec(*other, u"CREATE TEMPORARY TABLE words (w VARCHAR(40), m TEXT) CHARACTER SET utf8mb4");
        // cp1251 cannot hold the accented Latin letters, so a Cyrillic value is written under it.
        const std::u16string value = charset == std::u16string_view(u"Charset=cp1251")
                                         ? u"\u0416\u0438\u0437\u043d\u044c"
                                         : accented;
        TUniQuery w;
        w.SetConnection(other.get());
        w.SQL().SetText(u"INSERT INTO words VALUES (:w, :m)");
        w.ParamByName(u"w").SetAsString(value);
        w.ParamByName(u"m").SetAsMemo(value);
        w.ExecSQL();
        TUniQuery r;
        r.SetConnection(other.get());
        r.SQL().SetText(u"SELECT w, m FROM words");
        r.Open();
        EXPECT_EQ(r.FieldByName(u"w").AsString(), value);
        EXPECT_EQ(r.FieldByName(u"m").AsString(), value);
    }
}

// A column of 65 535 bytes (VARCHAR(21845) of latin1 in a utf8 session) is text when it comes
// from a table, and a memo only without one (an expression's).
TEST_F(UniData, ColumnOf65535BytesFromATableIsText) {
    auto conn = NewConnection({u"Charset=utf8"});
    // 21845 characters at three bytes each in utf8 is the 65535-byte column length the test
    // expects.
    Exec(*conn, u"CREATE TEMPORARY TABLE wide65 (v VARCHAR(21845)) CHARACTER SET latin1");
    Exec(*conn, u"INSERT INTO wide65 VALUES (REPEAT('\u00e9', 21845))");
    TUniQuery q;
    q.SetConnection(conn.get());
    // The CAST yields a column with no source table, which is read as a memo.
    q.SQL().SetText(u"SELECT v, CAST(v AS CHAR(21845)) AS d FROM wide65");
    q.Open();
    EXPECT_EQ(q.FieldByName(u"v").DataType(), ftString);
    EXPECT_EQ(q.FieldByName(u"v").Size(), 65535);
    EXPECT_EQ(q.FieldByName(u"d").DataType(), ftMemo);
    EXPECT_EQ(q.FieldByName(u"v").AsString(), std::u16string(21845, u'\u00e9'));
    EXPECT_EQ(q.FieldByName(u"d").AsString(), std::u16string(21845, u'\u00e9'));
}

// The connection's own ExecSQL: a statement without a result, its parameters in order.
TEST_F(UniData, ConnectionExecSqlWithParameters) {
    auto conn = NewConnection({u"Charset=utf8mb4"});
    Exec(*conn, u"CREATE TEMPORARY TABLE notes (id INT AUTO_INCREMENT PRIMARY KEY, "
                u"txt VARCHAR(40), n INT, d DECIMAL(10,2)) CHARACTER SET utf8mb4");
    // Values bind by distinct name in order: :txt takes the first, and both :n take 7. The call
    // returns 1 affected row.
    EXPECT_EQ(conn->ExecSQL(u"INSERT INTO notes (txt, n, d) VALUES (:txt, :n, :n)",
                            {TVariant(std::u16string(u"\u00e9 'x'")), TVariant(int32_t{7})}),
              1);
    EXPECT_EQ(conn->LastInsertId(), 1);
    // One NULL fills both :t placeholders, inserting two rows.
    EXPECT_EQ(conn->ExecSQL(u"INSERT INTO notes (txt) VALUES (:t), (:t)", {TVariant(TVarNull{})}),
              2);
    // All three rows are counted as affected; n + 1 stays NULL on the two rows without n.
    EXPECT_EQ(conn->ExecSQL(u"UPDATE notes SET n = n + 1"), 3);
    // With no value for :id, the statement fails with a parameter count error that MessageOf
    // captures as text.
    EXPECT_EQ(MessageOf([&] { conn->ExecSQL(u"DELETE FROM notes WHERE id = :id"); }),
              u"Incorrect parameter count. Expected: 1; Actual: 0");
    TUniQuery q;
    q.SetConnection(conn.get());
    q.SQL().SetText(u"SELECT txt, n, d FROM notes WHERE id = 1");
    q.Open();
    EXPECT_EQ(q.FieldByName(u"txt").AsString(), u"\u00e9 'x'");
    // 8 is the 7 inserted plus the update's 1.
    EXPECT_EQ(q.FieldByName(u"n").AsInteger(), 8);
}

} // namespace
} // namespace rivalon
