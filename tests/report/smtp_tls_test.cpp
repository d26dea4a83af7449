// Mail over STARTTLS and TLS against the real aiosmtpd server with a
// certificate from a throw-away CA made at test time.
#include "base/base64.h"
#include "support/smtp_server_fixture.h"
#include "support/test_certificates.h"
#include "tls/trust_store.h"

#include <gtest/gtest.h>

namespace {

std::vector<std::string> verbsOf(const std::vector<std::string>& commands) {
    std::vector<std::string> verbs;
    for (const std::string& command : commands)
        verbs.push_back(command.substr(0, command.find_first_of(" :")));
    return verbs;
}

std::vector<std::string> tlsArguments(const TestCertificates& certificates, const char* tls,
                                      const std::string& name = "server") {
    return {
        "--tls", tls, "--cert", certificates.certFile(name), "--key", certificates.keyFile(name)};
}

std::string errorLine(const std::string& message) {
    return "14/12/2009 10:05:33 -> Error #03 : " + message + "\r\n";
}

// The password in every form the dialogue could carry it.
void expectNoPasswordIn(const std::string& text, const std::string& password = "secret") {
    EXPECT_EQ(text.find(password), std::string::npos) << text;
    EXPECT_EQ(text.find(base64Encode(password)), std::string::npos) << text;
    EXPECT_EQ(text.find(base64Encode(std::string(1, '\0') + "reporter" + '\0' + password)),
              std::string::npos)
        << text;
}

class SmtpTls : public testing::Test {
protected:
    TestCertificates certificates;
};

} // namespace

struct DeliveryCase {
    const char* name;
    const char* mode;
    const char* tls;
    const char* scheme;
    const char* host;
    std::vector<std::string> verbs;
};

class SmtpTlsDelivery : public SmtpTls, public testing::WithParamInterface<DeliveryCase> {};

// The mail arrives through TLS, AUTH LOGIN where announced and AUTH PLAIN
// where only PLAIN is; STARTTLS is followed by EHLO again inside TLS.
TEST_P(SmtpTlsDelivery, DeliversWithAuthInsideTls) {
    const DeliveryCase& c = GetParam();
    SmtpTestServer server(c.mode, tlsArguments(certificates, c.tls));
    ReportSide side(25);
    TrustStore(side.appDir.path()).trustCertificate(certificates.caPem());
    side.change([&](EmailSettings& e) {
        e.host = std::string(c.scheme) + c.host + ":" + std::to_string(server.port());
    });

    ASSERT_EQ(side.report.sendReport("Hello"), "") << side.errorLog();

    EXPECT_EQ(verbsOf(server.commands()), c.verbs);
    EXPECT_NE(server.content(1).find("Hello"), std::string::npos);
    EXPECT_EQ(side.errorLog(), "");
}

const std::vector<std::string> startTlsLogin = {"EHLO",
                                                "STARTTLS",
                                                "TLS",
                                                "EHLO",
                                                "RSET",
                                                "AUTH",
                                                base64Encode("reporter"),
                                                base64Encode("secret"),
                                                "MAIL",
                                                "RCPT",
                                                "DATA",
                                                "QUIT"};
const std::vector<std::string> startTlsPlain = {"EHLO", "STARTTLS", "TLS",  "EHLO", "RSET",
                                                "AUTH", "MAIL",     "RCPT", "DATA", "QUIT"};
const std::vector<std::string> implicitLogin = {
    "EHLO", "RSET", "AUTH", base64Encode("reporter"), base64Encode("secret"), "MAIL",
    "RCPT", "DATA", "QUIT"};
const std::vector<std::string> implicitPlain = {"EHLO", "RSET", "AUTH", "MAIL",
                                                "RCPT", "DATA", "QUIT"};

INSTANTIATE_TEST_SUITE_P(Forms, SmtpTlsDelivery,
                         testing::Values(DeliveryCase{"StartTlsLogin", "login", "starttls",
                                                      "smtp://", "127.0.0.1", startTlsLogin},
                                         DeliveryCase{"StartTlsPlain", "plain-only", "starttls",
                                                      "smtp://", "localhost", startTlsPlain},
                                         DeliveryCase{"ImplicitLogin", "login", "implicit",
                                                      "smtps://", "localhost", implicitLogin},
                                         DeliveryCase{"ImplicitPlain", "plain-only", "implicit",
                                                      "smtps://", "127.0.0.1", implicitPlain}),
                         [](const testing::TestParamInfo<DeliveryCase>& info) {
                             return info.param.name;
                         });

TEST_F(SmtpTls, AuthPlainCarriesTheUserAndPasswordAsOneLine) {
    SmtpTestServer server("plain-only", tlsArguments(certificates, "implicit"));
    ReportSide side(25);
    TrustStore(side.appDir.path()).trustCertificate(certificates.caPem());
    side.change(
        [&](EmailSettings& e) { e.host = "smtps://127.0.0.1:" + std::to_string(server.port()); });

    ASSERT_EQ(side.report.sendReport("Hello"), "") << side.errorLog();
    EXPECT_EQ(server.commands().at(2),
              "AUTH PLAIN " + base64Encode(std::string(1, '\0') + "reporter" + '\0' + "secret"));
}

// An unknown CA is refused with the reason and the certificate; once the
// certificate itself is trusted, the same server takes the mail.
TEST_F(SmtpTls, UntrustedCertificateIsRefusedUntilTrusted) {
    for (const char* tls : {"starttls", "implicit"}) {
        SCOPED_TRACE(tls);
        SmtpTestServer server("login", tlsArguments(certificates, tls));
        ReportSide side(25);
        side.change([&](EmailSettings& e) {
            e.host = std::string(tls == std::string("starttls") ? "smtp://" : "smtps://") +
                     "localhost:" + std::to_string(server.port());
        });

        const ReportOutcome refused = side.report.sendReportWithOutcome("Hello");
        const std::string reason =
            "certificate not trusted: unable to get local issuer certificate";
        EXPECT_EQ(refused.error, reason);
        EXPECT_EQ(side.errorLog(), errorLine(reason));
        ASSERT_TRUE(refused.untrustedCertificate.has_value());
        EXPECT_EQ(refused.untrustedCertificate->fingerprint, certificates.fingerprint());
        EXPECT_EQ(refused.untrustedCertificate->subject, "CN=server");
        EXPECT_EQ(refused.untrustedCertificate->pem, certificates.pem());
        EXPECT_FALSE(server.hasMessage(1));
        for (const std::string& verb : verbsOf(server.commands()))
            EXPECT_TRUE(verb == "EHLO" || verb == "STARTTLS") << verb;

        side.report.trustCertificate(*refused.untrustedCertificate);
        EXPECT_EQ(readFile(side.appDir.file("trusted.pem")), certificates.pem());
        EXPECT_EQ(side.report.sendReport("Hello"), "");
        EXPECT_TRUE(server.hasMessage(1));
        expectNoPasswordIn(side.errorLog());
    }
}

// The host name and the validity are checked also when the CA, or the
// certificate itself, is trusted; trusting it would not help, so no
// certificate is offered for trust.
TEST_F(SmtpTls, WrongHostNameOrExpiredCertificateIsRefused) {
    struct Case {
        const char* certificate;
        const char* host;
        const char* reason;
    };
    const Case cases[] = {
        {"elsewhere", "localhost", "certificate not trusted: hostname mismatch"},
        {"elsewhere", "127.0.0.1", "certificate not trusted: IP address mismatch"},
        {"expired", "localhost", "certificate not trusted: certificate has expired"},
    };
    for (const Case& c : cases) {
        SmtpTestServer server("login", tlsArguments(certificates, "implicit", c.certificate));
        for (const std::string& trusted : {certificates.caPem(), certificates.pem(c.certificate)}) {
            SCOPED_TRACE(std::string(c.certificate) + " " + c.host);
            ReportSide side(25);
            TrustStore(side.appDir.path()).trustCertificate(trusted);
            side.change([&](EmailSettings& e) {
                e.host = std::string("smtps://") + c.host + ":" + std::to_string(server.port());
            });
            const ReportOutcome outcome = side.report.sendReportWithOutcome("Hello");
            EXPECT_EQ(outcome.error, c.reason);
            EXPECT_FALSE(outcome.untrustedCertificate.has_value());
        }
        EXPECT_FALSE(server.hasMessage(1));
        for (const std::string& verb : verbsOf(server.commands()))
            EXPECT_NE(verb, "AUTH");
    }
}

struct StartTlsFailureCase {
    const char* name;
    const char* mode;
    bool tls;
    const char* error;
    std::vector<std::string> verbs;
};

class SmtpStartTlsFailure : public SmtpTls,
                            public testing::WithParamInterface<StartTlsFailureCase> {};

// smtp:// never goes on in the clear: no AUTH, no MAIL, the reason logged.
TEST_P(SmtpStartTlsFailure, NeverFallsBackToPlainText) {
    const StartTlsFailureCase& c = GetParam();
    SmtpTestServer server(c.mode, c.tls ? tlsArguments(certificates, "starttls")
                                        : std::vector<std::string>{});
    ReportSide side(25);
    TrustStore(side.appDir.path()).trustCertificate(certificates.caPem());
    side.change(
        [&](EmailSettings& e) { e.host = "smtp://127.0.0.1:" + std::to_string(server.port()); });

    EXPECT_EQ(side.report.sendReport("Hello"), c.error);
    EXPECT_EQ(side.errorLog(), errorLine(c.error));
    EXPECT_EQ(verbsOf(server.commands()), c.verbs);
    EXPECT_FALSE(server.hasMessage(1));
}

INSTANTIATE_TEST_SUITE_P(
    Servers, SmtpStartTlsFailure,
    testing::Values(
        StartTlsFailureCase{
            "NotOffered", "login", false, "The server does not offer STARTTLS", {"EHLO", "QUIT"}},
        StartTlsFailureCase{"Refused",
                            "starttls-refused",
                            true,
                            "The server refused STARTTLS: 454 4.7.0 TLS not available due to "
                            "temporary reason",
                            {"EHLO", "STARTTLS", "QUIT"}},
        // A reply slipped in before the handshake would be read as if protected by it.
        StartTlsFailureCase{"DataBeforeHandshake",
                            "starttls-inject",
                            true,
                            "The server sent data before the TLS handshake",
                            {"EHLO", "STARTTLS"}}),
    [](const testing::TestParamInfo<StartTlsFailureCase>& info) { return info.param.name; });

TEST_F(SmtpTls, ServerLeavingTlsMidDialogueIsAClearError) {
    SmtpTestServer server("tls-drop", tlsArguments(certificates, "starttls"));
    ReportSide side(25);
    TrustStore(side.appDir.path()).trustCertificate(certificates.caPem());
    side.change(
        [&](EmailSettings& e) { e.host = "smtp://127.0.0.1:" + std::to_string(server.port()); });

    const std::string error = side.report.sendReport("Hello");
    EXPECT_EQ(error, "TLS error: wrong version number");
    EXPECT_EQ(side.errorLog(), errorLine(error));
    EXPECT_FALSE(server.hasMessage(1));
    expectNoPasswordIn(side.errorLog());
}

TEST_F(SmtpTls, TlsToAPlainServerFailsTheHandshake) {
    SmtpTestServer server("login");
    ReportSide side(25,
                    SmtpTimeouts{std::chrono::milliseconds(5000), std::chrono::milliseconds(5000)});
    side.change(
        [&](EmailSettings& e) { e.host = "smtps://127.0.0.1:" + std::to_string(server.port()); });

    const std::string error = side.report.sendReport("Hello");
    EXPECT_EQ(error.rfind("TLS handshake failed: ", 0), 0u) << error;
    EXPECT_EQ(side.errorLog(), errorLine(error));
}

TEST_F(SmtpTls, WrongPasswordInsideTlsLogsTheReplyAndNoPassword) {
    SmtpTestServer server("plain-only", tlsArguments(certificates, "starttls"));
    ReportSide side(25);
    TrustStore(side.appDir.path()).trustCertificate(certificates.caPem());
    side.change([&](EmailSettings& e) {
        e.host = "smtp://127.0.0.1:" + std::to_string(server.port());
        e.password = "Wr0ng-pass!";
    });

    EXPECT_EQ(side.report.sendReport("Hello"), "535 5.7.8 Authentication credentials invalid");
    expectNoPasswordIn(side.errorLog(), "Wr0ng-pass!");
    EXPECT_FALSE(server.hasMessage(1));
}

TEST(SmtpServerForm, UnknownSchemeIsLoggedAndNothingConnects) {
    ReportSide side(25);
    side.change([](EmailSettings& e) { e.host = "imap://127.0.0.1"; });
    const std::string error = side.report.sendReport("Hello");
    EXPECT_EQ(error, "Unknown scheme \"imap://\" in the SMTP server \"imap://127.0.0.1\" (use "
                     "smtp:// for STARTTLS or smtps:// for TLS)");
    EXPECT_EQ(side.errorLog(), errorLine(error));
}

// A server box left empty or holding blanks is named as such, never sent to
// the resolver as no name at all.
TEST(SmtpServerForm, EmptyOrBlankServerIsAnErrorSayingSo) {
    for (const std::string typed : {"", "   "}) {
        ReportSide side(25);
        side.change([&](EmailSettings& e) { e.host = typed; });
        const std::string error = side.report.sendReport("Hello");
        EXPECT_EQ(error, "No host in the SMTP server \"" + typed + "\"");
        EXPECT_EQ(side.errorLog(), errorLine(error));
    }
}

TEST(SmtpServerForm, PlainHostWithAPortGoesToThatPort) {
    SmtpTestServer server("login");
    ReportSide side(1); // the plain port that would be used without one typed
    side.change([&](EmailSettings& e) { e.host = "127.0.0.1:" + std::to_string(server.port()); });
    ASSERT_EQ(side.report.sendReport("Hello"), "");
    EXPECT_EQ(verbsOf(server.commands()).at(2), "AUTH");
}
