#pragma once
#include "dac/common/CRVio.h"
#include "dac/mysql/MySqlCodec.h"
#include "dac/mysql/MySqlErrors.h"
#include "dac/mysql/MySqlPackets.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace rivalon {

// The packet layer: builds outgoing packets behind a reserved 4-byte header, frames and numbers
// them, splits payloads at the 16-MiB frame limit, reassembles incoming frames into whole
// payloads, raises server error packets, and optionally wraps everything in zlib frames.
//
// Received payloads live in row buffers (offset 0 is the first payload byte); the packet being
// written lives in buffer 0 after Clear, its payload from offset 4. Readers and writers act on
// the current buffer at its position.
class TMySqlNet {
public:
    TMySqlNet();
    ~TMySqlNet();
    TMySqlNet(const TMySqlNet&) = delete;
    TMySqlNet& operator=(const TMySqlNet&) = delete;

    // Takes the channel; the previous one is freed.
    void SetVio(std::unique_ptr<TCRVio> vio);
    TCRVio* GetVio() const noexcept { return Fvio.get(); }

    void SetIsUTF8(bool isUTF8) noexcept { FIsUTF8 = isUTF8; }
    bool GetIsUTF8() const noexcept { return FIsUTF8; }
    void SetSkipUTF8Check(bool skip) noexcept { FSkipUTF8Check = skip; }
    bool GetSkipUTF8Check() const noexcept { return FSkipUTF8Check; }
    void SetCompress(bool compress) noexcept { FCompress = compress; }
    bool GetCompress() const noexcept { return FCompress; }
    std::uint8_t GetPacketNumber() const noexcept { return FPacketNumber; }
    void SetPacketNumber(std::uint8_t number) noexcept { FPacketNumber = number; }
    std::uint8_t GetComprPacketNumber() const noexcept { return FComprPacketNumber; }
    // The largest payload accepted from the peer (the maximum the client announces).
    std::size_t GetMaxPacketSize() const noexcept { return FMaxPacketSize; }
    void SetMaxPacketSize(std::size_t bytes) noexcept { FMaxPacketSize = bytes; }

    // Buffer control.
    void Clear();
    void NewCommand();
    void SetRowCount(int count);
    int GetRowCount() const noexcept { return static_cast<int>(FRows.size()); }
    int GetRowNo() const noexcept { return FRowNo; }
    int GetReceivedRowCount() const noexcept { return FReceivedRowCount; }
    std::span<const std::uint8_t> GetRow() const noexcept { return CurrentBytes(); }
    std::span<const std::uint8_t> GetRows(int index) const;
    std::size_t GetLength() const noexcept { return CurrentBytes().size(); }
    void SetLength(std::size_t length);
    std::size_t GetPosition() const noexcept { return FInPlace ? 0 : Current().Position(); }
    void SetPosition(std::size_t position);
    void SetEof() noexcept { --FReceivedRowCount; }
    // A cursor over the current payload at the current position (it does not move the net's).
    TMySqlReader Reader() const;
    // The current payload from its start.
    TMySqlReader PayloadReader() const;
    // The same, over the received payload of buffer `index`, from its start.
    TMySqlReader RowReader(int index) const;

    // Writers: append at the current position of the current buffer.
    void WriteByte(std::uint8_t value);
    void WriteBool(bool value) { WriteByte(value ? 1 : 0); }
    void WriteInt16(std::uint16_t value);
    void WriteInt24(std::uint32_t value);
    void WriteInt32(std::uint32_t value);
    void WriteInt64(std::uint64_t value);
    void WriteBytes(const std::uint8_t* bytes, std::size_t count);
    void WriteBytes(std::string_view bytes);
    void WriteBytes(const std::vector<std::uint8_t>& bytes) {
        WriteBytes(bytes.data(), bytes.size());
    }
    // The text in the system code page, then a zero byte.
    void WriteString(std::u16string_view text);
    // Bytes already in the wire encoding, then a zero byte.
    void WriteNullTerminated(std::string_view bytes);
    void WriteFieldLength(std::uint64_t value);
    void Fill(std::uint8_t value, std::size_t count);

    // Readers: from the current position of the current buffer, bounds-checked (2027).
    std::uint8_t ReadByte();
    std::int16_t ReadInt16();
    std::uint16_t ReadUInt16();
    std::int32_t ReadInt24();
    std::int32_t ReadInt32();
    std::int64_t ReadInt64();
    void ReadBytes(std::uint8_t* target, std::size_t count);
    std::string ReadString();
    std::int64_t ReadFieldLength();

    // Sending and receiving.
    void Send();
    void SendEmpty();
    // Appends a large payload tail (a query text), streaming whole frames from the caller's
    // memory; what is left below the frame limit stays buffered for Send.
    void WriteOrSendBytes(const std::uint8_t* bytes, std::size_t count);
    void WriteOrSendBytes(std::string_view bytes);
    // One whole payload into the next row buffer; server error packets are raised.
    void ReceiveRow();
    // The next payload, when the layer keeps a single row buffer and the payload is a short
    // data row (neither an end marker nor an error) already read ahead whole: taken where it
    // lies, without a copy, and then the current row as ReceiveRow would make it. Valid until the
    // next receive, as the row buffer's bytes are. Otherwise nothing is consumed and the span is
    // empty: the caller receives the general way.
    std::span<const std::uint8_t> TakeBufferedRow();
    // Consumes one payload without keeping it; returns its last frame's length and its first
    // byte (0 for an empty payload). An error packet is kept in the current buffer and raised.
    int SkipRow(std::uint8_t& firstByte);
    TMyPacketType GetPacketType(bool connectionPhase) const;
    // Raises the error packet at the current position; nothing happens for other packets.
    void ReadError();
    // The error packet at the current position as an exception (its text cut to kMaxErrorText).
    EMySqlException ErrorOfPacket();
    void Close();

private:
    // Anything that may change the current buffer or keep its bytes past the next receive gets
    // a row taken in place copied into it first.
    TMySqlBuffer& Current() {
        if (FInPlace) MaterializeInPlace();
        return FRows[static_cast<std::size_t>(FRowNo)];
    }
    const TMySqlBuffer& Current() const noexcept { return FRows[static_cast<std::size_t>(FRowNo)]; }
    std::span<const std::uint8_t> CurrentBytes() const noexcept {
        return FInPlace ? std::span<const std::uint8_t>(FInPlace, FInPlaceLength)
                        : Current().Bytes();
    }
    void MaterializeInPlace();
    template <class F> auto ReadWith(F&& read);
    std::uint8_t* WriteSpace(std::size_t count);

    void WriteHeader(std::size_t length);
    void RealSend(const std::uint8_t* bytes, std::size_t count);
    void SendCompressed(const std::uint8_t* bytes, std::size_t count);
    // The one splitter: the buffered payload followed by `count` bytes of `tail`, cut into
    // frames at the limit. With `close` the rest goes out as the last, shorter (possibly empty)
    // frame; without, a rest the buffer has room for stays buffered for Send.
    void SplitAndSend(const std::uint8_t* tail, std::size_t count, bool close);
    void ChannelRead(std::uint8_t* target, std::size_t count);
    void StreamRead(std::uint8_t* target, std::size_t count);
    void ReceiveCompressedFrame();
    // The frame reader.
    bool FrameInTurn(std::uint8_t number) const noexcept;
    void FrameTaken() noexcept;
    // Reads the next frame's header (its number checked), which becomes the current frame.
    std::size_t NextFrame();
    // Appends the payload's unread bytes to `buffer`, refusing more than `limit` in all.
    void ReadPayloadInto(TMySqlBuffer& buffer, std::size_t limit);
    // Up to `count` of the payload's unread bytes, within the current frame; 0 at its end.
    std::size_t ReadPayloadPart(std::uint8_t* target, std::size_t count);
    bool ReceiveBufferedRow(TMySqlBuffer& buffer);
    // A broken stream (lost bytes, a frame out of order, a failed inflate, an oversized
    // payload) frees the channel before the error is raised: the session fails closed.
    [[noreturn]] void Fail(const EMySqlException& e);
    [[noreturn]] void OutOfTurn(std::uint8_t expected);
    [[noreturn]] void CompressedOutOfTurn(std::uint8_t expected);

    std::unique_ptr<TCRVio> Fvio;
    bool FIsUTF8 = false;
    std::vector<TMySqlBuffer> FRows;
    int FReceivedRowCount = 0;
    int FRowNo = 0;
    bool FFirstPacket = true;
    bool FSkipUTF8Check = false;
    TMySqlBuffer FCompressBuffer;
    TMySqlBuffer FCompressScratch; // deflate output and inflate input
    std::unique_ptr<std::uint8_t[]> FSkipBuffer;
    std::uint8_t FPacketNumber = 0;
    std::uint8_t FComprPacketNumber = 0;
    std::uint8_t FHeader[NET_HEADER_SIZE] = {};
    std::uint8_t FCompressHeader[NET_HEADER_SIZE + COMP_HEADER_SIZE] = {};
    bool FCompress = false;
    std::size_t FMaxPacketSize = MAX_ALLOWED_PACKET;
    std::size_t FFrameLength = 0; // the current incoming frame's stated length
    std::size_t FFrameLeft = 0;   // its bytes not read yet
    // The current row when TakeBufferedRow took it in the channel's read-ahead bytes (the row
    // buffer itself is then empty); null otherwise.
    const std::uint8_t* FInPlace = nullptr;
    std::size_t FInPlaceLength = 0;
};

} // namespace rivalon
