#pragma once
// The certificates and SSH host keys the user chose to trust, kept in two files
// beside Settings.ini and read at every connection:
//   trusted.pem   certificates in PEM form, trusted in addition to the system's store
//   known_hosts   host keys in OpenSSH's format, as ssh-keyscan writes them
// Both encrypted transports (FTPS and SFTP for the sentinel, TLS for the mail)
// answer to the same files, so a peer trusted once is trusted everywhere.

#include "base/exceptions.h"

#include <string>

struct x509_store_st; // OpenSSL's X509_STORE

class TrustStore {
public:
    explicit TrustStore(std::string appFolder);

    std::string certificatesFile() const { return appFolder_ + "trusted.pem"; }
    std::string knownHostsFile() const { return appFolder_ + "known_hosts"; }

    // Adds the certificates of trusted.pem to an OpenSSL store (the system's
    // store is loaded by the caller). A missing file adds nothing; a file that
    // exists but cannot be read or parsed throws Exception naming it, so a
    // broken trust file is never mistaken for an empty one.
    void addTrustedCertificates(x509_store_st* store) const;

    // Appends one certificate (PEM text) to trusted.pem, keeping what is there;
    // the file is replaced whole or not at all. Throws Exception
    // "Unable to write to <path>" when it cannot be written.
    void trustCertificate(const std::string& pem) const;
    // Appends one known_hosts line ("[host]:port type base64"), the same way.
    void trustHostKey(const std::string& knownHostsLine) const;

private:
    void appendLine(const std::string& path, const std::string& text) const;

    std::string appFolder_; // ends in "/"
};

// The SHA-256 digest of bytes as upper-case hexadecimal pairs joined by ":",
// the form in which a certificate's or a host key's fingerprint is shown to the
// user to compare with what the provider publishes.
std::string sha256Fingerprint(const std::string& bytes);

// Whether a certificate verification failure (an X509_V_ERR_ code) would be
// cured by trusting the certificate itself: an issuer nothing here knows. An
// expired certificate or a wrong host name stays refused however it is
// trusted, so such a certificate is never offered for trust.
bool certificateTrustWouldCure(long verifyResult);
