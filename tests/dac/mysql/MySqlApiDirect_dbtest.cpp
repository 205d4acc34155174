// The operation set against the private MariaDB server: commands, result streaming, multi-results,
// local-file upload and compression.
#include "dac/common/CRVioTcp.h"
#include "dac/mysql/MyCall.h"
#include "dac/mysql/MySqlApiDirect.h"
#include "dac/mysql/MySqlErrors.h"
#include "dac/mysql/MySqlSession.h"
#include "platform/CodePage.h"
#include "support/TestDb.h"

#include <arpa/inet.h>
#include <cstdio>
#include <fstream>
#include <functional>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <string>
#include <sys/socket.h>
#include <sys/time.h>
#include <thread>
#include <unistd.h>
#include <vector>

using namespace rivalon;
using rivalon::test::TestDb;

namespace {

// Protocol capability bits passed as client flags: found-rows, so affected rows count matched
// rows, and compression.
constexpr std::uint32_t kFoundRows = 0x2;
constexpr std::uint32_t kCompress = 0x20;

// Every handle from Connect goes into FHandles, and TearDown closes it, even when its connect
// failed. A test that closes a handle itself must not add it to FHandles.
class ApiDirect : public ::testing::Test {
protected:
    TMySQLAPI& api = MyAPIDirect;

    void TearDown() override {
        for (PMYSQL_CON h : FHandles)
            api.mysql_close(h);
    }

    // A connected handle that the fixture closes; `setup` runs between init and connect.
    PMYSQL_CON Connect(std::uint32_t flags = kFoundRows,
                       const std::function<void(PMYSQL_CON)>& setup = nullptr) {
        PMYSQL_CON h = api.mysql_init(nullptr);
        // The handle is recorded before the connect, so a handle whose connect failed is still
        // closed.
        FHandles.push_back(h);
        // This 15-second connect time-out is also the socket send limit that
        // WriteTimeoutReachesOnlyTheSendSideOfTheSocket expects right after the handshake.
        api.mysql_options(h, MYSQL_OPT_CONNECT_TIMEOUT, 15);
        api.mysql_options(h, MYSQL_SET_CHARSET_NAME, std::u16string_view(u"utf8mb4"));
        MyAPIDirect.SetIsUTF8(h, true);
        if (setup) setup(h);
        // On success mysql_real_connect returns the handle it was given, and null on failure.
        // EXPECT instead of ASSERT lets the test go on with the handle either way.
        PMYSQL_CON c = api.mysql_real_connect(
            h, u"127.0.0.1", Utf8ToUtf16(TestDb::kUser), Utf8ToUtf16(TestDb::kPassword),
            Utf8ToUtf16(TestDb::kTestDatabase), static_cast<std::uint32_t>(TestDb::port()), u"",
            flags);
        EXPECT_EQ(c, h) << Utf16ToUtf8(api.mysql_error(h));
        return h;
    }

    // Returns 0 on success, otherwise the error number, as the tests compare it with codes like
    // 1064 and 2014.
    int Query(PMYSQL_CON h, const std::string& sql) {
        return api.mysql_real_query(h, sql.data(), sql.size());
    }

    // Runs a statement that must succeed and returns its rows, values joined by '|', NULL as "\N".
    std::vector<std::string> Rows(PMYSQL_CON h, const std::string& sql) {
        EXPECT_EQ(Query(h, sql), 0) << sql << ": " << Utf16ToUtf8(api.mysql_error(h));
        return Drain(h);
    }

    // Streams the current result with use_result. With no result set (an OK answer) it returns an
    // empty vector. The errno check after the loop tells a normal end of rows from a stream cut
    // short by an error, since fetch_row returns null in both cases.
    std::vector<std::string> Drain(PMYSQL_CON h) {
        std::vector<std::string> out;
        PMYSQL_RES r = api.mysql_use_result(h);
        if (!r) return out;
        const std::uint32_t n = api.mysql_num_fields(r);
        while (PMYSQL_ROW row = api.mysql_fetch_row(r)) {
            std::string line;
            for (std::uint32_t i = 0; i < n; ++i) {
                if (i) line += '|';
                line += api._mysql_fetch_value_is_null(row, i) ? "\\N"
                                                               : api._mysql_fetch_value_str(row, i);
            }
            out.push_back(line);
        }
        EXPECT_EQ(api.mysql_errno(h), 0u) << Utf16ToUtf8(api.mysql_error(h));
        api.mysql_free_result(r);
        return out;
    }

    // The session behind a handle, used to read its status, client flags, server status and
    // time-outs.
    static TMySqlSession& S(PMYSQL_CON h) { return *TMySQLAPIDirect::Session(h); }

    std::vector<PMYSQL_CON> FHandles;
};

// The server's syntax error comes back as the return code, in errno and in an error text prefixed
// with its SQLSTATE. The session must be ready again, and a successful query must clear both errno
// and the text.
TEST_F(ApiDirect, SyntaxErrorThenTheNextQueryWorks) {
    PMYSQL_CON h = Connect();
    EXPECT_EQ(Query(h, "SELEC 1"), 1064);
    EXPECT_EQ(api.mysql_errno(h), 1064u);
    EXPECT_TRUE(api.mysql_isservererror(h));
    EXPECT_EQ(Utf16ToUtf8(api.mysql_error(h)).rfind("#42000", 0), 0u)
        << Utf16ToUtf8(api.mysql_error(h));
    EXPECT_EQ(S(h).Status(), msReady);
    EXPECT_EQ(Rows(h, "SELECT 1"), std::vector<std::string>{"1"});
    EXPECT_EQ(api.mysql_errno(h), 0u);
    EXPECT_TRUE(api.mysql_error(h).empty());
}

// With AUTO_INCREMENT=42 the first generated id is 42. An OK answer has no fields, so use_result
// gives null without setting an error.
TEST_F(ApiDirect, OkAnswersAndUseResultAfterAnInsert) {
    PMYSQL_CON h = Connect();
    ASSERT_EQ(Query(h, "CREATE TEMPORARY TABLE t_ok (id INT AUTO_INCREMENT PRIMARY KEY, v INT) "
                       "AUTO_INCREMENT=42"),
              0);
    ASSERT_EQ(Query(h, "INSERT INTO t_ok (v) VALUES (7)"), 0);
    EXPECT_EQ(api.mysql_affected_rows(h), 1);
    EXPECT_EQ(api.mysql_insert_id(h), 42);
    EXPECT_EQ(api.mysql_field_count(h), 0u);
    EXPECT_EQ(S(h).Status(), msReady);
    EXPECT_EQ(api.mysql_use_result(h), nullptr);
    EXPECT_EQ(api.mysql_errno(h), 0u);
    // The info text of a multi-row insert, without its length prefix.
    ASSERT_EQ(Query(h, "INSERT INTO t_ok (v) VALUES (1), (2), (3)"), 0);
    EXPECT_EQ(api.mysql_affected_rows(h), 3);
    EXPECT_EQ(Utf16ToUtf8(api.mysql_info(h)), "Records: 3  Duplicates: 0  Warnings: 0");
    ASSERT_EQ(Query(h, "UPDATE t_ok SET v = v WHERE id = 42"), 0);
    EXPECT_EQ(api.mysql_affected_rows(h), 1); // CLIENT_FOUND_ROWS counts matched rows
}

// A second use_result while the first result is claimed gives null with errno still 0. The status
// returns to msReady once fetch_row has passed the last row.
TEST_F(ApiDirect, SecondUseResultGivesNone) {
    PMYSQL_CON h = Connect();
    ASSERT_EQ(Query(h, "SELECT 1 UNION ALL SELECT 2"), 0);
    EXPECT_EQ(api.mysql_field_count(h), 1u);
    PMYSQL_RES r = api.mysql_use_result(h);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(S(h).Status(), msUseResult);
    EXPECT_EQ(api.mysql_use_result(h), nullptr);
    EXPECT_EQ(api.mysql_errno(h), 0u);
    int rows = 0;
    while (api.mysql_fetch_row(r))
        ++rows;
    EXPECT_EQ(rows, 2);
    EXPECT_EQ(S(h).Status(), msReady);
    EXPECT_EQ(api.mysql_fetch_row(r), nullptr); // stays at the end
    api.mysql_free_result(r);
}

// The SET gives the first result, with no fields; next_result moves on to the SELECT. A NULL value
// has a null pointer, while the empty string has a non-null pointer and length 0.
TEST_F(ApiDirect, SetAndSelectInOneRequest) {
    PMYSQL_CON h = Connect();
    ASSERT_EQ(Query(h, "SET @a = 5; SELECT @a + 1 AS b, NULL AS n, '' AS e"), 0);
    EXPECT_EQ(api.mysql_field_count(h), 0u);
    EXPECT_TRUE(api.mysql_more_results(h));
    EXPECT_EQ(api.mysql_next_result(h), 0);
    EXPECT_EQ(api.mysql_field_count(h), 3u);
    PMYSQL_RES r = api.mysql_use_result(h);
    ASSERT_NE(r, nullptr);
    TMYSQL_FIELD f;
    api._mysql_fetch_field_direct(r, 0, f, true);
    EXPECT_EQ(f.Name, "b");
    EXPECT_EQ(f.OrgName, "b");
    PMYSQL_ROW row = api.mysql_fetch_row(r);
    ASSERT_NE(row, nullptr);
    EXPECT_EQ(api._mysql_fetch_value_str(row, 0), "6");
    EXPECT_TRUE(api._mysql_fetch_value_is_null(row, 1));
    EXPECT_EQ(api._mysql_fetch_value_ptr(r, row, 1), nullptr);
    EXPECT_FALSE(api._mysql_fetch_value_is_null(row, 2));
    EXPECT_NE(api._mysql_fetch_value_ptr(r, row, 2), nullptr);
    // Pre-filled with 9 so that each check proves _mysql_fetch_lengths wrote that slot.
    std::uint32_t lengths[3] = {9, 9, 9};
    api._mysql_fetch_lengths(r, lengths);
    EXPECT_EQ(lengths[0], 1u);
    EXPECT_EQ(lengths[1], 0u);
    EXPECT_EQ(lengths[2], 0u);
    char text[8];
    // EXPECT_STREQ relies on the copy ending with a terminator after the one byte of "6".
    api._mysql_fetch_value_to_str(row, 0, lengths[0], text);
    EXPECT_STREQ(text, "6");
    EXPECT_EQ(api.mysql_fetch_row(r), nullptr);
    api.mysql_free_result(r);
    EXPECT_FALSE(api.mysql_more_results(h));
    // Past the last result, next_result gives -1 and affected_rows gives -1.
    EXPECT_EQ(api.mysql_next_result(h), -1);
    EXPECT_EQ(api.mysql_affected_rows(h), -1);
}

// Error 2014 is raised by the client itself, not the server. Once the rows are claimed, its text
// also carries the session status. Freeing the result makes the connection usable again.
TEST_F(ApiDirect, CommandsOutOfSync) {
    PMYSQL_CON h = Connect();
    ASSERT_EQ(Query(h, "SELECT 1"), 0);
    // Rows pending and not yet claimed.
    EXPECT_EQ(Query(h, "SELECT 2"), 2014);
    EXPECT_EQ(Utf16ToUtf8(api.mysql_error(h)),
              "Commands out of sync;  You can't run this command now");
    EXPECT_FALSE(api.mysql_isservererror(h));
    EXPECT_EQ(api.mysql_ping(h), 2014);
    PMYSQL_RES r = api.mysql_use_result(h);
    ASSERT_NE(r, nullptr);
    // Rows claimed and not yet read.
    EXPECT_EQ(api.mysql_next_result(h), 2014);
    EXPECT_EQ(Utf16ToUtf8(api.mysql_error(h)),
              "Commands out of sync;  You can't run this command now\r\nmysql.status = 2");
    EXPECT_EQ(Query(h, "SELECT 2"), 2014);
    api.mysql_free_result(r);
    EXPECT_EQ(Rows(h, "SELECT 3"), std::vector<std::string>{"3"});
}

// Only one of 20000 rows is read, so free_result has to discard the rest still coming from the
// server before the next query can run.
TEST_F(ApiDirect, FreeingAHalfReadResultThenQuerying) {
    PMYSQL_CON h = Connect();
    ASSERT_EQ(Query(h, "SELECT seq, REPEAT('x', 100) FROM seq_1_to_20000"), 0);
    PMYSQL_RES r = api.mysql_use_result(h);
    ASSERT_NE(r, nullptr);
    PMYSQL_ROW row = api.mysql_fetch_row(r);
    ASSERT_NE(row, nullptr);
    EXPECT_EQ(api._mysql_fetch_value_str(row, 0), "1");
    api.mysql_free_result(r);
    EXPECT_EQ(S(h).Status(), msReady);
    EXPECT_EQ(Rows(h, "SELECT 'next'"), std::vector<std::string>{"next"});
    // An unclaimed result is discarded by the next free as well: the multi-result keeps going.
    ASSERT_EQ(Query(h, "SELECT seq FROM seq_1_to_5000; SELECT 'second'"), 0);
    r = api.mysql_use_result(h);
    ASSERT_NE(api.mysql_fetch_row(r), nullptr);
    api.mysql_free_result(r);
    EXPECT_TRUE(api.mysql_more_results(h));
    ASSERT_EQ(api.mysql_next_result(h), 0);
    EXPECT_EQ(Drain(h), std::vector<std::string>{"second"});
}

// The scalar subquery returns two rows at seq 3000, so the server sends an error after some rows
// have been streamed. fetch_row stops early, errno is 1242, and the session is ready again.
TEST_F(ApiDirect, ErrorInTheMiddleOfTheRows) {
    PMYSQL_CON h = Connect();
    ASSERT_EQ(
        Query(h, "SELECT seq, IF(seq = 3000, (SELECT 1 UNION SELECT 2), seq) FROM seq_1_to_10000"),
        0);
    PMYSQL_RES r = api.mysql_use_result(h);
    ASSERT_NE(r, nullptr);
    int rows = 0;
    while (api.mysql_fetch_row(r))
        ++rows;
    EXPECT_LT(rows, 10000);
    EXPECT_EQ(api.mysql_errno(h), 1242u);
    EXPECT_EQ(S(h).Status(), msReady);
    api.mysql_free_result(r);
    EXPECT_EQ(Rows(h, "SELECT 4"), std::vector<std::string>{"4"});

    // In a multi-statement request the error ends the request: no further result is announced.
    ASSERT_EQ(Query(h, "SELECT 1; SELECT seq, IF(seq = 3000, (SELECT 1 UNION SELECT 2), seq) FROM "
                       "seq_1_to_10000; SELECT 3"),
              0);
    EXPECT_EQ(Drain(h), std::vector<std::string>{"1"});
    ASSERT_TRUE(api.mysql_more_results(h));
    ASSERT_EQ(api.mysql_next_result(h), 0);
    r = api.mysql_use_result(h);
    ASSERT_NE(r, nullptr);
    while (api.mysql_fetch_row(r)) {
    }
    EXPECT_EQ(api.mysql_errno(h), 1242u);
    api.mysql_free_result(r);
    // The error ends the request, so "SELECT 3" never produces a result.
    EXPECT_FALSE(api.mysql_more_results(h));
    EXPECT_EQ(S(h).Status(), msReady);
    EXPECT_EQ(Rows(h, "SELECT 5"), std::vector<std::string>{"5"});
}

// Column 3 is NULL for every multiple of 7 up to 100000, which is 14285 rows (100000 / 7
// truncated). After the first mismatch, valuesMatch stays false and the string compares are
// skipped.
TEST_F(ApiDirect, HundredThousandRows) {
    PMYSQL_CON h = Connect();
    ASSERT_EQ(
        Query(
            h,
            "SELECT seq, CONCAT('row-', seq), IF(seq % 7 = 0, NULL, seq * 3) FROM seq_1_to_100000"),
        0);
    PMYSQL_RES r = api.mysql_use_result(h);
    ASSERT_NE(r, nullptr);
    long count = 0, nulls = 0;
    bool valuesMatch = true;
    while (PMYSQL_ROW row = api.mysql_fetch_row(r)) {
        ++count;
        valuesMatch = valuesMatch && api._mysql_fetch_value_str(row, 0) == std::to_string(count) &&
                      api._mysql_fetch_value_str(row, 1) == "row-" + std::to_string(count);
        if (api._mysql_fetch_value_is_null(row, 2)) ++nulls;
    }
    api.mysql_free_result(r);
    EXPECT_EQ(count, 100000);
    EXPECT_EQ(nulls, 100000 / 7);
    EXPECT_TRUE(valuesMatch);
}

TEST_F(ApiDirect, SeventeenMegabyteQueryAndRow) {
    PMYSQL_CON h = Connect();
    // 17 MiB is 17825792 bytes, more than one protocol frame of 16777215 bytes, so the query text
    // and the result row both have to be split and joined again.
    const std::size_t n = 17u * 1024 * 1024;
    const std::string sql = "SELECT LENGTH('" + std::string(n, 'q') + "')";
    EXPECT_EQ(Rows(h, sql), std::vector<std::string>{std::to_string(n)});
    // A row that spans frames comes back whole.
    ASSERT_EQ(Query(h, "SELECT REPEAT('y', " + std::to_string(n) + ")"), 0);
    PMYSQL_RES r = api.mysql_use_result(h);
    PMYSQL_ROW row = api.mysql_fetch_row(r);
    ASSERT_NE(row, nullptr);
    const std::string v = api._mysql_fetch_value_str(row, 0);
    EXPECT_EQ(v.size(), n);
    EXPECT_EQ(v.find_first_not_of('y'), std::string::npos);
    EXPECT_EQ(api.mysql_fetch_row(r), nullptr);
    api.mysql_free_result(r);
    // A discarded row whose last frame is a few bytes long and whose first byte is 0xFE is still a
    // row, not the end of the result: 0xFE + 8 length bytes + the value = 16777215 + 4 bytes.
    ASSERT_EQ(Query(h, "SELECT REPEAT('z', 16777210) UNION ALL SELECT 'after'"), 0);
    // Freeing right after use_result discards both rows unread, including the frame-boundary case
    // described above.
    r = api.mysql_use_result(h);
    api.mysql_free_result(r);
    EXPECT_EQ(S(h).Status(), msReady);
    EXPECT_EQ(Rows(h, "SELECT 5"), std::vector<std::string>{"5"});
}

// The compression flag must stay in the session's client flags after the handshake. The same large
// and half-read cases are then repeated through compressed frames.
TEST_F(ApiDirect, CompressionWithALargeResult) {
    PMYSQL_CON h = Connect(kFoundRows | kCompress);
    EXPECT_NE(S(h).ClientFlag() & kCompress, 0u);
    ASSERT_EQ(Query(h, "SELECT seq, REPEAT(CHAR(65 + seq % 26), 50) FROM seq_1_to_100000"), 0);
    PMYSQL_RES r = api.mysql_use_result(h);
    ASSERT_NE(r, nullptr);
    long count = 0;
    bool ok = true;
    while (PMYSQL_ROW row = api.mysql_fetch_row(r)) {
        ++count;
        // count equals seq, so 'A' + count % 26 is the character that CHAR(65 + seq % 26)
        // produces.
        ok = ok && api._mysql_fetch_value_str(row, 1) ==
                       std::string(50, static_cast<char>('A' + count % 26));
    }
    api.mysql_free_result(r);
    EXPECT_EQ(count, 100000);
    EXPECT_TRUE(ok);
    const std::size_t n = 17u * 1024 * 1024;
    EXPECT_EQ(Rows(h, "SELECT LENGTH(REPEAT('a', " + std::to_string(n) + "))"),
              std::vector<std::string>{std::to_string(n)});
    // The server compares the MD5 of the 17 MiB literal it received with the MD5 of the same text
    // built on its side. "1" shows the compressed upload arrived byte for byte.
    const std::string sql =
        "SELECT MD5('" + std::string(n, 'b') + "') = MD5(REPEAT('b', " + std::to_string(n) + "))";
    EXPECT_EQ(Rows(h, sql), std::vector<std::string>{"1"});
    // Discarding a half-read compressed result.
    ASSERT_EQ(Query(h, "SELECT seq FROM seq_1_to_50000"), 0);
    r = api.mysql_use_result(h);
    ASSERT_NE(api.mysql_fetch_row(r), nullptr);
    api.mysql_free_result(r);
    EXPECT_EQ(Rows(h, "SELECT 6"), std::vector<std::string>{"6"});
}

// Writes `content` to a new, uniquely named file under /tmp and removes it when destroyed. After a
// short write, path is emptied, so the LOAD statement that names the file fails instead of loading
// partial data.
class LocalFile {
public:
    explicit LocalFile(const std::string& content) {
        char tmpl[] = "/tmp/rivalon-infile-XXXXXX";
        const int fd = mkstemp(tmpl);
        path = tmpl;
        if (fd >= 0) {
            if (write(fd, content.data(), content.size()) != static_cast<ssize_t>(content.size()))
                path.clear();
            close(fd);
        }
    }
    ~LocalFile() { unlink(path.c_str()); }
    std::string path;
};

TEST_F(ApiDirect, LocalInfileWhenAllowed) {
    PMYSQL_CON h =
        Connect(kFoundRows, [&](PMYSQL_CON c) { api.mysql_options(c, MYSQL_OPT_LOCAL_INFILE, 1); });
    std::string content;
    for (int i = 1; i <= 3000; ++i)
        content += std::to_string(i) + "\tline " + std::to_string(i) + "\n";
    ASSERT_GT(content.size(), 8192u * 3); // several chunks
    LocalFile file(content);
    ASSERT_EQ(Query(h, "CREATE TEMPORARY TABLE t_in (id INT, s VARCHAR(50))"), 0);
    ASSERT_EQ(Query(h, "LOAD DATA LOCAL INFILE '" + file.path + "' INTO TABLE t_in"), 0)
        << Utf16ToUtf8(api.mysql_error(h));
    EXPECT_EQ(api.mysql_affected_rows(h), 3000);
    EXPECT_EQ(Rows(h, "SELECT COUNT(*), SUM(id), MAX(s) FROM t_in"),
              std::vector<std::string>{"3000|4501500|line 999"});
    // A missing file: the empty packet still goes out, the file error reaches the caller, and the
    // connection stays usable.
    EXPECT_THROW(Query(h, "LOAD DATA LOCAL INFILE '/nonexistent/rivalon-no-file' INTO TABLE t_in"),
                 Exception);
    EXPECT_EQ(S(h).Status(), msReady);
    EXPECT_EQ(Rows(h, "SELECT COUNT(*) FROM t_in"), std::vector<std::string>{"3000"});
}

// The second handle gets its own temporary t_in, so the final count of 2 comes only from its one
// accepted load. The load refused after the option was switched off adds nothing.
TEST_F(ApiDirect, LocalInfileRefusedByDefault) {
    PMYSQL_CON h = Connect();
    LocalFile file("1\tsecret\n2\tsecret\n");
    ASSERT_EQ(Query(h, "CREATE TEMPORARY TABLE t_in (id INT, s VARCHAR(50))"), 0);
    // Not enabled, so not offered: the server itself refuses the statement.
    EXPECT_EQ(S(h).ClientFlag() & CLIENT_LOCAL_FILES, 0u);
    EXPECT_EQ(Query(h, "LOAD DATA LOCAL INFILE '" + file.path + "' INTO TABLE t_in"), 4166);
    EXPECT_TRUE(api.mysql_isservererror(h));
    EXPECT_EQ(S(h).Status(), msReady);
    // Nothing of the file reached the server, and the connection goes on.
    EXPECT_EQ(Rows(h, "SELECT COUNT(*) FROM t_in"), std::vector<std::string>{"0"});
    // Enabled before the connect, the capability is offered; forbidden again afterwards, the
    // request is answered in step with the client's own refusal.
    h = Connect(kFoundRows,
                [this](PMYSQL_CON c) { api.mysql_options(c, MYSQL_OPT_LOCAL_INFILE, 1); });
    ASSERT_EQ(Query(h, "CREATE TEMPORARY TABLE t_in (id INT, s VARCHAR(50))"), 0);
    EXPECT_EQ(Query(h, "LOAD DATA LOCAL INFILE '" + file.path + "' INTO TABLE t_in"), 0);
    api.mysql_options(h, MYSQL_OPT_LOCAL_INFILE, 0);
    EXPECT_EQ(Query(h, "LOAD DATA LOCAL INFILE '" + file.path + "' INTO TABLE t_in"),
              CR_UNKNOWN_ERROR);
    EXPECT_EQ(Rows(h, "SELECT COUNT(*) FROM t_in"), std::vector<std::string>{"2"});
}

// The session updates the server status flags from every OK and EOF packet. In the SQL 'a\b' the
// backslash is kept only because NO_BACKSLASH_ESCAPES is on.
TEST_F(ApiDirect, ServerStatusOfEveryOkAndEof) {
    PMYSQL_CON h = Connect();
    EXPECT_EQ(S(h).ServerStatus() & SERVER_STATUS_NO_BACKSLASH_ESCAPES, 0u);
    ASSERT_EQ(Query(h, "SET SESSION sql_mode = 'NO_BACKSLASH_ESCAPES'"), 0);
    EXPECT_NE(S(h).ServerStatus() & SERVER_STATUS_NO_BACKSLASH_ESCAPES, 0u);
    EXPECT_EQ(Rows(h, "SELECT 'a\\b'"), std::vector<std::string>{"a\\b"});
    EXPECT_NE(S(h).ServerStatus() & SERVER_STATUS_NO_BACKSLASH_ESCAPES, 0u); // from the final EOF
    EXPECT_EQ(api.mysql_ping(h), 0);
    EXPECT_NE(S(h).ServerStatus() & SERVER_STATUS_NO_BACKSLASH_ESCAPES, 0u);
    // A failed statement leaves the known flags as they were.
    EXPECT_EQ(Query(h, "SELEC 1"), 1064);
    EXPECT_NE(S(h).ServerStatus() & SERVER_STATUS_NO_BACKSLASH_ESCAPES, 0u);
    ASSERT_EQ(Query(h, "BEGIN"), 0);
    EXPECT_NE(S(h).ServerStatus() & SERVER_STATUS_IN_TRANS, 0u);
    ASSERT_EQ(Query(h, "SET SESSION sql_mode = ''"), 0);
    EXPECT_EQ(S(h).ServerStatus() & SERVER_STATUS_NO_BACKSLASH_ESCAPES, 0u);
    ASSERT_EQ(Query(h, "ROLLBACK"), 0);
    EXPECT_EQ(S(h).ServerStatus() & SERVER_STATUS_IN_TRANS, 0u);
}

// The client info string is fixed. The thread id must match the server's CONNECTION_ID. After
// kill, the victim's ping fails; the victim is still in FHandles, so TearDown closes it.
TEST_F(ApiDirect, SelectDbPingKillAndClientInfo) {
    PMYSQL_CON h = Connect();
    EXPECT_EQ(api.mysql_select_db(h, u"halcyra"), 0);
    EXPECT_EQ(Rows(h, "SELECT DATABASE()"), std::vector<std::string>{"halcyra"});
    EXPECT_EQ(api.mysql_select_db(h, u"no_such_db"), 1049);
    EXPECT_TRUE(api.mysql_isservererror(h));
    EXPECT_EQ(api.mysql_ping(h), 0);
    EXPECT_EQ(api.mysql_errno(h), 0u);
    EXPECT_EQ(api.mysql_get_client_info(), u"8.0.0 Direct");
    EXPECT_FALSE(api.mysql_get_server_info(h).empty());
    EXPECT_EQ(Rows(h, "SELECT CONNECTION_ID()"),
              std::vector<std::string>{std::to_string(api.mysql_thread_id(h))});
    // Asking for the character set name is expected to throw rather than return a value.
    EXPECT_THROW(api.mysql_character_set_name(h), Exception);

    PMYSQL_CON victim = Connect();
    EXPECT_EQ(api.mysql_kill(h, api.mysql_thread_id(victim)), 0);
    EXPECT_NE(api.mysql_ping(victim), 0);
    EXPECT_EQ(api.mysql_kill(h, 0x7FFFFFF0u), 1094); // unknown thread id
    EXPECT_EQ(Rows(h, "SELECT 7"), std::vector<std::string>{"7"});
}

TEST_F(ApiDirect, SetTimeoutZeroMeansAYear) {
    PMYSQL_CON h = Connect();
    // A time-out of 0 is stored as CLIENT_NET_READ_TIMEOUT instead of zero.
    api.SetTimeout(h, 0);
    EXPECT_EQ(static_cast<std::uint32_t>(S(h).CommandTimeout()), CLIENT_NET_READ_TIMEOUT);
    api.SetTimeout(h, 30);
    EXPECT_EQ(S(h).CommandTimeout(), 30);
    EXPECT_EQ(Rows(h, "SELECT 8"), std::vector<std::string>{"8"});
}

// The write time-out is the socket's send limit and nothing else; 0 lifts the limit the
// handshake left (its connect time-out), rather than keeping it.
TEST_F(ApiDirect, WriteTimeoutReachesOnlyTheSendSideOfTheSocket) {
    PMYSQL_CON h = Connect();
    auto* socket = dynamic_cast<TCRVioSocket*>(S(h).Net()->GetVio());
    ASSERT_NE(socket, nullptr);
    // Reads a socket time-out option through getsockopt and returns only its whole seconds.
    auto limit = [&](int option) {
        timeval tv{};
        socklen_t size = sizeof tv;
        EXPECT_EQ(getsockopt(socket->GetSocket(), SOL_SOCKET, option, &tv, &size), 0);
        return static_cast<long>(tv.tv_sec);
    };
    EXPECT_EQ(limit(SO_SNDTIMEO), 15) << "the handshake's connect time-out";
    const struct {
        int read;
        int write;
    } rows[] = {{0, 7}, {9, 7}, {9, 0}, {0, 0}};
    // The read and write time-outs are set independently. After a query, the receive limit follows
    // only the read time-out and the send limit follows only the write time-out, with 0 meaning no
    // limit.
    for (const auto& r : rows) {
        api.mysql_options(h, MYSQL_OPT_READ_TIMEOUT, r.read);
        api.mysql_options(h, MYSQL_OPT_WRITE_TIMEOUT, r.write);
        EXPECT_EQ(S(h).CommandTimeout(), r.read);
        EXPECT_EQ(Rows(h, "SELECT 1"), std::vector<std::string>{"1"});
        EXPECT_EQ(socket->GetSendTimeout(), r.write);
        EXPECT_EQ(limit(SO_SNDTIMEO), r.write) << r.read << "/" << r.write;
        EXPECT_EQ(limit(SO_RCVTIMEO), r.read) << r.read << "/" << r.write;
    }
}

// This handle is kept out of FHandles because the test closes it itself. Closing with a result
// still attached must leave that result safe to fetch from (it just ends) and to free.
TEST_F(ApiDirect, CloseWithAReaderAttached) {
    PMYSQL_CON h = api.mysql_init(nullptr);
    ASSERT_NE(api.mysql_real_connect(h, u"127.0.0.1", Utf8ToUtf16(TestDb::kUser),
                                     Utf8ToUtf16(TestDb::kPassword),
                                     Utf8ToUtf16(TestDb::kTestDatabase),
                                     static_cast<std::uint32_t>(TestDb::port()), u"", kFoundRows),
              nullptr);
    ASSERT_EQ(Query(h, "SELECT seq FROM seq_1_to_1000"), 0);
    PMYSQL_RES r = api.mysql_use_result(h);
    ASSERT_NE(r, nullptr);
    api.mysql_close(h);
    EXPECT_EQ(api.mysql_fetch_row(r), nullptr);
    api.mysql_free_result(r);
}

// Each thread uses only its own connection. Every query's value t * 1000 + q is unique, so a reply
// crossed between sessions is counted as bad. A thread stops at its first failure, which leaves
// its count below kQueries.
TEST_F(ApiDirect, SessionsOnSeveralThreads) {
    constexpr int kThreads = 4;
    constexpr int kQueries = 200;
    std::vector<PMYSQL_CON> handles;
    for (int t = 0; t < kThreads; ++t)
        handles.push_back(Connect());
    std::vector<int> good(kThreads, 0);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            PMYSQL_CON h = handles[static_cast<std::size_t>(t)];
            for (int q = 0; q < kQueries; ++q) {
                const std::string sql =
                    "SELECT " + std::to_string(t * 1000 + q) + ", REPEAT('p', 3000)";
                if (api.mysql_real_query(h, sql.data(), sql.size()) != 0) return;
                PMYSQL_RES r = api.mysql_use_result(h);
                if (!r) return;
                PMYSQL_ROW row = api.mysql_fetch_row(r);
                if (row && api._mysql_fetch_value_str(row, 0) == std::to_string(t * 1000 + q))
                    ++good[static_cast<std::size_t>(t)];
                // Reads the result to its end before freeing it, so the next query on this
                // connection is not out of sync.
                while (api.mysql_fetch_row(r)) {
                }
                api.mysql_free_result(r);
            }
        });
    }
    for (std::thread& th : threads)
        th.join();
    for (int t = 0; t < kThreads; ++t)
        EXPECT_EQ(good[static_cast<std::size_t>(t)], kQueries) << "thread " << t;
}

// A wrong password gives the server's access error 1045 with SQLSTATE 28000. Port 0 in `a` lets
// the kernel pick a free loopback port; getsockname reads it back, and closing the socket leaves
// nothing listening there. That connect fails on the client side with 2003.
TEST_F(ApiDirect, FailedConnectsRecordTheError) {
    PMYSQL_CON h = api.mysql_init(nullptr);
    FHandles.push_back(h);
    EXPECT_EQ(api.mysql_real_connect(h, u"127.0.0.1", Utf8ToUtf16(TestDb::kUser), u"wrong-password",
                                     u"", static_cast<std::uint32_t>(TestDb::port()), u"",
                                     kFoundRows),
              nullptr);
    EXPECT_EQ(api.mysql_errno(h), 1045u);
    EXPECT_TRUE(api.mysql_isservererror(h));
    EXPECT_EQ(Utf16ToUtf8(api.mysql_error(h)).rfind("#28000", 0), 0u);

    // A loopback port where nothing listens: bind one, then let it go.
    const int sd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    ASSERT_EQ(bind(sd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    ASSERT_EQ(getsockname(sd, reinterpret_cast<sockaddr*>(&a), &len), 0);
    close(sd);
    PMYSQL_CON r = api.mysql_init(nullptr);
    FHandles.push_back(r);
    api.mysql_options(r, MYSQL_OPT_CONNECT_TIMEOUT, 5);
    EXPECT_EQ(api.mysql_real_connect(r, u"127.0.0.1", u"x", u"y", u"", ntohs(a.sin_port), u"",
                                     kFoundRows),
              nullptr);
    EXPECT_EQ(api.mysql_errno(r), 2003u);
    EXPECT_FALSE(api.mysql_isservererror(r));
    EXPECT_FALSE(api.mysql_error(r).empty());
}

} // namespace
