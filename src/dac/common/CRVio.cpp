/*
 * Implements the shared part of the byte channel: the close state guarded by FEvClose, and
 * blocking Read and Write loops over the subclass's ReadNoWait and WriteNoWait. Read serves
 * read-ahead bytes first, refills the buffer in one transfer for a small remainder and reads
 * larger ones straight into the caller's memory. PeekBuffered and SkipBuffered work on the same
 * FBufferPos/FBufferLen pair. ResetForConnect reopens the close state and drops buffered bytes
 * before a new connect.
 */
#include "dac/common/CRVio.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>
#include <thread>

namespace rivalon {

TCRVio::TCRVio() = default;

TCRVio::~TCRVio() = default;

bool TCRVio::GetConnected() const {
    // True from construction or ResetForConnect until Close; the connection itself is not checked.
    return !FClosing;
}

std::size_t TCRVio::GetAvailable() {
    return BufferedCount();
}

bool TCRVio::TryConnect() {
    try {
        Connect();
        return true;
    } catch (const SocketException& e) {
        // A reason the subclass already recorded during Connect is kept; only SocketException is
        // caught, others propagate.
        if (FLastError.empty()) SetLastError(e.Message(), e.ErrorCode());
        return false;
    }
}

void TCRVio::ResetForConnect() {
    {
        std::lock_guard<std::mutex> lock(FEvClose);
        FClosing = false;
    }
    // Read-ahead bytes of the previous connection must not be served to the new one.
    FBufferLen = 0;
    FBufferPos = 0;
    ClearLastError();
}

void TCRVio::Close() {
    TOnClose onClose;
    {
        std::lock_guard<std::mutex> lock(FEvClose);
        // A second caller returns at once; the callback is copied under the lock so a concurrent
        // SetOnClose cannot change it midway.
        if (FClosing) return;
        FClosing = true;
        onClose = FOnClose;
    }
    BeforeClosing();
    InternalClose();
    // Called outside the lock so that it may close again (a no-op) or look at the channel.
    if (onClose) {
        try {
            // Its exceptions are swallowed so that Close always completes.
            onClose(*this);
        } catch (...) {
        }
    }
}

void TCRVio::CloseNoThrow() noexcept {
    try {
        Close();
    } catch (...) {
    }
}

void TCRVio::SetOnClose(TOnClose onClose) {
    std::lock_guard<std::mutex> lock(FEvClose);
    FOnClose = std::move(onClose);
}

std::size_t TCRVio::Read(std::uint8_t* buffer, std::size_t count) {
    std::size_t done = 0;
    auto serveBuffered = [&] {
        // Copies min(buffered, still wanted) and rewinds both offsets once drained, so a refill
        // starts at 0.
        std::size_t n = std::min(BufferedCount(), count - done);
        if (n > 0) {
            std::memcpy(buffer + done, FBuffer.get() + FBufferPos, n);
            FBufferPos += n;
            done += n;
        }
        if (FBufferPos == FBufferLen) FBufferLen = FBufferPos = 0;
    };
    serveBuffered();
    if (done == count) return done;

    // A small read (a header, a short packet) refills the read-ahead buffer, so that header and
    // body of a short packet cost one receive.
    if (count - done < static_cast<std::size_t>(VIO_UNBUFFERED_READ_MIN_SIZE)) {
        // Allocated on the first small read only.
        if (!FBuffer)
            FBuffer = std::make_unique_for_overwrite<std::uint8_t[]>(VIO_READ_BUFFER_SIZE);
        std::size_t got = ReadNoWait(FBuffer.get(), VIO_READ_BUFFER_SIZE);
        // A failed refill returns what was already served. Short refills are finished below:
        // needing 100 and receiving 60 serves 60, then reads 40 directly.
        if (got == 0 && FLastErrorCode != 0) return done;
        FBufferPos = 0;
        FBufferLen = got;
        serveBuffered();
    }
    // Large reads go straight into the caller's memory.
    while (done < count) {
        std::size_t got = ReadNoWait(buffer + done, count - done);
        // Zero means failure or end of stream; the partial count goes back and LastError tells
        // which.
        if (got == 0) break;
        done += got;
    }
    return done;
}

void TCRVio::SkipPastBuffered() {
    throw std::logic_error("TCRVio::SkipBuffered past the buffered bytes");
}

std::size_t TCRVio::Write(const std::uint8_t* buffer, std::size_t count) {
    std::size_t done = 0;
    // Up to three consecutive empty transfers without error, reset after any progress: three in a
    // row give up after two pauses.
    int triesLeft = 3;
    while (done < count) {
        std::size_t sent = WriteNoWait(buffer + done, count - done);
        if (sent > 0) {
            done += sent;
            triesLeft = 3;
            continue;
        }
        // An error code stops at once, with no retry.
        if (FLastErrorCode != 0 || --triesLeft == 0) break;
        WaitForWriteRetry();
    }
    return done;
}

void TCRVio::WaitForWriteRetry() {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
}

bool TCRVio::WaitForData(int /*milliseconds*/) {
    throw std::logic_error("TCRVio::WaitForData is not supported by this channel");
}

} // namespace rivalon
