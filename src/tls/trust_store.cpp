#include "tls/trust_store.h"

#include "base/atomic_file.h"
#include "base/file_system.h"
#include "base/system_error.h"

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>

#include <cerrno>
#include <memory>

TrustStore::TrustStore(std::string appFolder) : appFolder_(std::move(appFolder)) {}

void TrustStore::addTrustedCertificates(x509_store_st* store) const {
    std::string pem;
    const std::string path = certificatesFile();
    if (const int error = readWholeFile(path, pem); error != 0) {
        if (error == ENOENT)
            return;
        throw Exception("Cannot read " + path + " (" + systemErrorText(error) + ")");
    }
    const std::unique_ptr<BIO, decltype(&BIO_free)> input(
        BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())), BIO_free);
    int added = 0;
    while (X509* certificate = PEM_read_bio_X509(input.get(), nullptr, nullptr, nullptr)) {
        // A certificate already in the store is no fault.
        X509_STORE_add_cert(store, certificate);
        X509_free(certificate);
        ++added;
    }
    // The loop ends at the end of the text or at a block it cannot read.
    const unsigned long last = ERR_peek_last_error();
    const bool endOfText =
        ERR_GET_LIB(last) == ERR_LIB_PEM && ERR_GET_REASON(last) == PEM_R_NO_START_LINE;
    ERR_clear_error();
    if (!endOfText && last != 0)
        throw Exception("Cannot read the certificates in " + path);
    (void)added;
}

void TrustStore::appendLine(const std::string& path, const std::string& text) const {
    std::string content;
    if (const int error = readWholeFile(path, content); error != 0 && error != ENOENT)
        throw Exception("Cannot read " + path + " (" + systemErrorText(error) + ")");
    if (!content.empty() && content.back() != '\n')
        content += '\n';
    content += text;
    if (content.back() != '\n')
        content += '\n';
    if (replaceFileAtomically(path, content, 0600) != 0)
        throw Exception("Unable to write to " + path);
}

void TrustStore::trustCertificate(const std::string& pem) const {
    appendLine(certificatesFile(), pem);
}

void TrustStore::trustHostKey(const std::string& knownHostsLine) const {
    appendLine(knownHostsFile(), knownHostsLine);
}

std::string sha256Fingerprint(const std::string& bytes) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_sha256(), nullptr);
    static const char hex[] = "0123456789ABCDEF";
    std::string text;
    for (unsigned int i = 0; i < length; ++i) {
        if (i > 0)
            text += ':';
        text += hex[digest[i] >> 4];
        text += hex[digest[i] & 15];
    }
    return text;
}

bool certificateTrustWouldCure(long verifyResult) {
    switch (verifyResult) {
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT:
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY:
    case X509_V_ERR_UNABLE_TO_VERIFY_LEAF_SIGNATURE:
    case X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT:
    case X509_V_ERR_SELF_SIGNED_CERT_IN_CHAIN:
    case X509_V_ERR_CERT_UNTRUSTED:
        return true;
    default:
        return false;
    }
}
