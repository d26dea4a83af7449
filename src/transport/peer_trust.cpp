#include "transport/peer_trust.h"

#include "base/base64.h"
#include "base/file_system.h"
#include "tls/trust_store.h"

#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>

#include <cstdlib>
#include <memory>
#include <sstream>

namespace {

// The index under which an SSL_CTX carries its PeerTrust for the verify callback.
int trustIndex() {
    static const int index = SSL_CTX_get_ex_new_index(0, nullptr, nullptr, nullptr, nullptr);
    return index;
}

std::string pemOf(X509* certificate) {
    const std::unique_ptr<BIO, decltype(&BIO_free)> out(BIO_new(BIO_s_mem()), BIO_free);
    if (!out || PEM_write_bio_X509(out.get(), certificate) != 1)
        return {};
    char* data = nullptr;
    const long size = BIO_get_mem_data(out.get(), &data);
    return std::string(data, static_cast<std::size_t>(size));
}

std::string derOf(X509* certificate) {
    unsigned char* data = nullptr;
    const int size = i2d_X509(certificate, &data);
    if (size <= 0)
        return {};
    std::string der(reinterpret_cast<char*>(data), static_cast<std::size_t>(size));
    OPENSSL_free(data);
    return der;
}

int onVerify(int preverified, X509_STORE_CTX* store) {
    if (preverified)
        return 1;
    auto* ssl =
        static_cast<SSL*>(X509_STORE_CTX_get_ex_data(store, SSL_get_ex_data_X509_STORE_CTX_idx()));
    auto* trust =
        ssl ? static_cast<PeerTrust*>(SSL_CTX_get_ex_data(SSL_get_SSL_CTX(ssl), trustIndex()))
            : nullptr;
    X509* leaf = X509_STORE_CTX_get0_cert(store);
    const int error = X509_STORE_CTX_get_error(store);
    if (trust && leaf && certificateTrustWouldCure(error))
        trust->noteUnverifiedCertificate(pemOf(leaf), derOf(leaf),
                                         X509_verify_cert_error_string(error));
    else if (trust)
        trust->noteRefusedCertificate(X509_verify_cert_error_string(error));
    return 0;
}

// The key type written in an SSH public key blob: its first string.
std::string keyTypeOf(const std::string& blob) {
    if (blob.size() < 4)
        return {};
    const auto* b = reinterpret_cast<const unsigned char*>(blob.data());
    const std::size_t length =
        (std::size_t{b[0]} << 24) | (std::size_t{b[1]} << 16) | (std::size_t{b[2]} << 8) | b[3];
    if (length > blob.size() - 4)
        return {};
    return blob.substr(4, length);
}

std::string keyBlobOf(const curl_khkey* key) {
    if (key->len == 0)
        return {}; // base64 text: not how libcurl hands over the server's key
    return std::string(key->key, key->len);
}

// OpenSSH's "SHA256:..." form of a key's fingerprint, as `ssh-keygen -l` prints it.
std::string opensshFingerprint(const std::string& blob) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_Digest(blob.data(), blob.size(), digest, &length, EVP_sha256(), nullptr);
    std::string text =
        base64Encode(std::string_view(reinterpret_cast<const char*>(digest), length));
    while (!text.empty() && text.back() == '=')
        text.pop_back();
    return "SHA256:" + text;
}

std::string base64Decoded(const std::string& text) {
    std::string bytes(text.size() / 4 * 3 + 3, '\0');
    const int size = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(bytes.data()),
                                     reinterpret_cast<const unsigned char*>(text.data()),
                                     static_cast<int>(text.size()));
    if (size < 0)
        return {};
    bytes.resize(static_cast<std::size_t>(size));
    // EVP_DecodeBlock counts the padding as zero bytes.
    for (auto pad = text.rbegin(); pad != text.rend() && *pad == '=' && !bytes.empty(); ++pad)
        bytes.pop_back();
    return bytes;
}

// Whether a host field of a known_hosts line ("a,b", "[h]:p" or "|1|salt|hash")
// names the host.
bool hostFieldNames(const std::string& field, const std::string& name) {
    if (field.rfind("|1|", 0) == 0) {
        const auto bar = field.find('|', 3);
        if (bar == std::string::npos)
            return false;
        const std::string salt = base64Decoded(field.substr(3, bar - 3));
        const std::string hash = base64Decoded(field.substr(bar + 1));
        unsigned char digest[EVP_MAX_MD_SIZE];
        unsigned int length = 0;
        HMAC(EVP_sha1(), salt.data(), static_cast<int>(salt.size()),
             reinterpret_cast<const unsigned char*>(name.data()), name.size(), digest, &length);
        return hash == std::string(reinterpret_cast<char*>(digest), length);
    }
    std::istringstream names(field);
    std::string one;
    while (std::getline(names, one, ','))
        if (one == name)
            return true;
    return false;
}

enum class UserFileMatch { None, Same, Different };

// Looks the host's key up in an OpenSSH known_hosts file.
UserFileMatch lookUpUserFile(const std::string& path, const std::string& hostName,
                             const std::string& type, const std::string& keyBase64) {
    std::string content;
    if (path.empty() || readWholeFile(path, content) != 0)
        return UserFileMatch::None;
    std::istringstream lines(content);
    std::string line;
    UserFileMatch result = UserFileMatch::None;
    while (std::getline(lines, line)) {
        std::istringstream fields(line);
        std::string hosts, lineType, key;
        if (!(fields >> hosts >> lineType >> key) || hosts.front() == '#' || hosts.front() == '@')
            continue;
        if (lineType != type || !hostFieldNames(hosts, hostName))
            continue;
        if (key == keyBase64)
            return UserFileMatch::Same;
        result = UserFileMatch::Different;
    }
    return result;
}

} // namespace

TrustFiles trustFilesFor(const std::string& appFolder) {
    TrustFiles files{appFolder, {}};
    if (const char* home = std::getenv("HOME"); home && *home)
        files.userKnownHosts = std::string(home) + "/.ssh/known_hosts";
    return files;
}

PeerTrust::PeerTrust(TrustFiles files, FtpAddress address)
    : files_(std::move(files)), address_(std::move(address)) {
    if (!files_.appFolder.empty())
        knownHostsPath_ = TrustStore(files_.appFolder).knownHostsFile();
}

void PeerTrust::clear() {
    untrusted_.reset();
    refusal_.clear();
}

void PeerTrust::apply(CURL* handle) {
    if (address_.transport == FtpTransport::Plain)
        return;
    if (address_.transport == FtpTransport::Sftp) {
        // libcurl checks host keys only with a known_hosts file; ours may not
        // exist yet, which libcurl reads as empty.
        const std::string path = knownHostsPath_.empty() ? "/dev/null" : knownHostsPath_;
        curl_easy_setopt(handle, CURLOPT_SSH_KNOWNHOSTS, path.c_str());
        curl_easy_setopt(handle, CURLOPT_SSH_KEYFUNCTION, &PeerTrust::onHostKey);
        curl_easy_setopt(handle, CURLOPT_SSH_KEYDATA, this);
        return;
    }
    curl_easy_setopt(handle, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(handle, CURLOPT_SSL_VERIFYHOST, 2L);
    curl_easy_setopt(handle, CURLOPT_SSL_CTX_FUNCTION, &PeerTrust::onSslContext);
    curl_easy_setopt(handle, CURLOPT_SSL_CTX_DATA, this);
    // TLS 1.2 exactly: over TLS 1.3 this libcurl does not resume the control
    // connection's session on the data connection that follows an upload, and
    // servers that require the reuse (ProFTPD's and vsftpd's default) refuse it
    // with 425, so the next download fails. TLS 1.2 resumes it every time.
    curl_easy_setopt(handle, CURLOPT_SSLVERSION,
                     static_cast<long>(CURL_SSLVERSION_TLSv1_2) |
                         static_cast<long>(CURL_SSLVERSION_MAX_TLSv1_2));
    if (address_.transport == FtpTransport::ExplicitTls) {
        curl_easy_setopt(handle, CURLOPT_USE_SSL, static_cast<long>(CURLUSESSL_ALL));
        // RFC 4217's AUTH TLS first; AUTH SSL only if the server refuses it.
        curl_easy_setopt(handle, CURLOPT_FTPSSLAUTH, static_cast<long>(CURLFTPAUTH_TLS));
    }
}

CURLcode PeerTrust::onSslContext(CURL*, void* sslContext, void* self) {
    auto& trust = *static_cast<PeerTrust*>(self);
    auto* context = static_cast<SSL_CTX*>(sslContext);
    try {
        if (!trust.files_.appFolder.empty())
            TrustStore(trust.files_.appFolder)
                .addTrustedCertificates(SSL_CTX_get_cert_store(context));
    } catch (const std::exception& error) {
        trust.refusal_ = error.what();
        return CURLE_SSL_CACERT_BADFILE;
    }
    SSL_CTX_set_ex_data(context, trustIndex(), &trust);
    SSL_CTX_set_verify(context, SSL_VERIFY_PEER, &onVerify);
    return CURLE_OK;
}

void PeerTrust::noteUnverifiedCertificate(const std::string& pem, const std::string& der,
                                          const std::string& reason) {
    if (untrusted_)
        return; // the leaf is the first to fail; keep it
    UntrustedPeer peer;
    peer.kind = UntrustedPeer::Kind::Certificate;
    peer.fingerprint = sha256Fingerprint(der);
    peer.trustText = pem;
    untrusted_ = peer;
    refusal_ = "certificate not trusted: " + reason + "; SHA-256 " + peer.fingerprint;
}

void PeerTrust::noteRefusedCertificate(const std::string& reason) {
    if (untrusted_ || !refusal_.empty())
        return;
    refusal_ = "certificate refused: " + reason;
}

std::string PeerTrust::knownHostsName() const {
    if (address_.port == 22)
        return address_.host;
    return "[" + address_.host + "]:" + std::to_string(address_.port);
}

int PeerTrust::onHostKey(CURL*, const curl_khkey*, const curl_khkey* found, curl_khmatch match,
                         void* self) {
    return static_cast<PeerTrust*>(self)->checkHostKey(found, match);
}

int PeerTrust::checkHostKey(const curl_khkey* found, curl_khmatch match) {
    const std::string blob = found ? keyBlobOf(found) : std::string();
    const std::string type = keyTypeOf(blob);
    const std::string keyText = base64Encode(blob);
    const std::string name = knownHostsName();
    if (match == CURLKHMATCH_OK)
        return CURLKHSTAT_FINE;
    bool changed = match == CURLKHMATCH_MISMATCH;
    std::string trustedIn = changed ? knownHostsPath_ : std::string();
    if (!changed && !type.empty()) {
        const UserFileMatch inUserFile = lookUpUserFile(files_.userKnownHosts, name, type, keyText);
        if (inUserFile == UserFileMatch::Same)
            return CURLKHSTAT_FINE;
        changed = inUserFile == UserFileMatch::Different;
        if (changed)
            trustedIn = files_.userKnownHosts;
    }
    UntrustedPeer peer;
    peer.trustedIn = trustedIn;
    peer.kind = UntrustedPeer::Kind::HostKey;
    peer.fingerprint = opensshFingerprint(blob);
    peer.trustText = name + " " + type + " " + keyText;
    peer.changed = changed;
    untrusted_ = peer;
    refusal_ =
        changed
            ? "HOST KEY CHANGED: the " + type + " key of " + name +
                  " is not the one trusted before (" + peer.fingerprint + "); it may be an impostor"
            : "host key not trusted: " + type + " key of " + name + " (" + peer.fingerprint + ")";
    return CURLKHSTAT_REJECT;
}
