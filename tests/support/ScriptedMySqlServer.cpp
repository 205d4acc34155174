/*
 * Runs a scripted MySQL-protocol peer on a loopback port. A background thread accepts connections
 * one at a time, wraps each in a PeerConnection and runs the test's script on it. The script
 * exchanges framed packets, optionally over TLS, and records failed checks into a list shared
 * under one mutex. Failures() waits for the started scripts to finish before copying that list.
 * The packet helpers build greetings and OK, error and switch packets, parse a handshake response
 * and check scramble answers.
 */
#include "support/ScriptedMySqlServer.h"

#include "support/Bytes.h"

#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <stdexcept>
#include <sys/socket.h>
#include <unistd.h>

namespace rivalon::test {

namespace {

constexpr int kPeerTimeoutSeconds = 10;

std::string Digest(const EVP_MD* md, std::string_view a, std::string_view b) {
    EVP_MD_CTX* c = EVP_MD_CTX_new();
    unsigned char d[EVP_MAX_MD_SIZE];
    unsigned int n = 0;
    EVP_DigestInit_ex(c, md, nullptr);
    EVP_DigestUpdate(c, a.data(), a.size());
    EVP_DigestUpdate(c, b.data(), b.size());
    EVP_DigestFinal_ex(c, d, &n);
    EVP_MD_CTX_free(c);
    return std::string(reinterpret_cast<char*>(d), n);
}

std::string Sha1(std::string_view a, std::string_view b = {}) {
    return Digest(EVP_sha1(), a, b);
}
std::string Sha256(std::string_view a, std::string_view b = {}) {
    return Digest(EVP_sha256(), a, b);
}

// The result keeps the length of a; bytes past the end of b are left unchanged.
std::string Xor(std::string_view a, std::string_view b) {
    std::string out(a);
    for (size_t i = 0; i < out.size() && i < b.size(); ++i)
        out[i] = static_cast<char>(out[i] ^ b[i]);
    return out;
}

} // namespace

// ---- PeerConnection ----

PeerConnection::PeerConnection(int fd, std::vector<std::string>& failures, std::mutex& lock)
    : FFd(fd), FFailures(failures), FLock(lock) {
    // Reads give up after kPeerTimeoutSeconds, so a silent client ends ReadPacket with false
    // instead of blocking the server thread; no-delay sends each small packet at once.
    timeval tv{kPeerTimeoutSeconds, 0};
    setsockopt(FFd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    int one = 1;
    setsockopt(FFd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
}

PeerConnection::~PeerConnection() {
    if (FSsl) SSL_free(FSsl);
    ::close(FFd);
}

namespace {

// One server identity for every scripted TLS peer: an EC key and a self-signed certificate.
SSL_CTX* PeerTlsContext() {
    // Built once on first use. The certificate is valid from an hour before now for a year, and
    // its issuer is its own subject, which makes it self-signed.
    static SSL_CTX* ctx = [] {
        EVP_PKEY* key = EVP_EC_gen("P-256");
        X509* cert = X509_new();
        ASN1_INTEGER_set(X509_get_serialNumber(cert), 1);
        X509_gmtime_adj(X509_getm_notBefore(cert), -3600);
        X509_gmtime_adj(X509_getm_notAfter(cert), 3600L * 24 * 365);
        X509_set_pubkey(cert, key);
        X509_NAME* name = X509_get_subject_name(cert);
        X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                                   reinterpret_cast<const unsigned char*>("127.0.0.1"), -1, -1, 0);
        X509_set_issuer_name(cert, name);
        X509_sign(cert, key, EVP_sha256());
        SSL_CTX* c = SSL_CTX_new(TLS_server_method());
        SSL_CTX_use_certificate(c, cert);
        SSL_CTX_use_PrivateKey(c, key);
        // The context holds its own references to the certificate and key, so the local ones can
        // be freed here.
        X509_free(cert);
        EVP_PKEY_free(key);
        return c;
    }();
    return ctx;
}

} // namespace

std::string PeerCertificatePem() {
    X509* cert = SSL_CTX_get0_certificate(PeerTlsContext());
    BIO* bio = BIO_new(BIO_s_mem());
    PEM_write_bio_X509(bio, cert);
    char* data = nullptr;
    const long n = BIO_get_mem_data(bio, &data);
    std::string pem(data, static_cast<size_t>(n));
    BIO_free(bio);
    return pem;
}

bool PeerConnection::StartTls(bool expectFailure) {
    FSsl = SSL_new(PeerTlsContext());
    SSL_set_fd(FSsl, FFd);
    if (SSL_accept(FSsl) == 1) return true;
    // After a failed handshake the SSL object is dropped, so later traffic and IsTls() fall back
    // to the plain socket.
    SSL_free(FSsl);
    FSsl = nullptr;
    if (!expectFailure) Fail("peer: TLS handshake with the client failed");
    return false;
}

void PeerConnection::Fail(std::string what) {
    std::lock_guard<std::mutex> g(FLock);
    FFailures.push_back(std::move(what));
}

bool PeerConnection::Check(bool ok, std::string what) {
    if (!ok) Fail(std::move(what));
    return ok;
}

void PeerConnection::SendRaw(std::string_view bytes) {
    size_t done = 0;
    while (done < bytes.size()) {
        // Loops because both calls may accept fewer bytes than asked; MSG_NOSIGNAL keeps a closed
        // peer from raising SIGPIPE on plain sends.
        ssize_t n =
            FSsl ? SSL_write(FSsl, bytes.data() + done, static_cast<int>(bytes.size() - done))
                 : ::send(FFd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
        if (n <= 0) {
            Fail(std::string("peer send failed: ") + std::strerror(errno));
            return;
        }
        done += static_cast<size_t>(n);
    }
}

void PeerConnection::SendPacket(std::string_view payload) {
    SendRaw(MakeFrame(FSequence++, payload));
}

bool PeerConnection::ReadExact(char* buffer, size_t count) {
    size_t done = 0;
    while (done < count) {
        ssize_t n = FSsl ? SSL_read(FSsl, buffer + done, static_cast<int>(count - done))
                         : ::recv(FFd, buffer + done, count - done, 0);
        if (n <= 0) return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

bool PeerConnection::ReadPacket(std::string& payload, bool eofExpected) {
    payload.clear();
    for (;;) {
        unsigned char h[4];
        if (!ReadExact(reinterpret_cast<char*>(h), 4)) {
            if (!eofExpected) Fail("peer: connection ended before a packet from the client");
            return false;
        }
        const size_t len = h[0] | (h[1] << 8) | (h[2] << 16);
        if (h[3] != FSequence)
            Fail("peer: client packet sequence " + std::to_string(h[3]) + ", expected " +
                 std::to_string(FSequence));
        // Takes the client's number even after a mismatch, so one wrong sequence is recorded once
        // rather than again on every later packet.
        FSequence = static_cast<uint8_t>(h[3] + 1);
        const size_t at = payload.size();
        payload.resize(at + len);
        if (len > 0 && !ReadExact(payload.data() + at, len)) {
            Fail("peer: client packet cut short");
            return false;
        }
        // A full 0xFFFFFF frame means more frames follow; a payload of exactly that size ends with
        // an empty frame, which returns here.
        if (len < 0xFFFFFF) return true;
    }
}

void PeerConnection::WaitForClose() {
    char c;
    // Drains and discards until end of stream, an error or the receive time-out.
    while ((FSsl ? SSL_read(FSsl, &c, 1) : ::recv(FFd, &c, 1, 0)) > 0) {
    }
}

// ---- ScriptedMySqlServer ----

ScriptedMySqlServer::ScriptedMySqlServer(Script script) : FScript(std::move(script)) {
    FListenFd = ::socket(AF_INET, SOCK_STREAM, 0);
    if (FListenFd < 0) throw std::runtime_error("peer: socket failed");
    int one = 1;
    setsockopt(FListenFd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 lets the system choose a free port, which getsockname reads back.
    a.sin_port = 0;
    if (::bind(FListenFd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
        ::listen(FListenFd, 8) != 0) {
        ::close(FListenFd);
        throw std::runtime_error("peer: bind/listen failed");
    }
    socklen_t len = sizeof a;
    getsockname(FListenFd, reinterpret_cast<sockaddr*>(&a), &len);
    FPort = ntohs(a.sin_port);
    // The thread starts last, once FPort and the socket are ready.
    FThread = std::thread([this] { Run(); });
}

ScriptedMySqlServer::~ScriptedMySqlServer() {
    FStopping = true;
    // Run() polls every 10 ms, so it sees the stop flag soon, but a script still running delays
    // the join until it returns.
    if (FThread.joinable()) FThread.join();
    ::close(FListenFd);
}

void ScriptedMySqlServer::Run() {
    // A client that hangs up mid-script must not end the test process: a write to the closed
    // socket (TLS writes have no MSG_NOSIGNAL) fails with EPIPE on this thread instead.
    sigset_t pipe;
    sigemptyset(&pipe);
    sigaddset(&pipe, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipe, nullptr);
    while (!FStopping) {
        pollfd p{FListenFd, POLLIN, 0};
        if (::poll(&p, 1, 10) <= 0) continue;
        int fd = ::accept(FListenFd, nullptr, nullptr);
        if (fd < 0) continue;
        ++FConnections;
        {
            // Scoped so the connection closes before FFinished counts it, which Failures() relies
            // on.
            PeerConnection c(fd, FFailures, FLock);
            try {
                FScript(c);
            } catch (const std::exception& e) {
                c.Fail(std::string("peer script threw: ") + e.what());
            }
        }
        ++FFinished;
    }
}

std::vector<std::string> ScriptedMySqlServer::Failures() {
    const auto until =
        std::chrono::steady_clock::now() + std::chrono::seconds(kPeerTimeoutSeconds + 5);
    // Waits at most the read time-out plus five seconds, which is enough for a script blocked in a
    // read to give up.
    while (FFinished.load() < FConnections.load() && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    std::lock_guard<std::mutex> g(FLock);
    std::vector<std::string> out = FFailures;
    if (FFinished.load() < FConnections.load()) out.push_back("peer: script still running");
    return out;
}

// ---- packets ----

std::string MakeGreeting(const GreetingFields& s) {
    std::string p;
    p += static_cast<char>(s.protocol);
    p += s.serverVersion;
    p += '\0';
    p += LittleEndian(s.threadId, 4);
    std::string nonce = s.nonce;
    // The nonce is zero-padded to at least 8 bytes, the size of the first part.
    nonce.resize(std::max<size_t>(nonce.size(), 8), '\0');
    p.append(nonce, 0, 8);
    p += '\0';
    p += LittleEndian(s.capabilities & 0xFFFF, 2);
    p += static_cast<char>(s.charset);
    p += LittleEndian(s.status, 2);
    p += LittleEndian(s.capabilities >> 16, 2);
    // With bit 0x80000 set, the length byte counts the nonce and its terminating zero: 21 for the
    // default 20-byte nonce.
    p += static_cast<char>((s.capabilities & 0x80000) ? nonce.size() + 1 : 0);
    p.append(10, '\0');
    std::string part2 = nonce.substr(8);
    // The rest of the nonce goes out at least 12 bytes long: a 20-byte nonce fills it exactly, and
    // a shorter one is zero-padded.
    if (part2.size() < 12) part2.resize(12, '\0');
    p += part2;
    p += '\0';
    if (s.capabilities & 0x80000) {
        p += s.plugin;
        p += '\0';
    }
    return p;
}

std::string OkPacket(uint16_t status, uint64_t affected, uint64_t insertId) {
    std::string p(1, '\0');
    p += LenInt(affected);
    p += LenInt(insertId);
    p += LittleEndian(status, 2);
    p += LittleEndian(0, 2);
    return p;
}

std::string ErrPacket(uint16_t code, std::string_view sqlState, std::string_view message) {
    std::string p(1, '\xFF');
    p += LittleEndian(code, 2);
    p += '#';
    p += sqlState;
    p += message;
    return p;
}

std::string SwitchRequest(std::string_view plugin, std::string_view data) {
    std::string p(1, '\xFE');
    p += plugin;
    p += '\0';
    p += data;
    return p;
}

HandshakeResponse ParseHandshakeResponse(std::string_view p) {
    HandshakeResponse r;
    // Anything shorter than the 32-byte fixed part leaves every field at its default and
    // wellFormed false.
    if (p.size() < 32) return r;
    auto u32 = [&](size_t at) {
        return static_cast<uint32_t>(static_cast<uint8_t>(p[at]) |
                                     static_cast<uint8_t>(p[at + 1]) << 8 |
                                     static_cast<uint8_t>(p[at + 2]) << 16 |
                                     static_cast<uint32_t>(static_cast<uint8_t>(p[at + 3])) << 24);
    };
    r.flags = u32(0);
    r.maxPacket = u32(4);
    r.charset = static_cast<uint8_t>(p[8]);
    size_t at = 32;
    auto cstr = [&](std::string& out) {
        size_t z = p.find('\0', at);
        if (z == std::string_view::npos) return false;
        out = std::string(p.substr(at, z - at));
        at = z + 1;
        return true;
    };
    if (!cstr(r.user)) return r;
    if (at >= p.size()) return r;
    // The auth answer has a one-byte length, so this parser covers answers of up to 255 bytes.
    const size_t n = static_cast<uint8_t>(p[at++]);
    if (at + n > p.size()) return r;
    r.auth = std::string(p.substr(at, n));
    at += n;
    if (r.flags & 0x8) {
        if (!cstr(r.database)) return r;
        r.hasDatabase = true;
    }
    if (r.flags & 0x80000) {
        // The plugin name is optional even with bit 0x80000 set; it is read only when bytes
        // remain.
        if (at < p.size()) {
            if (!cstr(r.plugin)) return r;
            r.hasPlugin = true;
        }
    }
    // Any early return above leaves wellFormed false; it is true only when the parse used up the
    // payload exactly.
    r.wellFormed = at == p.size();
    return r;
}

bool CheckNativeScramble(std::string_view password, std::string_view nonce,
                         std::string_view answer) {
    if (answer.size() != 20 || nonce.size() < 20) return false;
    const std::string stage2 = Sha1(Sha1(password));
    // The answer is SHA1(password) XOR SHA1(first 20 nonce bytes, stage2). XORing it again with
    // that hash recovers SHA1(password), whose own SHA-1 must equal stage2.
    const std::string stage1 = Xor(answer, Sha1(nonce.substr(0, 20), stage2));
    return Sha1(stage1) == stage2;
}

bool CheckSha256Scramble(std::string_view password, std::string_view nonce,
                         std::string_view answer) {
    if (answer.size() != 32 || nonce.size() < 20) return false;
    const std::string stage2 = Sha256(Sha256(password));
    // This is the same check with SHA-256, but here the double hash comes before the nonce in the
    // mixed digest, the reverse of the native order.
    const std::string stage1 = Xor(answer, Sha256(stage2, nonce.substr(0, 20)));
    return Sha256(stage1) == stage2;
}

std::string XorWithNonce(std::string_view password, std::string_view nonce) {
    std::string out(password);
    out += '\0';
    // Example: password "ab" gives three bytes, 'a'^nonce[0], 'b'^nonce[1] and 0^nonce[2]; the
    // nonce needs at least as many bytes as the output, up to 20.
    for (size_t i = 0; i < out.size(); ++i)
        out[i] = static_cast<char>(out[i] ^ nonce[i % 20]);
    return out;
}

} // namespace rivalon::test
