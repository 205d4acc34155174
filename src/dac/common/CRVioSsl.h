#pragma once
#include "dac/common/CRVioTcp.h"

#include <memory>
#include <string>

typedef struct ssl_st SSL;
typedef struct ssl_ctx_st SSL_CTX;

namespace rivalon {

// What the TLS channel checks and presents. Paths are in the file system's encoding.
struct TSslSettings {
    std::string CAFile;          // trusted CA certificates (PEM); empty: the system's store
    std::string CAPath;          // a directory of hashed CA certificates
    std::string CertFile;        // the client's certificate chain (PEM), if any
    std::string KeyFile;         // its private key (PEM)
    std::string Cipher;          // OpenSSL cipher list for TLS 1.2; empty: the library's default
    bool VerifyPeer = false;     // the server's certificate must chain to a trusted CA
    bool VerifyIdentity = false; // ... and name the host connected to
    std::string HostName;        // the host as the caller named it
};

// The TCP channel that can switch to TLS (1.2 or later) in the middle of a conversation, as
// the MySQL protocol does after the SSL request. Until StartTLS it is a plain TCP channel; after
// it every read and write is encrypted. The TLS records travel through the plain channel's own
// single transfers, so time-outs, the read deadline and the error texts stay those of TCP.
class TCRVioSsl : public TCRVioTcp {
public:
    using TCRVioTcp::TCRVioTcp;
    ~TCRVioSsl() override;

    // Runs the TLS handshake over the connected socket; raises SocketException with the reason
    // (a certificate that does not verify, a name that does not match, no common protocol).
    void StartTLS(const TSslSettings& settings);
    bool IsSecure() const noexcept { return FSsl != nullptr && FHandshakeDone; }
    // The negotiated protocol and cipher ("TLSv1.3 TLS_AES_256_GCM_SHA384"), empty before.
    std::string Description() const;

    std::size_t ReadNoWait(std::uint8_t* buffer, std::size_t count) override;
    std::size_t WriteNoWait(const std::uint8_t* buffer, std::size_t count) override;
    std::size_t GetAvailable() override;
    bool WaitForData(int milliseconds) override;

    // The plain transfers under the TLS records (used by the record layer's I/O callbacks).
    std::size_t RawRead(std::uint8_t* buffer, std::size_t count);
    std::size_t RawWrite(const std::uint8_t* buffer, std::size_t count);

protected:
    void InternalClose() override;

private:
    // The context of this channel's settings, built afresh (raises SocketException).
    void BuildContext(const TSslSettings& settings);
    // The session over FCtx, its checks, and the handshake (raises SocketException).
    void StartSession(const TSslSettings& settings);
    void FreeSsl() noexcept;
    // Keeps the reason of a failed TLS call in LastError unless the transfer below left one.
    void NoteSslFailure(int result, const char16_t* what);

    SSL_CTX* FCtx = nullptr;
    SSL* FSsl = nullptr;
    bool FHandshakeDone = false;
};

} // namespace rivalon
