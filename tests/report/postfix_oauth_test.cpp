// The OAuth2 sign-in against a real mail server: Postfix with STARTTLS and
// Dovecot's SASL, whose oauth2 passdb asks the tests' authorization server
// (tests/servers/oauth_server.py, RFC 7662 introspection) about each token.
#include "check/stop_signal.h"
#include "mailauth/mail_sign_in.h"
#include "support/mail_headers.h"
#include "support/scripted_tokens.h"
#include "support/smtp_server_fixture.h"
#include "support/test_certificates.h"
#include "tls/trust_store.h"

#include <chrono>
#include <filesystem>
#include <gtest/gtest.h>
#include <map>
#include <set>
#include <thread>
#include <unistd.h>

namespace {

bool canRunPostfixWithDovecot() {
    return ::geteuid() == 0 && std::filesystem::exists("/usr/sbin/postfix") &&
           std::filesystem::exists("/usr/sbin/dovecot");
}

// As long as the tokens Microsoft hands out: Postfix's line_length_limit
// (2048) refuses it on the AUTH line.
const std::string longToken = "eyJ0eXAi." + std::string(1500, 'k') + ".sig";

std::vector<std::string> withTokens(std::vector<std::string> arguments,
                                    const std::vector<std::string>& tokens) {
    for (const std::string& token : tokens) {
        arguments.push_back("--access-token");
        arguments.push_back(token);
    }
    return arguments;
}

// The authorization server, then Postfix and Dovecot asking it about tokens
// of the mailbox "reporter". Started once for a suite: Postfix takes seconds.
struct OAuthMailServer {
    OAuthMailServer()
        : authorization(
              "oauth_server.py",
              withTokens({"--user", "reporter", "--approve-after-polls", "1", "--interval", "1"},
                         {"good-token", longToken})),
          postfix("postfix_server.py",
                  {records.path(), "--cert", certificates.certFile(), "--key",
                   certificates.keyFile(), "--oauth-introspection", endpoint("introspect")},
                  90000) {}

    std::string endpoint(const std::string& path) const {
        return "http://127.0.0.1:" + std::to_string(authorization.port()) + "/" + path;
    }

    std::set<std::string> delivered() const {
        std::set<std::string> files;
        const std::string folder = records.path() + "maildir/new";
        if (std::filesystem::is_directory(folder))
            for (const auto& entry : std::filesystem::directory_iterator(folder))
                files.insert(entry.path().string());
        return files;
    }

    // The messages delivered since before, once there are count of them.
    std::vector<std::string> deliveredSince(const std::set<std::string>& before,
                                            std::size_t count) const {
        std::vector<std::string> files;
        for (int i = 0; i < 600; ++i) {
            files.clear();
            for (const std::string& file : delivered())
                if (!before.count(file))
                    files.push_back(file);
            if (files.size() >= count)
                break;
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        std::vector<std::string> messages;
        for (const std::string& file : files)
            messages.push_back(readFile(file));
        return messages;
    }

    TestCertificates certificates;
    TempDir records;
    ServerProcess authorization;
    ServerProcess postfix;
};

// The program's side signed in with OAuth2 at the shared server.
struct OAuthSide : ReportSide {
    OAuthSide(const OAuthMailServer& server, OAuthProvider provider, MailTokenSource tokens)
        : ReportSide(25, {}, std::move(tokens)), before(server.delivered()) {
        TrustStore(appDir.path()).trustCertificate(server.certificates.caPem());
        EXPECT_EQ(useOAuth(appDir.path(), provider), "");
        change([&](EmailSettings& e) {
            e.host = "smtp://127.0.0.1:" + std::to_string(server.postfix.port());
            e.password = "";
        });
    }

    std::set<std::string> before; // what was delivered before this side sent
};

class PostfixWithDovecot : public testing::Test {
protected:
    static void SetUpTestSuite() {
        if (canRunPostfixWithDovecot())
            server = new OAuthMailServer();
    }
    static void TearDownTestSuite() {
        delete server;
        server = nullptr;
    }
    void SetUp() override {
        if (!server)
            GTEST_SKIP() << "needs root, Debian's postfix and dovecot-core";
    }

    static OAuthMailServer* server;
};

OAuthMailServer* PostfixWithDovecot::server = nullptr;

} // namespace

struct PostfixMechanismCase {
    const char* name;
    OAuthProvider provider;
};

// Test names show the case's name, not its bytes.
void PrintTo(const PostfixMechanismCase& c, std::ostream* out) {
    *out << c.name;
}

class PostfixOAuth : public PostfixWithDovecot,
                     public testing::WithParamInterface<PostfixMechanismCase> {};

// Every kind of mail goes with the token (one too long for the AUTH line, as
// Microsoft's are): Postfix takes mail from signed-in clients only and names
// the mailbox that signed in.
TEST_P(PostfixOAuth, EveryKindOfMailIsDeliveredSignedIn) {
    ScriptedTokens tokens(longToken, longToken);
    OAuthSide side(*server, GetParam().provider, tokens.source());
    const std::vector<OutgoingReport> reports = {
        OutgoingReport("A listed file's report"),
        OutgoingReport(ReportKind::FolderRow, "A folder report", "ftp.example.com"),
        OutgoingReport(ReportKind::Alert, "An alert", "ftp.example.com"),
        OutgoingReport(ReportKind::Test, "A test mail", "ftp.example.com")};

    for (const OutgoingReport& report : reports)
        ASSERT_EQ(side.report.sendReport(report), "") << side.errorLog();

    // Postfix delivers in parallel: each mail is found by its subject.
    std::map<std::string, std::string> bySubject;
    for (const std::string& message : server->deliveredSince(side.before, reports.size()))
        bySubject[header(message, "Subject")] = message;
    ASSERT_EQ(bySubject.size(), reports.size());
    for (const OutgoingReport& report : reports) {
        const std::string& message = bySubject[side.report.subject(report)];
        EXPECT_NE(message.find("(Authenticated sender: reporter)"), std::string::npos)
            << side.report.subject(report) << ":\n"
            << message;
        EXPECT_NE(message.find(report.body), std::string::npos);
    }
    EXPECT_EQ(tokens.asks, std::vector<bool>(reports.size(), false));
    EXPECT_EQ(side.errorLog(), "");
}

// A token refused again after its renewal fails the send with Postfix's
// reply and the status of Dovecot's challenge; an expired token whose renewal
// is taken (Dovecot's introspection finds one inactive, the other active)
// sends the mail.
TEST_P(PostfixOAuth, ARefusedTokenIsRenewedOnce) {
    ScriptedTokens tokens("expired-token", "wrong-token");
    OAuthSide side(*server, GetParam().provider, tokens.source());
    const bool xoauth2 = GetParam().provider == OAuthProvider::Microsoft;

    const std::string error = side.report.sendReport("Refused");
    EXPECT_EQ(error, std::string("The server refused the OAuth2 sign-in of reporter (") +
                         (xoauth2 ? "XOAUTH2" : "OAUTHBEARER") +
                         "): 535 5.7.8 Error: authentication failed: (reason unavailable) " +
                         (xoauth2 ? "(status 401, scope mail)" : "(status invalid_token)"));
    EXPECT_EQ(tokens.asks, (std::vector<bool>{false, true}));
    EXPECT_EQ(side.errorLog(), "14/12/2009 10:05:33 -> Error #03 : " + error + "\r\n");

    tokens.refreshed = "good-token";
    ASSERT_EQ(side.report.sendReport("Renewed"), "") << side.errorLog();
    EXPECT_EQ(tokens.asks, (std::vector<bool>{false, true, false, true}));
    // The refused send never reached MAIL FROM: the one mail is the renewed one.
    const std::vector<std::string> delivered = server->deliveredSince(side.before, 1);
    ASSERT_EQ(delivered.size(), 1u);
    EXPECT_NE(delivered[0].find("Renewed"), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(
    Mechanisms, PostfixOAuth,
    testing::Values(PostfixMechanismCase{"XOAuth2", OAuthProvider::Microsoft},
                    PostfixMechanismCase{"OAuthBearer", OAuthProvider::Google}),
    [](const testing::TestParamInfo<PostfixMechanismCase>& info) { return info.param.name; });

// The whole path with no token source of the test's: signed in by the device
// flow at the authorization server, the report's send renews the access token
// from MailToken.dat and signs in with it (OAUTHBEARER for a custom provider).
TEST_F(PostfixWithDovecot, AReportGoesWithTheTokenOfTheMailSignIn) {
    OAuthSide side(*server, OAuthProvider::Custom, {});
    OAuthSettings settings = loadOAuthSettings(side.appDir.path());
    settings.tokenUrl = server->endpoint("token");
    settings.deviceUrl = server->endpoint("device");
    ASSERT_EQ(saveOAuthSettings(side.appDir.path(), settings), "");
    {
        MailSignIn signIn(side.appDir.path(), settings);
        const auto code = signIn.startDevice();
        ASSERT_TRUE(std::holds_alternative<DeviceCode>(code))
            << std::get<SignInFailure>(code).cause;
        const auto signedIn = signIn.pollDevice();
        ASSERT_TRUE(std::holds_alternative<SignInStatus>(signedIn))
            << std::get<SignInFailure>(signedIn).cause;
    }

    ASSERT_EQ(side.report.sendReport("Signed in"), "") << side.errorLog();

    const std::vector<std::string> delivered = server->deliveredSince(side.before, 1);
    ASSERT_EQ(delivered.size(), 1u);
    EXPECT_NE(delivered[0].find("(Authenticated sender: reporter)"), std::string::npos);
    EXPECT_EQ(side.errorLog(), "");
}
