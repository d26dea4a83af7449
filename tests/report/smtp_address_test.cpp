#include "report/smtp_address.h"
#include "report/smtp_client.h"

#include <gtest/gtest.h>

namespace {

// One expected outcome: the transport, host and port a typed server field must produce.
struct AddressCase {
    const char* typed;
    SmtpSecurity security;
    const char* host;
    int port;
};

// Short aliases keep each case row on one line.
const SmtpSecurity plain = SmtpSecurity::Plain;
const SmtpSecurity startTls = SmtpSecurity::StartTls;
const SmtpSecurity implicitTls = SmtpSecurity::ImplicitTls;

} // namespace

TEST(SmtpAddress, EachFormGivesItsTransportHostAndPort) {
    // An unbracketed IPv6 literal such as 2001:db8::1 is taken whole as the host with the plain
    // port. A port after an IPv6 address needs brackets, as in [2001:db8::1]:26 giving port 26.
    // The scheme matches regardless of case, and a trailing slash after the port is accepted.
    const AddressCase cases[] = {
        // What was stored before keeps going to the plain port as it was.
        {"mail.example.com", plain, "mail.example.com", 25},
        {"192.0.2.7", plain, "192.0.2.7", 25},
        {"mail.example.com:2525", plain, "mail.example.com", 2525},
        {"2001:db8::1", plain, "2001:db8::1", 25},
        {"[2001:db8::1]:26", plain, "2001:db8::1", 26},
        {"smtp://smtp.example.com", startTls, "smtp.example.com", 587},
        {"smtp://smtp.example.com:587", startTls, "smtp.example.com", 587},
        {"SMTP://smtp.example.com:25/", startTls, "smtp.example.com", 25},
        {"smtps://smtp.example.com", implicitTls, "smtp.example.com", 465},
        {"smtps://[::1]:4650", implicitTls, "::1", 4650},
        {"smtps://[::1]", implicitTls, "::1", 465},
        {"smtps://localhost:1", implicitTls, "localhost", 1},
        {"smtps://localhost:65535", implicitTls, "localhost", 65535},
        // Blanks around the text are how it was pasted.
        {"  mail.example.com:2525\t", plain, "mail.example.com", 2525},
        {" smtps://smtp.example.com ", implicitTls, "smtp.example.com", 465},
    };
    for (const AddressCase& c : cases) {
        // SCOPED_TRACE adds the typed text to any failure in this iteration, so a failing row can
        // be identified.
        SCOPED_TRACE(c.typed);
        // The second argument is the port used for the schemeless form when none is typed. Here it
        // is 25, which the plain rows expect.
        EXPECT_EQ(parseSmtpAddress(c.typed, 25), (SmtpAddress{c.security, c.host, c.port}));
    }
    // The plain port is the caller's when none is typed.
    EXPECT_EQ(parseSmtpAddress("127.0.0.1", 2626), (SmtpAddress{plain, "127.0.0.1", 2626}));
}

TEST(SmtpAddress, AnUnreadableFormIsAnErrorThatSaysWhy) {
    // Each pair holds the typed text and the exact exception message. Ports outside 1 to 65535 are
    // rejected. So are an empty port, a port with a non-digit prefix, and 99999999999, which is
    // larger than 32 bits and is reported as typed. Credentials, a missing closing bracket, text
    // after the bracket and an inner blank each have their own message.
    const std::pair<const char*, const char*> cases[] = {
        {"imap://mail.example.com",
         "Unknown scheme \"imap://\" in the SMTP server \"imap://mail.example.com\" (use "
         "smtp:// for STARTTLS or smtps:// for TLS)"},
        {"smtp://mail.example.com:0",
         "Invalid port \"0\" in the SMTP server \"smtp://mail.example.com:0\" (a number from 1 "
         "to 65535)"},
        {"mail.example.com:65536",
         "Invalid port \"65536\" in the SMTP server \"mail.example.com:65536\" (a number from 1 "
         "to 65535)"},
        {"smtps://mail.example.com:99999999999",
         "Invalid port \"99999999999\" in the SMTP server \"smtps://mail.example.com:99999999999\" "
         "(a number from 1 to 65535)"},
        {"mail.example.com:",
         "Invalid port \"\" in the SMTP server \"mail.example.com:\" (a number "
         "from 1 to 65535)"},
        {"smtp://mail.example.com:x25",
         "Invalid port \"x25\" in the SMTP server \"smtp://mail.example.com:x25\" (a number from 1 "
         "to 65535)"},
        {"smtp://", "No host in the SMTP server \"smtp://\""},
        {"smtps://:465", "No host in the SMTP server \"smtps://:465\""},
        {"smtp://user@mail.example.com",
         "The SMTP server \"smtp://user@mail.example.com\" holds more than a host and port"},
        {"smtps://[::1", "Missing \"]\" in the SMTP server \"smtps://[::1\""},
        {"[::1]x", "Unexpected text after \"]\" in the SMTP server \"[::1]x\""},
        // Nothing, or only blanks, would reach the resolver as no name at all.
        {"", "No host in the SMTP server \"\""},
        {"   ", "No host in the SMTP server \"   \""},
        {":25", "No host in the SMTP server \":25\""},
        {"[]:25", "No host in the SMTP server \"[]:25\""},
        {"mail example.com", "The SMTP server \"mail example.com\" holds a blank"},
    };
    for (const auto& [typed, message] : cases) {
        SCOPED_TRACE(typed);
        // If parsing returns normally the row fails. An exception of another type escapes the
        // catch, and gtest reports the test as failed.
        try {
            parseSmtpAddress(typed, 25);
            ADD_FAILURE() << "no error";
        } catch (const ESmtpError& error) {
            // what() is compared as a std::string so that EXPECT_EQ checks the characters, not
            // pointer equality.
            EXPECT_EQ(std::string(error.what()), message);
        }
    }
}
