#pragma once

#include "base/exceptions.h"
#include "report/oauth_sasl.h"
#include "report/smtp_address.h"
#include "tls/tls_stream.h"

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class TrustStore;

// A failed send: the server's reply text, the system's socket error text, or
// the resolver's text for a host that cannot be found.
class ESmtpError : public Exception {
    using Exception::Exception;
};

// A TLS server whose certificate did not verify; what() gives the reason.
class ESmtpUntrustedCertificate : public ESmtpError {
public:
    ESmtpUntrustedCertificate(const std::string& message, PeerCertificate certificate)
        : ESmtpError(message), certificate_(std::move(certificate)) {}
    const PeerCertificate& certificate() const { return certificate_; }

private:
    PeerCertificate certificate_;
};

// Bounds on waiting for a silent or unreachable server.
struct SmtpTimeouts {
    std::chrono::milliseconds connect{30000};
    std::chrono::milliseconds reply{60000}; // each reply, and each write
    // The whole dialogue from connect to QUIT, so a server that answers each
    // step just in time cannot hold a send open without end.
    std::chrono::milliseconds send{120000};
};

// One server reply: its code (0 when the line holds none) and its lines as
// received, without the line ends.
struct SmtpReply {
    int code = 0;
    std::vector<std::string> lines;

    // The lines joined by one blank, control characters made blanks, so that
    // the text fits on one line of the error log.
    std::string text() const;
};

// A sign-in with an OAuth2 bearer token (AUTH XOAUTH2 or OAUTHBEARER).
struct OAuthLogin {
    std::string user; // the mailbox that signs in
    // An access token; refresh is true after the server refused the last one.
    // Throws ESmtpError, the cause in words, when no token can be had.
    std::function<std::string(bool refresh)> accessToken;
    // Whether the provider takes OAUTHBEARER (Microsoft's takes XOAUTH2 only).
    bool bearerAllowed = true;
};

// A minimal SMTP client over one TCP connection (RFC 5321, AUTH LOGIN and
// PLAIN from RFC 4954, XOAUTH2 and OAUTHBEARER (RFC 7628), STARTTLS from
// RFC 3207, or TLS from the first byte).
// Every failure throws ESmtpError; the object stays usable for disconnect().
// Not thread-safe: the caller serialises sends.
class SmtpClient {
public:
    // trust: the certificates trusted beside the system's (none when null).
    explicit SmtpClient(SmtpTimeouts timeouts = {}, const TrustStore* trust = nullptr);
    ~SmtpClient();
    SmtpClient(const SmtpClient&) = delete;
    SmtpClient& operator=(const SmtpClient&) = delete;

    // Opens TCP, reads the 220 greeting, then EHLO; on any reply but 250, HELO
    // (which must get 250) and no mechanisms are known. TLS from the first
    // byte starts before the greeting; STARTTLS follows the EHLO, must be
    // announced and accepted, and is followed by EHLO again inside TLS.
    void connect(const SmtpAddress& server, const std::string& localHostName);
    void connect(const std::string& host, int port, const std::string& localHostName) {
        connect(SmtpAddress{SmtpSecurity::Plain, host, port}, localHostName);
    }

    // RSET; any reply is accepted.
    void reset();

    // AUTH LOGIN with the user name and password, only when the server
    // announced LOGIN and this connection has not authenticated yet; inside
    // TLS, AUTH PLAIN when the server announced PLAIN but not LOGIN.
    void authenticate(const std::string& userName, const std::string& password);

    // AUTH OAUTHBEARER or XOAUTH2 (see chooseOAuthMechanism), only inside TLS:
    // over a plain connection it throws before a token is asked for or sent,
    // as it does when the server offers neither mechanism. A response too long
    // for the AUTH line (RFC 4954: 512 octets) follows the server's 334. A
    // refused token is asked for again with refresh and tried once more.
    void authenticate(const OAuthLogin& login);

    // MAIL FROM, one RCPT TO per address in order, DATA with the content.
    // Every line break of the content (CR LF, bare CR, bare LF) is sent as
    // CR LF, and a line beginning with "." gets a second one. eightBitBody
    // adds BODY=8BITMIME to MAIL FROM (RFC 6152); only for a server that
    // offers it.
    void sendMail(const std::string& from, const std::vector<std::string>& recipients,
                  const std::string& content, bool eightBitBody = false);

    bool connected() const { return socket_ >= 0; }

    // QUIT (unless the connection already failed) and close. Never throws.
    void disconnect();

    // The AUTH mechanisms the EHLO reply announced, upper-case.
    const std::vector<std::string>& mechanisms() const { return mechanisms_; }

    // Whether the last EHLO reply offered 8BITMIME (never after HELO).
    bool offers8BitMime() const { return eightBitMimeOffered_; }

private:
    void openSocket(const std::string& host, int port);
    void greet(const std::string& localHostName);
    void startTls(const std::string& host);
    std::size_t receive(char* buffer, std::size_t size,
                        std::chrono::steady_clock::time_point deadline);
    bool announced(const std::string& mechanism) const;
    // One AUTH exchange; the final reply, and the server's error challenge if it sent one.
    SmtpReply oauthExchange(OAuthMechanism mechanism, const std::string& response,
                            std::optional<OAuthChallenge>& challenge);
    void sendLine(const std::string& line);
    void sendRaw(const std::string& data);
    SmtpReply readReply();
    std::string readLine(std::chrono::steady_clock::time_point deadline);
    SmtpReply command(const std::string& line, int expectedCode);
    // Sends the line and returns the reply, whatever its code.
    SmtpReply command(const std::string& line);
    [[noreturn]] void failNetwork(int errorCode);
    // The end of a wait that starts now: its own limit or the send's, whichever comes first.
    std::chrono::steady_clock::time_point deadlineIn(std::chrono::milliseconds limit) const;

    SmtpTimeouts timeouts_;
    const TrustStore* trust_;
    std::chrono::steady_clock::time_point sendDeadline_ =
        std::chrono::steady_clock::time_point::max();
    std::string host_; // as connected to, for OAUTHBEARER's host and port
    int port_ = 0;
    int socket_ = -1;
    bool broken_ = false;
    bool authenticated_ = false;
    bool startTlsOffered_ = false;
    bool eightBitMimeOffered_ = false;
    std::vector<std::string> mechanisms_;
    std::unique_ptr<TlsStream> tls_;
    std::string pending_;
};
