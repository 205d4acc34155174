#include "dac/common/CRVioSsl.h"

#include "platform/CodePage.h"

#include <arpa/inet.h>
#include <cstring>
#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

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
