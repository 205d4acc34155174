// The session's commands: queries and their answers, column definitions, local-file uploads,
// the simple commands and closing.
#include "dac/mysql/MySqlErrors.h"
#include "dac/mysql/MySqlPackets.h"
#include "dac/mysql/MySqlResultSet.h"
#include "dac/mysql/MySqlSession.h"
#include "platform/CodePage.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <optional>
#include <span>
#include <unistd.h>

namespace rivalon {

namespace {

std::int64_t ReadLength(TMySqlReader& r) {
    return r.ReadFieldLength();
}
std::uint64_t ReadCount(TMySqlReader& r) {
    return r.ReadCount();
}

// Whether `file` resolves to a file below `dir` (both resolved: no "..", no link leads out).
bool InsideDirectory(const std::string& file, const std::string& dir) {
    char* realDir = ::realpath(dir.c_str(), nullptr);
    char* realFile = ::realpath(file.c_str(), nullptr);
    bool inside = false;
    if (realDir && realFile) {
        std::string d(realDir);
        if (d.empty() || d.back() != '/') d += '/';
        inside = std::string_view(realFile).starts_with(d);
    }
    std::free(realDir);
    std::free(realFile);
    return inside;
}

bool IsEofPacket(std::span<const std::uint8_t> p) noexcept {
    return !p.empty() && p.size() <= 8 && p[0] == 0xFE;
}

} // namespace

void TMySqlSession::WriteCommand(TServerCommand command) {
    if (status != msReady) throw EMySqlRefusal(CR_COMMANDS_OUT_OF_SYNC);
    info.clear();
    affectedRows = 0;
    net->NewCommand();
    net->WriteByte(static_cast<std::uint8_t>(command));
}

void TMySqlSession::SimpleCommand(TServerCommand command, const std::uint8_t* data, bool skipReply,
                                  std::size_t length) {
    TCRVio* vio = net->GetVio();
    // A closed session has nobody to talk to; saying so beats a silent success.
    if (!vio) throw EMySqlException(CR_SERVER_GONE_ERROR);
    vio->SetReceiveTimeout(commandTimeout);
    vio->SetSendTimeout(sendTimeout);
    WriteCommand(command);
    if (data && length > 0) net->WriteOrSendBytes(data, length);
    net->Send();
    if (!skipReply) {
        net->ReceiveRow();
        const std::span<const std::uint8_t> p = net->GetRow();
        if (!p.empty() && p[0] == 0x00) {
            TMySqlReader r = net->Reader();
            r.ReadByte();
            ReadOkPacket();
        }
    }
}

void TMySqlSession::ReadOkPacket() {
    const bool p41 = IsProtocol41();
    const TMySqlOk ok =
        ParseOkPacket(net->GetRow(), p41, (serverCapabilities & CLIENT_TRANSACTIONS) != 0);
    affectedRows = static_cast<std::int64_t>(ok.AffectedRows);
    insertId = static_cast<std::int64_t>(ok.InsertId);
    if (ok.Status) serverStatus = *ok.Status;
    if (ok.Warnings) warningCount = *ok.Warnings;
    info = AnsiToUtf16(ok.Info);
}

void TMySqlSession::ReadStatus() {
    const TMySqlEof eof = ParseEofPacket(net->GetRow());
    if (eof.Warnings) warningCount = *eof.Warnings;
    if (eof.Status) serverStatus = *eof.Status;
}

void TMySqlSession::ReadQueryResult() {
    // Only the announcement of further results is stale now. The other flags stay as the last OK
    // or EOF left them, so that a failed statement does not make the provider forget, say,
    // NO_BACKSLASH_ESCAPES when it escapes the next one.
    serverStatus &= ~(SERVER_MORE_RESULTS_EXISTS | SERVER_STATUS_MORE_RESULTS);
    net->ReceiveRow();
    bool uploaded = false;
    for (;;) {
        TMySqlReader r = net->Reader();
        // A local-file request is the 0xFB prefix alone, not any length that reads as -1.
        const bool localFile = r.PeekByte() == 0xFB;
        const std::int64_t count = ReadLength(r);
        if (count == 0) {
            fieldCount = 0;
            ReadOkPacket();
            return;
        }
        if (localFile) {
            // One file per statement: a server that asks again is not served a second file
            // of the player's.
            if (uploaded) RaiseMalformedPacket();
            uploaded = true;
            // The server asks for a local file; the answer to the upload is the next packet.
            const std::string name(r.ReadRest());
            SendFileToServer(name);
            continue;
        }
        // No real table comes near this many columns; a larger count only drives allocation.
        if (count < 0 || count > kMaxColumns) RaiseMalformedPacket();
        fieldCount = static_cast<std::uint32_t>(count);
        if (!r.AtEnd()) extraInfo = static_cast<std::int64_t>(ReadCount(r));
        ReadFieldsInfo(static_cast<int>(count));
        status = msGetResult;
        warningCount = 0;
        return;
    }
}

void TMySqlSession::ReadFieldsInfo(int count) {
    if (count < 0) RaiseMalformedPacket();
    fields.clear();
    fields.reserve(count < 4096 ? static_cast<std::size_t>(count) : 4096);
    const bool p41 = IsProtocol41();
    const bool longFlag = (serverCapabilities & CLIENT_LONG_FLAG) != 0;
    std::uint64_t received = 0;
    for (;;) {
        net->ReceiveRow();
        const std::span<const std::uint8_t> p = net->GetRow();
        if (IsEofPacket(p)) {
            ReadStatus();
            break;
        }
        // Definitions beyond the announced count are read to the end marker, then refused.
        if (++received <= static_cast<std::uint64_t>(count))
            fields.push_back(MySqlFieldInfo(p.data(), p.size(), p41, longFlag));
    }
    if (received != static_cast<std::uint64_t>(count)) {
        fields.clear();
        throw EMySqlException(CR_UNKNOWN_ERROR);
    }
}

void TMySqlSession::SendFileToServer(const std::string& fileName) {
    net->Clear();
    if (!FLocalInfile) {
        // Uploads were not allowed: the empty packet ends the request without opening anything.
        net->SendEmpty();
        ReceiveUploadAnswer();
        throw EMySqlRefusal(CR_UNKNOWN_ERROR,
                            u"LOAD DATA LOCAL INFILE is not allowed on this connection "
                            u"(MYSQL_OPT_LOCAL_INFILE)");
    }
    if (!FLocalInfileDir.empty() && !InsideDirectory(fileName, Utf16ToUtf8(FLocalInfileDir))) {
        net->SendEmpty();
        ReceiveUploadAnswer();
        throw EMySqlRefusal(CR_UNKNOWN_ERROR,
                            u"LOAD DATA LOCAL INFILE names a file outside the directory allowed on "
                            u"this connection (MYSQL_OPT_LOAD_DATA_LOCAL_DIR)");
    }
    std::u16string failure;
    const int fd = ::open(fileName.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        failure = u"Cannot open file \"" + AnsiToUtf16(fileName) + u"\". " +
                  Utf8ToUtf16(std::strerror(errno));
    } else {
        std::uint8_t chunk[BUFFER_LENGTH];
        for (;;) {
            const ssize_t n = ::read(fd, chunk, sizeof chunk);
            if (n < 0) {
                if (errno == EINTR) continue;
                failure = u"Cannot read file \"" + AnsiToUtf16(fileName) + u"\". " +
                          Utf8ToUtf16(std::strerror(errno));
                break;
            }
            if (n == 0) break;
            net->WriteBytes(chunk, static_cast<std::size_t>(n));
            try {
                net->Send();
            } catch (...) {
                ::close(fd);
                throw;
            }
        }
        ::close(fd);
    }
    net->SendEmpty();
    if (!failure.empty()) {
        ReceiveUploadAnswer();
        throw ELocalFileError(failure);
    }
    net->ReceiveRow();
}

void TMySqlSession::ReceiveUploadAnswer() {
    net->ReceiveRow();
    TMySqlReader r = net->Reader();
    if (ReadLength(r) == 0) {
        fieldCount = 0;
        ReadOkPacket();
    }
}

void TMySqlSession::SelectDb(const std::u16string& name) {
    const std::string bytes = Utf16ToAnsi(name);
    SimpleCommand(scInitDb, reinterpret_cast<const std::uint8_t*>(bytes.data()), false,
                  bytes.size());
    database = name;
}

void TMySqlSession::Ping() {
    SimpleCommand(scPing, nullptr, false, 0);
}

void TMySqlSession::Close() {
    if (FIsClosed) return;
    FIsClosed = true;
    status = msReady;
    try {
        if (net->GetVio()) SimpleCommand(scQuit, nullptr, true, 0);
    } catch (...) {
        net->Close();
        throw;
    }
    net->Close();
}

void TMySqlSession::FreeQuery() {
    if (status == msReady) return;
    try {
        // Whole payloads through the reused row buffer: a row of 16 MiB or more ends in a short
        // frame that must not pass for the end marker, and the end marker's status is kept.
        for (;;) {
            net->ReceiveRow();
            const std::span<const std::uint8_t> p = net->GetRow();
            if (IsEofPacket(p)) {
                ReadStatus();
                break;
            }
        }
    } catch (...) {
        status = msReady;
        throw;
    }
    status = msReady;
    if (FSkipPacket) {
        FSkipPacket = false;
        net->ReceiveRow();
        TMySqlReader r = net->Reader();
        if (ReadLength(r) == 0) ReadOkPacket();
    }
}

void TMySqlSession::SetIsUTF8(bool value) {
    net->SetIsUTF8(value);
}

} // namespace rivalon
