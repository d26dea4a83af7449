#include "report/smtp_address.h"

#include "report/smtp_client.h"

#include <algorithm>
#include <cctype>

namespace {

std::string lowerCase(std::string text) {
    for (char& c : text)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

int portOf(const std::string& text, const std::string& typed) {
    const bool digits =
        !text.empty() && text.size() <= 5 && std::all_of(text.begin(), text.end(), [](char c) {
            return std::isdigit(static_cast<unsigned char>(c)) != 0;
        });
    const int port = digits ? std::stoi(text) : 0;
    if (port < 1 || port > 65535)
        throw ESmtpError("Invalid port \"" + text + "\" in the SMTP server \"" + typed +
                         "\" (a number from 1 to 65535)");
    return port;
}

} // namespace

SmtpAddress parseSmtpAddress(const std::string& typed, int plainPort) {
    SmtpAddress address;
    address.port = plainPort;
    // Blanks around the text are how it was pasted; blanks inside never name a host.
    const std::size_t first = typed.find_first_not_of(" \t");
    std::string rest = first == std::string::npos
                           ? ""
                           : typed.substr(first, typed.find_last_not_of(" \t") - first + 1);
    if (rest.find_first_of(" \t") != std::string::npos)
        throw ESmtpError("The SMTP server \"" + typed + "\" holds a blank");
    const std::string trimmed = rest;
    if (const std::size_t scheme = trimmed.find("://"); scheme != std::string::npos) {
        const std::string name = lowerCase(trimmed.substr(0, scheme));
        if (name == "smtp") {
            address.security = SmtpSecurity::StartTls;
            address.port = 587;
        } else if (name == "smtps") {
            address.security = SmtpSecurity::ImplicitTls;
            address.port = 465;
        } else {
            throw ESmtpError("Unknown scheme \"" + name + "://\" in the SMTP server \"" + typed +
                             "\" (use smtp:// for STARTTLS or smtps:// for TLS)");
        }
        rest = trimmed.substr(scheme + 3);
        if (!rest.empty() && rest.back() == '/')
            rest.pop_back();
        if (rest.find_first_of("/@?#") != std::string::npos)
            throw ESmtpError("The SMTP server \"" + typed + "\" holds more than a host and port");
    }

    if (!rest.empty() && rest.front() == '[') {
        const std::size_t close = rest.find(']');
        if (close == std::string::npos)
            throw ESmtpError("Missing \"]\" in the SMTP server \"" + typed + "\"");
        address.host = rest.substr(1, close - 1);
        const std::string after = rest.substr(close + 1);
        if (!after.empty()) {
            if (after.front() != ':')
                throw ESmtpError("Unexpected text after \"]\" in the SMTP server \"" + typed +
                                 "\"");
            address.port = portOf(after.substr(1), typed);
        }
    } else if (const std::size_t colon = rest.find(':');
               colon != std::string::npos && rest.find(':', colon + 1) == std::string::npos) {
        address.host = rest.substr(0, colon);
        address.port = portOf(rest.substr(colon + 1), typed);
    } else {
        // No colon, or several: a bare IPv6 address without a port.
        address.host = rest;
    }
    // An empty host would reach the resolver as no name at all.
    if (address.host.empty())
        throw ESmtpError("No host in the SMTP server \"" + typed + "\"");
    return address;
}
