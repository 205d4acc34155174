#pragma once
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

namespace rivalon {

// The server packets whose fields the session keeps, parsed from a payload's bytes alone: no
// channel, no session. Every parser raises EMySqlException 2027 for bytes shorter than their
// fields (and for the invalid length prefix 0xFF) and never reads past the payload.

// The most bytes of a server's error text that are kept (the client library's message size).
constexpr std::size_t kMaxErrorText = 512;

enum TMyPacketType {
    ptOK = 0,
    ptERR = 1,
    ptEOF = 2,
    ptAuthSwitchResponse = 3,
    ptAuthMoreData = 4,
    ptOldAuthSwitchRequest = 5,
    ptUnknown = 6,
};

// The kind of a server packet by its first byte (and, for 0xFE, its length): in the
// connection phase a lone 0xFE asks for the old password scramble. Raises 2027 when empty.
TMyPacketType PacketKind(std::span<const std::uint8_t> payload, bool connectionPhase);

// The kind of a packet of the authentication exchange: as above, and a 0xFE followed by a named
// plugin is a switch request whatever its length (0xFE "dialog" 0x00 is as short as an EOF).
TMyPacketType AuthPacketKind(std::span<const std::uint8_t> payload);

// An error packet: its marker, the code, then the text (the message after an optional "#" and
// SQL state cut to kMaxErrorText bytes at a character boundary of UTF-8, which is also one of
// every single-byte set).
struct TMySqlErr {
    std::uint16_t Code = 0;
    std::string Message; // in the connection's character set
};
TMySqlErr ParseErrPacket(std::span<const std::uint8_t> payload);

// An authentication switch request: 0xFE, the plugin's name up to a zero byte, its data.
struct TMySqlAuthSwitch {
    std::string PluginName;
    std::size_t DataPos = 0; // where the plugin data begins in the payload
};
TMySqlAuthSwitch ParseAuthSwitch(std::span<const std::uint8_t> payload);
// The nonce of a switch request's plugin data (the data without its terminating zero); raises
// 2027 unless it holds 1 to 20 bytes, so that it fits the scramble.
std::string ParseAuthSwitchNonce(std::span<const std::uint8_t> pluginData);

// A more-data packet of the authentication exchange: 0x01, then data of the plugin in use.
// Raises 2027 for a payload that does not begin with 0x01.
//
// caching_sha2_password answers its scramble with one status byte: 3 when the server's cache
// accepted it (the OK follows), 4 when it wants the password itself. Anything else, a lone 0x01
// or a longer packet included, is no status (caNone).
enum TMyCachingSha2Status : std::uint8_t {
    caNone = 0,
    caFastAuthOk = 3,
    caFullAuthRequired = 4,
};
TMyCachingSha2Status ParseCachingSha2Status(std::span<const std::uint8_t> payload);
// The server's RSA public key the SHA-256 plugins receive: the key text (PEM) after the 0x01, up
// to a zero byte or the end of the packet.
std::string ParseAuthPublicKey(std::span<const std::uint8_t> payload);

// The protocol-10 greeting.
struct TMySqlGreeting {
    std::uint8_t Protocol = 0;
    std::string ServerVersion; // cut to kMaxServerVersion bytes
    std::uint32_t ThreadId = 0;
    std::array<std::uint8_t, 8> Scramble1{};
    // The rest of the nonce (up to 12 bytes) when the greeting carries it.
    std::optional<std::string> Scramble2;
    std::uint32_t Capabilities = 0;
    // Character set and status come with the high capability bits, or not at all.
    std::optional<std::uint8_t> Charset;
    std::optional<std::uint16_t> Status;
    // The plugin named by a server with CLIENT_PLUGIN_AUTH, once the nonce is there.
    std::optional<std::string> PluginName;
};
// Also raises 2007 for a protocol other than 10, and 2027 for a nonce longer than 20 bytes.
TMySqlGreeting ParseGreeting(std::span<const std::uint8_t> payload);

// An OK packet (the payload starts with its 0x00).
struct TMySqlOk {
    std::uint64_t AffectedRows = 0;
    std::uint64_t InsertId = 0;
    std::optional<std::uint16_t> Status;   // 4.1 or CLIENT_TRANSACTIONS
    std::optional<std::uint16_t> Warnings; // 4.1
    std::string Info;                      // up to a zero byte; empty when absent
};
TMySqlOk ParseOkPacket(std::span<const std::uint8_t> payload, bool protocol41, bool transactions);

// An end-of-data packet: 0xFE alone (before 4.1), or with warnings and status (5 bytes or more).
struct TMySqlEof {
    std::optional<std::uint16_t> Warnings;
    std::optional<std::uint16_t> Status;
};
TMySqlEof ParseEofPacket(std::span<const std::uint8_t> payload);

} // namespace rivalon
