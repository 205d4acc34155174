#include "dac/mysql/MySqlNet.h"

#include "dac/mysql/MySqlCompression.h"
#include "dac/mysql/MySqlErrors.h"
#include "platform/CodePage.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <limits>

namespace rivalon {

namespace {

constexpr std::size_t kSkipBufferSize = 65536;
constexpr std::size_t kHeader = NET_HEADER_SIZE;
constexpr std::size_t kMaxFrame = MAX_PACKET_LENGTH;
// Compressed frames that carry no byte in a row before the stream counts as broken: a peer could
// otherwise keep the reader busy forever.
constexpr int kMaxEmptyCompressedFrames = 64;
// The largest payload read as a possible error packet when a frame arrives out of turn.
constexpr std::size_t kMaxOutOfTurnPayload = 65536;

std::u16string OutOfOrder(const char* where, int received, int expected) {
    char buf[128];
    std::snprintf(buf, sizeof buf, "%s: Net packets out of order: received[%d], expected[%d]",
                  where, received, expected);
    return Utf8ToUtf16(buf);
}

} // namespace

// ---------------------------------------------------------------------------------------------
// TMySqlNet: buffers

TMySqlNet::TMySqlNet() : FCompressBuffer(100) {
    FRows.emplace_back(BUFFER_LENGTH);
}

TMySqlNet::~TMySqlNet() {
    try {
        Close();
    } catch (...) {
    }
}

void TMySqlNet::SetVio(std::unique_ptr<TCRVio> vio) {
    // A row taken in place lives in the old channel's memory.
    if (FInPlace) MaterializeInPlace();
    Fvio = std::move(vio);
}

void TMySqlNet::MaterializeInPlace() {
    const std::uint8_t* bytes = FInPlace;
    const std::size_t length = FInPlaceLength;
    FInPlace = nullptr;
    FInPlaceLength = 0;
    TMySqlBuffer& b = FRows[static_cast<std::size_t>(FRowNo)];
    b.Reset();
    b.SetLength(length);
    if (length > 0) std::memcpy(b.Data(), bytes, length);
}

void TMySqlNet::SetRowCount(int count) {
    if (count <= 0) throw EArgumentException(u"Invalid row count");
    FInPlace = nullptr;
    FInPlaceLength = 0;
    if (static_cast<std::size_t>(count) != FRows.size()) {
        FRows.resize(static_cast<std::size_t>(count));
    }
    FRowNo = 0;
    FReceivedRowCount = 0;
    FFirstPacket = true;
}

void TMySqlNet::Clear() {
    SetRowCount(1);
    TMySqlBuffer& b = FRows[0];
    b.SetLength(kHeader);
    b.SetPosition(kHeader);
}

void TMySqlNet::NewCommand() {
    FPacketNumber = 0;
    FComprPacketNumber = 0;
    Clear();
}

std::span<const std::uint8_t> TMySqlNet::GetRows(int index) const {
    if (index < 0 || static_cast<std::size_t>(index) >= FRows.size() || index >= FReceivedRowCount)
        throw EArgumentException(u"Invalid record number");
    if (FInPlace && index == FRowNo) return CurrentBytes();
    return FRows[static_cast<std::size_t>(index)].Bytes();
}

void TMySqlNet::SetLength(std::size_t length) {
    TMySqlBuffer& b = Current();
    b.SetLength(length);
    if (b.Position() > length) b.SetPosition(length);
}

void TMySqlNet::SetPosition(std::size_t position) {
    if (position > Current().Length()) RaiseMalformedPacket();
    Current().SetPosition(position);
}

TMySqlReader TMySqlNet::Reader() const {
    if (FInPlace) return TMySqlReader(FInPlace, FInPlaceLength);
    const TMySqlBuffer& b = Current();
    return TMySqlReader(b.Data(), b.Length(), b.Position());
}

TMySqlReader TMySqlNet::PayloadReader() const {
    const std::span<const std::uint8_t> bytes = CurrentBytes();
    return TMySqlReader(bytes.data(), bytes.size());
}

TMySqlReader TMySqlNet::RowReader(int index) const {
    auto bytes = GetRows(index);
    return TMySqlReader(bytes.data(), bytes.size());
}

// ---------------------------------------------------------------------------------------------
// Writers

std::uint8_t* TMySqlNet::WriteSpace(std::size_t count) {
    TMySqlBuffer& b = Current();
    std::size_t pos = b.Position();
    if (pos + count > b.Length()) b.SetLength(pos + count);
    b.SetPosition(pos + count);
    return b.Data() + pos;
}

void TMySqlNet::WriteByte(std::uint8_t value) {
    *WriteSpace(1) = value;
}

void TMySqlNet::WriteInt16(std::uint16_t value) {
    std::uint8_t* p = WriteSpace(2);
    p[0] = static_cast<std::uint8_t>(value);
    p[1] = static_cast<std::uint8_t>(value >> 8);
}

void TMySqlNet::WriteInt24(std::uint32_t value) {
    Put24(WriteSpace(3), value & 0xFFFFFF);
}

void TMySqlNet::WriteInt32(std::uint32_t value) {
    std::uint8_t* p = WriteSpace(4);
    for (int i = 0; i < 4; ++i)
        p[i] = static_cast<std::uint8_t>(value >> (8 * i));
}

void TMySqlNet::WriteInt64(std::uint64_t value) {
    std::uint8_t* p = WriteSpace(8);
    for (int i = 0; i < 8; ++i)
        p[i] = static_cast<std::uint8_t>(value >> (8 * i));
}

void TMySqlNet::WriteBytes(const std::uint8_t* bytes, std::size_t count) {
    if (count == 0) return;
    std::memcpy(WriteSpace(count), bytes, count);
}

void TMySqlNet::WriteBytes(std::string_view bytes) {
    WriteBytes(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
}

void TMySqlNet::WriteString(std::u16string_view text) {
    WriteNullTerminated(Utf16ToAnsi(text));
}

void TMySqlNet::WriteNullTerminated(std::string_view bytes) {
    WriteBytes(bytes);
    WriteByte(0);
}

void TMySqlNet::WriteFieldLength(std::uint64_t value) {
    if (value <= 250) {
        WriteByte(static_cast<std::uint8_t>(value));
    } else if (value <= 0xFFFF) {
        WriteByte(0xFC);
        WriteInt16(static_cast<std::uint16_t>(value));
    } else if (value <= 0xFFFFFF) {
        WriteByte(0xFD);
        WriteInt24(static_cast<std::uint32_t>(value));
    } else {
        WriteByte(0xFE);
        WriteInt64(value);
    }
}

void TMySqlNet::Fill(std::uint8_t value, std::size_t count) {
    if (count == 0) return;
    std::memset(WriteSpace(count), value, count);
}

// ---------------------------------------------------------------------------------------------
// Readers

template <class F> auto TMySqlNet::ReadWith(F&& read) {
    TMySqlBuffer& b = Current();
    TMySqlReader r(b.Data(), b.Length(), b.Position());
    auto value = read(r);
    b.SetPosition(r.Position());
    return value;
}

std::uint8_t TMySqlNet::ReadByte() {
    return ReadWith([](TMySqlReader& r) { return r.ReadByte(); });
}
std::int16_t TMySqlNet::ReadInt16() {
    return ReadWith([](TMySqlReader& r) { return r.ReadInt16(); });
}
std::uint16_t TMySqlNet::ReadUInt16() {
    return ReadWith([](TMySqlReader& r) { return r.ReadUInt16(); });
}
std::int32_t TMySqlNet::ReadInt24() {
    return ReadWith([](TMySqlReader& r) { return r.ReadInt24(); });
}
std::int32_t TMySqlNet::ReadInt32() {
    return ReadWith([](TMySqlReader& r) { return r.ReadInt32(); });
}
std::int64_t TMySqlNet::ReadInt64() {
    return ReadWith([](TMySqlReader& r) { return r.ReadInt64(); });
}
void TMySqlNet::ReadBytes(std::uint8_t* target, std::size_t count) {
    ReadWith([&](TMySqlReader& r) {
        r.ReadBytes(target, count);
        return 0;
    });
}
std::string TMySqlNet::ReadString() {
    return ReadWith([](TMySqlReader& r) { return r.ReadString(); });
}
std::int64_t TMySqlNet::ReadFieldLength() {
    return ReadWith([](TMySqlReader& r) { return r.ReadFieldLength(); });
}

// ---------------------------------------------------------------------------------------------
// Sending

void TMySqlNet::WriteHeader(std::size_t length) {
    std::uint8_t* p = FRows[0].Data();
    Put24(p, length);
    p[3] = FPacketNumber++;
}

void TMySqlNet::RealSend(const std::uint8_t* bytes, std::size_t count) {
    if (count == 0) return;
    if (FCompress) {
        // A compressed frame states its lengths in 3 bytes: larger writes take several frames.
        while (count > 0) {
            std::size_t n = std::min(count, kMaxFrame);
            SendCompressed(bytes, n);
            bytes += n;
            count -= n;
        }
        return;
    }
    if (!Fvio) throw EMySqlException(CR_SERVER_GONE_ERROR);
    if (Fvio->Write(bytes, count) != count)
        Fail(EMySqlException(CR_SERVER_LOST, Fvio->LastError()));
}

void TMySqlNet::Fail(const EMySqlException& e) {
    // The stream is out of step: nothing after this point may be read as a packet.
    Close();
    throw e;
}

void TMySqlNet::SendCompressed(const std::uint8_t* bytes, std::size_t count) {
    if (!Fvio) throw EMySqlException(CR_SERVER_GONE_ERROR);
    const std::size_t total =
        PackCompressedFrame(bytes, count, FComprPacketNumber++, FCompressScratch);
    if (Fvio->Write(FCompressScratch.Data(), total) != total)
        Fail(EMySqlException(CR_SERVER_LOST, Fvio->LastError()));
}

void TMySqlNet::SplitAndSend(const std::uint8_t* tail, std::size_t count, bool close) {
    TMySqlBuffer& b = FRows[0];
    std::size_t offset = kHeader; // the first buffered payload byte not sent yet
    bool sent = false;
    bool closed = false;
    const auto room = [&] {
        return b.Length() < static_cast<std::size_t>(BUFFER_LENGTH)
                   ? static_cast<std::size_t>(BUFFER_LENGTH) - b.Length()
                   : 0;
    };
    while (!closed) {
        const std::size_t total = b.Length() - offset + count;
        const bool whole = total >= kMaxFrame;
        if (!whole) {
            // Less than a frame is left: it stays buffered for Send when the buffer takes it,
            // unless whole frames went out and nothing is left, which an empty frame closes
            // now (Send finds nothing to send).
            if (!close && count <= room() && !(sent && total == 0)) break;
            closed = true;
        }
        const std::size_t length = whole ? kMaxFrame : total;
        std::size_t fromBuffer = std::min(b.Length() - offset, length);
        std::size_t fromTail = length - fromBuffer;
        if (offset == kHeader) {
            // The header goes out with the buffered bytes, the caller's bytes filling the
            // buffer's room first: a short payload is one write.
            const std::size_t copy = std::min(fromTail, room());
            WriteBytes(tail, copy);
            tail += copy;
            count -= copy;
            fromTail -= copy;
            fromBuffer += copy;
            WriteHeader(length);
            RealSend(b.Data(), kHeader + fromBuffer);
        } else {
            Put24(FHeader, length);
            FHeader[3] = FPacketNumber++;
            RealSend(FHeader, kHeader);
            RealSend(b.Data() + offset, fromBuffer);
        }
        offset += fromBuffer;
        RealSend(tail, fromTail);
        tail += fromTail;
        count -= fromTail;
        sent = true;
        if (offset == b.Length()) {
            Clear();
            offset = kHeader;
        }
    }
    if (closed) {
        // The compressed stream numbers its frames on; the next packet continues from there.
        if (FCompress) FPacketNumber = FComprPacketNumber;
        return;
    }
    if (offset != kHeader) {
        const std::size_t rest = b.Length() - offset;
        std::memmove(b.Data() + kHeader, b.Data() + offset, rest);
        b.SetLength(kHeader + rest);
        b.SetPosition(kHeader + rest);
    }
    WriteBytes(tail, count);
}

void TMySqlNet::Send() {
    if (FInPlace) MaterializeInPlace();
    if (FRows[0].Length() <= kHeader) return;
    SplitAndSend(nullptr, 0, true);
}

void TMySqlNet::SendEmpty() {
    if (FInPlace) MaterializeInPlace();
    if (FRows[0].Length() != kHeader) return;
    SplitAndSend(nullptr, 0, true);
}

void TMySqlNet::WriteOrSendBytes(const std::uint8_t* bytes, std::size_t count) {
    if (FInPlace) MaterializeInPlace();
    TMySqlBuffer& b = FRows[0];
    if (FRowNo != 0 || b.Length() < kHeader || b.Position() != b.Length())
        throw EArgumentException(u"WriteOrSendBytes: the packet buffer is not at its end");
    SplitAndSend(bytes, count, false);
}

void TMySqlNet::WriteOrSendBytes(std::string_view bytes) {
    WriteOrSendBytes(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
}

// ---------------------------------------------------------------------------------------------
// Receiving

void TMySqlNet::ChannelRead(std::uint8_t* target, std::size_t count) {
    if (count == 0) return;
    if (!Fvio) throw EMySqlException(CR_SERVER_GONE_ERROR);
    if (Fvio->Read(target, count) != count)
        Fail(EMySqlException(CR_SERVER_LOST, Fvio->LastError()));
}

void TMySqlNet::ReceiveCompressedFrame() {
    constexpr std::size_t kFrameHeader = COMP_FRAME_HEADER_SIZE;
    ChannelRead(FCompressHeader, kFrameHeader);
    const std::uint8_t expected = FPacketNumber;
    const std::size_t packed = Get24(FCompressHeader);
    const std::size_t unpacked = Get24(FCompressHeader + 4);
    // A frame numbered 0 out of turn may carry the error of a server that ends the session, as
    // an uncompressed packet numbered 0 does: small ones are read to see.
    const bool outOfTurn = FCompressHeader[3] != expected;
    if (outOfTurn && (FCompressHeader[3] != 0 || packed > kMaxOutOfTurnPayload ||
                      unpacked > kMaxOutOfTurnPayload))
        Fail(EMySqlException(ER_NET_PACKETS_OUT_OF_ORDER, false,
                             OutOfOrder("ReceiveCompHeader", FCompressHeader[3], expected)));
    if (!outOfTurn) {
        FPacketNumber = static_cast<std::uint8_t>(expected + 1);
        FComprPacketNumber = FPacketNumber;
    }

    // Called only once every decompressed byte has been served: the frame replaces them. Its
    // bytes count only once they have all arrived and inflated, so a failure leaves nothing to
    // be served as data later.
    TMySqlBuffer& cb = FCompressBuffer;
    cb.Reset();
    if (unpacked == 0) {
        cb.Reserve(packed);
        ChannelRead(cb.Data(), packed);
        cb.SetLength(packed);
        if (outOfTurn) CompressedOutOfTurn(expected);
        return;
    }
    FCompressScratch.Reserve(packed);
    ChannelRead(FCompressScratch.Data(), packed);
    cb.Reserve(unpacked);
    if (!UnpackCompressedFrame(FCompressScratch.Data(), packed, cb.Data(), unpacked))
        Fail(EMySqlException(ER_NET_UNCOMPRESS_ERROR));
    cb.SetLength(unpacked);
    if (outOfTurn) CompressedOutOfTurn(expected);
}

void TMySqlNet::CompressedOutOfTurn(std::uint8_t expected) {
    // The error packet whole inside the frame: its own header, then 0xFF, the code and the text.
    TMySqlBuffer& cb = FCompressBuffer;
    if (cb.Length() >= kHeader + 3) {
        const std::uint8_t* p = cb.Data();
        const std::size_t length = Get24(p);
        if (length >= 3 && length <= cb.Length() - kHeader && p[kHeader] == 0xFF) {
            TMySqlBuffer& b = Current();
            b.Reset();
            b.Reserve(length);
            std::memcpy(b.Data(), p + kHeader, length);
            b.SetLength(length);
            b.SetPosition(0);
            Fail(ErrorOfPacket());
        }
    }
    Fail(EMySqlException(ER_NET_PACKETS_OUT_OF_ORDER, false,
                         OutOfOrder("ReceiveCompHeader", 0, expected)));
}

void TMySqlNet::StreamRead(std::uint8_t* target, std::size_t count) {
    if (!FCompress) {
        ChannelRead(target, count);
        return;
    }
    // The decompressed bytes are one stream: a payload may span compressed frames and a frame
    // may hold several payloads, so frames are read only while bytes are missing.
    TMySqlBuffer& cb = FCompressBuffer;
    int emptyFrames = 0;
    while (count > 0) {
        if (cb.Position() == cb.Length()) {
            ReceiveCompressedFrame();
            if (cb.Length() == 0 && ++emptyFrames > kMaxEmptyCompressedFrames)
                Fail(EMySqlException(CR_MALFORMED_PACKET));
            continue;
        }
        emptyFrames = 0;
        std::size_t n = std::min(count, cb.Length() - cb.Position());
        std::memcpy(target, cb.Data() + cb.Position(), n);
        cb.SetPosition(cb.Position() + n);
        target += n;
        count -= n;
    }
    if (cb.Position() == cb.Length()) cb.Reset();
}

// The frame reader: every receive path takes its frames from here, so sequence numbers, the
// out-of-turn error and the size limit are checked in one place. Its state is the current
// frame's stated length and the bytes of it not read yet; a payload goes on while its frames
// are full.

bool TMySqlNet::FrameInTurn(std::uint8_t number) const noexcept {
    // Inside compressed frames the packets' own numbers are not checked: the frames' are.
    return FCompress || number == FPacketNumber;
}

void TMySqlNet::FrameTaken() noexcept {
    FPacketNumber = static_cast<std::uint8_t>(FPacketNumber + 1);
    FComprPacketNumber = FPacketNumber;
}

std::size_t TMySqlNet::NextFrame() {
    StreamRead(FHeader, kHeader);
    if (!FrameInTurn(FHeader[3])) OutOfTurn(FPacketNumber);
    if (!FCompress) FrameTaken();
    FFrameLength = FFrameLeft = Get24(FHeader);
    return FFrameLength;
}

void TMySqlNet::ReadPayloadInto(TMySqlBuffer& b, std::size_t limit) {
    for (;;) {
        if (FFrameLeft > 0) {
            // The client announces this limit; a server going past it is not followed into
            // unbounded memory.
            const std::size_t have = b.Length();
            if (have + FFrameLeft > limit) Fail(EMySqlException(CR_NET_PACKET_TOO_LARGE));
            // The length covers a frame only once it has arrived: a failed read leaves no
            // unread bytes in the payload.
            b.Reserve(have + FFrameLeft);
            StreamRead(b.Data() + have, FFrameLeft);
            b.SetLength(have + FFrameLeft);
            FFrameLeft = 0;
        }
        if (FFrameLength != kMaxFrame) return;
        NextFrame();
    }
}

std::size_t TMySqlNet::ReadPayloadPart(std::uint8_t* target, std::size_t count) {
    while (FFrameLeft == 0) {
        if (FFrameLength != kMaxFrame) return 0;
        NextFrame();
    }
    const std::size_t n = std::min(count, FFrameLeft);
    StreamRead(target, n);
    FFrameLeft -= n;
    return n;
}

void TMySqlNet::OutOfTurn(std::uint8_t expected) {
    const std::uint8_t received = FHeader[3];
    const std::size_t length = Get24(FHeader);
    // A server that ends the session on its own (an idle time-out, a shutdown) sends an error
    // packet numbered 0, as if it started a new exchange: its code and text are what the caller
    // needs to see.
    if (received == 0 && length >= 3 && length <= kMaxOutOfTurnPayload) {
        TMySqlBuffer& b = Current();
        b.Reset();
        FFrameLength = FFrameLeft = length; // one frame: it is shorter than the limit
        ReadPayloadInto(b, kMaxOutOfTurnPayload);
        b.SetPosition(0);
        if (b.Data()[0] == 0xFF) Fail(ErrorOfPacket());
        b.Reset();
    }
    Fail(EMySqlException(ER_NET_PACKETS_OUT_OF_ORDER, false,
                         OutOfOrder("ReceiveHeader", received, expected)));
}

void TMySqlNet::ReceiveRow() {
    // The row taken in place is replaced, as a row buffer's bytes are.
    FInPlace = nullptr;
    FInPlaceLength = 0;
    if (FFirstPacket) {
        FFirstPacket = false;
    } else if (++FRowNo >= static_cast<int>(FRows.size())) {
        FRowNo = 0;
        FReceivedRowCount = 0;
    }
    TMySqlBuffer& b = Current();
    b.Reset();
    if (!ReceiveBufferedRow(b)) {
        NextFrame();
        ReadPayloadInto(b, FMaxPacketSize);
    }
    b.SetPosition(0);
    if (b.Length() > 0 && b.Data()[0] == 0xFF) ReadError();
    ++FReceivedRowCount;
}

std::span<const std::uint8_t> TMySqlNet::TakeBufferedRow() {
    // The same step as ReceiveBufferedRow, for the rows of a result read one at a time: kept row
    // buffers (block fetch) must keep their bytes, so they are always copied.
    if (FCompress || !Fvio || FRows.size() != 1) return {};
    const std::uint8_t* h = Fvio->PeekBuffered(kHeader);
    if (!h) return {};
    const std::size_t length = Get24(h);
    if (length == 0 || length >= kMaxFrame || length > FMaxPacketSize || !FrameInTurn(h[3]))
        return {};
    const std::uint8_t* payload = Fvio->PeekBuffered(kHeader + length);
    if (!payload) return {};
    payload += kHeader;
    // Error packets and end markers take the general path, which raises or keeps them.
    if (payload[0] == 0xFF || (payload[0] == 0xFE && length <= 8)) return {};
    if (FFirstPacket) {
        FFirstPacket = false;
    } else {
        FRowNo = 0;
        FReceivedRowCount = 0;
    }
    FRows[0].Reset();
    std::memcpy(FHeader, h, kHeader);
    Fvio->SkipBuffered(kHeader + length);
    FrameTaken();
    FFrameLength = length;
    FFrameLeft = 0;
    FInPlace = payload;
    FInPlaceLength = length;
    ++FReceivedRowCount;
    return {payload, length};
}

bool TMySqlNet::ReceiveBufferedRow(TMySqlBuffer& b) {
    // Most rows are short packets whose header and payload the channel has already read ahead:
    // the frame reader's step is taken on them in one copy, without a channel read each.
    // Anything the step would not take whole and without a word (a split packet, a frame at
    // the limit, a wrong sequence number, an oversized length, compression) takes the general
    // path, which also raises its errors.
    if (FCompress || !Fvio) return false;
    const std::uint8_t* h = Fvio->PeekBuffered(kHeader);
    if (!h) return false;
    const std::size_t length = Get24(h);
    if (length >= kMaxFrame || length > FMaxPacketSize || !FrameInTurn(h[3])) return false;
    const std::uint8_t* payload = Fvio->PeekBuffered(kHeader + length);
    if (!payload) return false;
    payload += kHeader;
    if (length > b.Capacity()) b.Reserve(length); // rarely: the buffer keeps its size
    if (length > 0) std::memcpy(b.Data(), payload, length);
    b.SetLength(length);
    std::memcpy(FHeader, h, kHeader);
    Fvio->SkipBuffered(kHeader + length);
    FrameTaken();
    FFrameLength = length;
    FFrameLeft = 0;
    return true;
}

int TMySqlNet::SkipRow(std::uint8_t& firstByte) {
    if (!FSkipBuffer) FSkipBuffer = std::make_unique_for_overwrite<std::uint8_t[]>(kSkipBufferSize);
    firstByte = 0;
    NextFrame();
    const std::size_t n = ReadPayloadPart(FSkipBuffer.get(), kSkipBufferSize);
    if (n > 0) {
        firstByte = FSkipBuffer[0];
        if (firstByte == 0xFF) {
            // Keep the whole error packet, so its text is complete and the stream stays in step.
            TMySqlBuffer& b = Current();
            b.Reset();
            b.SetLength(n);
            std::memcpy(b.Data(), FSkipBuffer.get(), n);
            ReadPayloadInto(b, FMaxPacketSize);
            b.SetPosition(0);
            ReadError();
        }
    }
    while (ReadPayloadPart(FSkipBuffer.get(), kSkipBufferSize) > 0) {
    }
    return static_cast<int>(FFrameLength);
}

TMyPacketType TMySqlNet::GetPacketType(bool connectionPhase) const {
    return PacketKind(CurrentBytes(), connectionPhase);
}

void TMySqlNet::ReadError() {
    TMySqlReader r = Reader();
    if (r.AtEnd() || r.PeekByte() != 0xFF) return;
    throw ErrorOfPacket();
}

EMySqlException TMySqlNet::ErrorOfPacket() {
    TMySqlBuffer& b = Current();
    const TMySqlErr err = ParseErrPacket(b.Bytes().subspan(b.Position()));
    b.SetPosition(b.Length());
    std::u16string message =
        FIsUTF8 && !FSkipUTF8Check ? Utf8ToUtf16(err.Message) : AnsiToUtf16(err.Message);
    return EMySqlException(err.Code, true, message);
}

void TMySqlNet::Close() {
    FInPlace = nullptr;
    FInPlaceLength = 0;
    for (TMySqlBuffer& b : FRows)
        b.Reset();
    FCompressBuffer.Reset();
    FRowNo = 0;
    FReceivedRowCount = 0;
    // Back to the state of a new layer, so that a channel set later starts with an
    // uncompressed greeting at sequence 0.
    FFirstPacket = true;
    FCompress = false;
    FPacketNumber = 0;
    FComprPacketNumber = 0;
    FFrameLength = FFrameLeft = 0;
    Fvio.reset();
}

} // namespace rivalon
