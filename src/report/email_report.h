#pragma once

#include "mailauth/mail_sign_in.h"
#include "records/outgoing_report.h"
#include "report/smtp_client.h"
#include "tls/trust_store.h"

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <variant>

class Clock;
class LiveSettings;
class Logs;
struct EmailSettings;

// What one send came to: the error text ("" after a successful send) and,
// when a TLS server's certificate was refused, that certificate; when no
// OAuth2 access token could be had, why.
struct ReportOutcome {
    std::string error;
    std::optional<PeerCertificate> untrustedCertificate;
    std::optional<SignInFailure> signInFailure;
};

// Where the OAuth2 access token of a send comes from when [SMTP] Auth=oauth2;
// refresh is true after the server refused the last one. By default the mail
// sign-in kept beside Settings.ini (MailSignIn).
using MailTokenSource =
    std::function<std::variant<std::string, SignInFailure>(const OAuthSettings&, bool refresh)>;

// The e-mail report: one message per call over SMTP with the "Notify" fields
// as they stand at that moment. Sends from the worker and the interface thread
// are serialised; each uses its own connection. The server's text chooses the
// transport (see smtp_address.h); TLS trusts the system's certificates and
// those of trusted.pem in the logs' app folder. port is the plain SMTP port
// used when the server's text names none. With [SMTP] Auth=oauth2 in the app
// folder's Settings.ini (read at each send) the send signs in with a bearer
// token (XOAUTH2 or OAUTHBEARER, inside TLS only) instead of the password.
class EmailReport {
public:
    EmailReport(Logs& logs, const LiveSettings& live, const Clock& clock, int port = 25,
                std::string localHostName = systemHostName(), SmtpTimeouts timeouts = {},
                MailTokenSource tokens = {});
    ~EmailReport();

    // Sends the report's body under the subject of its kind; returns "" on
    // success, else the error's message, which also goes to errors.txt as
    // "Error #03 : " + message.
    std::string sendReport(const OutgoingReport& report);
    // The same, also telling which certificate was refused, if one was.
    ReportOutcome sendReportWithOutcome(const OutgoingReport& report);

    // Adds the certificate to trusted.pem, so that the next send accepts it.
    // Throws Exception when the file cannot be written.
    void trustCertificate(const PeerCertificate& certificate) const;

    // The subject for a send now: the report's title and the date and time,
    // "Report from Brindlequill (<date> <time>)" for a listed file's report,
    // "Alert from Brindlequill for <site> (<date> <time>)" for an alert.
    std::string subject(const OutgoingReport& report = {}) const;

    // The computer's host name for EHLO/HELO ("localhost" when unknown).
    static std::string systemHostName();

private:
    void send(const OutgoingReport& report);
    std::variant<std::string, SignInFailure> accessToken(const OAuthSettings& settings,
                                                         bool refresh);

    Logs& logs_;
    const LiveSettings& live_;
    const Clock& clock_;
    int port_;
    std::string localHostName_;
    SmtpTimeouts timeouts_;
    TrustStore trust_;
    MailTokenSource tokens_;
    // The sign-in the default token source keeps (its access token lives in
    // memory), and the settings it was made for. Guarded by sendMutex_.
    std::unique_ptr<MailSignIn> signIn_;
    OAuthSettings signInSettings_;
    std::mutex sendMutex_;
};

// What "Test Email" needs before it sends: server, user name, password, "Send
// Email To" and "Send Email From" filled in ("CC" may be empty); no password
// when the mail signs in with OAuth2.
bool emailFieldsComplete(const EmailSettings& email, MailAuth auth = MailAuth::Password);

// The message of a send refused before connecting because an address or name
// holds a line break or control character.
inline constexpr const char* controlCharacterInAddressMessage =
    "E-mail address holds a line break or control character";
