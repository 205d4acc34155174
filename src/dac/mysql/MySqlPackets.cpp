/*
 * Sorts server packets by their first byte and parses error, authentication switch, caching_sha2
 * status, public key, greeting, OK and EOF payloads into plain structs. Each parser works only on
 * the payload bytes it is given, through a TMySqlReader whose reads raise on short data. Every
 * check here that fails calls RaiseMalformedPacket, except the greeting's protocol check, which
 * raises 2007.
 */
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

TMyPacketType PacketKind(std::span<const std::uint8_t> payload, bool connectionPhase) {
    if (payload.empty()) RaiseMalformedPacket();
    switch (payload[0]) {
    case 0x00:
        return ptOK;
    case 0x01:
        return ptAuthMoreData;
    case 0xFF:
        return ptERR;
    case 0xFE:
        // A lone 0xFE counts as the old-scramble request only in the connection phase. A 0xFE
        // payload longer than 8 bytes can be no EOF, so it is taken as a switch request.
        if (connectionPhase && payload.size() == 1) return ptOldAuthSwitchRequest;
        if (payload.size() > 8) return ptAuthSwitchResponse;
        return ptEOF;
    default:
        return ptUnknown;
    }
}

TMyPacketType AuthPacketKind(std::span<const std::uint8_t> payload) {
    const TMyPacketType kind = PacketKind(payload, true);
    // payload[1] != 0 requires a name of at least one byte, and the zero byte searched for after
    // it ends that name. Such a payload of 8 bytes or fewer would otherwise stay an EOF.
    if (kind == ptEOF && payload.size() > 2 && payload[1] != 0 &&
        std::find(payload.begin() + 1, payload.end(), std::uint8_t{0}) != payload.end())
        return ptAuthSwitchResponse;
    return kind;
}

TMySqlErr ParseErrPacket(std::span<const std::uint8_t> payload) {
    TMySqlReader r(payload.data(), payload.size());
    r.Skip(1);
    TMySqlErr err;
    // Error numbers are unsigned: codes above 32767 must not turn negative.
    err.Code = r.ReadUInt16();
    std::string_view text = r.ReadRest();
    // The bound is the server's message's: the "#" and SQL state in front of it do not count.
    const std::size_t state = text.size() >= 6 && text[0] == '#' ? 6 : 0;
    if (text.size() - state > kMaxErrorText) {
        std::size_t cut = state + kMaxErrorText;
        // Steps back over UTF-8 continuation bytes (10xxxxxx), so the cut falls before the lead
        // byte of a split character rather than inside it.
        while (cut > state && (static_cast<std::uint8_t>(text[cut]) & 0xC0) == 0x80)
            --cut;
        text = text.substr(0, cut);
    }
    err.Message = std::string(text);
    return err;
}

TMySqlAuthSwitch ParseAuthSwitch(std::span<const std::uint8_t> payload) {
    TMySqlReader c(payload.data(), payload.size());
    c.Skip(1);
    TMySqlAuthSwitch request;
    request.PluginName = c.ReadString();
    // The switch data starts right after the name's zero byte, and callers slice the payload from
    // this offset.
    request.DataPos = c.Position();
    return request;
}

std::string ParseAuthSwitchNonce(std::span<const std::uint8_t> pluginData) {
    TMySqlReader c(pluginData.data(), pluginData.size());
    const std::size_t rest = c.Remaining();
    // Drops the terminating zero byte. With 21 data bytes the nonce is 20 bytes long, and empty
    // data gives 0, which raises.
    const std::size_t n = rest > 0 ? rest - 1 : 0;
    if (n == 0 || n > static_cast<std::size_t>(SCRAMBLE_LENGTH)) RaiseMalformedPacket();
    return std::string(c.ReadView(n));
}

namespace {

// A reader past the marker of a more-data packet.
TMySqlReader AuthMoreData(std::span<const std::uint8_t> payload) {
    TMySqlReader r(payload.data(), payload.size());
    if (r.ReadByte() != 0x01) RaiseMalformedPacket();
    return r;
}

} // namespace

TMyCachingSha2Status ParseCachingSha2Status(std::span<const std::uint8_t> payload) {
    TMySqlReader r = AuthMoreData(payload);
    // A status is exactly one byte after the 0x01. Any other length means the packet carries other
    // plugin data.
    if (r.Remaining() != 1) return caNone;
    switch (r.ReadByte()) {
    case caFastAuthOk:
        return caFastAuthOk;
    case caFullAuthRequired:
        return caFullAuthRequired;
    default:
        return caNone;
    }
}

std::string ParseAuthPublicKey(std::span<const std::uint8_t> payload) {
    return AuthMoreData(payload).ReadString();
}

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
    // p is the filler's offset, and each optional block below is read only if the payload reaches
    // far enough past it.
    const std::size_t p = c.Position();
    c.Skip(1); // filler
    const std::size_t len = c.Length();
    // The low capability word sits at p+1 and p+2, so it needs at least p+3 bytes.
    if (len > p + 2) g.Capabilities = c.ReadUInt16();
    std::size_t authDataLength = 21;
    if (len >= p + 18) {
        g.Charset = c.ReadByte();
        g.Status = c.ReadUInt16();
        g.Capabilities |= static_cast<std::uint32_t>(c.ReadUInt16()) << 16;
        // Without CLIENT_PLUGIN_AUTH the default of 21 stays.
        if (g.Capabilities & CLIENT_PLUGIN_AUTH) authDataLength = c.ReadByte();
        c.SetPosition(std::min(p + 19, len)); // past the 10 reserved bytes
    }
    // The second nonce part is the auth data length minus the 8 bytes of Scramble1, but never less
    // than 13. With 21, n is 13: 12 nonce bytes, then 1 terminating byte that is skipped.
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
    // The status word comes before the warnings, and it is present without 4.1 when
    // CLIENT_TRANSACTIONS is set.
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
