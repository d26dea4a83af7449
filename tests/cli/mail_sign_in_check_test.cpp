// --check-settings with SMTP.Auth=oauth2: a "mail sign-in" step renews the
// sign-in at the authorization server of the tests, then the mail server's
// log-in takes the token (STARTTLS, a mail server that knows the token); an
// expired sign-in is named with the provider's code and nothing is written.

#include "cli/command_runner.h"
#include "config/control_values.h"
#include "config/file_list_store.h"
#include "config/ini_file.h"
#include "config/settings_file.h"
#include "support/oauth_fixture.h"
#include "support/sentinel_fixture.h"
#include "support/test_certificates.h"
#include "support/web_hook_requests.h"
#include "tls/trust_store.h"

#include <gmock/gmock.h>

using testing::HasSubstr;

namespace {

constexpr const char* mailToken = "at-known-to-the-mail-server";

struct MailSignInCheck : SentinelWorld {
    TempDir scratch, oauthRecords;
    std::string modeFile = oauthRecords.file("mode");
    TestCertificates certificates;
    ServerProcess oauth{"oauth_server.py",
                        {"--issue-access-token", mailToken, "--mode-file", modeFile, "--user",
                         "reporter@example.com"}};
    SmtpTestServer oauthSmtp{"oauth",
                             {"--tls", "starttls", "--cert", certificates.certFile(), "--key",
                              certificates.keyFile(), "--token", mailToken}};
    OAuthSettings settings = oauth_test::OAuthServerTest::settingsFor(oauth);

    // Mail on, with the mail server's user and no password: the sign-in stands in for it.
    void prepare() {
        addMaster("m", "index.html", "trusted", "/");
        const ControlValues controls = signedInMailControls(ftpServer.port(), oauthSmtp.port());
        saveSettings(app.path(), controls);
        saveFileList(app.path(), list.rows());
        ASSERT_EQ(saveOAuthSettings(app.path(), settings), "");
        TrustStore(app.path()).trustCertificate(certificates.caPem());
    }

    void signIn() {
        MailSignIn signIn(app.path(), settings);
        const auto result = oauth_test::OAuthServerTest::signInWithBrowser(signIn);
        ASSERT_TRUE(std::holds_alternative<SignInStatus>(result))
            << std::get<SignInFailure>(result).cause;
    }

    CheckerResult check() {
        CheckerRun run;
        run.arguments = {"--folder", app.path(), "--check-settings"};
        run.environment = {{"no_proxy", "127.0.0.1,localhost"}};
        return runChecker(run, scratch);
    }
};

} // namespace

TEST_F(MailSignInCheck, TheSignInIsRenewedAndTheMailServerTakesItsToken) {
    setenv("no_proxy", "127.0.0.1,localhost", 1);
    prepare();
    signIn();
    auto before = snapshotTree(app.path());
    const CheckerResult result = check();
    EXPECT_EQ(result.exitCode, 0) << result.out << result.err;
    EXPECT_THAT(result.out, testing::ContainsRegex(
                                "mail sign-in \\(signed in as reporter@example.com, last renewed "
                                "[-0-9]+ [0-9:]+ [A-Z]+\\): ok\n"));
    EXPECT_THAT(result.out, HasSubstr("log in to the mail server smtp://127.0.0.1:" +
                                      std::to_string(oauthSmtp.port()) +
                                      " as reporter with the mail sign-in: ok\n"));
    EXPECT_THAT(result.out + result.err, testing::Not(HasSubstr(mailToken)));
    EXPECT_THAT(oauthSmtp.commands(), testing::Contains(testing::StartsWith("AUTH ")));
    EXPECT_THAT(oauthSmtp.commands(), testing::Not(testing::Contains(HasSubstr("MAIL FROM"))));
    // The renewal wrote the rotated token; nothing else changed.
    auto after = snapshotTree(app.path());
    EXPECT_NE(after.at("MailToken.dat"), before.at("MailToken.dat"));
    before.erase("MailToken.dat");
    after.erase("MailToken.dat");
    EXPECT_EQ(after, before);
}

TEST_F(MailSignInCheck, AnExpiredSignInIsNamedWithItsCodeAndNothingIsWritten) {
    setenv("no_proxy", "127.0.0.1,localhost", 1);
    prepare();
    signIn();
    writeFile(modeFile, "refuse");
    const auto before = snapshotTree(app.path());
    const CheckerResult result = check();
    EXPECT_EQ(result.exitCode, 4);
    EXPECT_THAT(
        result.out,
        HasSubstr("mail sign-in: FAILED (The mail sign-in for reporter@example.com has expired; "
                  "sign in again from Advanced Settings, or run brindlequill-check "
                  "--sign-in-mail (invalid_grant, AADSTS700082: "));
    EXPECT_THAT(result.out, testing::Not(HasSubstr("log in to the mail server")));
    EXPECT_TRUE(oauthSmtp.log().empty()) << "no mail server was asked";
    EXPECT_EQ(snapshotTree(app.path()), before);
}

TEST_F(MailSignInCheck, ASignInThatIsNotSetUpIsASettingsFailure) {
    prepare();
    settings.clientId.clear();
    ASSERT_EQ(saveOAuthSettings(app.path(), settings), "");
    const auto before = snapshotTree(app.path());
    const CheckerResult result = check();
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_THAT(result.out,
                HasSubstr("mail sign-in: FAILED (No client id is set for the mail sign-in"));
    EXPECT_EQ(snapshotTree(app.path()), before);
}

// A run whose report cannot be mailed because the sign-in expired tells it by
// the webhook, naming the cause and the provider's code, once: the next run,
// refused again, is silent about it while the same sign-in stands refused.
TEST_F(MailSignInCheck, ARunWithAnExpiredSignInTellsItByWebhookOnce) {
    setenv("no_proxy", "127.0.0.1,localhost", 1);
    const std::string requests = scratch.file("requests.jsonl");
    ServerProcess http{"http_server.py", {"--requests", requests}};
    prepare();
    putLive("index.html", "defaced"); // a finding, so the run mails a report
    {
        TIniFile ini(app.file("Settings.ini"));
        IniDocument document = ini.Document();
        document.setValue("ALERTS", "WebhookUrl",
                          "http://127.0.0.1:" + std::to_string(http.port()) + "/hook/chat");
        ini.WriteDocument(document);
    }
    signIn();
    writeFile(modeFile, "refuse");

    CheckerRun run;
    run.arguments = {"--folder", app.path()};
    run.environment = {{"no_proxy", "127.0.0.1,localhost"}};
    const CheckerResult first = runChecker(run, scratch);
    EXPECT_EQ(first.exitCode, 4) << first.out << first.err; // the mail failed
    const auto countExpired = [&requests] {
        int expired = 0;
        for (const std::string& text : webhookTexts(requests))
            if (text.find("The mail sign-in for reporter@example.com has expired") !=
                    std::string::npos &&
                text.find("AADSTS700082") != std::string::npos)
                ++expired;
        return expired;
    };
    EXPECT_EQ(countExpired(), 1) << testing::PrintToString(webhookTexts(requests));
    EXPECT_THAT(oauthSmtp.commands(),
                testing::Not(testing::Contains(testing::StartsWith("AUTH "))));

    putLive("index.html", "defaced again"); // another report to mail
    const CheckerResult second = runChecker(run, scratch);
    EXPECT_EQ(second.exitCode, 4) << second.out << second.err;
    EXPECT_EQ(countExpired(), 1);
}
