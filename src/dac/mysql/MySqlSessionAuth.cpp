// The session's authentication: the password scrambles, the plugin classification, the first
// answer of the handshake response and the exchange that follows it.
#include "dac/mysql/MySqlErrors.h"
#include "dac/mysql/MySqlPackets.h"
#include "dac/mysql/MySqlRsa.h"
#include "dac/mysql/MySqlSession.h"
#include "platform/AsciiText.h"
#include "platform/CodePage.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <fcntl.h>
#include <openssl/evp.h>
#include <unistd.h>

namespace rivalon {

namespace {

// Formats a signed integer as UTF-16 decimal text for error messages; for example, 254 becomes
// u"254".
std::u16string Decimal(int64_t v) {
    return AsciiToUtf16(std::to_string(v));
}

} // namespace

// ======================================================================================
// Scrambles
// ======================================================================================

namespace {

std::vector<uint8_t> Digest(const EVP_MD* md, const uint8_t* a, size_t na,
                            const uint8_t* b = nullptr, size_t nb = 0) {
    // The context is freed by the unique_ptr whether the digest succeeds or throws. The second
    // buffer is hashed only when nb > 0, so b may be null when nb is zero.
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    unsigned char out[EVP_MAX_MD_SIZE];
    unsigned int n = 0;
    if (!ctx || EVP_DigestInit_ex(ctx.get(), md, nullptr) != 1 ||
        EVP_DigestUpdate(ctx.get(), a, na) != 1 ||
        (nb > 0 && EVP_DigestUpdate(ctx.get(), b, nb) != 1) ||
        EVP_DigestFinal_ex(ctx.get(), out, &n) != 1)
        throw Exception(std::string_view("Message digest failed"));
    // n is the digest's own length: 20 bytes for SHA-1 and 32 bytes for SHA-256.
    return std::vector<uint8_t>(out, out + n);
}

std::vector<uint8_t> Digest(const EVP_MD* md, const std::vector<uint8_t>& a) {
    // Hashes a whole vector with no second part.
    return Digest(md, a.data(), a.size());
}

// The digests fetched once for the process: an implicit fetch on every use was most of what a
// scramble cost. The built-in ones stand in if a fetch ever fails.
const EVP_MD* Sha1() {
    // A function-local static is initialised once, even when several threads race, and the fetched
    // digest is kept for the life of the process.
    static const EVP_MD* const md = EVP_MD_fetch(nullptr, "SHA1", nullptr);
    return md ? md : EVP_sha1();
}

const EVP_MD* Sha256() {
    static const EVP_MD* const md = EVP_MD_fetch(nullptr, "SHA256", nullptr);
    return md ? md : EVP_sha256();
}

const uint8_t* Bytes(std::string_view s) {
    // Views the characters as unsigned bytes without copying, so the pointer is valid only while
    // the string's storage lives.
    return reinterpret_cast<const uint8_t*>(s.data());
}

// The old (pre-4.1) password hash: two 31-bit values.
std::array<uint32_t, 2> HashPassword(const uint8_t* p, size_t n) {
    // Spaces and tabs are skipped, so "a b" hashes the same as "ab". The running sum of bytes
    // lives in add, and nr2 accumulates the mixed nr. Unsigned arithmetic wraps modulo 2^32, and
    // the final masks keep 31 bits of each value.
    uint32_t nr = 1345345333u, add = 7, nr2 = 0x12345671u;
    for (size_t i = 0; i < n; ++i) {
        const uint32_t c = p[i];
        if (c == ' ' || c == '\t') continue;
        nr ^= (((nr & 63) + add) * c) + (nr << 8);
        nr2 += (nr2 << 8) ^ nr;
        add += c;
    }
    return {nr & 0x7FFFFFFFu, nr2 & 0x7FFFFFFFu};
}

} // namespace

std::vector<uint8_t> TMySqlSession::NativeScramble(std::string_view password,
                                                   const uint8_t* nonce20) {
    // The result is SHA1(nonce, SHA1(SHA1(password))) XOR SHA1(password), always 20 bytes. nonce20
    // must point at SCRAMBLE_LENGTH readable bytes. An empty password still yields 20 bytes here;
    // callers that must send a single zero for an empty password check for that themselves.
    const std::vector<uint8_t> stage1 = Digest(Sha1(), Bytes(password), password.size());
    const std::vector<uint8_t> stage2 = Digest(Sha1(), stage1);
    std::vector<uint8_t> h = Digest(Sha1(), nonce20, SCRAMBLE_LENGTH, stage2.data(), stage2.size());
    // h and stage1 come from the same digest and have equal length, so every index is in range.
    for (size_t i = 0; i < h.size(); ++i)
        h[i] ^= stage1[i];
    return h;
}

std::vector<uint8_t> TMySqlSession::Sha256Scramble(std::string_view password,
                                                   const uint8_t* nonce20) {
    // This is the same construction on SHA-256, giving 32 bytes. Here stage2 is hashed before the
    // nonce, the reverse of the native order, and swapping the two updates would change every
    // byte.
    const std::vector<uint8_t> stage1 = Digest(Sha256(), Bytes(password), password.size());
    const std::vector<uint8_t> stage2 = Digest(Sha256(), stage1);
    std::vector<uint8_t> h =
        Digest(Sha256(), stage2.data(), stage2.size(), nonce20, SCRAMBLE_LENGTH);
    for (size_t i = 0; i < h.size(); ++i)
        h[i] ^= stage1[i];
    return h;
}

std::vector<uint8_t> TMySqlSession::OldScramble(std::string_view password, const uint8_t* nonce8) {
    std::vector<uint8_t> out;
    // An empty password answers with the terminating zero alone, one byte in all.
    if (password.empty()) {
        out.push_back(0);
        return out;
    }
    const auto hp = HashPassword(Bytes(password), password.size());
    const auto hm = HashPassword(nonce8, 8);
    const uint32_t max = 0x3FFFFFFFu;
    // Both seeds start as the XOR of the password hash and the nonce hash, reduced modulo max, so
    // each lies in [0, max).
    uint32_t seed1 = (hp[0] ^ hm[0]) % max;
    uint32_t seed2 = (hp[1] ^ hm[1]) % max;
    auto myRandom = [&] {
        // Each step is computed in 64 bits and reduced modulo max. The divisor equals max, so
        // every returned fraction lies in [0, 1).
        seed1 = static_cast<uint32_t>((static_cast<uint64_t>(seed1) * 3 + seed2) % max);
        seed2 = static_cast<uint32_t>((static_cast<uint64_t>(seed1) + seed2 + 33) % max);
        return static_cast<double>(seed1) / 1073741823.0;
    };
    for (int i = 0; i < 8; ++i)
        out.push_back(static_cast<uint8_t>(std::floor(myRandom() * 31) + 64));
    // A ninth draw gives a value from 0 to 30 that is XORed into all eight bytes. The zero pushed
    // afterwards makes the result nine bytes long.
    const uint8_t extra = static_cast<uint8_t>(std::floor(myRandom() * 31));
    for (uint8_t& b : out)
        b ^= extra;
    out.push_back(0);
    return out;
}

std::vector<uint8_t> TMySqlSession::Scramble41(const std::u16string& pw) const {
    // The password is converted to the ANSI code page before hashing. FScrambleBuff holds the
    // handshake nonce, or the newer one copied in by ReadSwitchNonce.
    return NativeScramble(Utf16ToAnsi(pw), FScrambleBuff.data());
}

std::vector<uint8_t> TMySqlSession::ScrambleSha2(const std::u16string& pw) const {
    return Sha256Scramble(Utf16ToAnsi(pw), FScrambleBuff.data());
}

std::vector<uint8_t> TMySqlSession::Scramble(const std::u16string& pw) const {
    return OldScramble(Utf16ToAnsi(pw), FScrambleBuff.data());
}

std::vector<uint8_t> TMySqlSession::EncryptPasswordSha2(const std::u16string& pw,
                                                        std::string_view keyText,
                                                        int padding) const {
    // The plaintext is the password bytes plus a terminating zero, XORed with the nonce repeating
    // every SCRAMBLE_LENGTH bytes. For example, the byte at index SCRAMBLE_LENGTH reuses nonce
    // byte 0. The key text is split into lines for import, and then encrypted with the caller's
    // padding mode.
    const std::string bytes = Utf16ToAnsi(pw);
    std::vector<uint8_t> data(bytes.begin(), bytes.end());
    data.push_back(0);
    for (size_t i = 0; i < data.size(); ++i)
        data[i] ^= FScrambleBuff[i % SCRAMBLE_LENGTH];
    TRSAKey key;
    key.ImportFrom(SplitLines(keyText));
    return key.Encrypt(data, padding);
}

// ======================================================================================
// Plugin classification
// ======================================================================================

TMyPluginType TMySqlSession::GetPluginType(std::u16string_view pluginName) {
    // The name is matched by lowercase substring, and the first hit in table order wins, so a name
    // containing both "native" and "old" gives plNative. "sha256_password" matches "sha256", while
    // "caching_sha2_password" skips it and matches "caching_sha2". "mysql_clear_password" matches
    // nothing and yields plOther, which Authenticate then checks by full name.
    const std::u16string lower = LowerCaseAscii(pluginName);
    static const std::pair<std::u16string_view, TMyPluginType> kOrder[] = {
        {u"native", plNative},   {u"old", plOldPasword},
        {u"sha256", plSha2_256}, {u"caching_sha2", plCachingSha2},
        {u"windows", plWindows}, {u"gssapi", plGSSAPI},
        {u"dialog", plDialog},
    };
    for (const auto& [needle, type] : kOrder)
        if (lower.find(needle) != std::u16string::npos) return type;
    return plOther;
}

TMyPluginType TMySqlSession::GetPluginType() const {
    // Classifies FAuthPluginName, which GetPacketType replaces whenever a switch request arrives.
    return GetPluginType(FAuthPluginName);
}

bool TMySqlSession::IsProtocol41() const {
    // Protocol 4.1 is in effect only when both the server and this client set the flag.
    return (serverCapabilities & CLIENT_PROTOCOL_41) != 0 &&
           (FClientFlag & CLIENT_PROTOCOL_41) != 0;
}

void TMySqlSession::WriteClearPassword(const std::u16string& pw, bool withLength) {
    const std::string bytes = Utf16ToAnsi(pw);
    // The length byte counts the bytes plus the terminating zero. A 10-byte password writes 11,
    // then the 10 bytes, then 0. An empty password writes 1 and then the zero. The cap of 250
    // keeps that count inside a single byte.
    if (withLength) {
        if (bytes.size() + 1 > 250) throw EMySqlException(CR_MALFORMED_PACKET);
        net->WriteByte(static_cast<uint8_t>(bytes.size() + 1));
    }
    if (!bytes.empty()) net->WriteBytes(bytes);
    net->WriteByte(0);
}

void TMySqlSession::WritePasswordSha256(const std::u16string& pw) {
    // Over a verified channel the password goes in clear with a length byte. A non-empty password
    // on any other channel sends length 1 and value 1, the key request. An empty password sends a
    // single zero.
    if (FVerifiedChannel) {
        WriteClearPassword(pw, true);
    } else if (!pw.empty()) {
        // The key request; a key file of the caller's is used instead of the key that comes.
        bool askServer = false;
        // This call only checks that some key source is configured: it throws before anything is
        // written if none is. The key text it returns is not used here.
        PublicKeyFor(askServer);
        net->WriteByte(1);
        net->WriteByte(1);
    } else {
        net->WriteByte(0);
    }
}

namespace {

[[noreturn]] void OldScrambleRefused() {
    // The pre-4.1 scramble can be reversed offline from one captured exchange.
    throw EMySqlException(u"Connection using old (pre-4.1.1) authentication protocol refused "
                          u"(client option MYSQL_SECURE_AUTH enabled)");
}

[[noreturn]] void PluginRefused(const std::u16string& plugin, std::u16string_view why) {
    throw EMySqlException(u"Authentication plugin " + plugin + u" reported error: " +
                          std::u16string(why));
}

} // namespace

void TMySqlSession::CheckCleartextAllowed() const {
    // Encryption alone is not enough: over TLS whose server was not verified, whoever sits
    // between the client and the server reads the password.
    if (FVerifiedChannel || FEnableCleartextPlugin) return;
    PluginRefused(FAuthPluginName,
                  FSecureChannel
                      ? u"the password would be sent in clear text to a server whose certificate "
                        u"was not verified; verify it (MYSQL_OPT_SSL_MODE VERIFY_CA or "
                        u"VERIFY_IDENTITY) or enable MYSQL_ENABLE_CLEARTEXT_PLUGIN"
                      : u"the password would cross an unencrypted connection in clear text; use "
                        u"TLS (MYSQL_OPT_SSL_MODE) or enable MYSQL_ENABLE_CLEARTEXT_PLUGIN");
}

std::string TMySqlSession::PublicKeyFor(bool& askServer) const {
    // askServer is reset first. Precedence is the caller's key file, then a key sent by the
    // server, and otherwise a refusal.
    askServer = false;
    if (!FServerPublicKeyFile.empty()) {
        // A key the caller trusts replaces whatever a server (or someone between) would send.
        const std::string path = Utf16ToUtf8(FServerPublicKeyFile);
        const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0)
            PluginRefused(FAuthPluginName, u"cannot open the server public key file \"" +
                                               FServerPublicKeyFile +
                                               u"\" (MYSQL_SERVER_PUBLIC_KEY): " +
                                               Utf8ToUtf16(std::strerror(errno)));
        std::string text;
        char buf[4096];
        for (;;) {
            const ssize_t n = ::read(fd, buf, sizeof buf);
            // A read interrupted by a signal is retried. A read error or end of file ends the loop
            // with whatever text was read so far.
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;
            text.append(buf, static_cast<size_t>(n));
            // The check runs after appending, so the text can exceed kMaxHandshakePacket by up to
            // one buffer of 4095 bytes before reading stops.
            if (text.size() > kMaxHandshakePacket) break;
        }
        ::close(fd);
        return text;
    }
    if (FGetServerPublicKey) {
        // No key text is returned here; the caller takes it from the server's next more-data
        // packet.
        askServer = true;
        return {};
    }
    // PluginRefused never returns, so no return statement is needed after it.
    PluginRefused(FAuthPluginName,
                  FSecureChannel
                      ? u"the server's RSA public key would be taken from a server whose "
                        u"certificate was not verified; verify it (MYSQL_OPT_SSL_MODE VERIFY_CA or "
                        u"VERIFY_IDENTITY), give the key with MYSQL_SERVER_PUBLIC_KEY or enable "
                        u"MYSQL_OPT_GET_SERVER_PUBLIC_KEY"
                      : u"the server's RSA public key would be taken over an unencrypted "
                        u"connection; use TLS (MYSQL_OPT_SSL_MODE), give the key with "
                        u"MYSQL_SERVER_PUBLIC_KEY or enable MYSQL_OPT_GET_SERVER_PUBLIC_KEY");
}

void TMySqlSession::WriteAuthAnswer(const std::u16string& pw) {
    // A server without secure connection gets the old scramble raw, with no length byte in front.
    if (!(serverCapabilities & CLIENT_SECURE_CONNECTION)) {
        if (FSecureAuth && !pw.empty()) OldScrambleRefused();
        net->WriteBytes(Scramble(pw)); // 8 bytes and a zero, or the zero alone
        return;
    }
    // Whatever the plugin, an empty password answers with a zero length byte.
    if (pw.empty()) {
        net->WriteByte(0);
        return;
    }
    switch (GetPluginType()) {
    case plNative:
        // The length byte counts the native scramble that follows.
        net->WriteByte(SCRAMBLE_LENGTH);
        net->WriteBytes(Scramble41(pw));
        break;
    case plCachingSha2:
        // 32 is the SHA-256 digest length, which is the size ScrambleSha2 returns.
        net->WriteByte(32);
        net->WriteBytes(ScrambleSha2(pw));
        break;
    case plOldPasword: {
        if (FSecureAuth) OldScrambleRefused();
        // A length byte and exactly the bytes it counts: the 8 scramble bytes.
        std::vector<uint8_t> s = Scramble(pw);
        // This drops the terminating zero, so the length byte counts only the eight scramble
        // bytes.
        s.pop_back();
        net->WriteByte(static_cast<uint8_t>(s.size()));
        net->WriteBytes(s);
        break;
    }
    case plSha2_256:
        WritePasswordSha256(pw);
        break;
    default:
        // No first answer for the other plugins: the server asks again with a switch request.
        net->WriteByte(0);
        break;
    }
}

// ======================================================================================
// Authentication exchange
// ======================================================================================

TMyPacketType TMySqlSession::GetPacketType() {
    // Classifies the row just received. For a switch request it records the new plugin name and
    // the offset of its data, which ReadSwitchNonce and PAMAuthenticate read later. This must run
    // before net->Clear reuses the buffer.
    const std::span<const uint8_t> row = net->GetRow();
    FPacketType = AuthPacketKind(row);
    if (FPacketType == ptAuthSwitchResponse) {
        const TMySqlAuthSwitch request = ParseAuthSwitch(row);
        FAuthPluginName = AnsiToUtf16(request.PluginName);
        FAuthDataPos = request.DataPos;
    }
    return FPacketType;
}

void TMySqlSession::ReceiveAuthPacket() {
    // Every step receives and then classifies, so FPacketType always describes the latest packet.
    ReceiveHandshakePacket();
    GetPacketType();
}

void TMySqlSession::SendAndReceive() {
    net->Send();
    ReceiveAuthPacket();
}

void TMySqlSession::SendEmptyAndReceive() {
    net->SendEmpty();
    ReceiveAuthPacket();
}

void TMySqlSession::ExpectOK() {
    // The exchange ends only with an OK: anything else would leave a half-authenticated
    // connection that reports success.
    if (FPacketType != ptOK) {
        TMySqlReader c = net->PayloadReader();
        // The error reports the first payload byte, or 0 when the payload is empty.
        const uint8_t first = c.Length() > 0 ? c.ReadByte() : 0;
        throw EMySqlException(u"Unknown paket type: " + Decimal(first));
    }
    ReadOkStatus();
}

void TMySqlSession::ReadOkStatus() {
    // The closing OK already carries the session's status (NO_BACKSLASH_ESCAPES from the
    // account's sql_mode, for one).
    const TMySqlOk ok = ParseOkPacket(net->GetRow(), IsProtocol41(),
                                      (serverCapabilities & CLIENT_TRANSACTIONS) != 0);
    // Status and warning count are overwritten only when the OK packet carries them; otherwise the
    // previous values stay.
    if (ok.Status) serverStatus = *ok.Status;
    if (ok.Warnings) warningCount = *ok.Warnings;
}

void TMySqlSession::ReadSwitchNonce() {
    // Plugin data: the nonce and its terminating zero. It must fit the 20-byte scramble.
    const std::string nonce = ParseAuthSwitchNonce(net->GetRow().subspan(FAuthDataPos));
    // The switch nonce overwrites the handshake nonce in FScrambleBuff, so every later scramble or
    // encryption uses it. This must run before net->Clear, because the row lives in the same
    // buffer.
    std::memcpy(FScrambleBuff.data(), nonce.data(), nonce.size());
}

void TMySqlSession::Authenticate(const std::u16string& pw) {
    // The first packet after the handshake response decides the path. An OK finishes at once. A
    // switch request picks a handler by plugin. More data continues the plugin already in use. A
    // lone 0xFE falls back to the old scramble.
    ReceiveAuthPacket();
    if (FPacketType == ptOK) {
        ReadOkStatus();
        return;
    }
    if (!(serverCapabilities & CLIENT_SECURE_CONNECTION)) {
        // On a pre-4.1 server any non-OK packet makes ExpectOK throw.
        ExpectOK(); // servers before 4.1 have no further steps
        return;
    }
    switch (FPacketType) {
    case ptAuthSwitchResponse:
        switch (GetPluginType()) {
        case plNative:
            NativeAuthenticate(pw);
            break;
        case plOldPasword:
            OldPasswordAuthenticate(pw, true);
            break;
        case plSha2_256:
            SHA256Authenticate(pw);
            break;
        case plCachingSha2:
            CachingSHA2Authenticate(pw);
            break;
        case plDialog:
            PAMAuthenticate(pw);
            break;
        case plOther:
            // The clear-password plugin is recognised only by its exact name.
            if (FAuthPluginName == u"mysql_clear_password") {
                ClearPasswordAuthenticate(pw);
                break;
            }
            [[fallthrough]];
        default:
            // Windows and GSSAPI security packages are not available on this platform.
            throw EMySqlException(u"Unsupported auth method: " + FAuthPluginName);
        }
        break;
    case ptAuthMoreData:
        // The session's record of which plugin was in use decides how the more-data packet is
        // handled.
        if (UsedCachingSha2Auth())
            ProcessCachingSha2(pw);
        else if (UsedSha256Auth())
            ProcessSha256(pw);
        else
            throw EMySqlException(u"Unknown paket type: 1");
        break;
    case ptOldAuthSwitchRequest:
        // A lone 0xFE asks to downgrade to the pre-4.1 scramble.
        if (FSecureAuth) OldScrambleRefused();
        // The lone request carries no nonce, so the old scramble reuses the handshake's nonce
        // (newNonce is false).
        OldPasswordAuthenticate(pw, false);
        break;
    default: {
        TMySqlReader c = net->PayloadReader();
        throw EMySqlException(u"Unknown paket type: " + Decimal(c.Length() > 0 ? c.ReadByte() : 0));
    }
    }
    // Each handler returns with the last packet received, and that packet must be an OK.
    ExpectOK();
}

void TMySqlSession::NativeAuthenticate(const std::u16string& pw) {
    // The nonce is read before Clear, because the answer is written into the buffer that holds the
    // request.
    ReadSwitchNonce();
    net->Clear();
    if (pw.empty()) {
        // An empty password has an empty answer, as in the handshake response.
        SendEmptyAndReceive();
        return;
    }
    net->WriteBytes(Scramble41(pw));
    SendAndReceive();
}

void TMySqlSession::ClearPasswordAuthenticate(const std::u16string& pw) {
    CheckCleartextAllowed();
    net->Clear();
    WriteClearPassword(pw, false);
    SendAndReceive();
}

void TMySqlSession::OldPasswordAuthenticate(const std::u16string& pw, bool newNonce) {
    if (FSecureAuth) OldScrambleRefused();
    // A switch request brings its own nonce; the downgrade path passes false and keeps the
    // handshake nonce.
    if (newNonce) ReadSwitchNonce();
    net->Clear();
    net->WriteBytes(Scramble(pw));
    SendAndReceive();
}

void TMySqlSession::SHA256Authenticate(const std::u16string& pw) {
    // The received packet lives in the buffer the answer is written to: read it first.
    if (pw.empty()) {
        net->Clear();
        net->WriteByte(0);
        SendAndReceive();
        return;
    }
    if (FVerifiedChannel) {
        net->Clear();
        WriteClearPassword(pw, false);
        SendAndReceive();
        return;
    }
    bool askServer = false;
    // This runs only for its check, so a missing key source throws before the key request is sent.
    // The nonce read next is what EncryptPasswordSha2 later XORs into the password.
    PublicKeyFor(askServer);
    ReadSwitchNonce();
    net->Clear();
    net->WriteByte(1); // public-key request (a key file replaces the key that comes)
    SendAndReceive();
    // If the reply is not more data, it is left for Authenticate's ExpectOK to judge.
    if (FPacketType == ptAuthMoreData && UsedSha256Auth()) ProcessSha256(pw);
}

void TMySqlSession::CachingSHA2Authenticate(const std::u16string& pw) {
    ReadSwitchNonce();
    net->Clear();
    if (pw.empty())
        net->WriteByte(0); // the empty password's answer
    else
        net->WriteBytes(ScrambleSha2(pw));
    SendAndReceive();
    // A more-data reply carries the fast or full authentication status, which ProcessCachingSha2
    // handles.
    if (FPacketType == ptAuthMoreData && UsedCachingSha2Auth()) ProcessCachingSha2(pw);
}

void TMySqlSession::ProcessCachingSha2(const std::u16string& pw) {
    const TMyCachingSha2Status state = ParseCachingSha2Status(net->GetRow());
    // After a fast-auth success the server sends one more packet, which should be the OK; it is
    // received here.
    if (state == caFastAuthOk) {
        ReceiveAuthPacket();
        return;
    }
    if (state != caFullAuthRequired) throw EMySqlException(u"Unknown paket type: 1");
    // Full authentication: the password itself, in clear only inside TLS whose server was
    // verified, else encrypted with the server's RSA key.
    net->Clear();
    if (FVerifiedChannel) {
        WriteClearPassword(pw, false);
        SendAndReceive();
        return;
    }
    bool askServer = false;
    std::string keyText = PublicKeyFor(askServer);
    if (askServer) {
        // Byte 2 asks the server for its public key.
        net->WriteByte(2); // request the public key
        SendAndReceive();
        // Any reply other than more data is left for ExpectOK to reject or accept.
        if (FPacketType != ptAuthMoreData) return;
        keyText = ParseAuthPublicKey(net->GetRow());
    }
    // ServerVersionNumber gives major*10000 + minor*100 + patch. "8.0.5" gives 80005 and selects
    // OAEP, while "8.0.4" gives 80004 and selects PKCS padding.
    const int padding = ServerVersionNumber() >= 80005 ? pmOAEP : pmPKCS2;
    const std::vector<uint8_t> cipher = EncryptPasswordSha2(pw, keyText, padding);
    net->Clear();
    net->WriteBytes(cipher);
    SendAndReceive();
}

void TMySqlSession::ProcessSha256(const std::u16string& pw) {
    bool askServer = false;
    std::string keyText = PublicKeyFor(askServer);
    // When asking the server, the current more-data row is the one carrying the key, so the key is
    // parsed before Clear. SHA-256 authentication always uses OAEP.
    if (askServer) keyText = ParseAuthPublicKey(net->GetRow());
    const std::vector<uint8_t> cipher = EncryptPasswordSha2(pw, keyText, pmOAEP);
    net->Clear();
    net->WriteBytes(cipher);
    SendAndReceive();
}

void TMySqlSession::PAMAuthenticate(const std::u16string& pw) {
    // The reader starts at the switch request's plugin data, where the first question byte should
    // be.
    TMySqlReader c(net->GetRow().data(), net->GetLength(), FAuthDataPos);
    if (c.Remaining() == 0) {
        // A switch without a first question: the server reads our (empty) first packet before
        // it asks.
        net->Clear();
        SendEmptyAndReceive();
        if (FPacketType == ptOK) return;
        // A non-OK reply to the empty packet carries the first question.
        c = net->PayloadReader();
    }
    uint8_t question = c.ReadByte();
    int rounds = 0;
    // Each round either asks the callback or reuses pw. Any reply that is not an OK supplies the
    // next question byte. Any byte other than 4 or 5 ends the loop and throws with that byte's
    // value.
    while (question == 4 || question == 5) { // PASSWORD_QUESTION, LAST_PASSWORD
        // Every answer crosses the channel in clear; a server may not ask without end.
        CheckCleartextAllowed();
        // The counter is incremented before the check, so kMaxDialogRounds answers are allowed and
        // the next question throws.
        if (++rounds > kMaxDialogRounds) throw EMySqlException(CR_SERVER_HANDSHAKE_ERR);
        const std::u16string text = AnsiToUtf16(c.ReadString());
        const std::u16string answer = FOnDialogAuthPlugin ? FOnDialogAuthPlugin(text) : pw;
        net->Clear();
        WriteClearPassword(answer, false);
        SendAndReceive();
        if (FPacketType == ptOK) return;
        c = net->PayloadReader();
        question = c.ReadByte();
    }
    throw EMySqlException(u"Authentication plugin " + FAuthPluginName +
                          u" reported error: Unsupported dialog plugin question: " +
                          Decimal(question));
}

int TMySqlSession::ServerVersionNumber() const {
    std::u16string v = serverVersion;
    // A "5.5.5-" prefix followed by a digit is dropped, so "5.5.5-10.6.12-log" parses as 10.6.12
    // and gives 100612.
    if (v.size() > 6 && v.compare(0, 6, u"5.5.5-") == 0 && v[6] >= u'0' && v[6] <= u'9')
        v = v.substr(6);
    int parts[3] = {0, 0, 0};
    size_t i = 0;
    for (int k = 0; k < 3; ++k) {
        while (i < v.size() && v[i] >= u'0' && v[i] <= u'9') {
            // Capping each part at 9999 keeps long digit runs from overflowing int.
            parts[k] = std::min(parts[k] * 10 + (v[i] - u'0'), 9999);
            ++i;
        }
        // Parsing stops at the first character after a part that is not a dot. Parts that are
        // absent stay 0, so "8.0" gives 80000.
        if (i < v.size() && v[i] == u'.')
            ++i;
        else
            break;
    }
    return parts[0] * 10000 + parts[1] * 100 + parts[2];
}

} // namespace rivalon
