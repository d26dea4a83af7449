#pragma once

#include <string>

// How the mail travels to the server, chosen by what is typed as the server:
//   host, host:port          plain SMTP (the port given to the parser when none is typed)
//   smtp://host[:port]       STARTTLS required (587 when no port is typed)
//   smtps://host[:port]      TLS from the first byte (465 when no port is typed)
// An IPv6 address with a port is written in brackets: [::1]:25.
enum class SmtpSecurity { Plain, StartTls, ImplicitTls };

struct SmtpAddress {
    SmtpSecurity security = SmtpSecurity::Plain;
    std::string host;
    int port = 25;

    bool operator==(const SmtpAddress&) const = default;
};

// Reads the "SMTP Server" text, blanks around it left out. Throws ESmtpError
// naming what is wrong for an empty text or one of blanks, a blank inside, an
// unknown scheme, a missing host or a port that is no number from 1 to 65535.
SmtpAddress parseSmtpAddress(const std::string& typed, int plainPort);
