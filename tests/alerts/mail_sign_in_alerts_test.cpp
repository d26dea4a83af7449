// The alerts of the mail sign-in through the real sign-in against the local
// authorization server and the real webhook to the HTTP test server: a
// refused refresh is posted once for each sign-in, naming the cause and the
// provider's code, and never mailed; a known expiry is warned about a day
// before.
#include "alerts/mail_sign_in_alerts.h"
#include "alerts/web_hooks.h"
#include "base/clock.h"
#include "check/stop_signal.h"
#include "config/ini_file.h"
#include "config/live_settings.h"
#include "mailauth/mail_sign_in.h"
#include "records/logs.h"
#include "support/oauth_test_settings.h"
#include "support/server_process.h"
#include "support/temp_dir.h"
#include "support/web_hook_requests.h"

#include <gmock/gmock.h>

#include <thread>

using testing::AllOf;
using testing::AnyOf;
using testing::HasSubstr;
using testing::IsEmpty;
using testing::SizeIs;

namespace {

constexpr const char* kServer = "ftp.example.com";

struct MailSignInAlertsTest : testing::Test {
    TempDir app;
    TempDir scratch;
    std::string requestFile = scratch.file("requests.jsonl");
    std::string modeFile = scratch.file("mode");
    ServerProcess http{"http_server.py", {"--requests", requestFile}};
    SystemClock clock;
    LiveSettings live;
    Logs logs{app.path(), clock, live, "https://www.brindlequill.example"};
    WebHooks hooks{app.path(), logs};
    std::vector<std::string> mailed;
    std::chrono::system_clock::time_point now = std::chrono::system_clock::now();
    MailSignInAlerts alerts{app.path(), clock,
                            [this](const OutgoingReport& report) {
                                return hooks.deliver(report, [this](const OutgoingReport& mail) {
                                    mailed.push_back(mail.body);
                                    return std::string();
                                });
                            },
                            [this] { return now; }};

    MailSignInAlertsTest() { setenv("no_proxy", "127.0.0.1,localhost", 1); }

    void setWebhook(const std::string& url) {
        TIniFile ini(app.file("Settings.ini"));
        IniDocument document = ini.Document();
        document.setValue(alertsSection, webhookUrlKey, url);
        ini.WriteDocument(document);
    }
    std::string hookUrl() const {
        return "http://127.0.0.1:" + std::to_string(http.port()) + "/hook";
    }
    static OAuthSettings settingsFor(const ServerProcess& auth) {
        return oauthTestSettings(auth.port());
    }
    // Signs in with the device code, which the server approves at once.
    std::optional<SignInStatus> signIn(const ServerProcess& auth) {
        MailSignIn signing(app.path(), settingsFor(auth), std::chrono::seconds(5));
        const auto code = signing.startDevice();
        EXPECT_TRUE(std::holds_alternative<DeviceCode>(code));
        StopSignal stop;
        const auto done = signing.pollDevice(&stop);
        EXPECT_TRUE(std::holds_alternative<SignInStatus>(done))
            << std::get<SignInFailure>(done).cause;
        return signing.status();
    }
    // One cycle's send with the stored sign-in: the token is refreshed, and a
    // refusal goes to the alerts, as the mail's sender hands it on.
    void cycle(const ServerProcess& auth) {
        MailSignIn mail(app.path(), settingsFor(auth), std::chrono::seconds(5));
        const auto token = mail.accessToken(true);
        if (const auto* failure = std::get_if<SignInFailure>(&token))
            alerts.refused(*failure, mail.status(), kServer);
        alerts.afterCycle(mail.status(), kServer);
    }
};

} // namespace

TEST_F(MailSignInAlertsTest, ARefusedRefreshIsPostedOnceForEachSignInNamingTheCauseAndCode) {
    setWebhook(hookUrl());
    ServerProcess auth("oauth_server.py", {"--mode-file", modeFile, "--approve-after-polls", "0"});
    const auto first = signIn(auth);
    ASSERT_TRUE(first);

    cycle(auth); // the sign-in works: nothing to tell
    EXPECT_THAT(requestLines(requestFile), IsEmpty());

    writeFile(modeFile, "refuse");
    cycle(auth);
    cycle(auth); // the same refusal at the next cycle is not told again
    const auto texts = webhookTexts(requestFile);
    ASSERT_THAT(texts, SizeIs(1));
    EXPECT_THAT(texts.front(),
                AllOf(HasSubstr("ALERT"), HasSubstr("The mail sign-in for reports@example.com"),
                      HasSubstr("--sign-in-mail"),
                      AnyOf(HasSubstr("invalid_grant"), HasSubstr("AADSTS700082"))));
    EXPECT_THAT(mailed, IsEmpty()); // the mail would need the refused sign-in

    // Signed in again (a later second, as a person would), then refused again: told again.
    writeFile(modeFile, "normal");
    while (std::chrono::system_clock::now() <
           std::chrono::system_clock::time_point(std::chrono::seconds(first->renewedAt + 1)))
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    ASSERT_TRUE(signIn(auth));
    cycle(auth);
    writeFile(modeFile, "refuse");
    cycle(auth);
    EXPECT_THAT(webhookTexts(requestFile), SizeIs(2));
    EXPECT_THAT(mailed, IsEmpty());
}

TEST_F(MailSignInAlertsTest, AFailureThatNeedsNoNewSignInIsNoAlert) {
    setWebhook(hookUrl());
    ServerProcess auth("oauth_server.py", {"--mode-file", modeFile, "--approve-after-polls", "0"});
    ASSERT_TRUE(signIn(auth));
    for (const char* mode : {"garbage", "html", "server-error"}) {
        writeFile(modeFile, mode);
        cycle(auth);
        EXPECT_THAT(requestLines(requestFile), IsEmpty()) << mode;
    }
}

TEST_F(MailSignInAlertsTest, AnAlertNobodyTookIsToldAtTheNextCycle) {
    ServerProcess auth("oauth_server.py", {"--mode-file", modeFile, "--approve-after-polls", "0"});
    ASSERT_TRUE(signIn(auth));
    writeFile(modeFile, "refuse");
    cycle(auth); // no webhook yet: nobody heard it
    setWebhook(hookUrl());
    cycle(auth);
    cycle(auth);
    EXPECT_THAT(webhookTexts(requestFile), SizeIs(1));
}

TEST_F(MailSignInAlertsTest, AKnownExpiryIsWarnedOnceADayBefore) {
    setWebhook(hookUrl());
    // Google's apps in testing: the refresh token lasts 7 days.
    ServerProcess auth("oauth_server.py", {"--mode-file", modeFile, "--approve-after-polls", "0",
                                           "--refresh-expires-in", "604800"});
    const auto signedIn = signIn(auth);
    ASSERT_TRUE(signedIn);
    ASSERT_GT(signedIn->refreshExpiresAt, 0);
    const auto expires =
        std::chrono::system_clock::time_point(std::chrono::seconds(signedIn->refreshExpiresAt));

    now = expires - std::chrono::hours(25);
    alerts.afterCycle(signedIn, kServer);
    EXPECT_THAT(requestLines(requestFile), IsEmpty());

    now = expires - std::chrono::hours(23);
    alerts.afterCycle(signedIn, kServer);
    alerts.afterCycle(signedIn, kServer);
    const auto texts = webhookTexts(requestFile);
    ASSERT_THAT(texts, SizeIs(1));
    EXPECT_THAT(texts.front(), AllOf(HasSubstr("WARNING"), HasSubstr("reports@example.com"),
                                     HasSubstr("expires"), HasSubstr("sign in again")));
    // Mail still goes until the expiry, so the warning is mailed as well.
    EXPECT_THAT(mailed, SizeIs(1));
}
