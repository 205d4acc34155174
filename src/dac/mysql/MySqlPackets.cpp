#include "dac/mysql/MySqlPackets.h"

#include "dac/mysql/MySqlCodec.h"
#include "dac/mysql/MySqlErrors.h"
#include "dac/mysql/MySqlSession.h"

#include <algorithm>
#include <cstring>

namespace rivalon {

namespace {

constexpr std::uint8_t kProtocolVersion = 10;

} // namespace

TMySqlGreeting ParseGreeting(std::span<const std::uint8_t> payload) {
    TMySqlReader c(payload.data(), payload.size());
    TMySqlGreeting g;
    g.Protocol = c.ReadByte();
    if (g.Protocol != kProtocolVersion)
        throw EMySqlException::Formatted(CR_VERSION_ERROR,
                                         {int64_t{g.Protocol}, int64_t{kProtocolVersion}});
    std::string_view version = c.ReadStringView();
    if (version.size() > kMaxServerVersion) version = version.substr(0, kMaxServerVersion);
    g.ServerVersion = std::string(version);
    g.ThreadId = c.ReadUInt32();
    std::memcpy(g.Scramble1.data(), c.ReadView(8).data(), 8);
    const std::size_t p = c.Position();
    c.Skip(1); // filler
    const std::size_t len = c.Length();
    if (len > p + 2) g.Capabilities = c.ReadUInt16();
    std::size_t authDataLength = 21;
    if (len >= p + 18) {
        g.Charset = c.ReadByte();
        g.Status = c.ReadUInt16();
        g.Capabilities |= static_cast<std::uint32_t>(c.ReadUInt16()) << 16;
        if (g.Capabilities & CLIENT_PLUGIN_AUTH) authDataLength = c.ReadByte();
        c.SetPosition(std::min(p + 19, len)); // past the 10 reserved bytes
    }
    const std::size_t n = std::max<std::size_t>(13, authDataLength >= 8 ? authDataLength - 8 : 0);
    if (len >= p + 19 + n) {
        // The nonce must fit the 20-byte scramble; a longer one is no greeting we can answer.
        if (n - 1 > SCRAMBLE_LENGTH - 8) RaiseMalformedPacket();
        g.Scramble2 = std::string(c.ReadView(n - 1));
        c.Skip(1);
        if (g.Capabilities & CLIENT_PLUGIN_AUTH) g.PluginName = c.ReadString();
    }
    return g;
}

TMySqlOk ParseOkPacket(std::span<const std::uint8_t> payload, bool protocol41, bool transactions) {
    TMySqlReader r(payload.data(), payload.size());
    if (r.ReadByte() != 0x00) RaiseMalformedPacket();
    TMySqlOk ok;
    ok.AffectedRows = r.ReadCount();
    ok.InsertId = r.ReadCount();
    if (protocol41 || transactions) ok.Status = r.ReadUInt16();
    if (protocol41) ok.Warnings = r.ReadUInt16();
    if (!r.AtEnd()) {
        // 4.1 servers send the info text length-encoded; older ones as the rest of the packet.
        std::string_view text;
        if (protocol41) {
            const std::optional<std::string_view> s = r.ReadLenString();
            if (s) text = *s;
        } else {
            text = r.ReadRest();
        }
        const std::size_t zero = text.find('\0');
        if (zero != std::string_view::npos) text = text.substr(0, zero);
        ok.Info = std::string(text);
    }
    return ok;
}

TMySqlEof ParseEofPacket(std::span<const std::uint8_t> payload) {
    // A 4.1 EOF is 5 bytes: 0xFE, warnings, status. The pre-4.1 one is the marker alone.
    if (payload.empty() || payload[0] != 0xFE) RaiseMalformedPacket();
    TMySqlEof eof;
    if (payload.size() >= 5) {
        eof.Warnings = static_cast<std::uint16_t>(payload[1] | (payload[2] << 8));
        eof.Status = static_cast<std::uint16_t>(payload[3] | (payload[4] << 8));
    } else if (payload.size() > 1) {
        RaiseMalformedPacket();
    }
    return eof;
}

} // namespace rivalon
