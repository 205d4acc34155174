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
