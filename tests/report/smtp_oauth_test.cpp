// The OAuth2 sign-in's SMTP dialogue against the recording aiosmtpd server:
// what the client sends, where the token goes and where it never goes.
#include "base/base64.h"
#include "support/scripted_tokens.h"
#include "support/smtp_server_fixture.h"
#include "support/test_certificates.h"
#include "tls/trust_store.h"

#include <gtest/gtest.h>

namespace {

std::string errorLine(const std::string& message) {
    return "14/12/2009 10:05:33 -> Error #03 : " + message + "\r\n";
}

std::vector<std::string> withoutEhlo(const std::vector<std::string>& commands) {
    std::vector<std::string> result;
    for (const std::string& command : commands)
        if (command.rfind("EHLO ", 0) != 0)
            result.push_back(command);
    return result;
}

std::string xoauth2(const std::string& token) {
    return base64Encode("user=reporter\x01"
                        "auth=Bearer " +
                        token + "\x01\x01");
}

std::string oauthBearer(const std::string& token, int port) {
    return base64Encode("n,a=reporter,\x01host=127.0.0.1\x01port=" + std::to_string(port) +
                        "\x01"
                        "auth=Bearer " +
                        token + "\x01\x01");
}

// The recording server in its oauth mode, taking "good-token" (and a long
// one) from "reporter", and the program's side signed in with OAuth2.
struct OAuthDialogue {
    explicit OAuthDialogue(OAuthProvider provider, std::string first = "good-token",
                           std::string refreshed = "good-token",
                           const std::string& tls = "starttls", const std::string& mode = "oauth",
                           const std::vector<std::string>& serverOptions = {})
        : tokens(std::move(first), std::move(refreshed)),
          server(mode, arguments(tls, serverOptions)), side(25, {}, tokens.source()) {
        TrustStore(side.appDir.path()).trustCertificate(certificates.caPem());
        EXPECT_EQ(useOAuth(side.appDir.path(), provider), "");
        side.change([&](EmailSettings& e) {
            const char* scheme = tls == "starttls"   ? "smtp://"
                                 : tls == "implicit" ? "smtps://"
                                                     : "";
            e.host = scheme + ("127.0.0.1:" + std::to_string(server.port()));
            e.password = "";
        });
    }

    std::vector<std::string> arguments(const std::string& tls,
                                       std::vector<std::string> result) const {
        result.insert(result.end(), {"--token", "good-token", "--token", longToken()});
        if (!tls.empty())
            result.insert(result.end(), {"--tls", tls, "--cert", certificates.certFile(), "--key",
                                         certificates.keyFile()});
        return result;
    }

    // As long as the tokens Microsoft hands out: too long for the AUTH line.
    static std::string longToken() { return "eyJ0eXAi." + std::string(1500, 'k') + ".sig"; }

    TestCertificates certificates;
    ScriptedTokens tokens;
    SmtpTestServer server;
    ReportSide side;
};

} // namespace

struct MechanismCase {
    const char* name;
    OAuthProvider provider;
    const char* mechanism;
    const char* challengeAnswer; // what the client answers the error challenge with
};

// Test names show the case's name, not its bytes.
void PrintTo(const MechanismCase& c, std::ostream* out) {
    *out << c.name;
}

class OAuthMechanisms : public testing::TestWithParam<MechanismCase> {};

// Microsoft takes XOAUTH2 only; Google and others get OAUTHBEARER when the
// server offers both. A refused token is met by the server's error challenge,
// which the client answers as the mechanism asks, then the token is renewed
// once and the mail goes with the new one.
TEST_P(OAuthMechanisms, ARefusedTokenIsAnsweredRenewedOnceAndTheMailGoes) {
    const MechanismCase& c = GetParam();
    OAuthDialogue d(c.provider, "expired-token", "good-token");
    const int port = d.server.port();
    const auto response = [&](const std::string& token) {
        return std::string(c.mechanism) == "XOAUTH2" ? xoauth2(token) : oauthBearer(token, port);
    };

    ASSERT_EQ(d.side.report.sendReport("Hello"), "") << d.side.errorLog();

    EXPECT_EQ(d.tokens.asks, (std::vector<bool>{false, true}));
    const std::vector<std::string> expected = {
        "STARTTLS",
        "TLS",
        "RSET",
        std::string("AUTH ") + c.mechanism + " " + response("expired-token"),
        c.challengeAnswer,
        std::string("AUTH ") + c.mechanism + " " + response("good-token"),
        "MAIL FROM:<sentinel@example.com>",
        "RCPT TO:<admin@example.com>",
        "DATA",
        "QUIT"};
    EXPECT_EQ(withoutEhlo(d.server.commands()), expected);
    EXPECT_NE(d.server.content(1).find("Hello"), std::string::npos);
    EXPECT_EQ(d.side.errorLog(), "");
}

// A token refused again after the renewal: the send fails with the server's
// final reply and what its challenge said, and no third token is asked for.
TEST_P(OAuthMechanisms, ATokenRefusedTwiceFailsWithTheFinalReplyAndTheChallengesStatus) {
    const MechanismCase& c = GetParam();
    OAuthDialogue d(c.provider, "expired-token", "revoked-token");

    const std::string expected =
        std::string("The server refused the OAuth2 sign-in of reporter (") + c.mechanism +
        "): 535 5.7.8 Authentication credentials invalid (status "
        "401, scope https://mail.google.com/)";
    EXPECT_EQ(d.side.report.sendReport("Hello"), expected);

    EXPECT_EQ(d.tokens.asks, (std::vector<bool>{false, true}));
    EXPECT_FALSE(d.server.hasMessage(1));
    EXPECT_EQ(d.side.errorLog(), errorLine(expected));
}

// RFC 4954 keeps the AUTH line within 512 octets: a longer initial response
// follows the server's empty 334 on a line of its own.
TEST_P(OAuthMechanisms, ATokenTooLongForTheAuthLineFollowsThe334) {
    const MechanismCase& c = GetParam();
    OAuthDialogue d(c.provider, OAuthDialogue::longToken());
    const std::string response = std::string(c.mechanism) == "XOAUTH2"
                                     ? xoauth2(OAuthDialogue::longToken())
                                     : oauthBearer(OAuthDialogue::longToken(), d.server.port());

    ASSERT_EQ(d.side.report.sendReport("Hello"), "") << d.side.errorLog();

    const std::vector<std::string> commands = withoutEhlo(d.server.commands());
    ASSERT_GE(commands.size(), 5u);
    EXPECT_EQ(commands[3], std::string("AUTH ") + c.mechanism);
    EXPECT_EQ(commands[4], response);
    EXPECT_EQ(d.tokens.asks, (std::vector<bool>{false}));
    EXPECT_TRUE(d.server.hasMessage(1));
}

INSTANTIATE_TEST_SUITE_P(
    Providers, OAuthMechanisms,
    testing::Values(
        MechanismCase{"MicrosoftXOAuth2", OAuthProvider::Microsoft, "XOAUTH2", ""},
        MechanismCase{"GoogleOAuthBearer", OAuthProvider::Google, "OAUTHBEARER", "AQ=="},
        MechanismCase{"CustomOAuthBearer", OAuthProvider::Custom, "OAUTHBEARER", "AQ=="}),
    [](const testing::TestParamInfo<MechanismCase>& info) { return info.param.name; });

// A server that offers the mechanisms over plain TCP never sees a token: the
// client refuses before asking for one, and says how to write the server.
TEST(OAuthRefusals, APlainConnectionIsNeverSentAToken) {
    OAuthDialogue d(OAuthProvider::Google, "good-token", "good-token", "");

    const std::string error = d.side.report.sendReport("Hello");

    EXPECT_EQ(error, "The OAuth2 sign-in is sent only inside TLS, and this connection is plain: "
                     "write the SMTP server as smtp://host (STARTTLS) or smtps://host (TLS); no "
                     "token was sent");
    EXPECT_TRUE(d.tokens.asks.empty());
    EXPECT_EQ(withoutEhlo(d.server.commands()), (std::vector<std::string>{"RSET", "QUIT"}));
    for (const std::string& line : d.server.log())
        EXPECT_EQ(line.find("good-token"), std::string::npos) << line;
    EXPECT_EQ(d.side.errorLog(), errorLine(error));
}

// A server offering neither mechanism, or none the provider takes
// (Microsoft's takes XOAUTH2 only): a clear error, no token asked for or
// sent, and never a fall back to the password.
TEST(OAuthRefusals, AServerOfferingNoMechanismTheProviderTakesIsAClearError) {
    struct Case {
        const char* name;
        OAuthProvider provider;
        std::vector<std::string> serverOptions;
        const char* error;
    };
    const Case cases[] = {
        {"password mechanisms only",
         OAuthProvider::Google,
         {},
         "The server offers neither XOAUTH2 nor OAUTHBEARER for the OAuth2 sign-in (it offers "
         "LOGIN PLAIN)"},
        {"OAUTHBEARER only, to Microsoft",
         OAuthProvider::Microsoft,
         {"--no-xoauth2"},
         "The server does not offer XOAUTH2 for the OAuth2 sign-in (it offers OAUTHBEARER)"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        OAuthDialogue d(c.provider, "good-token", "good-token", "starttls",
                        c.serverOptions.empty() ? "login" : "oauth", c.serverOptions);
        d.side.change([](EmailSettings& e) { e.password = "secret"; });

        const std::string error = d.side.report.sendReport("Hello");

        EXPECT_EQ(error, c.error);
        EXPECT_TRUE(d.tokens.asks.empty());
        EXPECT_EQ(withoutEhlo(d.server.commands()),
                  (std::vector<std::string>{"STARTTLS", "TLS", "RSET", "QUIT"}));
        EXPECT_EQ(d.side.errorLog(), errorLine(error));
    }
}

// TLS from the first byte carries the token as STARTTLS does.
TEST(OAuthSignIn, TlsFromTheFirstByteCarriesTheToken) {
    OAuthDialogue d(OAuthProvider::Microsoft, "good-token", "good-token", "implicit");

    ASSERT_EQ(d.side.report.sendReport("Hello"), "") << d.side.errorLog();

    const std::vector<std::string> commands = withoutEhlo(d.server.commands());
    ASSERT_GE(commands.size(), 2u);
    EXPECT_EQ(commands[1], "AUTH XOAUTH2 " + xoauth2("good-token"));
    EXPECT_TRUE(d.server.hasMessage(1));
}

// No access token to be had: the send fails with the sign-in's own words as
// any failed send does, before AUTH; the outcome carries the failure for the
// alert, and Settings.ini (its password included) is left as it was.
TEST(OAuthRefusals, ASignInThatGivesNoTokenFailsTheSendInWords) {
    OAuthDialogue d(OAuthProvider::Microsoft);
    d.tokens.failure = SignInFailure{"The mail sign-in for reporter has expired; sign in again "
                                     "from Advanced Settings, or run brindlequill-check "
                                     "--sign-in-mail (invalid_grant)",
                                     "invalid_grant", true};
    const std::string settingsBefore = readFile(d.side.appDir.file("Settings.ini"));

    const ReportOutcome outcome = d.side.report.sendReportWithOutcome(OutgoingReport("Hello"));

    EXPECT_EQ(outcome.error, d.tokens.failure->cause);
    ASSERT_TRUE(outcome.signInFailure);
    EXPECT_EQ(outcome.signInFailure->providerCode, "invalid_grant");
    EXPECT_TRUE(outcome.signInFailure->signInNeeded);
    EXPECT_EQ(d.tokens.asks, (std::vector<bool>{false}));
    EXPECT_EQ(withoutEhlo(d.server.commands()),
              (std::vector<std::string>{"STARTTLS", "TLS", "RSET", "QUIT"}));
    EXPECT_EQ(d.side.errorLog(), errorLine(d.tokens.failure->cause));
    EXPECT_EQ(readFile(d.side.appDir.file("Settings.ini")), settingsBefore);
}
