#include "tls/tls_stream.h"

#include "base/system_error.h"
#include "tls/socket_wait.h"
#include "tls/trust_store.h"

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include <cerrno>
#include <climits>
#include <cstdint>
#include <memory>
#include <poll.h>
#include <sys/socket.h>

namespace {

// OpenSSL's own socket BIO writes with write(), which raises SIGPIPE on a
// connection the peer has closed and would end the program: this one sends
// with MSG_NOSIGNAL instead.
int socketOf(BIO* bio) {
    return static_cast<int>(reinterpret_cast<std::intptr_t>(BIO_get_data(bio)));
}

bool wouldBlock(int error) {
    return error == EAGAIN || error == EWOULDBLOCK || error == EINTR;
}

int bioWrite(BIO* bio, const char* data, int size) {
    BIO_clear_retry_flags(bio);
    const ssize_t n = ::send(socketOf(bio), data, static_cast<std::size_t>(size), MSG_NOSIGNAL);
    if (n < 0 && wouldBlock(errno))
        BIO_set_retry_write(bio);
    return static_cast<int>(n);
}

int bioRead(BIO* bio, char* data, int size) {
    BIO_clear_retry_flags(bio);
    const ssize_t n = ::recv(socketOf(bio), data, static_cast<std::size_t>(size), 0);
    if (n < 0 && wouldBlock(errno))
        BIO_set_retry_read(bio);
    return static_cast<int>(n);
}

long bioControl(BIO*, int command, long, void*) {
    return command == BIO_CTRL_FLUSH ? 1 : 0;
}

int bioCreate(BIO* bio) {
    BIO_set_init(bio, 1);
    return 1;
}

const BIO_METHOD* socketMethod() {
    static BIO_METHOD* const method = [] {
        BIO_METHOD* m =
            BIO_meth_new(BIO_get_new_index() | BIO_TYPE_SOURCE_SINK, "socket without SIGPIPE");
        BIO_meth_set_write(m, bioWrite);
        BIO_meth_set_read(m, bioRead);
        BIO_meth_set_ctrl(m, bioControl);
        BIO_meth_set_create(m, bioCreate);
        return m;
    }();
    return method;
}

// The reason of the oldest queued OpenSSL error, or fallback when none is queued.
std::string openSslReason(const char* fallback) {
    const unsigned long code = ERR_get_error();
    ERR_clear_error();
    const char* reason = code != 0 ? ERR_reason_error_string(code) : nullptr;
    return reason ? reason : fallback;
}

PeerCertificate describe(X509* certificate) {
    PeerCertificate result;
    const std::unique_ptr<BIO, decltype(&BIO_free)> pem(BIO_new(BIO_s_mem()), BIO_free);
    PEM_write_bio_X509(pem.get(), certificate);
    char* data = nullptr;
    long size = BIO_get_mem_data(pem.get(), &data);
    result.pem.assign(data, static_cast<std::size_t>(size));

    const std::unique_ptr<BIO, decltype(&BIO_free)> subject(BIO_new(BIO_s_mem()), BIO_free);
    X509_NAME_print_ex(subject.get(), X509_get_subject_name(certificate), 0, XN_FLAG_RFC2253);
    size = BIO_get_mem_data(subject.get(), &data);
    result.subject.assign(data, static_cast<std::size_t>(size));

    unsigned char* der = nullptr;
    const int derSize = i2d_X509(certificate, &der);
    if (derSize > 0) {
        result.fingerprint = sha256Fingerprint(std::string(reinterpret_cast<char*>(der), derSize));
        OPENSSL_free(der);
    }
    return result;
}

} // namespace

TlsStream::TlsStream(int socket, const std::string& host, const TrustStore* trust,
                     Deadline deadline)
    : socket_(socket) {
    context_ = SSL_CTX_new(TLS_client_method());
    if (!context_)
        throw TlsError("TLS unavailable: " + openSslReason("no context"));
    SSL_CTX_set_min_proto_version(context_, TLS1_2_VERSION);
    SSL_CTX_set_verify(context_, SSL_VERIFY_PEER, keepPeerCertificate);
    SSL_CTX_set_default_verify_paths(context_);
    try {
        if (trust)
            trust->addTrustedCertificates(SSL_CTX_get_cert_store(context_));
    } catch (const Exception& error) {
        SSL_CTX_free(context_);
        throw TlsError(error.what());
    }
    // A certificate in trusted.pem is trusted by itself, also when it is no CA's.
    X509_VERIFY_PARAM_set_flags(SSL_CTX_get0_param(context_), X509_V_FLAG_PARTIAL_CHAIN);

    ssl_ = SSL_new(context_);
    SSL_set_app_data(ssl_, this);
    BIO* bio = BIO_new(socketMethod());
    BIO_set_data(bio, reinterpret_cast<void*>(static_cast<std::intptr_t>(socket)));
    SSL_set_bio(ssl_, bio, bio);

    // An address is checked against the certificate's IP entries and sent no
    // server name; a name is both checked and sent.
    X509_VERIFY_PARAM* param = SSL_get0_param(ssl_);
    if (ASN1_OCTET_STRING* ip = a2i_IPADDRESS(host.c_str())) {
        ASN1_OCTET_STRING_free(ip);
        X509_VERIFY_PARAM_set1_ip_asc(param, host.c_str());
    } else {
        X509_VERIFY_PARAM_set_hostflags(param, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
        X509_VERIFY_PARAM_set1_host(param, host.c_str(), 0);
        SSL_set_tlsext_host_name(ssl_, host.c_str());
    }

    try {
        for (;;) {
            ERR_clear_error();
            const int result = SSL_connect(ssl_);
            if (result == 1)
                break;
            await(result, deadline, "TLS handshake failed: ");
        }
    } catch (...) {
        X509_free(peerCertificate_);
        SSL_free(ssl_);
        SSL_CTX_free(context_);
        throw;
    }
}

TlsStream::~TlsStream() {
    X509_free(peerCertificate_);
    SSL_free(ssl_);
    SSL_CTX_free(context_);
}

int TlsStream::keepPeerCertificate(int preverified, X509_STORE_CTX* store) {
    SSL* ssl =
        static_cast<SSL*>(X509_STORE_CTX_get_ex_data(store, SSL_get_ex_data_X509_STORE_CTX_idx()));
    auto* self = ssl ? static_cast<TlsStream*>(SSL_get_app_data(ssl)) : nullptr;
    if (self && !self->peerCertificate_) {
        if (X509* leaf = X509_STORE_CTX_get0_cert(store); leaf && X509_up_ref(leaf) == 1)
            self->peerCertificate_ = leaf;
    }
    return preverified;
}

void TlsStream::write(std::string_view data, Deadline deadline) {
    std::size_t sent = 0;
    while (sent < data.size()) {
        ERR_clear_error();
        const int chunk = static_cast<int>(std::min<std::size_t>(data.size() - sent, INT_MAX));
        const int result = SSL_write(ssl_, data.data() + sent, chunk);
        if (result > 0)
            sent += static_cast<std::size_t>(result);
        else
            await(result, deadline, "TLS error: ");
    }
}

std::size_t TlsStream::read(char* buffer, std::size_t size, Deadline deadline) {
    for (;;) {
        ERR_clear_error();
        const int result =
            SSL_read(ssl_, buffer, static_cast<int>(std::min<std::size_t>(size, INT_MAX)));
        if (result > 0)
            return static_cast<std::size_t>(result);
        await(result, deadline, "TLS error: ");
    }
}

void TlsStream::close() noexcept {
    ERR_clear_error();
    SSL_shutdown(ssl_);
    ERR_clear_error();
}

void TlsStream::await(int result, Deadline deadline, const char* during) {
    const int savedErrno = errno;
    switch (SSL_get_error(ssl_, result)) {
    case SSL_ERROR_WANT_READ:
        if (!waitForSocket(socket_, POLLIN, deadline))
            throw TlsError(systemErrorText(ETIMEDOUT));
        return;
    case SSL_ERROR_WANT_WRITE:
        if (!waitForSocket(socket_, POLLOUT, deadline))
            throw TlsError(systemErrorText(ETIMEDOUT));
        return;
    case SSL_ERROR_ZERO_RETURN:
        throw TlsError("The server ended the TLS session");
    case SSL_ERROR_SYSCALL:
        ERR_clear_error();
        if (savedErrno != 0 && !wouldBlock(savedErrno))
            throw TlsError(std::string(during) + systemErrorText(savedErrno));
        throw TlsError(std::string(during) + "the server closed the connection");
    default:
        break;
    }
    const long verified = SSL_get_verify_result(ssl_);
    if (verified != X509_V_OK) {
        ERR_clear_error();
        const std::string reason =
            std::string("certificate not trusted: ") + X509_verify_cert_error_string(verified);
        if (!peerCertificate_ || !certificateTrustWouldCure(verified))
            throw TlsError(reason);
        throw TlsUntrustedCertificate(reason, describe(peerCertificate_));
    }
    throw TlsError(std::string(during) + openSslReason("unknown failure"));
}
