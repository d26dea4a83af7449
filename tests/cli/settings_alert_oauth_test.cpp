// A run refused for its settings alerts by mail when the mail signs in with
// OAuth2 and no SMTP password is kept: the real checker, the authorization
// server of the tests and a STARTTLS mail server that knows the token.
#include "cli/command_runner.h"
#include "config/control_values.h"
#include "config/file_list_store.h"
#include "config/ini_file.h"
#include "config/settings_file.h"
#include "support/oauth_fixture.h"
#include "support/sentinel_fixture.h"
#include "support/test_certificates.h"
#include "tls/trust_store.h"

#include <gmock/gmock.h>

using testing::HasSubstr;

struct SettingsAlertWithSignIn : SentinelWorld {};

TEST_F(SettingsAlertWithSignIn, ASettingsProblemIsMailedWithTheMailSignIn) {
    const std::string token = "at-known-to-the-mail-server";
    TempDir scratch;
    TestCertificates certificates;
    ServerProcess oauth{"oauth_server.py", {"--issue-access-token", token}};
    SmtpTestServer mailServer{"oauth",
                              {"--tls", "starttls", "--cert", certificates.certFile(), "--key",
                               certificates.keyFile(), "--token", token}};
    addMaster("m", "index.html", "trusted", "/");
    ControlValues controls = signedInMailControls(ftpServer.port(), mailServer.port());
    saveSettings(app.path(), controls);
    saveFileList(app.path(), list.rows());
    const OAuthSettings settings = oauth_test::OAuthServerTest::settingsFor(oauth);
    ASSERT_EQ(saveOAuthSettings(app.path(), settings), "");
    TrustStore(app.path()).trustCertificate(certificates.caPem());
    {
        MailSignIn signIn(app.path(), settings);
        const auto signedIn = oauth_test::OAuthServerTest::signInWithBrowser(signIn);
        ASSERT_TRUE(std::holds_alternative<SignInStatus>(signedIn))
            << std::get<SignInFailure>(signedIn).cause;
    }
    // The FTP password's file is missing: the run is refused for its settings.
    TIniFile(app.file("Settings.ini")).WriteString("FTP", "PassFile", "missing-password");

    CheckerRun run;
    run.arguments = {"--folder", app.path()};
    run.environment = {{"no_proxy", "127.0.0.1,localhost"}};
    run.unset = {"CREDENTIALS_DIRECTORY"};
    const CheckerResult refused = runChecker(run, scratch);

    EXPECT_EQ(refused.exitCode, 1);
    ASSERT_TRUE(mailServer.hasMessage(1)) << refused.err;
    EXPECT_THAT(mailServer.decodedBody(1),
                HasSubstr("ALERT: Brindlequill cannot watch the site at 127.0.0.1: its settings "
                          "cannot be used"));
    EXPECT_THAT(mailServer.commands(), testing::Contains(testing::StartsWith("AUTH OAUTHBEARER")));
}
