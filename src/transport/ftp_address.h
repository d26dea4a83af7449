#pragma once

#include <cstdint>
#include <string>
#include <variant>

// How the sentinel reaches the website's server, chosen by the scheme typed in
// front of the server address.
enum class FtpTransport {
    Plain,        // "host" or "ftp://host": FTP as it always was
    ExplicitTls,  // "ftpes://host": FTP that switches to TLS with AUTH TLS
    ImplicitTls,  // "ftps://host": FTP inside TLS from the first byte
    Sftp          // "sftp://host": SFTP over SSH
};

struct FtpAddress {
    FtpTransport transport = FtpTransport::Plain;
    std::string host; // without brackets, as typed
    std::int32_t port = 21;
};

// The usual port of a transport: 21, 21, 990 or 22.
std::int32_t usualPort(FtpTransport transport);

// Reads the server text and the port box. "host:port" (one colon) takes the
// port whether or not a scheme is typed; a text with more colons is an IPv6
// address, in brackets when a port follows. A port written in the address wins;
// otherwise the box's port, except that a box still holding 21 (or 0, the FTP
// default) gives way to the scheme's usual port. Returns the reason in words
// when the text cannot be used: an unknown scheme, an empty host or one of
// blanks, a blank in the host, a port out of range, or a path after the host.
std::variant<FtpAddress, std::string> parseFtpAddress(const std::string& server,
                                                      std::int32_t portBox);
