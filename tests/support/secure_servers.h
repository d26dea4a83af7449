#pragma once

#include <string>

// The known_hosts line for an sshd's public host key file on a loopback port.
std::string knownHostsLine(const std::string& publicKeyFile, int port);

// The local user the SFTP tests log in as. It has no shell, and its password
// is random, made once per boot by the first test process that needs it (the
// user is created then too) and kept where only root can read it.
inline constexpr const char* sftpUser = "bqsftp";
const std::string& sftpPassword();

// The local user the ProFTPD tests log in as, made the same way; ProFTPD
// chroots it to its home.
inline constexpr const char* ftpUser = "bqftp";
const std::string& ftpUserPassword();

// Gives the SFTP user a path: owner of it, and every folder above it passable.
void handToSftpUser(const std::string& path);
