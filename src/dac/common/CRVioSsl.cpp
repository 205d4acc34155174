#include "dac/common/CRVioSsl.h"

#include "platform/CodePage.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <optional>
#include <unistd.h>
#include <utility>
#include <vector>

namespace rivalon {

namespace {

// ---- the record layer's I/O: the plain channel's own transfers ----

int BioWrite(BIO* bio, const char* data, int length) {
    auto* vio = static_cast<TCRVioSsl*>(BIO_get_data(bio));
    BIO_clear_retry_flags(bio);
    if (length <= 0) return 0;
    const std::size_t n = vio->RawWrite(reinterpret_cast<const std::uint8_t*>(data),
                                        static_cast<std::size_t>(length));
    return n > 0 ? static_cast<int>(n) : -1;
}

int BioRead(BIO* bio, char* data, int length) {
    auto* vio = static_cast<TCRVioSsl*>(BIO_get_data(bio));
    BIO_clear_retry_flags(bio);
    if (length <= 0) return 0;
    const std::size_t n =
        vio->RawRead(reinterpret_cast<std::uint8_t*>(data), static_cast<std::size_t>(length));
    if (n > 0) return static_cast<int>(n);
    // End of stream without a failure is 0; a failed or timed-out read is an error.
    return vio->LastErrorCode() != 0 ? -1 : 0;
}

long BioCtrl(BIO*, int command, long, void*) {
    // The record layer flushes after each write; the channel has nothing buffered to flush.
    return command == BIO_CTRL_FLUSH ? 1 : 0;
}

int BioCreate(BIO* bio) {
    BIO_set_init(bio, 1);
    return 1;
}

BIO_METHOD* ChannelBioMethod() {
    static BIO_METHOD* method = [] {
        BIO_METHOD* m = BIO_meth_new(BIO_get_new_index() | BIO_TYPE_SOURCE_SINK, "rivalon channel");
        BIO_meth_set_write(m, BioWrite);
        BIO_meth_set_read(m, BioRead);
        BIO_meth_set_ctrl(m, BioCtrl);
        BIO_meth_set_create(m, BioCreate);
        return m;
    }();
    return method;
}

// The reasons OpenSSL queued, oldest first, as one line.
std::string SslErrors() {
    std::string out;
    while (unsigned long e = ERR_get_error()) {
        char buf[256];
        ERR_error_string_n(e, buf, sizeof buf);
        if (!out.empty()) out += "; ";
        out += buf;
    }
    return out;
}

[[noreturn]] void Refuse(const std::string& why) {
    ERR_clear_error();
    throw SocketException(Utf8ToUtf16(why));
}

// ---- contexts shared by channels with the same settings ----

// A named file's bytes, when it can be read whole and is of a size a certificate file has.
std::optional<std::string> Contents(const std::string& path) {
    constexpr std::size_t kMaxFile = 1 << 20;
    if (path.empty()) return std::string();
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    std::string out;
    char chunk[16384];
    for (;;) {
        const ssize_t n = ::read(fd, chunk, sizeof chunk);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0 || out.size() + static_cast<std::size_t>(n) > kMaxFile) {
            ::close(fd);
            if (n == 0) return out;
            return std::nullopt;
        }
        out.append(chunk, static_cast<std::size_t>(n));
    }
}

// The settings a context is built from, with the bytes of its files as they are now: a file
// rewritten since, however quickly, makes another key.
struct TContextKey {
    std::string CAFile, CertFile, KeyFile, Cipher;
    std::string CA, Cert, Key;
    bool operator==(const TContextKey&) const = default;
    bool SameSettings(const TContextKey& o) const {
        return CAFile == o.CAFile && CertFile == o.CertFile && KeyFile == o.KeyFile &&
               Cipher == o.Cipher;
    }
};

// nullopt when a named file cannot be read here: the context is then built as usual, which
// reports why.
std::optional<TContextKey> KeyOf(const TSslSettings& s) {
    std::optional<std::string> ca = Contents(s.CAFile), cert = Contents(s.CertFile),
                               key = Contents(s.KeyFile);
    if (!ca || !cert || !key) return std::nullopt;
    return TContextKey{s.CAFile,       s.CertFile,       s.KeyFile,      s.Cipher,
                       std::move(*ca), std::move(*cert), std::move(*key)};
}

// Building a context (the library's defaults, then the CA file parsed) cost about a third of a
// TLS connect; channels with the same settings over the same file contents share one instead.
// A context holds no per-connection state here: verification mode and the name to check are set
// on each session. Held for the process (never destroyed, so that nothing runs after the
// library's own clean-up at exit); a few settings at most are kept.
class TContextCache {
public:
    // A new reference to the context for `key`, or nullptr.
    SSL_CTX* Take(const TContextKey& key) {
        std::lock_guard<std::mutex> lock(FLock);
        for (auto& [k, ctx] : FItems)
            if (k == key) {
                SSL_CTX_up_ref(ctx);
                return ctx;
            }
        return nullptr;
    }
    void Keep(TContextKey key, SSL_CTX* ctx) {
        std::lock_guard<std::mutex> lock(FLock);
        for (auto& [k, old] : FItems)
            if (k.SameSettings(key)) {
                // The same settings over files that changed: the new context replaces the old.
                SSL_CTX_free(old);
                SSL_CTX_up_ref(ctx);
                old = ctx;
                k = std::move(key);
                return;
            }
        if (FItems.size() == kMaxItems) {
            SSL_CTX_free(FItems.front().second);
            FItems.erase(FItems.begin());
        }
        SSL_CTX_up_ref(ctx);
        FItems.emplace_back(std::move(key), ctx);
    }

private:
    static constexpr std::size_t kMaxItems = 8;
    std::mutex FLock;
    std::vector<std::pair<TContextKey, SSL_CTX*>> FItems;
};

TContextCache& Contexts() {
    static TContextCache* cache = new TContextCache;
    return *cache;
}

bool IsIpAddress(const std::string& host) {
    unsigned char buf[16];
    return inet_pton(AF_INET, host.c_str(), buf) == 1 ||
           inet_pton(AF_INET6, host.c_str(), buf) == 1;
}

} // namespace

TCRVioSsl::~TCRVioSsl() {
    CloseNoThrow();
    FreeSsl();
}

void TCRVioSsl::FreeSsl() noexcept {
    if (FSsl) SSL_free(FSsl); // frees the channel BIO too
    if (FCtx) SSL_CTX_free(FCtx);
    FSsl = nullptr;
    FCtx = nullptr;
    FHandshakeDone = false;
}

void TCRVioSsl::InternalClose() {
    // No close_notify: a peer that stopped reading must not hold the close up.
    TCRVioTcp::InternalClose();
    FreeSsl();
}

std::size_t TCRVioSsl::RawRead(std::uint8_t* buffer, std::size_t count) {
    return TCRVioSocket::ReadNoWait(buffer, count);
}

std::size_t TCRVioSsl::RawWrite(const std::uint8_t* buffer, std::size_t count) {
    return TCRVioSocket::WriteNoWait(buffer, count);
}

void TCRVioSsl::StartTLS(const TSslSettings& settings) {
    if (!GetConnected()) throw SocketException(u"Socket not connected");
    if (FSsl) throw SocketException(u"TLS is already active on this connection");
    // Bytes that came before the switch were never protected: nothing may be pending.
    if (BufferedCount() != 0) throw SocketException(u"Unexpected data from the server before TLS");
    ERR_clear_error();
    if (FCtx) { // left by an attempt that failed before its session
        SSL_CTX_free(FCtx);
        FCtx = nullptr;
    }
    // Certificate directories and the system's store are read lazily and remembered by the
    // context's store, so that a certificate removed from them would stay trusted: only contexts
    // over a named CA file (or none) are shared.
    const bool shareable =
        settings.CAPath.empty() && (!settings.CAFile.empty() || !settings.VerifyPeer);
    std::optional<TContextKey> key;
    if (shareable) key = KeyOf(settings);
    if (key) FCtx = Contexts().Take(*key);
    if (!FCtx) {
        BuildContext(settings);
        if (key) Contexts().Keep(std::move(*key), FCtx);
    }
    StartSession(settings);
}

void TCRVioSsl::BuildContext(const TSslSettings& settings) {
    FCtx = SSL_CTX_new(TLS_client_method());
    if (!FCtx) Refuse("Cannot create the TLS context: " + SslErrors());
    SSL_CTX_set_min_proto_version(FCtx, TLS1_2_VERSION);
    SSL_CTX_set_options(FCtx, SSL_OP_NO_COMPRESSION | SSL_OP_NO_RENEGOTIATION);
    if (!settings.Cipher.empty() && SSL_CTX_set_cipher_list(FCtx, settings.Cipher.c_str()) != 1)
        Refuse("Invalid TLS cipher list '" + settings.Cipher + "': " + SslErrors());
    if (!settings.CAFile.empty() || !settings.CAPath.empty()) {
        if (SSL_CTX_load_verify_locations(
                FCtx, settings.CAFile.empty() ? nullptr : settings.CAFile.c_str(),
                settings.CAPath.empty() ? nullptr : settings.CAPath.c_str()) != 1)
            Refuse("Cannot load the CA certificates '" + settings.CAFile + settings.CAPath +
                   "': " + SslErrors());
    } else if (settings.VerifyPeer) {
        SSL_CTX_set_default_verify_paths(FCtx);
    }
    if (!settings.CertFile.empty()) {
        if (SSL_CTX_use_certificate_chain_file(FCtx, settings.CertFile.c_str()) != 1)
            Refuse("Cannot load the client certificate '" + settings.CertFile +
                   "': " + SslErrors());
        const std::string& key = settings.KeyFile.empty() ? settings.CertFile : settings.KeyFile;
        if (SSL_CTX_use_PrivateKey_file(FCtx, key.c_str(), SSL_FILETYPE_PEM) != 1)
            Refuse("Cannot load the client key '" + key + "': " + SslErrors());
        if (SSL_CTX_check_private_key(FCtx) != 1)
            Refuse("The client key does not match its certificate: " + SslErrors());
    } else if (!settings.KeyFile.empty()) {
        Refuse("A client key was given without its certificate");
    }
}

void TCRVioSsl::StartSession(const TSslSettings& settings) {
    FSsl = SSL_new(FCtx);
    if (!FSsl) Refuse("Cannot create the TLS session: " + SslErrors());
    // The record layer takes whatever the socket holds in one receive, instead of a record's
    // header and then its body: a short answer costs one receive, a stream of records about half
    // as many. What it holds beyond the record being read stays inside this session and goes
    // with it when the channel closes.
    SSL_set_read_ahead(FSsl, 1);
    BIO* bio = BIO_new(ChannelBioMethod());
    if (!bio) Refuse("Cannot create the TLS channel: " + SslErrors());
    BIO_set_data(bio, this);
    SSL_set_bio(FSsl, bio, bio);
    const bool ip = IsIpAddress(settings.HostName);
    if (!ip && !settings.HostName.empty())
        SSL_set_tlsext_host_name(FSsl, settings.HostName.c_str());
    if (settings.VerifyPeer) {
        SSL_set_verify(FSsl, SSL_VERIFY_PEER, nullptr);
        if (settings.VerifyIdentity) {
            X509_VERIFY_PARAM* param = SSL_get0_param(FSsl);
            X509_VERIFY_PARAM_set_hostflags(param, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
            const int ok = ip ? X509_VERIFY_PARAM_set1_ip_asc(param, settings.HostName.c_str())
                              : X509_VERIFY_PARAM_set1_host(param, settings.HostName.c_str(), 0);
            if (ok != 1 || settings.HostName.empty())
                Refuse("Cannot check the server's name '" + settings.HostName + "'");
        }
    } else {
        SSL_set_verify(FSsl, SSL_VERIFY_NONE, nullptr);
    }

    ClearLastError();
    const int rc = SSL_connect(FSsl);
    if (rc != 1) {
        const long verify = SSL_get_verify_result(FSsl);
        std::string why;
        if (verify != X509_V_OK)
            why =
                std::string("certificate verify failed: ") + X509_verify_cert_error_string(verify);
        else if (!FLastError.empty())
            why = Utf16ToUtf8(FLastError);
        else
            why = SslErrors();
        if (why.empty()) why = "the server closed the connection";
        FreeSsl();
        Refuse("TLS handshake failed: " + why);
    }
    FHandshakeDone = true;
}

std::string TCRVioSsl::Description() const {
    if (!IsSecure()) return {};
    return std::string(SSL_get_version(FSsl)) + " " + SSL_get_cipher_name(FSsl);
}

void TCRVioSsl::NoteSslFailure(int result, const char16_t* what) {
    const int e = SSL_get_error(FSsl, result);
    if (e == SSL_ERROR_ZERO_RETURN) {
        ClearLastError(); // the peer closed the TLS session: end of stream
        return;
    }
    if (!FLastError.empty()) return; // the transfer below said why
    std::string reason = SslErrors();
    if (reason.empty()) reason = "TLS error " + std::to_string(e);
    SetLastError(std::u16string(what) + u":\r\n" + Utf8ToUtf16(reason), -1);
}

std::size_t TCRVioSsl::ReadNoWait(std::uint8_t* buffer, std::size_t count) {
    if (!FSsl) return TCRVioSocket::ReadNoWait(buffer, count);
    if (!GetConnected()) throw SocketException(u"Socket not connected");
    ClearLastError();
    std::size_t got = 0;
    if (SSL_read_ex(FSsl, buffer, count, &got) == 1) return got;
    NoteSslFailure(0, u"Error on data reading from the connection");
    return 0;
}

std::size_t TCRVioSsl::WriteNoWait(const std::uint8_t* buffer, std::size_t count) {
    if (!FSsl) return TCRVioSocket::WriteNoWait(buffer, count);
    ClearLastError();
    if (!GetConnected()) {
        SetLastError(u"Error on data writing to the connection: Invalid socket", 0);
        return 0;
    }
    std::size_t sent = 0;
    if (SSL_write_ex(FSsl, buffer, count, &sent) == 1) return sent;
    NoteSslFailure(0, u"Error on data writing to the connection");
    if (FLastErrorCode == 0) SetLastError(u"Error on data writing to the connection", -1);
    return 0;
}

std::size_t TCRVioSsl::GetAvailable() {
    if (!FSsl) return TCRVioTcp::GetAvailable();
    // Decrypted bytes only: records read ahead but not opened yet are not counted.
    return static_cast<std::size_t>(SSL_pending(FSsl)) + BufferedCount();
}

bool TCRVioSsl::WaitForData(int milliseconds) {
    // Records read ahead are bytes that arrived, though the socket no longer shows them.
    if (FSsl && SSL_has_pending(FSsl)) return true;
    return TCRVioTcp::WaitForData(milliseconds);
}

} // namespace rivalon
