#pragma once
// TLS over a socket that is already connected and non-blocking: the handshake,
// reads and writes each wait with poll() up to a deadline, so a silent peer
// never holds the caller longer than it allows. The socket stays the caller's.

#include "base/exceptions.h"

#include <chrono>
#include <cstddef>
#include <string>
#include <string_view>

struct ssl_st;     // OpenSSL's SSL
struct ssl_ctx_st; // OpenSSL's SSL_CTX
struct x509_st;    // OpenSSL's X509
struct x509_store_ctx_st;
class TrustStore;

// A failed handshake, read or write; what() is the reason, ready for a log line.
class TlsError : public Exception {
    using Exception::Exception;
};

// The peer's own certificate as the user is shown it before trusting it.
struct PeerCertificate {
    std::string pem;         // the leaf certificate, PEM text
    std::string subject;     // its subject, e.g. "CN=mail.example.com"
    std::string fingerprint; // SHA-256 of its DER form, "AB:CD:..."
};

// A certificate that did not verify because its issuer is unknown, which the
// user may choose to trust. A wrong host name or an expired certificate is a
// plain TlsError with the same "certificate not trusted: <reason>" form.
class TlsUntrustedCertificate : public TlsError {
public:
    TlsUntrustedCertificate(const std::string& message, PeerCertificate certificate)
        : TlsError(message), certificate_(std::move(certificate)) {}
    const PeerCertificate& certificate() const { return certificate_; }

private:
    PeerCertificate certificate_;
};

class TlsStream {
public:
    using Deadline = std::chrono::steady_clock::time_point;

    // Performs the client handshake (TLS 1.2 or later, SNI set) and verifies
    // the certificate against the system's store plus trusted.pem of the
    // trust store (when one is given), host name included. Throws TlsUntrustedCertificate when
    // trusting the certificate would let it verify, TlsError otherwise.
    TlsStream(int socket, const std::string& host, const TrustStore* trust, Deadline deadline);
    ~TlsStream();
    TlsStream(const TlsStream&) = delete;
    TlsStream& operator=(const TlsStream&) = delete;

    // Writes all of data. Throws TlsError.
    void write(std::string_view data, Deadline deadline);
    // Reads at least one byte, at most size. Throws TlsError, also when the
    // peer ends the connection.
    std::size_t read(char* buffer, std::size_t size, Deadline deadline);
    // Sends close_notify without waiting for the peer's. Never throws.
    void close() noexcept;

private:
    // Waits for what the last SSL call wanted; throws on time-out or failure.
    void await(int result, Deadline deadline, const char* during);
    // Keeps the peer's leaf certificate: a session whose verification failed has none.
    static int keepPeerCertificate(int preverified, x509_store_ctx_st* store);

    int socket_;
    ssl_ctx_st* context_ = nullptr;
    ssl_st* ssl_ = nullptr;
    x509_st* peerCertificate_ = nullptr;
};
