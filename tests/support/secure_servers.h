#pragma once

#include <string>

// A throw-away certificate authority made with the openssl command line, and
// two server certificates it signed: one for localhost and 127.0.0.1, and one
// for another name.
struct TestCertificates {
    explicit TestCertificates(const std::string& folder);
    std::string caFile;
    std::string serverCert, serverKey;       // DNS:localhost, IP:127.0.0.1
    std::string otherNameCert, otherNameKey; // DNS:elsewhere.example only
};

// The known_hosts line for an sshd's public host key file on a loopback port.
std::string knownHostsLine(const std::string& publicKeyFile, int port);

// The local user the SFTP tests log in as (made by scripts/install-deps.sh).
inline constexpr const char* sftpUser = "bqsftp";
inline constexpr const char* sftpPassword = "sftp-test-Pw1";

// Gives the SFTP user a path: owner of it, and every folder above it passable.
void handToSftpUser(const std::string& path);
