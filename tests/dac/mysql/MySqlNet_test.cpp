// Framing, sequence numbers, compression and the bounds-checked readers of the packet layer,
// with byte fixtures over the in-memory channel.
#include "dac/common/CRVioTcp.h"
#include "dac/mysql/MySqlErrors.h"
#include "dac/mysql/MySqlNet.h"
#include "platform/CodePage.h"
#include "support/Bytes.h"
#include "support/MemoryVio.h"
#include "support/Random.h"

#include <arpa/inet.h>
#include <cstring>
#include <functional>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <optional>
#include <span>
#include <string>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>
#include <zlib.h>

using namespace rivalon;
using rivalon::test::Le24;
using rivalon::test::MakeFrame;
using rivalon::test::MakePacket;
using rivalon::test::TMemoryVio;
using rivalon::test::TSeededRandom;

namespace {

// Largest length a 3-byte frame header can carry (16,777,215 bytes). A payload of exactly this
// size cannot end in its own frame; the tests expect an empty frame after it.
constexpr std::size_t kMax = 0xFFFFFF;

// A packet layer over an in-memory channel. The raw pointer lets a test feed input and inspect
// writes after ownership has moved into net. It stays usable only while net still holds the
// channel. Tests that see the channel freed do not touch it afterwards.
struct NetFixture {
    TMySqlNet net;
    TMemoryVio* vio;
    NetFixture() {
        auto v = std::make_unique<TMemoryVio>();
        // The pointer is taken before the move, because after std::move the unique_ptr v is empty.
        vio = v.get();
        net.SetVio(std::move(v));
        // Starts each fixture at sequence 0. SequenceWrapsAt255 shows that NewCommand brings
        // GetPacketNumber back to 0.
        net.NewCommand();
    }
};

// Deterministic bytes, all below 251. For example, n = 3 with seed 1 gives 1, 8, 15. The i / 4093
// term adds one to every value after each 4093 bytes, so the 251-byte cycle does not repeat
// unchanged through a multi-megabyte payload.
std::string Pattern(std::size_t n, unsigned seed = 1) {
    std::string s(n, '\0');
    for (std::size_t i = 0; i < n; ++i)
        s[i] = static_cast<char>((i * 7 + seed + i / 4093) % 251);
    return s;
}

// Copies the current payload span into a std::string so that it can be compared with expected
// text. The span's bytes are unsigned, hence the cast.
std::string Payload(const TMySqlNet& net) {
    auto row = net.GetRow();
    return std::string(reinterpret_cast<const char*>(row.data()), row.size());
}

// One plain frame as parsed back from written bytes: the announced length, the sequence byte and
// the payload bytes actually present.
struct Frame {
    std::size_t length;
    int sequence;
    std::string payload;
};

// Splits written bytes into frames; fails the test on a torn frame.
std::vector<Frame> ParseFrames(const std::string& bytes) {
    std::vector<Frame> frames;
    std::size_t pos = 0;
    while (pos < bytes.size()) {
        // A header cut short is recorded as a failure, and the next line ends the loop instead of
        // reading past the buffer.
        EXPECT_GE(bytes.size() - pos, 4u);
        if (bytes.size() - pos < 4) break;
        auto u = [&](std::size_t i) {
            return static_cast<std::size_t>(static_cast<uint8_t>(bytes[pos + i]));
        };
        // The length is read little-endian. For example, header bytes 15 00 00 give 21, which is
        // one command byte plus a 20-byte query.
        Frame f{u(0) | u(1) << 8 | u(2) << 16, static_cast<int>(u(3)), {}};
        pos += 4;
        // A body shorter than announced fails the test. substr then takes only what is left, so
        // pos reaches the end and the loop stops.
        EXPECT_LE(f.length, bytes.size() - pos);
        f.payload = bytes.substr(pos, f.length);
        pos += f.payload.size();
        frames.push_back(std::move(f));
    }
    return frames;
}

// One compressed frame as a server writes it: stored (uncompressed length 0) or deflated.
std::string CompressedFrame(uint8_t seq, const std::string& inner, bool deflate) {
    // A stored frame: the first length is the inner size, and an uncompressed length of 0 tells
    // the reader that the body is not deflated.
    if (!deflate) return Le24(inner.size()) + static_cast<char>(seq) + Le24(0) + inner;
    // compressBound gives zlib's worst-case output size, so compress cannot run out of room. The
    // buffer is then cut to the real size.
    uLongf len = compressBound(static_cast<uLong>(inner.size()));
    std::string out(len, '\0');
    EXPECT_EQ(compress(reinterpret_cast<Bytef*>(out.data()), &len,
                       reinterpret_cast<const Bytef*>(inner.data()),
                       static_cast<uLong>(inner.size())),
              Z_OK);
    out.resize(len);
    // Seven-byte header: packed length, compressed sequence, then the original length, which the
    // reader uses to size its inflate buffer.
    return Le24(out.size()) + static_cast<char>(seq) + Le24(inner.size()) + out;
}

// Undoes the compressed framing of written bytes: the inner stream, plus the frames' facts.
struct CompFrame {
    // packed is the body length on the wire; unpacked is the announced original length, which is 0
    // for a stored body.
    std::size_t packed, unpacked;
    int sequence;
};
// Walks 7-byte compressed headers. Stored bodies are appended as they are and deflated ones are
// inflated to their announced size. The optional vector collects each header so tests can check
// sizes and sequence numbers.
std::string Decompress(const std::string& bytes, std::vector<CompFrame>* frames = nullptr) {
    std::string inner;
    std::size_t pos = 0;
    // Only a whole 7-byte header starts a frame. A shorter tail is left unread and is caught by
    // the final position check.
    while (pos + 7 <= bytes.size()) {
        auto u = [&](std::size_t i) {
            return static_cast<std::size_t>(static_cast<uint8_t>(bytes[pos + i]));
        };
        CompFrame f{u(0) | u(1) << 8 | u(2) << 16, u(4) | u(5) << 8 | u(6) << 16,
                    static_cast<int>(u(3))};
        pos += 7;
        if (frames) frames->push_back(f);
        std::string body = bytes.substr(pos, f.packed);
        pos += f.packed;
        // An unpacked length of zero means the body was stored, so it is already the inner stream.
        if (f.unpacked == 0) {
            inner += body;
        } else {
            // The buffer is sized to the announced length. A body that inflates to a different
            // size makes uncompress fail or leaves the tail zeroed, which shows up in the
            // comparisons.
            std::string out(f.unpacked, '\0');
            uLongf len = static_cast<uLongf>(f.unpacked);
            EXPECT_EQ(uncompress(reinterpret_cast<Bytef*>(out.data()), &len,
                                 reinterpret_cast<const Bytef*>(body.data()),
                                 static_cast<uLong>(body.size())),
                      Z_OK);
            inner += out;
        }
    }
    // Every byte must belong to a frame. A cut header or a body shorter than its packed length
    // moves pos away from the end and fails here.
    EXPECT_EQ(pos, bytes.size());
    return inner;
}

// Runs f and returns the EMySqlException it throws by value, so callers can check code, message
// and origin. If nothing is thrown, it records a failure and returns an exception with code 0, so
// the caller's code check fails as well.
template <class F> EMySqlException Catch(F&& f) {
    try {
        f();
    } catch (const EMySqlException& e) {
        return e;
    }
    ADD_FAILURE() << "no EMySqlException";
    return EMySqlException(0);
}

} // namespace

// ---------------------------------------------------------------------------------------------
// Sending

TEST(TMySqlNetSend, TwentyByteQueryIsOneFrame) {
    // The header bytes 15 00 00 00 mean length 21 (command byte plus 20 query bytes) at sequence
    // 0.
    NetFixture f;
    const std::string q = "SELECT 1 FROM dual  ";
    ASSERT_EQ(q.size(), 20u);
    f.net.WriteByte(0x03);
    f.net.WriteOrSendBytes(q);
    // WriteOrSendBytes only buffers a payload this short; nothing reaches the channel until Send.
    EXPECT_TRUE(f.vio->Written().empty()); // short payloads wait for Send
    f.net.Send();
    EXPECT_EQ(f.vio->TakeWritten(), std::string("\x15\x00\x00\x00\x03", 5) + q);
    // Header and payload leave in a single channel write.
    EXPECT_EQ(f.vio->WriteCalls(), 1u);

    // A buffer holding only the header sends nothing; SendEmpty sends an empty frame.
    f.net.Send();
    // The header-only Send did not use up a sequence number either, so the next line's empty frame
    // carries sequence 1.
    EXPECT_TRUE(f.vio->Written().empty());
    f.net.SendEmpty();
    EXPECT_EQ(f.vio->TakeWritten(), std::string("\x00\x00\x00\x01", 4));
}

TEST(TMySqlNetSend, WritersAreLittleEndian) {
    // Expected bytes add up to 31: 1+1+2+3+4+8 = 19 for the numbers, "ab" plus its zero makes 22,
    // the empty string's lone zero 23, "c" and zero 25, three fill bytes 28, and "xyz" 31.
    NetFixture f;
    f.net.WriteByte(0xAB);
    f.net.WriteBool(true);
    f.net.WriteInt16(0x0102);
    f.net.WriteInt24(0x030405);
    f.net.WriteInt32(0x06070809);
    f.net.WriteInt64(0x1011121314151617ULL);
    f.net.WriteString(u"ab");
    f.net.WriteString(u"");
    f.net.WriteNullTerminated("c");
    f.net.Fill(0x7F, 3);
    f.net.WriteBytes("xyz");
    f.net.Send();
    const std::string expected("\xAB\x01\x02\x01\x05\x04\x03\x09\x08\x07\x06"
                               "\x17\x16\x15\x14\x13\x12\x11\x10"
                               "ab\x00\x00"
                               "c\x00\x7F\x7F\x7Fxyz",
                               31);
    EXPECT_EQ(f.vio->TakeWritten(), MakeFrame(0, expected));
}

TEST(TMySqlNetSend, FieldLengthBoundaries) {
    // Each value is both written inside a frame and read back from its bytes. Boundaries: up to
    // 250 takes one byte. 251 needs FC plus two bytes, because FB is the NULL marker. 0x10000
    // needs FD plus three bytes. 0x1000000 needs FE plus eight bytes.
    struct Case {
        uint64_t value;
        std::string bytes;
    } cases[] = {
        {0, std::string("\x00", 1)},
        {250, "\xFA"},
        {251, std::string("\xFC\xFB\x00", 3)},
        {0xFFFF, "\xFC\xFF\xFF"},
        {0x10000, std::string("\xFD\x00\x00\x01", 4)},
        {0xFFFFFF, "\xFD\xFF\xFF\xFF"},
        {0x1000000, std::string("\xFE\x00\x00\x00\x01\x00\x00\x00\x00", 9)},
        {0x8000000000000001ULL, std::string("\xFE\x01\x00\x00\x00\x00\x00\x00\x80", 9)},
    };
    for (const auto& c : cases) {
        NetFixture f;
        f.net.WriteFieldLength(c.value);
        f.net.Send();
        EXPECT_EQ(f.vio->Written(), MakeFrame(0, c.bytes)) << c.value;
        TMySqlReader r(c.bytes);
        // The cast lets the top-bit case, 0x8000000000000001, compare equal whatever signedness
        // ReadFieldLength returns.
        EXPECT_EQ(static_cast<uint64_t>(r.ReadFieldLength()), c.value);
        EXPECT_TRUE(r.AtEnd());
    }
    TMySqlReader null("\xFB");
    // A lone FB is the NULL marker, not a one-byte length.
    EXPECT_EQ(null.ReadFieldLength(), NULL_LENGTH);
    // The invalid prefix is a malformed packet like any other refusal of server data.
    TMySqlReader bad("\xFF");
    // FF is not a length prefix, and reading it raises CR_MALFORMED_PACKET.
    EXPECT_EQ(Catch([&] { bad.ReadFieldLength(); }).ErrorCode(), CR_MALFORMED_PACKET);
}

TEST(TMySqlNetSend, FrameLimitSplits) {
    // Payload sizes (command byte included) and the frames they must make.
    struct Case {
        // The payload size includes the command byte, so the text written after it is one byte
        // shorter.
        std::size_t payload;
        std::vector<std::size_t> frames;
    } cases[] = {
        {kMax - 1, {kMax - 1}},          {kMax, {kMax, 0}},
        {kMax + 1, {kMax, 1}},           {2 * kMax, {kMax, kMax, 0}},
        {2 * kMax + 5, {kMax, kMax, 5}},
    };
    for (const auto& c : cases) {
        const std::string text = Pattern(c.payload - 1);
        // Streaming the text from the caller's memory and buffering it first must produce
        // identical frames.
        for (bool streamed : {true, false}) {
            NetFixture f;
            f.net.WriteByte(0x03);
            if (streamed)
                f.net.WriteOrSendBytes(text);
            else
                f.net.WriteBytes(text);
            f.net.Send();
            auto frames = ParseFrames(f.vio->Written());
            ASSERT_EQ(frames.size(), c.frames.size()) << c.payload;
            std::string joined;
            for (std::size_t i = 0; i < frames.size(); ++i) {
                EXPECT_EQ(frames[i].length, c.frames[i]) << c.payload << " frame " << i;
                // Each frame of one payload takes the next sequence number, starting from 0.
                EXPECT_EQ(frames[i].sequence, static_cast<int>(i));
                joined += frames[i].payload;
            }
            EXPECT_TRUE(joined == "\x03" + text) << c.payload;
            // After Send, the next expected sequence equals the number of frames written.
            EXPECT_EQ(f.net.GetPacketNumber(), static_cast<int>(c.frames.size()));
            if (streamed) {
                // Streamed from the caller's memory: at most two writes per frame.
                EXPECT_LE(f.vio->WriteCalls(), 2 * c.frames.size()) << c.payload;
            }
        }
    }
}

TEST(TMySqlNetSend, SequenceWrapsAt255) {
    NetFixture f;
    // Each single-byte packet is sent on its own, so the sequence advances once per packet and
    // wraps: packet 256 carries 0 again and packet 299 carries 43.
    for (int i = 0; i < 300; ++i) {
        f.net.WriteByte(static_cast<uint8_t>(i));
        f.net.Send();
    }
    auto frames = ParseFrames(f.vio->Written());
    ASSERT_EQ(frames.size(), 300u);
    for (int i = 0; i < 300; ++i)
        EXPECT_EQ(frames[static_cast<std::size_t>(i)].sequence, i % 256);
    // NewCommand starts a new exchange at sequence 0 whatever the counter reached.
    f.net.NewCommand();
    EXPECT_EQ(f.net.GetPacketNumber(), 0);
}

TEST(TMySqlNetSend, ShortWriteIsLostConnection) {
    NetFixture f;
    // The channel is set up to fail partway through the 14-byte frame (4 header bytes plus 10 of
    // payload), with the given channel text.
    f.vio->FailWritesAfter(6, 32, u"Error on data writing to the connection:\r\nBroken pipe.");
    f.net.WriteBytes("0123456789");
    auto e = Catch([&] { f.net.Send(); });
    EXPECT_EQ(e.ErrorCode(), CR_SERVER_LOST);
    EXPECT_FALSE(e.IsServerError());
    // The layer reports the write failure as CR_SERVER_LOST, a client error, with its own text
    // followed by CRLF and the channel's text.
    EXPECT_EQ(e.Message(), u"Lost connection to MySQL server during query\r\n"
                           u"Error on data writing to the connection:\r\nBroken pipe.");
}

// ---------------------------------------------------------------------------------------------
// Receiving

TEST(TMySqlNetReceive, FramesReassemble) {
    struct Case {
        // Each case lists frame sizes. A frame of kMax bytes announces that the payload continues,
        // so {kMax, 0} is exactly a kMax payload and {kMax, kMax, 7} is 2 * kMax + 7 bytes.
        std::vector<std::size_t> frames;
    } cases[] = {{{5}}, {{0}}, {{kMax, 0}}, {{kMax, 1}}, {{kMax, kMax, 7}}};
    for (const auto& c : cases) {
        NetFixture f;
        std::string payload;
        std::string wire;
        uint8_t seq = 0;
        for (std::size_t n : c.frames) {
            // A different seed per frame makes frames joined in the wrong order compare unequal.
            std::string part = Pattern(n, static_cast<unsigned>(seq) + 3);
            payload += part;
            wire += MakeFrame(seq++, part);
        }
        // The packet after the split payload is read correctly only if the reader consumed exactly
        // the first payload's frames and kept the sequence in step.
        wire += MakeFrame(seq, std::string("\x00\x01", 2)); // the next packet is still read in step
        f.vio->Feed(wire);
        f.net.ReceiveRow();
        EXPECT_EQ(f.net.GetLength(), payload.size());
        EXPECT_TRUE(Payload(f.net) == payload);
        // A freshly received payload is read from position 0.
        EXPECT_EQ(f.net.GetPosition(), 0u);
        f.net.ReceiveRow();
        EXPECT_EQ(Payload(f.net), std::string("\x00\x01", 2));
    }
}

TEST(TMySqlNetReceive, SequenceWrapsAt255) {
    NetFixture f;
    std::string wire;
    for (int i = 0; i < 300; ++i)
        wire += MakeFrame(static_cast<uint8_t>(i), std::string(1, static_cast<char>(i % 200 + 1)));
    f.vio->Feed(wire);
    for (int i = 0; i < 300; ++i) {
        f.net.ReceiveRow();
        EXPECT_EQ(f.net.GetRow()[0], i % 200 + 1);
    }
    // After 300 packets the next expected sequence is 300 % 256 = 44.
    EXPECT_EQ(f.net.GetPacketNumber(), 300 % 256);
}

TEST(TMySqlNetReceive, OutOfOrderFrame) {
    NetFixture f;
    // The layer now expects sequence 3, and the frame below carries 5.
    f.net.SetPacketNumber(3);
    f.vio->Feed(MakeFrame(5, "abc"));
    auto e = Catch([&] { f.net.ReceiveRow(); });
    EXPECT_EQ(e.ErrorCode(), ER_NET_PACKETS_OUT_OF_ORDER);
    EXPECT_FALSE(e.IsServerError());
    EXPECT_EQ(e.Message(), u"ReceiveHeader: Net packets out of order: received[5], expected[3]");

    // Also the second frame of a split payload is checked.
    NetFixture g;
    // The first frame is a full kMax frame, so the payload continues and the next frame must carry
    // 1. A frame carrying 2 is refused.
    g.vio->Feed(MakeFrame(0, std::string(kMax, 'a')) + MakeFrame(2, ""));
    auto e2 = Catch([&] { g.net.ReceiveRow(); });
    EXPECT_EQ(e2.Message(), u"ReceiveHeader: Net packets out of order: received[2], expected[1]");
}

TEST(TMySqlNetReceive, ServerErrorPacket) {
    NetFixture f;
    // With UTF-8 set, the bytes C3 A3 in the text decode to the single character ã in the UTF-16
    // message.
    f.net.SetIsUTF8(true);
    const std::string text = "#42S02Table 'halcyra.n\xC3\xA3o' doesn't exist";
    // The error packet is FF, then the code little-endian (7A 04, which is 0x047A or 1146), then
    // "#", the five-character SQL state and the message.
    f.vio->Feed(MakeFrame(0, std::string("\xFF\x7A\x04", 3) + text));
    auto e = Catch([&] { f.net.ReceiveRow(); });
    EXPECT_EQ(e.ErrorCode(), 1146);
    EXPECT_TRUE(e.IsServerError());
    EXPECT_EQ(e.Message(), u"#42S02Table 'halcyra.não' doesn't exist");
    // The packet stays in the current buffer.
    EXPECT_EQ(f.net.GetRow()[0], 0xFF);
    // The error packet is still the current payload after it has been raised, so its type can
    // still be read.
    EXPECT_EQ(f.net.GetPacketType(false), ptERR);

    // ReadError leaves other packets alone.
    NetFixture g;
    // A payload starting with 00 is an OK packet, and ReadError has nothing to raise for it.
    g.vio->Feed(MakeFrame(0, std::string("\x00\x00\x00\x02\x00\x00\x00", 7)));
    g.net.ReceiveRow();
    EXPECT_NO_THROW(g.net.ReadError());
}

TEST(TMySqlNetReceive, ShortReadIsLostConnection) {
    {
        NetFixture f;
        // The header announces 10 payload bytes and only 3 arrive. End of input becomes
        // CR_SERVER_LOST with no channel text appended.
        f.vio->Feed(std::string("\x0A\x00\x00\x00"
                                "abc",
                                7));
        auto e = Catch([&] { f.net.ReceiveRow(); });
        EXPECT_EQ(e.ErrorCode(), CR_SERVER_LOST);
        EXPECT_EQ(e.Message(), u"Lost connection to MySQL server during query");
    }
    {
        NetFixture f;
        // The second case fails inside the header itself (only 2 of 4 bytes), with a channel read
        // error set. That error's text is appended after CRLF.
        f.vio->SetReadError(
            104, u"Error on data reading from the connection:\r\nConnection reset by peer.");
        f.vio->Feed(std::string("\x0A\x00", 2));
        auto e = Catch([&] { f.net.ReceiveRow(); });
        EXPECT_EQ(e.ErrorCode(), CR_SERVER_LOST);
        EXPECT_EQ(e.Message(),
                  u"Lost connection to MySQL server during query\r\n"
                  u"Error on data reading from the connection:\r\nConnection reset by peer.");
    }
}

TEST(TMySqlNetReceive, OversizedPayloadIsRefused) {
    NetFixture f;
    EXPECT_EQ(f.net.GetMaxPacketSize(), static_cast<std::size_t>(MAX_ALLOWED_PACKET));
    // Frames keep announcing continuation past the maximum: stop at the limit instead of
    // buffering without bound. Fed lazily, 16 MiB at a time.
    f.net.SetMaxPacketSize(3 * kMax);
    uint8_t seq = 0;
    const std::string body(kMax, 'x');
    int fed = 0;
    // The feeder runs whenever the in-memory channel has no input left, supplying one full frame
    // per call and at most ten.
    f.vio->SetOnStarved([&](TMemoryVio& v) {
        if (fed++ < 10) v.Feed(MakeFrame(seq++, body));
    });
    auto e = Catch([&] { f.net.ReceiveRow(); });
    EXPECT_EQ(e.ErrorCode(), CR_NET_PACKET_TOO_LARGE);
    EXPECT_EQ(e.Message(), u"Got packet bigger than 'max_allowed_packet'");
    // Four calls: the layer reads three full frames (3 * kMax, the limit) and refuses once the
    // fourth arrives, instead of taking all ten.
    EXPECT_EQ(fed, 4);
}

TEST(TMySqlNetReceive, SkipRow) {
    NetFixture f;
    uint8_t seq = 0;
    // kMax + 101 bytes: MakePacket splits this into a full frame and a 101-byte frame.
    std::string big = "\x07" + Pattern(kMax + 100);
    // The same seq goes into each MakePacket call, so consecutive packets get consecutive numbers.
    f.vio->Feed(MakePacket(seq, big));
    f.vio->Feed(MakePacket(seq, std::string("\xFE\x00\x00\x02\x00", 5)));
    f.vio->Feed(MakePacket(seq, std::string("\xFF\x15\x04#28000Access denied", 22)));
    f.vio->Feed(MakePacket(seq, "next"));
    uint8_t first = 0;
    // SkipRow returns the length of the last frame it skipped: kMax + 101 bytes split as kMax and
    // 101, giving 101. It also hands back the payload's first byte.
    EXPECT_EQ(f.net.SkipRow(first), 101);
    EXPECT_EQ(first, 0x07);
    EXPECT_EQ(f.net.SkipRow(first), 5);
    EXPECT_EQ(first, 0xFE);
    // The error packet is raised rather than skipped, with its code (15 04 little-endian, which is
    // 1045) and text. It is left as the current payload.
    auto e = Catch([&] { f.net.SkipRow(first); });
    EXPECT_EQ(e.ErrorCode(), 1045);
    EXPECT_EQ(e.Message(), u"#28000Access denied");
    EXPECT_EQ(Payload(f.net), std::string("\xFF\x15\x04#28000Access denied", 22));
    f.net.ReceiveRow();
    EXPECT_EQ(Payload(f.net), "next");
}

TEST(TMySqlNetReceive, PacketTypes) {
    struct Case {
        std::string payload;
        // connectionPhase changes how FE and 01 are read. In the connection phase a lone FE is an
        // old-style auth switch, FE followed by a plugin name is an auth switch, and a 5-byte FE
        // packet is still EOF. Outside it, FE up to 8 bytes is EOF.
        bool connectionPhase;
        TMyPacketType type;
    } cases[] = {
        {std::string("\x00\x00\x00", 3), false, ptOK},
        {"\x01rsa", true, ptAuthMoreData},
        {"\xFF\x01\x02", false, ptERR},
        {"\xFE", true, ptOldAuthSwitchRequest},
        {"\xFE", false, ptEOF},
        {std::string("\xFE\x00\x00\x02\x00", 5), true, ptEOF},
        {std::string("\xFE\x00\x00\x02\x00\x00\x00\x00", 8), false, ptEOF},
        {"\xFEmysql_native_password", true, ptAuthSwitchResponse},
        {"\x03"
         "def",
         false, ptUnknown},
    };
    for (const auto& c : cases) {
        TMySqlNet net;
        net.SetVio(std::make_unique<TMemoryVio>());
        // The channel created just above is a TMemoryVio, so this downcast matches its real type.
        auto* vio = static_cast<TMemoryVio*>(net.GetVio());
        vio->Feed(MakeFrame(0, c.payload));
        // FF packets throw from ReceiveRow, so the exception is caught here and the type is asked
        // afterwards.
        try {
            net.ReceiveRow();
        } catch (const EMySqlException&) {
            // error packets are raised; their type is still asked of the buffer
        }
        EXPECT_EQ(net.GetPacketType(c.connectionPhase), c.type) << static_cast<int>(c.payload[0]);
    }
}

TEST(TMySqlNetReceive, RowBuffers) {
    NetFixture f;
    // Zero row buffers are refused with EArgumentException.
    EXPECT_THROW(f.net.SetRowCount(0), EArgumentException);
    f.net.SetRowCount(3);
    uint8_t seq = 0;
    for (const char* p : {"a", "bb", "ccc", "dddd"})
        f.vio->Feed(MakePacket(seq, p));
    f.net.ReceiveRow();
    f.net.ReceiveRow();
    f.net.ReceiveRow();
    // Three packets fill the three buffers in turn. GetRows(1) holds the second packet, "bb", and
    // RowReader(2) reads the third.
    EXPECT_EQ(f.net.GetReceivedRowCount(), 3);
    EXPECT_EQ(f.net.GetRows(1).size(), 2u);
    auto r = f.net.RowReader(2);
    EXPECT_EQ(r.ReadRest(), "ccc");
    // Index 3 is past the three buffers and is refused.
    EXPECT_THROW(f.net.GetRows(3), EArgumentException);
    // The ring wraps: buffer 0 is reused and the count restarts.
    f.net.ReceiveRow();
    EXPECT_EQ(f.net.GetRowNo(), 0);
    EXPECT_EQ(f.net.GetReceivedRowCount(), 1);
    EXPECT_EQ(Payload(f.net), "dddd");
    // After the wrap only buffer 0 counts as received, so buffer 1 is refused although it still
    // exists.
    EXPECT_THROW(f.net.GetRows(1), EArgumentException);
    // SetEof brings the received count back to 0.
    f.net.SetEof();
    EXPECT_EQ(f.net.GetReceivedRowCount(), 0);
}

// Short packets already in the channel's read-ahead buffer are taken from memory; every other
// shape goes through the frame reader. Both must give the same bytes and errors.
TEST(TMySqlNetReceive, ReadAheadPacketsAtEveryBufferBoundary) {
    // Sizes that put header and payload ends at many offsets of the 32 KiB read-ahead buffer.
    std::vector<std::string> payloads;
    TSeededRandom rng(7);
    std::size_t total = 0;
    while (total < 3 * static_cast<std::size_t>(VIO_READ_BUFFER_SIZE)) {
        // Every fifth payload is up to 2999 bytes and the others are under 40, so headers and
        // payload ends land at scattered offsets of the read-ahead buffer. Each packet adds n + 4
        // wire bytes to the total, which runs to three buffers' worth.
        const std::size_t n = payloads.size() % 5 == 0 ? rng() % 3000 : rng() % 40;
        payloads.push_back(Pattern(n, static_cast<unsigned>(payloads.size())));
        total += n + 4;
    }
    payloads.push_back(""); // an empty payload is a whole packet too
    // Transfers cut anywhere: header split, header without payload, several packets at once.
    for (std::size_t chunk : {0u, 1u, 3u, 4u, 5u, 9u, 1000u, 32767u}) {
        NetFixture f;
        // Three row buffers mean earlier payloads must stay intact while later packets are read.
        f.net.SetRowCount(3);
        // Each chunk value changes how the in-memory channel hands out the fed bytes, which moves
        // the packet boundaries relative to its transfers.
        f.vio->SetReadChunk(chunk);
        uint8_t seq = 0;
        std::string wire;
        for (const std::string& p : payloads)
            wire += MakePacket(seq, p);
        f.vio->Feed(wire);
        for (std::size_t i = 0; i < payloads.size(); ++i) {
            f.net.ReceiveRow();
            ASSERT_TRUE(Payload(f.net) == payloads[i]) << "chunk " << chunk << " packet " << i;
            EXPECT_EQ(f.net.GetPosition(), 0u);
            // Kept rows stay intact while later packets refill the read-ahead buffer.
            {
                const int rowNo = f.net.GetRowNo();
                for (int k = 0; k <= rowNo; ++k) {
                    // Buffer k holds the packet received rowNo - k packets earlier. For example,
                    // with rowNo 2 at packet 10, buffer 0 holds packet 8.
                    const std::size_t at = i - static_cast<std::size_t>(rowNo - k);
                    auto kept = f.net.GetRows(k);
                    ASSERT_TRUE(std::string(reinterpret_cast<const char*>(kept.data()),
                                            kept.size()) == payloads[at])
                        << "chunk " << chunk << " packet " << i << " kept " << k;
                }
            }
        }
        // seq has been advanced once per packet by MakePacket, so it is the number the layer
        // expects next.
        EXPECT_EQ(f.net.GetPacketNumber(), seq);
        // All input was consumed: nothing is left in the mock's pending input or in the channel's
        // read-ahead buffer.
        EXPECT_EQ(f.vio->PendingInput() + f.vio->GetAvailable(), 0u);
    }
}

// Rows read one at a time are taken where the channel holds them; whatever is not a whole,
// short data row in its buffer is left for the general path untouched. A row taken in place
// reads the same through every accessor, also after one that copies it into the row buffer.
TEST(TMySqlNetReceive, RowsTakenInPlace) {
    std::vector<std::string> payloads;
    TSeededRandom rng(11);
    std::size_t total = 0;
    while (total < 3 * static_cast<std::size_t>(VIO_READ_BUFFER_SIZE)) {
        // The 1 + keeps the short payloads at least one byte long, so they have a first byte to
        // overwrite.
        const std::size_t n = payloads.size() % 7 == 0 ? rng() % 3000 : 1 + rng() % 40;
        std::string p = Pattern(n, static_cast<unsigned>(payloads.size()));
        p[0] = 'r'; // a data row, never taken for an end marker or an error
        payloads.push_back(std::move(p));
        total += n + 4;
    }
    const std::string eof("\xFE\x00\x00\x02\x00", 5);
    for (std::size_t chunk : {0u, 1u, 5u, 1000u, 32767u}) {
        NetFixture f;
        f.vio->SetReadChunk(chunk);
        uint8_t seq = 0;
        std::string wire;
        for (const std::string& p : payloads)
            wire += MakePacket(seq, p);
        wire += MakePacket(seq, eof);
        f.vio->Feed(wire);
        std::size_t inPlace = 0;
        for (std::size_t i = 0; i < payloads.size(); ++i) {
            // TakeBufferedRow returns a span with null data when it leaves the row alone; the loop
            // then falls back to ReceiveRow.
            std::span<const std::uint8_t> row = f.net.TakeBufferedRow();
            if (row.data()) {
                ++inPlace;
            } else {
                f.net.ReceiveRow();
                row = f.net.GetRow();
            }
            const std::string expect = payloads[i];
            ASSERT_TRUE(std::string(reinterpret_cast<const char*>(row.data()), row.size()) ==
                        expect)
                << "chunk " << chunk << " row " << i;
            ASSERT_TRUE(Payload(f.net) == expect) << "chunk " << chunk << " row " << i;
            auto kept = f.net.GetRows(0);
            ASSERT_TRUE(std::string(reinterpret_cast<const char*>(kept.data()), kept.size()) ==
                        expect);
            // A row taken in place looks like a normal single-buffer receive: row 0, one received
            // row, full length, position 0.
            EXPECT_EQ(f.net.GetRowNo(), 0);
            EXPECT_EQ(f.net.GetReceivedRowCount(), 1);
            EXPECT_EQ(f.net.GetLength(), expect.size());
            EXPECT_EQ(f.net.GetPosition(), 0u);
            EXPECT_EQ(f.net.PayloadReader().ReadRest(), expect);
            if (i % 3 == 0) {
                // A reader that moves the position works on a copy in the row buffer.
                EXPECT_EQ(f.net.ReadByte(), static_cast<std::uint8_t>('r'));
                EXPECT_EQ(f.net.GetPosition(), 1u);
                EXPECT_EQ(f.net.Reader().ReadRest(), expect.substr(1));
                EXPECT_TRUE(Payload(f.net) == expect);
            }
        }
        if (chunk == 0 || chunk == 1000 || chunk == 32767) {
            // With these chunk sizes, more than half of the rows must come in place. The other
            // sizes are not checked for it.
            EXPECT_GT(inPlace, payloads.size() / 2) << "chunk " << chunk;
        }
        // The end marker is not taken: it is still there for ReceiveRow, which keeps it.
        const std::size_t before = f.vio->PendingInput() + f.vio->GetAvailable();
        EXPECT_EQ(f.net.TakeBufferedRow().data(), nullptr);
        EXPECT_EQ(f.vio->PendingInput() + f.vio->GetAvailable(), before);
        f.net.ReceiveRow();
        EXPECT_EQ(Payload(f.net), eof);
        // The EOF packet took one more sequence number, so the layer's counter matches seq.
        EXPECT_EQ(f.net.GetPacketNumber(), seq);
        EXPECT_EQ(f.vio->PendingInput() + f.vio->GetAvailable(), 0u);
    }
    // Neither are errors, packets out of turn, nor rows while several row buffers are kept.
    const struct {
        const char* what;
        std::string wire;
        int rows;
    } untaken[] = {
        {"an error packet", MakeFrame(1, std::string("\xFF\x7A\x04#42S02gone", 13)), 1},
        {"a packet out of turn", MakeFrame(5, "row"), 1},
        {"kept row buffers", MakeFrame(1, "row"), 2},
        {"an empty payload", MakeFrame(1, ""), 1},
    };
    for (const auto& k : untaken) {
        NetFixture f;
        f.vio->Feed(MakeFrame(0, "first") + k.wire);
        // With two row buffers set, a row may not be taken in place (the "kept row buffers" case).
        f.net.SetRowCount(k.rows);
        f.net.ReceiveRow();
        const std::size_t before = f.vio->PendingInput() + f.vio->GetAvailable();
        EXPECT_EQ(f.net.TakeBufferedRow().data(), nullptr) << k.what;
        EXPECT_EQ(f.vio->PendingInput() + f.vio->GetAvailable(), before) << k.what;
        // A declined take leaves the previous payload current.
        EXPECT_EQ(Payload(f.net), "first") << k.what;
    }
}

TEST(TMySqlNetReceive, ReadAheadPacketErrors) {
    // The wrong sequence number of a packet that is wholly buffered: the same error as ever.
    {
        NetFixture f;
        f.vio->Feed(MakeFrame(0, "one") + MakeFrame(7, "two"));
        f.net.ReceiveRow();
        EXPECT_EQ(Payload(f.net), "one");
        // At least 7 bytes are buffered, so the whole out-of-order frame (4 + 3 bytes) sits in the
        // read-ahead buffer and the in-memory path is the one exercised.
        ASSERT_GE(f.vio->GetAvailable(), 7u);
        auto e = Catch([&] { f.net.ReceiveRow(); });
        EXPECT_EQ(e.ErrorCode(), ER_NET_PACKETS_OUT_OF_ORDER);
        EXPECT_FALSE(e.IsServerError());
        EXPECT_EQ(e.Message(),
                  u"ReceiveHeader: Net packets out of order: received[7], expected[1]");
        // The failed receive leaves no current payload.
        EXPECT_EQ(f.net.GetLength(), 0u);
    }
    // A buffered payload over the announced maximum is refused, not copied.
    {
        NetFixture f;
        // The second payload, 11 bytes, is one over this limit.
        f.net.SetMaxPacketSize(10);
        f.vio->Feed(MakeFrame(0, "short") + MakeFrame(1, std::string(11, 'x')));
        f.net.ReceiveRow();
        auto e = Catch([&] { f.net.ReceiveRow(); });
        EXPECT_EQ(e.ErrorCode(), CR_NET_PACKET_TOO_LARGE);
        EXPECT_EQ(f.net.GetLength(), 0u);
    }
    // A buffered server error packet is raised with its text.
    {
        NetFixture f;
        // The error code 7A 04 is 1146 as before, here taken from an already buffered packet.
        f.vio->Feed(MakeFrame(0, "ok") + MakeFrame(1, std::string("\xFF\x7A\x04#42S02gone", 13)));
        f.net.ReceiveRow();
        auto e = Catch([&] { f.net.ReceiveRow(); });
        EXPECT_EQ(e.ErrorCode(), 1146);
        EXPECT_TRUE(e.IsServerError());
        EXPECT_EQ(e.Message(), u"#42S02gone");
    }
}

TEST(TMySqlNetReceive, FrameAtTheLimitAfterBufferedPackets) {
    // A 16 MiB - 1 frame whose header arrives in the read-ahead buffer with short packets: it
    // continues in an empty frame, and the packets around it stay in step.
    NetFixture f;
    // Exactly kMax bytes: MakePacket writes a full frame and then the empty frame that ends it, so
    // this payload uses two sequence numbers.
    const std::string big = Pattern(kMax, 5);
    uint8_t seq = 0;
    std::string wire = MakePacket(seq, "before");
    wire += MakePacket(seq, big);
    wire += MakePacket(seq, "after");
    f.vio->Feed(wire);
    f.net.ReceiveRow();
    EXPECT_EQ(Payload(f.net), "before");
    f.net.ReceiveRow();
    EXPECT_EQ(f.net.GetLength(), kMax);
    EXPECT_TRUE(Payload(f.net) == big);
    f.net.ReceiveRow();
    EXPECT_EQ(Payload(f.net), "after");
    // Sequence numbers used: "before" 0, the big payload 1 and 2, "after" 3, so 4 is expected
    // next.
    EXPECT_EQ(f.net.GetPacketNumber(), 4);
}

// ---------------------------------------------------------------------------------------------
// Readers never run past the payload

TEST(TMySqlReader, EveryTruncationPointIsMalformed) {
    // One payload of every fixed-size and length-prefixed field; each prefix of it must fail
    // with 2027 at the field it cuts, and never read beyond its end.
    const std::string full = std::string("\x01"                                 // byte
                                         "\x02\x03"                             // int16
                                         "\x04\x05\x06"                         // int24
                                         "\x07\x08\x09\x0A"                     // int32
                                         "\x0B\x0C\x0D\x0E\x0F\x10\x11\x12"     // int64
                                         "\xFC\x34\x12"                         // lenenc 2
                                         "\xFD\x56\x34\x12"                     // lenenc 3
                                         "\xFE\x01\x00\x00\x00\x00\x00\x00\x00" // lenenc 8
                                         "\x03"
                                         "abc"           // lenenc string
                                         "\x05\x06\x07", // bytes
                                         41);
    // The reads follow the fixture's layout: 18 bytes of fixed-width integers, then lengths of 2,
    // 3 and 8 bytes (0x1234, 0x123456, 1), the string "abc" and three raw bytes, 41 bytes in all.
    auto readAll = [](TMySqlReader& r) {
        r.ReadByte();
        r.ReadInt16();
        r.ReadInt24();
        r.ReadInt32();
        r.ReadInt64();
        EXPECT_EQ(r.ReadFieldLength(), 0x1234);
        EXPECT_EQ(r.ReadFieldLength(), 0x123456);
        EXPECT_EQ(r.ReadFieldLength(), 1);
        EXPECT_EQ(r.ReadLenString(), std::optional<std::string_view>("abc"));
        uint8_t b[3];
        r.ReadBytes(b, 3);
    };
    {
        TMySqlReader r(full);
        readAll(r);
        EXPECT_TRUE(r.AtEnd());
    }
    for (std::size_t cut = 0; cut < full.size(); ++cut) {
        // A heap copy of exactly `cut` bytes, so that ASan sees any over-read.
        std::unique_ptr<uint8_t[]> bytes(new uint8_t[cut > 0 ? cut : 1]);
        std::memcpy(bytes.get(), full.data(), cut);
        TMySqlReader r(bytes.get(), cut);
        try {
            readAll(r);
            ADD_FAILURE() << "no error at cut " << cut;
        } catch (const EMySqlException& e) {
            EXPECT_EQ(e.ErrorCode(), CR_MALFORMED_PACKET) << cut;
            EXPECT_EQ(e.Message(), u"Malformed packet");
        }
        // Even after a failure the position never passes the bytes the reader was given.
        EXPECT_LE(r.Position(), cut);
    }
}

TEST(TMySqlReader, EachReaderOnShortPayloads) {
    struct Case {
        const char* name;
        std::size_t need;
        std::function<void(TMySqlReader&)> read;
    } cases[] = {
        {"ReadByte", 1, [](TMySqlReader& r) { r.ReadByte(); }},
        {"PeekByte", 1, [](TMySqlReader& r) { r.PeekByte(); }},
        {"ReadInt16", 2, [](TMySqlReader& r) { r.ReadInt16(); }},
        {"ReadUInt16", 2, [](TMySqlReader& r) { r.ReadUInt16(); }},
        {"ReadInt24", 3, [](TMySqlReader& r) { r.ReadInt24(); }},
        {"ReadInt32", 4, [](TMySqlReader& r) { r.ReadInt32(); }},
        {"ReadInt64", 8, [](TMySqlReader& r) { r.ReadInt64(); }},
        {"ReadView", 6, [](TMySqlReader& r) { r.ReadView(6); }},
        {"Skip", 5, [](TMySqlReader& r) { r.Skip(5); }},
        {"SetPosition", 7, [](TMySqlReader& r) { r.SetPosition(7); }},
    };
    for (const auto& c : cases) {
        for (std::size_t n = 0; n < c.need; ++n) {
            // The vector is one byte longer than the length passed, so only the reader's own bound
            // can stop a read at n.
            std::vector<uint8_t> bytes(n + 1, 0x11);
            TMySqlReader r(bytes.data(), n);
            try {
                c.read(r);
                ADD_FAILURE() << c.name << " on " << n << " bytes";
            } catch (const EMySqlException& e) {
                EXPECT_EQ(e.ErrorCode(), CR_MALFORMED_PACKET) << c.name;
            }
        }
        // Exactly the needed number of bytes must succeed, so each case is tested at its boundary
        // from both sides.
        std::vector<uint8_t> bytes(c.need, 0x11);
        TMySqlReader r(bytes.data(), c.need);
        EXPECT_NO_THROW(c.read(r)) << c.name;
    }
    // A length-encoded string longer than what is left.
    TMySqlReader longer(std::string_view("\x05"
                                         "abc",
                                         4));
    EXPECT_THROW(longer.ReadLenString(), EMySqlException);
    // The failed read does not consume the length prefix; the position stays at 0.
    EXPECT_EQ(longer.Position(), 0u);
    // Strings end at the zero byte, else at the end of the payload; at the very end, empty.
    TMySqlReader s(std::string_view("ab\0cd", 5));
    EXPECT_EQ(s.ReadString(), "ab");
    EXPECT_EQ(s.ReadString(), "cd");
    EXPECT_EQ(s.ReadString(), "");
    EXPECT_TRUE(s.AtEnd());
}

TEST(TMySqlReader, LenStringIsNullOnlyForItsPrefix) {
    struct Case {
        std::string bytes;
        std::optional<std::string_view> value; // nullopt: NULL
        bool malformed;
    } cases[] = {
        {"\xFB", std::nullopt, false},
        {std::string("\x00", 1), std::string_view(), false},
        {std::string("\x02") + "ab", "ab", false},
        {std::string("\xFC\x02\x00", 3) + "ab", "ab", false},
        {std::string("\xFD\x02\x00\x00", 4) + "ab", "ab", false},
        {std::string("\xFE\x02\x00\x00\x00\x00\x00\x00\x00", 9) + "ab", "ab", false},
        // An 8-byte length of all ones is a length no payload holds, not NULL.
        {std::string("\xFE\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF") + "x", std::nullopt, true},
        {std::string("\xFE\x00\x00\x00\x00\x00\x00\x00\x80", 9) + "x", std::nullopt, true},
    };
    for (const auto& c : cases) {
        TMySqlReader r(c.bytes);
        if (c.malformed) {
            try {
                r.ReadLenString();
                ADD_FAILURE() << "no error for " << c.bytes.size() << " bytes";
            } catch (const EMySqlException& e) {
                EXPECT_EQ(e.ErrorCode(), CR_MALFORMED_PACKET);
            }
            // A refused length leaves the position at 0, as with other failed reads.
            EXPECT_EQ(r.Position(), 0u);
            continue;
        }
        EXPECT_EQ(r.ReadLenString(), c.value) << c.bytes.size();
        EXPECT_TRUE(r.AtEnd());
    }
    TMySqlReader bad("\xFF");
    // FF is no length prefix for a string either.
    EXPECT_EQ(Catch([&] { bad.ReadLenString(); }).ErrorCode(), CR_MALFORMED_PACKET);
}

TEST(TMySqlNetReceive, FailedReadLeavesNoUnreadBytes) {
    // A frame cut short (a receive time-out in the middle of a payload, say): the stream is out
    // of step, so the layer frees its channel and keeps no byte that a later read could take
    // for data; the next receive reports 2006.
    const std::string wires[] = {
        Le24(10) + '\x00' + "abc",
        MakeFrame(0, std::string(kMax, 'a')) + Le24(10) + '\x01' + "abc",
    };
    for (const std::string& wire : wires) {
        NetFixture f;
        f.vio->Feed(wire);
        EXPECT_EQ(Catch([&] { f.net.ReceiveRow(); }).ErrorCode(), CR_SERVER_LOST);
        // After a lost stream the channel is released, not left holding half-read bytes.
        EXPECT_EQ(f.net.GetVio(), nullptr);
        EXPECT_EQ(f.net.GetLength(), 0u);
        EXPECT_EQ(Catch([&] { f.net.ReceiveRow(); }).ErrorCode(), CR_SERVER_GONE_ERROR);
    }
    NetFixture f;
    // In compressed mode a cut frame also frees the channel and switches compression off.
    f.net.SetCompress(true);
    f.vio->Feed(Le24(10) + '\x00' + Le24(0) + "abc");
    EXPECT_EQ(Catch([&] { f.net.ReceiveRow(); }).ErrorCode(), CR_SERVER_LOST);
    EXPECT_EQ(f.net.GetVio(), nullptr);
    EXPECT_FALSE(f.net.GetCompress());
    EXPECT_EQ(Catch([&] { f.net.ReceiveRow(); }).ErrorCode(), CR_SERVER_GONE_ERROR);
}

TEST(TMySqlNetReceive, BrokenStreamsFreeTheChannel) {
    // Every framing failure ends the channel; an error packet in turn does not.
    struct Case {
        // Each case sets code to the error the broken stream must raise. All share a 1000-byte
        // payload limit, which the last case exceeds.
        const char* what;
        std::string wire;
        bool compress;
        int code;
    } cases[] = {
        {"sequence out of order", MakeFrame(3, "abc"), false, ER_NET_PACKETS_OUT_OF_ORDER},
        {"inflate fails", Le24(5) + '\x00' + Le24(40) + "xxxxx", true, ER_NET_UNCOMPRESS_ERROR},
        {"endless empty compressed frames",
         [] {
             // 200 compressed headers with zero packed and zero unpacked length, in sequence,
             // carry no data at all. The layer must give up with CR_MALFORMED_PACKET rather than
             // loop.
             std::string w;
             for (int i = 0; i < 200; ++i)
                 w += Le24(0) + static_cast<char>(i) + Le24(0);
             return w;
         }(),
         true, CR_MALFORMED_PACKET},
        {"payload over the limit", Le24(0xFFFFFF) + '\x00' + std::string(1000, 'x'), false,
         CR_NET_PACKET_TOO_LARGE},
    };
    for (const Case& c : cases) {
        NetFixture f;
        f.net.SetMaxPacketSize(1000);
        f.net.SetCompress(c.compress);
        f.vio->Feed(c.wire);
        EXPECT_EQ(Catch([&] { f.net.ReceiveRow(); }).ErrorCode(), c.code) << c.what;
        EXPECT_EQ(f.net.GetVio(), nullptr) << c.what;
    }
    NetFixture f;
    f.vio->Feed(MakeFrame(0, std::string("\xFF\x7A\x04#42S02no", 11)));
    EXPECT_EQ(Catch([&] { f.net.ReceiveRow(); }).ErrorCode(), 1146);
    // An error packet is well-formed traffic, so the channel stays.
    EXPECT_NE(f.net.GetVio(), nullptr);
}

TEST(TMySqlNetReceive, OutOfTurnErrorKeepsTheServersCodeAndText) {
    // A server closing an idle session starts a new exchange with its error: sequence 0 where 1
    // was expected. The caller sees the server's code and text, and the channel is gone. Codes
    // above 32767 stay positive.
    const std::string text =
        "#HY000The client was disconnected by the server because of inactivity.";
    for (int code : {4031, 0xFFFE}) {
        NetFixture f;
        // The layer expects 1, but the error below comes at sequence 0.
        f.net.SetPacketNumber(1);
        std::string payload = "\xFF";
        // The code is written as two little-endian bytes. 0xFFFE must come back as 65534, not as a
        // negative number.
        payload += rivalon::test::LittleEndian(code, 2);
        f.vio->Feed(MakeFrame(0, payload + text));
        const EMySqlException e = Catch([&] { f.net.ReceiveRow(); });
        EXPECT_EQ(e.ErrorCode(), code);
        EXPECT_TRUE(e.IsServerError());
        // The whole text, "#" and SQL state included, arrives as the message.
        EXPECT_EQ(Utf16ToUtf8(e.Message()), text);
        EXPECT_EQ(f.net.GetVio(), nullptr);
    }
    // An error text beyond the client's message size is cut.
    NetFixture f;
    // A 5000-byte message without a "#" prefix is cut to kMaxErrorText characters.
    f.vio->Feed(MakeFrame(0, std::string("\xFF\x10\x04", 3) + std::string(5000, 'e')));
    EXPECT_EQ(Catch([&] { f.net.ReceiveRow(); }).Message().size(), kMaxErrorText);
    // The bound is the message's own: the "#" and SQL state in front of it are not counted, so
    // a 511-byte message arrives whole and a longer one keeps kMaxErrorText bytes behind them.
    for (std::size_t n : {std::size_t{511}, kMaxErrorText, std::size_t{600}}) {
        NetFixture g;
        // The closing "z" shows whether the last character survived the cut.
        const std::string message = "#42000" + std::string(n - 1, 'm') + "z";
        g.vio->Feed(MakeFrame(0, std::string("\xFF\x10\x04", 3) + message));
        const std::string got = Utf16ToUtf8(Catch([&] { g.net.ReceiveRow(); }).Message());
        // For n = 600, the expected text is the 6-character "#42000" plus the first kMaxErrorText
        // message characters.
        EXPECT_EQ(got, message.substr(0, 6 + std::min(n, kMaxErrorText))) << n;
    }
}

TEST(TMySqlNetReceive, NetReadersAndShortErrorPackets) {
    // The net's own readers are the same checked ones, on the current payload.
    NetFixture f;
    // Payload: byte 0A, "8.0" with its zero byte, then 01 02, which is 7 bytes.
    f.vio->Feed(MakeFrame(0, std::string("\x0A"
                                         "8.0\x00\x01\x02",
                                         7)));
    f.net.ReceiveRow();
    EXPECT_EQ(f.net.ReadByte(), 10);
    EXPECT_EQ(f.net.ReadString(), "8.0");
    // 1 + 3 + 1 = 5 after the byte and the zero-terminated string.
    EXPECT_EQ(f.net.GetPosition(), 5u);
    EXPECT_EQ(f.net.ReadInt16(), 0x0201);
    auto e = Catch([&] { f.net.ReadInt32(); });
    EXPECT_EQ(e.ErrorCode(), CR_MALFORMED_PACKET);
    // The failed ReadInt32 leaves the position at the end (7) rather than moving past it.
    EXPECT_EQ(f.net.GetPosition(), 7u);
    EXPECT_THROW(f.net.ReadInt64(), EMySqlException);
    // Position 8 is beyond the 7-byte payload and is refused.
    EXPECT_THROW(f.net.SetPosition(8), EMySqlException);

    // Error packets too short for their code are malformed, not a read past the end.
    for (std::string p : {std::string("\xFF"), std::string("\xFF\x01")}) {
        NetFixture g;
        g.vio->Feed(MakeFrame(0, p));
        auto e2 = Catch([&] { g.net.ReceiveRow(); });
        EXPECT_EQ(e2.ErrorCode(), CR_MALFORMED_PACKET);
        EXPECT_FALSE(e2.IsServerError());
    }
    // An empty payload has no type.
    NetFixture h;
    h.vio->Feed(MakeFrame(0, ""));
    h.net.ReceiveRow();
    EXPECT_EQ(h.net.GetLength(), 0u);
    // With no first byte there is no type to report, so GetPacketType throws.
    EXPECT_THROW(h.net.GetPacketType(false), EMySqlException);
}

// ---------------------------------------------------------------------------------------------
// Compressed protocol

TEST(TMySqlNetCompress, SmallPacketsAreStored) {
    NetFixture f;
    f.net.SetCompress(true);
    f.net.WriteByte(0x03);
    // The inner frame is 4 header bytes plus 46 payload bytes, 50 in all, and it is sent stored,
    // with uncompressed length 0.
    f.net.WriteBytes(std::string(45, 'a')); // 4 + 46 = 50 bytes: still stored
    f.net.Send();
    const std::string inner = MakeFrame(0, "\x03" + std::string(45, 'a'));
    EXPECT_EQ(f.vio->TakeWritten(), Le24(50) + '\x00' + Le24(0) + inner);
    EXPECT_EQ(f.net.GetPacketNumber(), 1);
    // Both counters advance: the inner sequence and the compressed-frame sequence each move to 1.
    EXPECT_EQ(f.net.GetComprPacketNumber(), 1);
}

TEST(TMySqlNetCompress, LargerPacketsAreDeflated) {
    NetFixture f;
    f.net.SetCompress(true);
    f.net.WriteByte(0x03);
    // 51 inner bytes, one more than the stored case, and this one is deflated.
    f.net.WriteBytes(std::string(46, 'a')); // 51 bytes
    f.net.Send();
    std::vector<CompFrame> frames;
    EXPECT_EQ(Decompress(f.vio->TakeWritten(), &frames),
              MakeFrame(0, "\x03" + std::string(46, 'a')));
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(frames[0].unpacked, 51u);
    EXPECT_LT(frames[0].packed, 51u);
    EXPECT_EQ(frames[0].sequence, 0);
}

TEST(TMySqlNetCompress, SendPayloadsOfSixteenMiBAndMore) {
    for (std::size_t size : {kMax, kMax + 1, 2 * kMax + 3}) {
        for (bool streamed : {true, false}) {
            NetFixture f;
            f.net.SetCompress(true);
            // Sizes include the command byte: exactly kMax, one over, and more than two full
            // frames.
            const std::string text = Pattern(size - 1, 5);
            f.net.WriteByte(0x03);
            if (streamed)
                f.net.WriteOrSendBytes(text);
            else
                f.net.WriteBytes(text);
            f.net.Send();
            std::vector<CompFrame> frames;
            std::string inner = Decompress(f.vio->TakeWritten(), &frames);
            std::string joined;
            for (const Frame& fr : ParseFrames(inner))
                joined += fr.payload;
            EXPECT_TRUE(joined == "\x03" + text) << size;
            for (std::size_t i = 0; i < frames.size(); ++i) {
                EXPECT_EQ(frames[i].sequence, static_cast<int>(i));
                // No compressed frame may announce or carry more than kMax bytes.
                EXPECT_LE(frames[i].unpacked, kMax);
                EXPECT_LE(frames[i].packed, kMax);
            }
            // After a compressed Send, the packet number follows the count of compressed frames,
            // modulo 256.
            EXPECT_EQ(f.net.GetPacketNumber(), static_cast<int>(frames.size() % 256));
        }
    }
}

TEST(TMySqlNetCompress, ReceiveStoredDeflatedAndSpanning) {
    NetFixture f;
    f.net.SetCompress(true);
    uint8_t inner = 0;
    // Two payloads in one stored frame, one in a deflated frame, one spanning two frames.
    const std::string okEof = MakePacket(inner, std::string("\x00\x00\x00\x02\x00\x00\x00", 7)) +
                              MakePacket(inner, std::string("\xFE\x00\x00\x02\x00", 5));
    const std::string row = "\x05hello" + std::string(200, 'r');
    const std::string deflated = MakePacket(inner, row);
    // A 300-byte payload, 304 bytes with its header, is split at byte 100 across two compressed
    // frames: the first deflated, the second stored.
    const std::string spanning = MakePacket(inner, std::string(300, 's'));
    f.vio->Feed(CompressedFrame(0, okEof, false) + CompressedFrame(1, deflated, true) +
                CompressedFrame(2, spanning.substr(0, 100), true) +
                CompressedFrame(3, spanning.substr(100), false));
    f.net.ReceiveRow();
    EXPECT_EQ(f.net.GetPacketType(false), ptOK);
    f.net.ReceiveRow();
    EXPECT_EQ(f.net.GetPacketType(false), ptEOF);
    f.net.ReceiveRow();
    EXPECT_EQ(Payload(f.net), row);
    f.net.ReceiveRow();
    EXPECT_EQ(Payload(f.net), std::string(300, 's'));
    // Inner sequence numbers: OK 0, EOF 1, row 2, spanning payload 3, so 4 is next.
    EXPECT_EQ(f.net.GetPacketNumber(), 4);
    EXPECT_EQ(f.vio->PendingInput(), 0u);
}

TEST(TMySqlNetCompress, ReceivePayloadOfSixteenMiBAndMore) {
    for (bool deflate : {true, false}) {
        NetFixture f;
        f.net.SetCompress(true);
        uint8_t inner = 0;
        // kMax + 10 bytes becomes inner frames of kMax and 10 bytes, followed by the "tail"
        // packet.
        const std::string payload = Pattern(kMax + 10, 9);
        const std::string stream = MakePacket(inner, payload) + MakePacket(inner, "tail");
        std::string wire;
        uint8_t seq = 0;
        // Compressed frames of at most 16 MiB - 1 uncompressed bytes, as a server cuts them.
        for (std::size_t pos = 0; pos < stream.size(); pos += kMax - 1)
            wire += CompressedFrame(seq++, stream.substr(pos, kMax - 1), deflate);
        f.vio->Feed(wire);
        f.net.ReceiveRow();
        EXPECT_EQ(f.net.GetLength(), payload.size());
        EXPECT_TRUE(Payload(f.net) == payload);
        f.net.ReceiveRow();
        EXPECT_EQ(Payload(f.net), "tail");
    }
}

TEST(TMySqlNetCompress, Failures) {
    {
        NetFixture f;
        f.net.SetCompress(true);
        // Compressed sequence 1 arrives where 0 is expected; the message names the compressed
        // header reader.
        f.vio->Feed(CompressedFrame(1, MakeFrame(0, "x"), false));
        auto e = Catch([&] { f.net.ReceiveRow(); });
        EXPECT_EQ(e.ErrorCode(), ER_NET_PACKETS_OUT_OF_ORDER);
        EXPECT_EQ(e.Message(),
                  u"ReceiveCompHeader: Net packets out of order: received[1], expected[0]");
    }
    {
        NetFixture f;
        f.net.SetCompress(true);
        // The uncompressed length is announced as 40, but the 5-byte body is not deflate data. The
        // error carries no text and is a client error.
        f.vio->Feed(Le24(5) + '\x00' + Le24(40) + "junk!");
        auto e = Catch([&] { f.net.ReceiveRow(); });
        EXPECT_EQ(e.ErrorCode(), ER_NET_UNCOMPRESS_ERROR);
        EXPECT_EQ(e.Message(), u"");
        EXPECT_FALSE(e.IsServerError());
    }
    {
        // Inflating to fewer bytes than announced is a failed inflate too.
        NetFixture f;
        f.net.SetCompress(true);
        std::string frame = CompressedFrame(0, MakeFrame(0, "abc"), true);
        // Byte 4 is the low byte of the uncompressed length. Setting it to 99 announces 99 bytes
        // for an inner stream of 7.
        frame[4] = 99;
        f.vio->Feed(frame);
        EXPECT_EQ(Catch([&] { f.net.ReceiveRow(); }).ErrorCode(), ER_NET_UNCOMPRESS_ERROR);
    }
    {
        // A compressed stream cut short.
        NetFixture f;
        f.net.SetCompress(true);
        // 10 bytes are the 7-byte header plus 3 of the 7 inner bytes.
        f.vio->Feed(CompressedFrame(0, MakeFrame(0, "abcdef"), false).substr(0, 10));
        EXPECT_EQ(Catch([&] { f.net.ReceiveRow(); }).ErrorCode(), CR_SERVER_LOST);
    }
}

TEST(TMySqlNet, CloseFreesTheChannel) {
    NetFixture f;
    f.net.SetCompress(true);
    f.vio->Feed(CompressedFrame(0, MakeFrame(0, "x"), false));
    f.net.ReceiveRow();
    f.net.Close();
    // Close turns compression off, resets the sequence to 0 and drops the channel.
    EXPECT_FALSE(f.net.GetCompress());
    EXPECT_EQ(f.net.GetPacketNumber(), 0);
    EXPECT_EQ(f.net.GetVio(), nullptr);
    f.net.Clear();
    f.net.WriteByte(1);
    // Writing still works on the buffer, but sending with no channel raises CR_SERVER_GONE_ERROR.
    EXPECT_EQ(Catch([&] { f.net.Send(); }).ErrorCode(), CR_SERVER_GONE_ERROR);
}

// ---------------------------------------------------------------------------------------------
// Hostile streams: mutated and truncated frames, plain and compressed. The layer may only raise
// its own errors; ASan in CI checks that no read or write leaves its buffer.

TEST(TMySqlNetHostile, MutatedStreamsRaiseOnlyTheLayersErrors) {
    TSeededRandom rng(20261210);
    // pick returns a random value below n, drawn from the seeded generator, so every run mutates
    // the same way.
    auto pick = [&](std::size_t n) { return rng.Below(n); };
    // Seed payloads: an OK packet, an error packet, an EOF, a greeting-like packet and a row of
    // one 16-byte length-encoded string.
    const std::string seeds[] = {
        std::string("\x00\x00\x00\x02\x00\x00\x00", 7),
        std::string("\xFF\x7A\x04#42S02no such table", 21),
        std::string("\xFE\x00\x00\x02\x00", 5),
        "\x0A"
        "5.5.5-10.11\x00\x01\x02\x03\x04"
        "abcdefgh",
        std::string("\xFC\x10\x00", 3) + std::string(16, 'v'),
    };
    int raised = 0;
    for (int round = 0; round < 3000; ++round) {
        const bool compressed = round % 2 == 1;
        uint8_t seq = 0;
        std::string inner;
        // One to four packets, numbered in order by MakePacket.
        for (int i = 0, n = 1 + static_cast<int>(pick(4)); i < n; ++i)
            inner += MakePacket(seq, seeds[pick(std::size(seeds))]);
        std::string wire = inner;
        if (compressed) {
            wire.clear();
            uint8_t cseq = 0;
            for (std::size_t pos = 0; pos < inner.size();) {
                // In compressed rounds the inner stream is cut into frames of 1 to 40 bytes, each
                // stored or deflated at random.
                std::size_t n = std::min(inner.size() - pos, 1 + pick(40));
                wire += CompressedFrame(cseq++, inner.substr(pos, n), pick(2) == 0);
                pos += n;
            }
        }
        // Flip, drop or insert bytes, then maybe cut the stream.
        for (int m = 0, n = static_cast<int>(pick(4)); m < n && !wire.empty(); ++m) {
            std::size_t at = pick(wire.size());
            switch (pick(3)) {
            case 0:
                wire[at] = static_cast<char>(pick(256));
                break;
            case 1:
                wire.erase(at, 1);
                break;
            default:
                wire.insert(at, 1, static_cast<char>(pick(256)));
                break;
            }
        }
        // In one round of three the stream is also cut at a random point.
        if (pick(3) == 0 && !wire.empty()) wire.resize(pick(wire.size()));

        NetFixture f;
        f.net.SetCompress(compressed);
        // A 1 MiB limit keeps a mutated length field from making the layer buffer huge payloads.
        f.net.SetMaxPacketSize(1 << 20);
        f.vio->Feed(wire);
        try {
            for (int i = 0; i < 8; ++i) {
                // In one read of four, SkipRow is used instead, so its path sees the broken
                // streams too.
                if (pick(4) == 0) {
                    uint8_t first;
                    f.net.SkipRow(first);
                    continue;
                }
                f.net.ReceiveRow();
                TMySqlReader r = f.net.Reader();
                // Decode the payload as a row of length-encoded strings, as a decoder would.
                while (!r.AtEnd())
                    r.ReadLenString();
            }
        } catch (const EMySqlException&) {
            ++raised;
        } catch (const EArgumentException&) {
            // Only these two exception types are counted. Any other type escapes the loop and
            // fails the test.
            ++raised;
        }
    }
    // More than 1000 of the 3000 rounds must raise, so the mutations actually reach the error
    // paths.
    EXPECT_GT(raised, 1000);
}

// ---------------------------------------------------------------------------------------------
// The channel's connect failure as the client error the session raises from it.

TEST(TMySqlNetChannel, RefusedConnectIsClientError2003WithTheChannelText) {
    // A port that was just free: nothing listens there.
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // The value-initialised address has port 0, so bind takes any free loopback port, and
    // getsockname reads back which one. The socket is closed without listening, so a connect there
    // is refused.
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    socklen_t len = sizeof a;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    const int port = ntohs(a.sin_port);
    ::close(fd);

    auto vio = std::make_unique<TCRVioTcp>(TProxyOptions{}, ivIPv4, port, u"127.0.0.1");
    vio->SetTimeout(15);
    try {
        vio->Connect();
        FAIL() << "connected to a closed port";
    } catch (const SocketException&) {
        // The client code is built from the channel's last error text, giving client error 2003.
        EMySqlException e(CR_CONN_HOST_ERROR, vio->LastError());
        EXPECT_EQ(e.ErrorCode(), 2003);
        EXPECT_FALSE(e.IsServerError());
        // The expected message is the channel's text as it stands: host, the refusal reason and
        // the socket error code, joined by CRLF.
        EXPECT_EQ(e.Message(), u"Cannot connect to server on host '127.0.0.1':\r\n"
                               u"Connection refused.\r\nSocket Error Code: 111($6F)");
    }
}
