#pragma once
// What differs between plain FTP, FTPS and SFTP for one session: the URL,
// the login, the verification of the peer and the commands around a transfer.

#include "transport/ftp_address.h"
#include "transport/peer_trust.h"

#include <curl/curl.h>
#include <string>
#include <vector>

struct TransportOptions {
    TrustFiles trust;
    std::string sftpKeyFile; // a private key for SFTP logins; empty: the password
};

// The options of a settings folder: its trust files, and the SFTP key of its
// [ADVANCED] SftpKey, or else id_ed25519 or id_rsa beside Settings.ini.
TransportOptions transportOptionsFor(const std::string& appFolder);

// "scheme://host:port" with the host checked by libcurl's URL parser, so the
// server text can never add a path, a user or a query; empty when unusable.
std::string baseUrlFor(const FtpAddress& address);

// Sets protocol, login and peer verification on the handle. Returns why the
// login cannot be tried (a key file that cannot be read), or empty.
std::string applyTransport(CURL* handle, const FtpAddress& address, const std::string& userName,
                           const std::string& password, const TransportOptions& options,
                           PeerTrust& trust);

// The URL path of a file in a directory as typed ("/" and "/www" absolute,
// "www" and "" relative to the login folder), each piece percent-encoded.
std::string transferPath(FtpTransport transport, const std::string& directory,
                         const std::string& fileName);

// Commands run after a store under uploadName: they put it over fileName.
std::vector<std::string> renameCommands(FtpTransport transport, const std::string& directory,
                                        const std::string& uploadName, const std::string& fileName);
// A command that removes the file if it is there; its failure is ignored.
std::string removeIfPresentCommand(FtpTransport transport, const std::string& directory,
                                   const std::string& fileName);

// Commands that delete a file, make a folder and remove an empty folder
// named name in directory: FTP's DELE, MKD and RMD, run in the directory, or
// SFTP's rm, mkdir and rmdir on the full path.
std::string deleteFileCommand(FtpTransport transport, const std::string& directory,
                              const std::string& name);
std::string makeFolderCommand(FtpTransport transport, const std::string& directory,
                              const std::string& name);
std::string removeFolderCommand(FtpTransport transport, const std::string& directory,
                                const std::string& name);

// Whether the code is a failure of TLS or SSH rather than of FTP.
bool isSecureChannelFailure(CURLcode code);
