#pragma once

#include "transport/ftp_address.h"

#include <curl/curl.h>
#include <optional>
#include <string>

// Where the trusted certificates and host keys are read: the program's own
// trusted.pem and known_hosts in appFolder (empty: none), and the user's
// OpenSSH known_hosts, consulted for host keys not in ours (empty: none).
struct TrustFiles {
    std::string appFolder;
    std::string userKnownHosts;
};

// The trust files of a settings folder and the running user's ~/.ssh/known_hosts.
TrustFiles trustFilesFor(const std::string& appFolder);

// A peer that was refused because nothing trusts it: what to show the user and
// what to store if the user decides to trust it.
struct UntrustedPeer {
    enum class Kind { Certificate, HostKey };
    Kind kind = Kind::Certificate;
    std::string fingerprint; // SHA-256, as pairs of hex digits
    std::string trustText;   // the certificate's PEM, or the known_hosts line
    bool changed = false;    // a host key that differs from the one trusted
    std::string trustedIn;   // changed: the known_hosts file with the key trusted before
};

// Checks the server's certificate or host key of one connection against the
// trust files. Certificates: the system's store plus trusted.pem, host name
// included (libcurl checks the name). Host keys: our known_hosts through
// libcurl, then the user's known_hosts. Nothing untrusted is ever used; the
// refused peer is kept for the caller to offer it.
class PeerTrust {
public:
    PeerTrust(TrustFiles files, FtpAddress address);

    // Sets the handle's TLS or SSH verification for the address's transport.
    void apply(CURL* handle);

    // The last connection's refused peer, if any.
    const std::optional<UntrustedPeer>& untrusted() const { return untrusted_; }
    // Why the peer was refused, in words for an error line; empty when it was not.
    const std::string& refusal() const { return refusal_; }
    void clear();

private:
    static CURLcode onSslContext(CURL*, void* sslContext, void* self);
    static int onHostKey(CURL*, const curl_khkey* known, const curl_khkey* found, curl_khmatch,
                         void* self);
    int checkHostKey(const curl_khkey* found, curl_khmatch match);
    std::string knownHostsName() const;

public:
    // Records the leaf certificate of a chain OpenSSL could not verify.
    void noteUnverifiedCertificate(const std::string& pem, const std::string& der,
                                   const std::string& reason);
    // Records a certificate that trusting would not cure (expired, not yet
    // valid, revoked, ...): refused with the reason, never offered.
    void noteRefusedCertificate(const std::string& reason);

private:
    TrustFiles files_;
    FtpAddress address_;
    std::string knownHostsPath_;
    std::optional<UntrustedPeer> untrusted_;
    std::string refusal_;
};
