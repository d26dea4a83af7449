#include "transport/ftp_address.h"

#include <algorithm>
#include <cctype>
#include <charconv>

namespace {

std::string lowerCase(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

bool schemeFor(const std::string& name, FtpTransport& transport) {
    const std::string lower = lowerCase(name);
    if (lower == "ftp")
        transport = FtpTransport::Plain;
    else if (lower == "ftpes")
        transport = FtpTransport::ExplicitTls;
    else if (lower == "ftps")
        transport = FtpTransport::ImplicitTls;
    else if (lower == "sftp")
        transport = FtpTransport::Sftp;
    else
        return false;
    return true;
}

bool validPort(std::int64_t port) {
    return port >= 1 && port <= 65535;
}

} // namespace

std::int32_t usualPort(FtpTransport transport) {
    switch (transport) {
    case FtpTransport::ImplicitTls:
        return 990;
    case FtpTransport::Sftp:
        return 22;
    case FtpTransport::Plain:
    case FtpTransport::ExplicitTls:
        break;
    }
    return 21;
}

std::variant<FtpAddress, std::string> parseFtpAddress(const std::string& server,
                                                      std::int32_t portBox) {
    FtpAddress address;
    // Blanks around the text are how it was pasted.
    const auto first = server.find_first_not_of(" \t");
    const std::string typed =
        first == std::string::npos
            ? std::string()
            : server.substr(first, server.find_last_not_of(" \t") - first + 1);
    std::string rest = typed;
    const auto schemeEnd = typed.find("://");
    const bool schemeWritten = schemeEnd != std::string::npos;
    if (schemeWritten) {
        const std::string scheme = typed.substr(0, schemeEnd);
        if (!schemeFor(scheme, address.transport))
            return "unknown scheme \"" + scheme +
                   "://\" (use ftp://, ftpes://, ftps:// or sftp://)";
        rest = typed.substr(schemeEnd + 3);
    }
    // A user name and password belong in their own boxes, and the address is
    // shown and logged: it is refused without repeating them.
    if (rest.find('@') != std::string::npos)
        return std::string("the address holds a user name or password before \"@\"; type them "
                           "into Username and Password instead");
    // One trailing "/" is how addresses are often copied; anything after it is not.
    if (schemeWritten && !rest.empty() && rest.back() == '/')
        rest.pop_back();
    if (schemeWritten && rest.find('/') != std::string::npos)
        return "the address has a path after the host; put folders in the file list";

    std::string portText;
    bool portWritten = false;
    if (!rest.empty() && rest.front() == '[') {
        const auto close = rest.find(']');
        if (close == std::string::npos)
            return "the address has \"[\" without \"]\"";
        address.host = rest.substr(1, close - 1);
        const std::string after = rest.substr(close + 1);
        if (!after.empty()) {
            if (after.front() != ':')
                return "unexpected text after the host: " + after;
            portText = after.substr(1);
            portWritten = true;
        }
    } else if (std::count(rest.begin(), rest.end(), ':') == 1) {
        // "host:port", with or without a scheme: an IPv6 address has at least
        // two colons, and a host name none.
        const auto colon = rest.find(':');
        address.host = rest.substr(0, colon);
        portText = rest.substr(colon + 1);
        portWritten = true;
    } else {
        address.host = rest;
    }
    if (address.host.empty())
        return "no host in the address";
    if (address.host.find_first_of(" \t") != std::string::npos)
        return "the host \"" + address.host + "\" holds a blank";

    if (portWritten) {
        std::int64_t port = 0;
        const auto [end, error] =
            std::from_chars(portText.data(), portText.data() + portText.size(), port);
        if (portText.empty() || error != std::errc() || end != portText.data() + portText.size() ||
            !validPort(port))
            return "port " + portText + " in the address is out of range (1-65535)";
        address.port = static_cast<std::int32_t>(port);
        return address;
    }
    if (portBox < 0 || portBox > 65535)
        return "port " + std::to_string(portBox) + " is out of range (1-65535)";
    const bool boxLeftAtDefault = portBox == 21 || portBox == 0;
    address.port = boxLeftAtDefault ? usualPort(address.transport) : portBox;
    return address;
}
