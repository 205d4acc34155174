// Commands and result sets over scripted server bytes: the packet shapes and malformed answers a
// real server does not produce on demand.
#include "dac/mysql/MyCall.h"
#include "dac/mysql/MySqlApiDirect.h"
#include "dac/mysql/MySqlErrors.h"
#include "dac/mysql/MySqlSession.h"
#include "platform/CodePage.h"
#include "support/Bytes.h"
#include "support/MemoryVio.h"
#include "support/Random.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <gtest/gtest.h>
#include <memory>
#include <string>
#include <string_view>
#include <unistd.h>
#include <vector>
#include <zlib.h>

using namespace rivalon;
using namespace rivalon::test;

namespace {

// End marker closing the column definitions and the rows in most answers below: 0xFE, zero
// warnings, then a status of 0x0002 read little-endian.
const std::string kEof = std::string("\xFE\x00\x00\x02\x00", 5);

// A frame of the compressed protocol around `bytes`: stored as they are, or deflated.
std::string CompressedFrame(std::uint8_t seq, const std::string& bytes, bool deflate = false) {
    std::string body = bytes;
    std::size_t unpacked = 0;
    if (deflate) {
        uLongf size = compressBound(static_cast<uLong>(bytes.size()));
        body.assign(size, '\0');
        EXPECT_EQ(compress(reinterpret_cast<Bytef*>(body.data()), &size,
                           reinterpret_cast<const Bytef*>(bytes.data()),
                           static_cast<uLong>(bytes.size())),
                  Z_OK);
        body.resize(size);
        unpacked = bytes.size();
    }
    // Three little-endian bytes, as in every protocol header: 300 gives 2C 01 00.
    auto put24 = [](std::size_t n) {
        return std::string{static_cast<char>(n & 0xFF), static_cast<char>((n >> 8) & 0xFF),
                           static_cast<char>((n >> 16) & 0xFF)};
    };
    // Frame layout is the compressed body length, the frame number, the uncompressed length (0
    // when stored), then the body.
    return put24(body.size()) + static_cast<char>(seq) + put24(unpacked) + body;
}

// A handle whose session talks to an in-memory peer, as after a 4.1 handshake.
class Scripted : public ::testing::Test {
protected:
    // Every call goes through this one operation set, so the tests use the same entry points as
    // callers of the API.
    TMySQLAPI& api = MyAPIDirect;
    PMYSQL_CON h = nullptr;
    TMemoryVio* vio = nullptr;

    void SetUp() override { Open(true); }
    void TearDown() override { api.mysql_close(h); }

    // Gives `h` a new session and a fresh in-memory channel, so one test can run several cases
    // that each fail closed. Calling it again closes the previous handle first.
    void Open(bool protocol41) {
        if (h) api.mysql_close(h);
        h = api.mysql_init(nullptr);
        auto v = std::make_unique<TMemoryVio>();
        vio = v.get();
        closedWritten.clear();
        closedPending = 0;
        // A session that fails closed destroys its channel: keep what the test may still ask.
        v->SetOnDestroy([this](const TMemoryVio& m) {
            // A channel other than the current one is ignored, so a late destroy cannot overwrite
            // what the present session left.
            if (vio != &m) return;
            closedWritten = m.Written();
            closedPending = m.PendingInput();
            vio = nullptr;
        });
        TMySqlSession& s = S();
        s.Net()->SetVio(std::move(v));
        const std::uint32_t caps = CLIENT_LONG_FLAG | CLIENT_TRANSACTIONS | CLIENT_MULTI_RESULTS |
                                   (protocol41 ? CLIENT_PROTOCOL_41 : 0u);
        // No handshake runs, so the negotiated capabilities are set by hand. The server side and
        // the client flags get the same set, and the 4.1 flag picks the OK and end-marker shapes
        // the session expects.
        TMySqlSessionGate(s).serverCapabilities() = caps;
        TMySqlSessionGate(s).FClientFlag() = caps;
    }

    TMySqlSession& S() { return *TMySQLAPIDirect::Session(h); }

    // What the client wrote since the last call, also after its channel was closed.
    std::string TakeWritten() {
        // While the channel lives, its buffer is drained. After a fail-closed, the bytes saved by
        // the destroy hook are handed out once and then cleared by the swap.
        if (vio) return vio->TakeWritten();
        std::string out;
        out.swap(closedWritten);
        return out;
    }
    // Bytes the client left unread, also after its channel was closed.
    std::size_t Pending() const { return vio ? vio->PendingInput() : closedPending; }

    std::string closedWritten;
    std::size_t closedPending = 0;

    // The server's answer to the next command: packets numbered from 1.
    void Answer(const std::vector<std::string>& payloads, std::uint8_t seq = 1) {
        std::string bytes;
        for (const std::string& p : payloads)
            bytes += MakePacket(seq, p);
        // Bytes are queued before the command is sent, so the session finds the whole answer
        // waiting when it reads.
        vio->Feed(bytes);
    }

    int Query(const std::string& sql) { return api.mysql_real_query(h, sql.data(), sql.size()); }

    // After a broken answer the session failed closed: the channel is gone and the next command
    // reports 2006 without a byte sent. Then a fresh session for the next case.
    void ExpectFailedClosed(const std::string& what) {
        EXPECT_FALSE(MyAPIDirect.IsChannelOpen(h)) << what;
        EXPECT_EQ(Query("DO 1"), CR_SERVER_GONE_ERROR) << what;
        EXPECT_EQ(S().Status(), msReady) << what;
        Open(true);
    }
};

TEST_F(Scripted, OkPacketFields) {
    // affected 1, insert id 42, status IN_TRANS | AUTOCOMMIT | NO_BACKSLASH_ESCAPES, 3 warnings,
    // info.
    Answer({std::string("\x00\x01\x2A\x03\x02\x03\x00", 7) + LenStr("Rows matched: 1")});
    ASSERT_EQ(Query("INSERT INTO t VALUES (1)"), 0);
    // The command frame is numbered 0 and starts with 0x03, the query command byte of the
    // protocol.
    EXPECT_EQ(TakeWritten(), MakeFrame(0, "\x03INSERT INTO t VALUES (1)"));
    EXPECT_EQ(api.mysql_affected_rows(h), 1);
    EXPECT_EQ(api.mysql_insert_id(h), 42);
    EXPECT_EQ(api.mysql_field_count(h), 0u);
    EXPECT_EQ(api.mysql_warning_count(h), 3u);
    EXPECT_EQ(S().ServerStatus(), 0x203u);
    EXPECT_EQ(api.mysql_info(h), u"Rows matched: 1");
    EXPECT_EQ(S().Status(), msReady);
    // An OK answer has no result set, so there is nothing to use.
    EXPECT_EQ(api.mysql_use_result(h), nullptr);
}

TEST_F(Scripted, ShortOkPacketsAreMalformed) {
    // The first 9 bytes are the header 00, affected rows FC 10 27 (0x2710 = 10000), insert id 2A,
    // status 02 00, and warnings 01 00. The 5 bytes of "info" follow, so the total is 14.
    const std::string ok = std::string("\x00\xFC\x10\x27\x2A\x02\x00\x01\x00", 9) + LenStr("info");
    // Every cut is tried. Cuts 1 to 8 lose a fixed field, and cuts 10 to 13 leave the info length
    // with too few bytes after it.
    for (std::size_t cut = 1; cut < ok.size(); ++cut) {
        Answer({ok.substr(0, cut)});
        const int expected = cut == 9 ? 0 : CR_MALFORMED_PACKET; // the info text is optional
        EXPECT_EQ(Query("DO 1"), expected) << "cut at " << cut;
        EXPECT_EQ(S().Status(), msReady);
        // Each malformed cut closes the channel, so a new session is needed before the next cut is
        // fed.
        if (expected != 0) ExpectFailedClosed("cut at " + std::to_string(cut));
    }
    Answer({ok});
    ASSERT_EQ(Query("DO 1"), 0);
    EXPECT_EQ(api.mysql_affected_rows(h), 10000);
    EXPECT_EQ(api.mysql_info(h), u"info");
}

TEST_F(Scripted, OldProtocolOkPacket) {
    Open(false);
    // The pre-4.1 shape has no warning count: header 00, affected 02, insert id 00, status 01 00,
    // and then the info text.
    Answer({std::string("\x00\x02\x00\x01\x00", 5) + "(Rows: 2)"});
    ASSERT_EQ(Query("UPDATE t SET a = 1"), 0);
    EXPECT_EQ(api.mysql_affected_rows(h), 2);
    EXPECT_EQ(S().ServerStatus(), 1u);
    EXPECT_EQ(api.mysql_warning_count(h), 0u);
    EXPECT_EQ(api.mysql_info(h), u"(Rows: 2)");
}

TEST_F(Scripted, ResultSetStreamsRowsAndKeepsTheEndStatus) {
    Answer({"\x02", ColumnDefinition("a", 3), ColumnDefinition("b", 253), kEof,
            LenStr("1") + LenStr("x"), LenStr("2") + "\xFB", LenStr("3") + LenStr(""),
            std::string("\xFE\x01\x00\x0A\x02", 5)});
    ASSERT_EQ(Query("SELECT a, b FROM t"), 0);
    EXPECT_EQ(api.mysql_field_count(h), 2u);
    // Only the column definitions have been read; the rows stay on the wire until the result is
    // used.
    EXPECT_EQ(S().Status(), msGetResult);
    // A new command now is out of sync, and sends nothing.
    TakeWritten();
    EXPECT_EQ(Query("SELECT 2"), CR_COMMANDS_OUT_OF_SYNC);
    // The channel must stay untouched, because a command written now would land in the middle of
    // the unread rows.
    EXPECT_EQ(vio->Written(), "");
    PMYSQL_RES r = api.mysql_use_result(h);
    ASSERT_NE(r, nullptr);
    std::vector<std::string> rows;
    while (PMYSQL_ROW row = api.mysql_fetch_row(r))
        rows.push_back(
            api._mysql_fetch_value_str(row, 0) + "|" +
            (api._mysql_fetch_value_is_null(row, 1) ? "NULL" : api._mysql_fetch_value_str(row, 1)));
    EXPECT_EQ(rows, (std::vector<std::string>{"1|x", "2|NULL", "3|"}));
    EXPECT_EQ(api.mysql_errno(h), 0u);
    // The state returns to ready only after the end marker has been read by the last fetch.
    EXPECT_EQ(S().Status(), msReady);
    EXPECT_EQ(api.mysql_warning_count(h), 1u);
    EXPECT_EQ(S().ServerStatus(), 0x20Au);
    EXPECT_TRUE(api.mysql_more_results(h));
    api.mysql_free_result(r);
}

TEST_F(Scripted, MalformedEndMarkersAndRows) {
    struct Case {
        const char* what;
        std::string last;
        int errorCode;
    } cases[] = {
        {"pre-4.1 end marker alone", "\xFE", 0},
        {"end marker of 3 bytes", std::string("\xFE\x00\x00", 3), CR_MALFORMED_PACKET},
        {"row shorter than its value",
         std::string("\x05"
                     "ab",
                     3),
         CR_MALFORMED_PACKET},
        {"empty row payload", std::string(), CR_MALFORMED_PACKET},
    };
    for (const Case& c : cases) {
        // Each case gets one good row, so the first fetch succeeds and only the second one meets
        // the packet under test.
        Answer({"\x01", ColumnDefinition("a", 253), kEof, LenStr("ok"), c.last});
        ASSERT_EQ(Query("SELECT a FROM t"), 0) << c.what;
        PMYSQL_RES r = api.mysql_use_result(h);
        ASSERT_NE(r, nullptr);
        EXPECT_NE(api.mysql_fetch_row(r), nullptr) << c.what;
        EXPECT_EQ(api.mysql_fetch_row(r), nullptr) << c.what;
        EXPECT_EQ(api.mysql_errno(h), static_cast<std::uint32_t>(c.errorCode)) << c.what;
        EXPECT_EQ(S().Status(), msReady) << c.what;
        api.mysql_free_result(r);
        // Malformed endings close the channel, while the bare pre-4.1 marker ends the result
        // normally and leaves no byte unread.
        if (c.errorCode != 0) {
            ExpectFailedClosed(c.what);
            continue;
        }
        EXPECT_EQ(Pending(), 0u) << c.what;
        EXPECT_TRUE(MyAPIDirect.IsChannelOpen(h)) << c.what;
    }
}

TEST_F(Scripted, DefinitionCountMustMatch) {
    Answer({"\x02", ColumnDefinition("a", 3), kEof});
    // The answer announces 2 columns but ends after 1 definition. A count mismatch is reported as
    // an unknown error, not as a malformed packet.
    EXPECT_EQ(Query("SELECT a, b"), CR_UNKNOWN_ERROR);
    EXPECT_EQ(S().Status(), msReady);
    EXPECT_EQ(api.mysql_use_result(h), nullptr);
    ExpectFailedClosed("fewer definitions");
    Answer({"\x01", ColumnDefinition("a", 3), ColumnDefinition("b", 3), kEof});
    EXPECT_EQ(Query("SELECT a"), CR_UNKNOWN_ERROR);
    // With too many definitions every byte is still consumed before the mismatch is reported.
    EXPECT_EQ(Pending(), 0u);
    ExpectFailedClosed("more definitions");
    // A short definition is malformed.
    const std::string d = ColumnDefinition("a", 3);
    // Dropping the last 3 bytes cuts into the definition's fixed fields.
    Answer({"\x01", d.substr(0, d.size() - 3), kEof});
    EXPECT_EQ(Query("SELECT a"), CR_MALFORMED_PACKET);
    ExpectFailedClosed("short definition");
}

TEST_F(Scripted, FailClosedTriggersThenServerGone) {
    // Anything but the server's own error answer in turn leaves the stream out of step: the
    // channel is closed and the next command reports 2006 without sending a byte.
    const std::string goodbye = std::string("\xFF\xBF\x0F") + "#HY000The client was disconnected";
    std::string empties;
    // Frames are numbered 1 to 65 and each is empty, so the reader meets 65 empty frames in a row
    // before any payload.
    for (int seq = 1; seq <= 65; ++seq)
        empties += CompressedFrame(static_cast<std::uint8_t>(seq), "");
    const struct {
        const char* what;
        std::string wire;
        int code;
        bool compressed = false;   // the session speaks the compressed protocol
        std::size_t maxPacket = 0; // the largest payload the session accepts, when not the default
        bool timesOut = false;     // the channel's read times out once the bytes are used up
    } cases[] = {
        {"column count above 4096", MakeFrame(1, "\xFC\x01\x10"), CR_MALFORMED_PACKET},
        {"column count 2^31-1", MakeFrame(1, "\xFE\xFF\xFF\xFF\x7F\0\0\0\0"), CR_MALFORMED_PACKET},
        {"out of order", MakeFrame(5, std::string("\0\0\0\2\0", 5)), ER_NET_PACKETS_OUT_OF_ORDER},
        {"cut in the middle of a payload", MakeFrame(1, "\x01").substr(0, 4), CR_SERVER_LOST},
        {"time-out in the middle of a payload", MakeFrame(1, "\x01\x02").substr(0, 5),
         CR_SERVER_LOST, false, 0, true},
        {"0xFF length prefix", MakeFrame(1, "\x00\xFF"), CR_MALFORMED_PACKET},
        {"out-of-turn error", MakeFrame(0, goodbye), 4031},
        {"payload above the announced maximum", MakeFrame(1, std::string(101, 'x')),
         CR_NET_PACKET_TOO_LARGE, false, 100},
        {"compressed frame that does not inflate",
         std::string("\x05\x00\x00\x01\x64\x00\x00", 7) + "abcde", ER_NET_UNCOMPRESS_ERROR, true},
        {"65 empty compressed frames in a row", empties, CR_MALFORMED_PACKET, true},
        {"compressed frame out of order", CompressedFrame(3, MakeFrame(3, "\x01")),
         ER_NET_PACKETS_OUT_OF_ORDER, true},
        {"out-of-turn error in a stored compressed frame",
         CompressedFrame(0, MakeFrame(0, goodbye)), 4031, true},
        {"out-of-turn error in a deflated frame", CompressedFrame(0, MakeFrame(0, goodbye), true),
         4031, true},
        {"a frame numbered 0 without an error", CompressedFrame(0, MakeFrame(0, "\x01")),
         ER_NET_PACKETS_OUT_OF_ORDER, true},
    };
    // Compression and the maximum size are set on each new session, because the previous case's
    // ExpectFailedClosed replaced the session that held them.
    for (const auto& c : cases) {
        S().Net()->SetCompress(c.compressed);
        if (c.maxPacket) S().Net()->SetMaxPacketSize(c.maxPacket);
        if (c.timesOut)
            vio->SetReadError(EAGAIN, u"Error on data reading from the connection: timed out");
        vio->Feed(c.wire);
        EXPECT_EQ(Query("SELECT 1"), c.code) << c.what;
        ExpectFailedClosed(c.what);
    }
    // The out-of-turn error keeps the server's text and mark, with compression or without.
    for (const bool compressed : {false, true}) {
        S().Net()->SetCompress(compressed);
        vio->Feed(compressed ? CompressedFrame(0, MakeFrame(0, goodbye), true)
                             : MakeFrame(0, goodbye));
        EXPECT_EQ(Query("SELECT 1"), 4031) << compressed;
        // Even though the channel closes, the error is flagged as the server's and its SQL-state
        // mark stays at the front of the text.
        EXPECT_TRUE(api.mysql_isservererror(h)) << compressed;
        EXPECT_EQ(api.mysql_error(h), u"#HY000The client was disconnected") << compressed;
        ExpectFailedClosed(compressed ? "compressed goodbye" : "goodbye");
    }
    // A command out of turn is the client's own refusal: the channel stays.
    Open(true);
    // The result is left unread so the second query finds the session busy.
    Answer({"\x01", ColumnDefinition("a", 3), kEof, LenStr("1"), kEof});
    ASSERT_EQ(Query("SELECT a"), 0);
    EXPECT_EQ(Query("SELECT 2"), CR_COMMANDS_OUT_OF_SYNC);
    EXPECT_TRUE(MyAPIDirect.IsChannelOpen(h));
}

TEST_F(Scripted, ServerErrorAnswerIsRecorded) {
    // Code bytes 7A 04 give 0x047A = 1146. The payload is 3 header bytes plus the 29-byte text, 32
    // in all.
    Answer({std::string("\xFF\x7A\x04#42S02Table 'x' doesn't exist", 32)});
    EXPECT_EQ(Query("SELECT * FROM x"), 1146);
    EXPECT_TRUE(api.mysql_isservererror(h));
    EXPECT_EQ(api.mysql_error(h), u"#42S02Table 'x' doesn't exist");
    EXPECT_EQ(S().Status(), msReady);
    EXPECT_TRUE(MyAPIDirect.IsChannelOpen(h));
}

TEST_F(Scripted, RefusedLocalFileSendsOnlyTheEmptyPacket) {
    // The server names a file the session was never allowed to send.
    Answer({"\xFB/etc/passwd"});
    // The client answers the refusal with its own empty packet, numbered 2, so the server's
    // closing OK comes as number 3.
    Answer({std::string("\x00\x00\x00\x02\x00\x00\x00", 7)}, 3);
    TakeWritten();
    EXPECT_EQ(Query("SELECT 1"), CR_UNKNOWN_ERROR);
    EXPECT_EQ(TakeWritten(), MakeFrame(0, "\x03SELECT 1") + MakeFrame(2, ""));
    // The refusal is the client's own error, so it is not marked as a server error and the OK is
    // still read off the wire.
    EXPECT_FALSE(api.mysql_isservererror(h));
    EXPECT_EQ(S().Status(), msReady);
    EXPECT_EQ(Pending(), 0u);
    // The connection goes on.
    Answer({std::string("\x00\x00\x00\x02\x00\x00\x00", 7)});
    EXPECT_EQ(Query("DO 1"), 0);
}

TEST_F(Scripted, AllOnesEightByteLengthIsMalformedNotNull) {
    // 0xFE then eight 0xFF bytes reads as -1, the value NULL has: only the 0xFB prefix is NULL.
    // As a length it is malformed; as an OK packet's count it is 2^64-1.
    const std::string ones = std::string("\xFE", 1) + std::string(8, '\xFF');
    {
        // As the column count: no local-file request, nothing sent after the query.
        Answer({ones + "/etc/passwd"});
        TakeWritten();
        EXPECT_EQ(Query("SELECT 1"), CR_MALFORMED_PACKET);
        // Only the query frame is written, with no empty file packet after it.
        EXPECT_EQ(TakeWritten(), MakeFrame(0, "\x03SELECT 1"));
        EXPECT_EQ(S().Status(), msReady);
        ExpectFailedClosed("column count");
    }
    const std::string zero("\x00", 1);
    const std::string tail("\x02\x00\x00\x00", 4);
    // In an OK packet all ones is a count like any other (the insert id 2^64-1 after an INSERT
    // of -1 into an AUTO_INCREMENT column): the session reads it and stays open.
    const struct {
        const char* what;
        std::string ok;
        std::uint64_t affected, insertId;
    } oks[] = {{"affected rows", zero + ones + zero + tail, UINT64_MAX, 0},
               {"insert id", zero + zero + ones + tail, 0, UINT64_MAX}};
    for (const auto& c : oks) {
        Answer({c.ok});
        EXPECT_EQ(Query("DO 1"), 0) << c.what;
        EXPECT_EQ(static_cast<std::uint64_t>(api.mysql_affected_rows(h)), c.affected) << c.what;
        EXPECT_EQ(static_cast<std::uint64_t>(api.mysql_insert_id(h)), c.insertId) << c.what;
        EXPECT_EQ(S().Status(), msReady) << c.what;
        EXPECT_TRUE(MyAPIDirect.IsChannelOpen(h)) << c.what;
    }
    {
        // As the length of a row value.
        Answer({"\x01", ColumnDefinition("a", 253), kEof, ones + "x"});
        ASSERT_EQ(Query("SELECT a FROM t"), 0);
        PMYSQL_RES r = api.mysql_use_result(h);
        ASSERT_NE(r, nullptr);
        EXPECT_EQ(api.mysql_fetch_row(r), nullptr);
        EXPECT_EQ(api.mysql_errno(h), static_cast<std::uint32_t>(CR_MALFORMED_PACKET));
        api.mysql_free_result(r);
        ExpectFailedClosed("row value length");
    }
}

TEST_F(Scripted, AllowedLocalFileIsSentInChunks) {
    // mkstemp fills in the XXXXXX part and creates the file, so parallel runs get different names.
    char path[] = "/tmp/rivalon-upload-XXXXXX";
    const int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    // 20000 bytes split into 8192 + 8192 + 3616, giving three data frames before the empty end
    // frame.
    const std::string content(20000, 'k');
    ASSERT_EQ(write(fd, content.data(), content.size()), static_cast<ssize_t>(content.size()));
    close(fd);
    api.mysql_options(h, MYSQL_OPT_LOCAL_INFILE, 1);
    Answer({std::string("\xFB") + path});
    // The query is 0, the request 1, the data frames 2 to 4 and the empty end frame 5, so the
    // server's OK is numbered 6.
    Answer({std::string("\x00\x01\x00\x02\x00\x00\x00", 7)}, 6);
    EXPECT_EQ(Query("LOAD DATA LOCAL INFILE 'x' INTO TABLE t"), 0);
    const std::string written = TakeWritten();
    const std::string expected = MakeFrame(0, "\x03LOAD DATA LOCAL INFILE 'x' INTO TABLE t") +
                                 MakeFrame(2, content.substr(0, 8192)) +
                                 MakeFrame(3, content.substr(8192, 8192)) +
                                 MakeFrame(4, content.substr(16384)) + MakeFrame(5, "");
    EXPECT_EQ(written, expected);
    EXPECT_EQ(api.mysql_affected_rows(h), 1);
    unlink(path);
}

TEST_F(Scripted, LocalFilesOnlyFromTheNamedDirectory) {
    char dir[] = "/tmp/rivalon-local-XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    const std::string inside = std::string(dir) + "/dados.csv";
    FILE* f = std::fopen(inside.c_str(), "w");
    ASSERT_NE(f, nullptr);
    std::fputs("1,2\n", f);
    std::fclose(f);
    api.mysql_options(h, MYSQL_OPT_LOCAL_INFILE, 1);
    // The directory option takes UTF-16, while the path from mkdtemp is UTF-8.
    api.mysql_options(h, MYSQL_OPT_LOAD_DATA_LOCAL_DIR, Utf8ToUtf16(dir));
    const std::string ok("\x00\x01\x00\x02\x00\x00\x00", 7);
    for (const std::string& name :
         {std::string("/etc/passwd"), std::string(dir) + "/../../etc/passwd"}) {
        Answer({"\xFB" + name});
        // A refusal writes only the empty packet numbered 2, so the OK comes as 3.
        Answer({ok}, 3);
        TakeWritten();
        EXPECT_EQ(Query("LOAD DATA LOCAL INFILE 'x' INTO TABLE t"), CR_UNKNOWN_ERROR) << name;
        // The error text names the option that limits uploads, for every refused path.
        EXPECT_NE(Utf16ToUtf8(api.mysql_error(h)).find("MYSQL_OPT_LOAD_DATA_LOCAL_DIR"),
                  std::string::npos);
        EXPECT_EQ(TakeWritten(),
                  MakeFrame(0, "\x03LOAD DATA LOCAL INFILE 'x' INTO TABLE t") + MakeFrame(2, ""));
        EXPECT_TRUE(MyAPIDirect.IsChannelOpen(h));
    }
    Answer({"\xFB" + inside});
    // One data frame (2) and the end frame (3) come before the OK, so it is numbered 4.
    Answer({ok}, 4);
    EXPECT_EQ(Query("LOAD DATA LOCAL INFILE 'x' INTO TABLE t"), 0);
    EXPECT_NE(TakeWritten().find("1,2\n"), std::string::npos);
    unlink(inside.c_str());
    rmdir(dir);
}

TEST_F(Scripted, OneLocalFilePerStatement) {
    // The answer to an upload is a second request (for the same file, for another one): the
    // server has one upload per statement, so the stream is not what a server sends.
    char dir[] = "/tmp/rivalon-local-XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    const std::string file = std::string(dir) + "/dados.csv";
    FILE* f = std::fopen(file.c_str(), "w");
    ASSERT_NE(f, nullptr);
    std::fputs("1,2\n", f);
    std::fclose(f);
    // A second request is refused whether it names the same file or another one.
    for (const std::string& second : {file, std::string("/etc/passwd")}) {
        // ExpectFailedClosed opens a new session each round, and that session starts without the
        // option, so it is set again every time.
        api.mysql_options(h, MYSQL_OPT_LOCAL_INFILE, 1);
        Answer({"\xFB" + file});
        // The second request is numbered 4 because it follows file frame 2 and end frame 3.
        Answer({"\xFB" + second}, 4);
        TakeWritten();
        EXPECT_EQ(Query("LOAD DATA LOCAL INFILE 'x' INTO TABLE t"), CR_MALFORMED_PACKET) << second;
        // The first file and its end, nothing for the second request.
        EXPECT_EQ(TakeWritten(), MakeFrame(0, "\x03LOAD DATA LOCAL INFILE 'x' INTO TABLE t") +
                                     MakeFrame(2, "1,2\n") + MakeFrame(3, ""))
            << second;
        ExpectFailedClosed(second);
    }
    unlink(file.c_str());
    rmdir(dir);
}

TEST_F(Scripted, CommandsWithoutAChannel) {
    // A fresh handle never got a channel, so every command fails with 2006 before any I/O.
    PMYSQL_CON fresh = api.mysql_init(nullptr);
    EXPECT_EQ(api.mysql_ping(fresh), CR_SERVER_GONE_ERROR);
    EXPECT_EQ(api.mysql_real_query(fresh, "DO 1", 4), CR_SERVER_GONE_ERROR);
    api.mysql_close(fresh);
    // A null handle must be accepted by close without failing.
    api.mysql_close(nullptr);
}

TEST_F(Scripted, CloseSendsQuitOnce) {
    std::string sent;
    // Writes are recorded as they happen, because Close frees the channel and its Written buffer
    // goes with it.
    vio->SetOnWrite([&](TMemoryVio&, std::string_view bytes) { sent += bytes; });
    S().Close();
    // The quit command is a frame numbered 0 whose payload is the single byte 0x01.
    EXPECT_EQ(sent, MakeFrame(0, "\x01"));
    EXPECT_EQ(S().Net()->GetVio(), nullptr); // the channel is freed
    EXPECT_TRUE(S().IsClosed());
    // A second Close on a closed session is allowed, and the handle then reports the server as
    // gone.
    S().Close();
    EXPECT_EQ(api.mysql_ping(h), CR_SERVER_GONE_ERROR);
}

TEST_F(Scripted, ValueAccessorsStayInsideTheValue) {
    Answer({"\x02", ColumnDefinition("a", 253), ColumnDefinition("b", 253), kEof,
            LenStr("abc") + "\xFB", kEof});
    ASSERT_EQ(Query("SELECT a, b"), 0);
    PMYSQL_RES r = api.mysql_use_result(h);
    PMYSQL_ROW row = api.mysql_fetch_row(r);
    ASSERT_NE(row, nullptr);
    char buf[8];
    // The buffer is filled with '#' so that any byte written outside the value shows up.
    std::memset(buf, '#', sizeof buf);
    api._mysql_fetch_value_to_str(row, 0, 100, buf); // asks for more than the value holds
    // Asking for 100 bytes still copies only the 3 the value holds and ends the string.
    EXPECT_STREQ(buf, "abc");
    std::memset(buf, '#', sizeof buf);
    api._mysql_fetch_value_to_buff(row, 0, 2, 1, buf);
    // Bytes 0 and 3 keep their '#', so the call wrote neither before nor after its two bytes.
    EXPECT_EQ(std::string(buf, 4), "#ab#");
    api._mysql_fetch_value_to_buff(row, 1, 5, buf); // NULL: nothing copied
    EXPECT_EQ(std::string(buf, 4), "#ab#");
    std::uint32_t offset = 0;
    const char* base = api._mysql_fetch_value_arr(row, 0, 3, offset);
    EXPECT_EQ(std::string(base + offset, 3), "abc");
    // Column 2 does not exist in a 2-column row, and the index check throws instead of reading
    // past the row.
    EXPECT_THROW(api._mysql_fetch_value_is_null(row, 2), EAssertionFailed);
    std::uint32_t one[1];
    // An array of 1 cannot hold the lengths of 2 columns, so the call throws.
    EXPECT_THROW(api._mysql_fetch_lengths(r, one), EAssertionFailed);
    TMYSQL_FIELD f;
    EXPECT_THROW(api._mysql_fetch_field_direct(r, 2, f, false), EAssertionFailed);
    EXPECT_THROW(api.mysql_fetch_field_direct(r, 0), EAbstractError);
    EXPECT_THROW(api.mysql_fetch_lengths(r), EAssertionFailed);
    // The option is set after a row has been fetched; it still returns 0 and then the end marker
    // is read.
    EXPECT_EQ(api._mysql_fetch_options(r, foKeepRowCount, 1), 0);
    EXPECT_EQ(api.mysql_fetch_row(r), nullptr);
    api.mysql_free_result(r);
}

TEST_F(Scripted, KeptRowsCanBeReadAgain) {
    Answer(
        {"\x01", ColumnDefinition("a", 253), kEof, LenStr("r0"), LenStr("r1"), LenStr("r2"), kEof});
    ASSERT_EQ(Query("SELECT a"), 0);
    PMYSQL_RES r = api.mysql_use_result(h);
    ASSERT_NE(r, nullptr);
    // Keeping 3 rows lets them be read again by index after the fetch loop has moved past them.
    EXPECT_EQ(api._mysql_fetch_options(r, foKeepRowCount, 3), 0);
    for (int i = 0; i < 3; ++i)
        ASSERT_NE(api.mysql_fetch_row(r), nullptr);
    for (std::uint32_t i = 0; i < 3; ++i) {
        // Rows are read again by position from 0, the first row fetched.
        PMYSQL_ROW row = api._mysql_read_row(r, i);
        ASSERT_NE(row, nullptr);
        EXPECT_EQ(api._mysql_fetch_value_str(row, 0), "r" + std::to_string(i));
    }
    EXPECT_EQ(api.mysql_fetch_row(r), nullptr);
    EXPECT_EQ(S().Status(), msReady);
    api.mysql_free_result(r);
}

// Mutated and truncated answers: whatever the bytes, the operation set records an error or reads
// the answer, and nothing else escapes.
TEST_F(Scripted, MutatedAnswersOnlyRecordErrors) {
    const std::vector<std::string> answer = {"\x02",
                                             ColumnDefinition("a", 3),
                                             ColumnDefinition("b", 253),
                                             kEof,
                                             LenStr("1") + LenStr("x"),
                                             LenStr("22") + "\xFB",
                                             std::string("\xFE\x00\x00\x22\x00", 5)};
    std::string stream;
    std::uint8_t seq = 1;
    for (const std::string& p : answer)
        stream += MakePacket(seq, p);
    TSeededRandom next(12345);
    // The fixed seed makes every round repeat from run to run, so a failing round number can be
    // replayed.
    for (int round = 0; round < 3000; ++round) {
        std::string bytes = stream;
        const int flips = 1 + static_cast<int>(next() % 4);
        for (int f = 0; f < flips; ++f) {
            // Byte 0 to 3, the first packet's header, are never hit. Later headers can still be,
            // which the truncation and corrupt-length paths cover.
            const std::size_t at = 4 + next() % (bytes.size() - 4); // headers stay intact mostly
            bytes[at] = static_cast<char>(next() >> 8);
        }
        // In one round of four the stream is also cut short, at a random length below its full
        // size.
        if (next() % 4 == 0) bytes.resize(next() % bytes.size());
        // Each round gets a new session, since an earlier round may have failed closed.
        Open(true);
        vio->Feed(bytes);
        EXPECT_NO_THROW({
            if (Query("SELECT a, b") == 0) {
                if (PMYSQL_RES r = api.mysql_use_result(h)) {
                    int rows = 0;
                    while (PMYSQL_ROW row = api.mysql_fetch_row(r)) {
                        for (std::uint32_t i = 0; i < api.mysql_num_fields(r); ++i)
                            api._mysql_fetch_value_str(row, i);
                        // A mutated column count or row length could yield more rows than the 3
                        // sent, so the loop stops after 10.
                        if (++rows > 10) break;
                    }
                    api.mysql_free_result(r);
                }
            }
        }) << "round "
           << round;
    }
}

} // namespace
