#include "report/email_report.h"

#include "base/clock.h"
#include "config/live_settings.h"
#include "records/logs.h"
#include "report/mail_message.h"
#include "report/message_id.h"
#include "report/recipient_list.h"

#include <climits>
#include <tuple>
#include <unistd.h>
#include <utility>

namespace {

// A send that could not get an access token: the sign-in's own words.
class ESmtpSignInFailed : public ESmtpError {
public:
    explicit ESmtpSignInFailed(SignInFailure failure)
        : ESmtpError(failure.cause), failure_(std::move(failure)) {}
    const SignInFailure& failure() const { return failure_; }

private:
    SignInFailure failure_;
};

auto fieldsOf(const OAuthSettings& s) {
    return std::tie(s.auth, s.provider, s.clientId, s.clientSecret, s.tenant, s.scope,
                    s.authorizeUrl, s.tokenUrl, s.deviceUrl, s.tokenFile);
}

} // namespace

EmailReport::EmailReport(Logs& logs, const LiveSettings& live, const Clock& clock, int port,
                         std::string localHostName, SmtpTimeouts timeouts, MailTokenSource tokens)
    : logs_(logs), live_(live), clock_(clock), port_(port),
      localHostName_(std::move(localHostName)), timeouts_(timeouts), trust_(logs.appFolder()),
      tokens_(std::move(tokens)) {}

EmailReport::~EmailReport() = default;

std::string EmailReport::sendReport(const OutgoingReport& report) {
    return sendReportWithOutcome(report).error;
}

ReportOutcome EmailReport::sendReportWithOutcome(const OutgoingReport& report) {
    std::lock_guard lock(sendMutex_);
    ReportOutcome outcome;
    try {
        send(report);
    } catch (const ESmtpUntrustedCertificate& error) {
        outcome.error = error.what();
        outcome.untrustedCertificate = error.certificate();
    } catch (const ESmtpSignInFailed& error) {
        outcome.error = error.what();
        outcome.signInFailure = error.failure();
    } catch (const ESmtpError& error) {
        outcome.error = error.what();
    }
    if (!outcome.error.empty())
        logs_.writeErrorLine("Error #03 : " + outcome.error);
    return outcome;
}

void EmailReport::trustCertificate(const PeerCertificate& certificate) const {
    trust_.trustCertificate(certificate.pem);
}

std::string EmailReport::subject(const OutgoingReport& report) const {
    const std::string date = clock_.shortDate();
    const std::string time = clock_.longTime();
    return reportTitle(report) + " (" + date + " " + time + ")";
}

std::string EmailReport::systemHostName() {
    char name[HOST_NAME_MAX + 1] = {};
    if (::gethostname(name, sizeof name - 1) != 0 || name[0] == '\0')
        return "localhost";
    return name;
}

void EmailReport::send(const OutgoingReport& report) {
    const EmailSettings email = live_.email();

    MailMessage message;
    message.from = email.from;
    message.recipients = parseRecipientList(email.to + "," + email.cc);
    message.subject = subject(report);
    message.date = rfc5322Date(std::chrono::system_clock::now());
    // Large providers refuse or file as spam a message without one, and a
    // submission server does not add it for a remote client.
    try {
        message.messageId = newMessageId(message.from, localHostName_);
    } catch (const Exception& error) {
        throw ESmtpError(error.what());
    }
    message.body = report.body;

    // A line break typed into an address field would otherwise become a
    // header or an SMTP command of its own: refuse before connecting.
    bool unsafe = hasControlCharacter(message.from);
    std::vector<std::string> addresses;
    for (const Recipient& recipient : message.recipients) {
        unsafe =
            unsafe || hasControlCharacter(recipient.address) || hasControlCharacter(recipient.name);
        addresses.push_back(recipient.address);
    }
    if (unsafe)
        throw ESmtpError(controlCharacterInAddressMessage);

    const SmtpAddress server = parseSmtpAddress(email.host, port_);
    const OAuthSettings oauth = loadOAuthSettings(logs_.appFolder());
    SmtpClient client(timeouts_, &trust_);
    try {
        client.connect(server, localHostName_);
        client.reset();
        if (oauth.auth == MailAuth::OAuth2) {
            OAuthLogin login;
            login.user = email.userName;
            login.bearerAllowed = oauth.provider != OAuthProvider::Microsoft;
            login.accessToken = [&](bool refresh) {
                auto token = accessToken(oauth, refresh);
                if (auto* failure = std::get_if<SignInFailure>(&token))
                    throw ESmtpSignInFailed(std::move(*failure));
                return std::get<std::string>(std::move(token));
            };
            client.authenticate(login);
        } else {
            client.authenticate(email.userName, email.password);
        }
        // Known only now: whether the server takes 8-bit bodies.
        message.transfer = chooseBodyTransfer(message.body, client.offers8BitMime());
        client.sendMail(message.from, addresses, composeMessage(message),
                        message.transfer == BodyTransfer::EightBit);
    } catch (...) {
        client.disconnect();
        throw;
    }
    client.disconnect();
}

std::variant<std::string, SignInFailure> EmailReport::accessToken(const OAuthSettings& settings,
                                                                  bool refresh) {
    if (tokens_)
        return tokens_(settings, refresh);
    if (!signIn_ || fieldsOf(signInSettings_) != fieldsOf(settings)) {
        signIn_ = std::make_unique<MailSignIn>(logs_.appFolder(), settings);
        signInSettings_ = settings;
    }
    return signIn_->accessToken(refresh);
}

bool emailFieldsComplete(const EmailSettings& email, MailAuth auth) {
    return !email.host.empty() && !email.userName.empty() &&
           (auth == MailAuth::OAuth2 || !email.password.empty()) && !email.to.empty() &&
           !email.from.empty();
}
