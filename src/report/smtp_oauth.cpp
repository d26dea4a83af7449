// AUTH with an OAuth2 bearer token: the mechanism, the line length, the
// server's error challenge and one retry with a refreshed token.
#include "report/smtp_client.h"

#include "base/base64.h"

namespace {

// RFC 5321 4.5.3.1.4 bounds a command line, CR LF included; RFC 4954 4 keeps
// the AUTH line within it by sending the response after the 334 instead.
constexpr std::size_t maxCommandLine = 512;

std::string offered(const std::vector<std::string>& mechanisms) {
    if (mechanisms.empty())
        return "it announces no AUTH";
    std::string list;
    for (const std::string& mechanism : mechanisms)
        list += (list.empty() ? "" : " ") + mechanism;
    return "it offers " + list;
}

bool hasControl(const std::string& text) {
    for (const char c : text)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f)
            return true;
    return false;
}

// Either would end a field of the SASL response early (its fields end at 0x01).
void checkToken(const std::string& token) {
    if (token.empty() || hasControl(token))
        throw ESmtpError("The mail sign-in gave an access token that is empty or holds a "
                         "control character");
}

} // namespace

void SmtpClient::authenticate(const OAuthLogin& login) {
    if (authenticated_)
        return;
    // A bearer token opens the mailbox to whoever reads it: never in the clear.
    if (!tls_)
        throw ESmtpError("The OAuth2 sign-in is sent only inside TLS, and this connection is "
                         "plain: write the SMTP server as smtp://host (STARTTLS) or "
                         "smtps://host (TLS); no token was sent");
    if (hasControl(login.user))
        throw ESmtpError("The SMTP user name holds a control character");
    const std::optional<OAuthMechanism> mechanism =
        chooseOAuthMechanism(mechanisms_, login.bearerAllowed);
    if (!mechanism)
        throw ESmtpError(std::string(login.bearerAllowed
                                         ? "The server offers neither XOAUTH2 nor OAUTHBEARER"
                                         : "The server does not offer XOAUTH2") +
                         " for the OAuth2 sign-in (" + offered(mechanisms_) + ")");

    std::string failure;
    for (const bool refresh : {false, true}) {
        const std::string token = login.accessToken(refresh);
        checkToken(token);
        std::optional<OAuthChallenge> challenge;
        const SmtpReply reply = oauthExchange(
            *mechanism,
            base64Encode(oauthClientResponse(*mechanism, login.user, host_, port_, token)),
            challenge);
        if (reply.code == 235) {
            authenticated_ = true;
            return;
        }
        failure = "The server refused the OAuth2 sign-in of " + login.user + " (" +
                  mechanismName(*mechanism) + "): " + reply.text();
        if (challenge) {
            std::string details;
            if (!challenge->status.empty())
                details = "status " + challenge->status;
            if (!challenge->scope.empty())
                details += (details.empty() ? "" : ", ") + ("scope " + challenge->scope);
            if (!details.empty())
                failure += " (" + details + ")";
        }
        // Only a refused token is worth a fresh one: a temporary failure or a
        // refused mechanism would be refused again.
        if (reply.code != 535 && !challenge)
            break;
    }
    throw ESmtpError(failure);
}

SmtpReply SmtpClient::oauthExchange(OAuthMechanism mechanism, const std::string& response,
                                    std::optional<OAuthChallenge>& challenge) {
    const std::string start = std::string("AUTH ") + mechanismName(mechanism);
    SmtpReply reply;
    if (start.size() + 1 + response.size() + 2 <= maxCommandLine) {
        reply = command(start + " " + response);
    } else {
        reply = command(start);
        if (reply.code == 334)
            reply = command(response);
    }
    if (reply.code == 334) {
        // The error challenge: answered as the mechanism asks, so that the
        // server ends the exchange with its final reply.
        const std::string& line = reply.lines.back();
        challenge = parseOAuthChallenge(line.size() > 4 ? line.substr(4) : "");
        if (!challenge)
            challenge = OAuthChallenge{};
        reply = command(oauthChallengeAnswer(mechanism));
        if (reply.code == 334)
            reply = command("*"); // RFC 4954 4: the client cancels the exchange
    }
    return reply;
}
