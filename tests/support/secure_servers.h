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

// The local user the SFTP tests log in as. It has no shell, and its password
// is random, made once per boot by the first test process that needs it (the
// user is created then too) and kept where only root can read it.
inline constexpr const char* sftpUser = "bqsftp";
const std::string& sftpPassword();

// Gives the SFTP user a path: owner of it, and every folder above it passable.
void handToSftpUser(const std::string& path);
