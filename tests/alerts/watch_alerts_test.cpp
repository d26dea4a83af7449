#include "alerts/watch_alerts.h"
#include "config/ini_file.h"
#include "support/loopback.h"
#include "support/sentinel_fixture.h"

#include <gmock/gmock.h>

using testing::ElementsAre;
using testing::HasSubstr;
using testing::IsEmpty;
using testing::SizeIs;
using testing::StartsWith;

// Alert mails through the real cycle and the real SMTP test server; the
// alerts' own clock is moved by hand to cross the repeat interval.
struct WatchAlertsTest : SentinelWorld {
    std::chrono::system_clock::time_point now = std::chrono::system_clock::now();
    WatchAlerts alerts{app.path(), clock,
                       [this](const std::string& body) { return mailer.sendReport(body); },
                       [this] { return now; }};

    // One cycle without report mails (so only alerts reach the server), then
    // the alerts' turn, as the checker and the window do it.
    void runCycle(const SentinelOptions& o, WatchAlerts& which) {
        SentinelOptions quiet = o;
        quiet.sendMail = false;
        ASSERT_TRUE(cycle.runCheckCycle(quiet));
        which.afterCycle(cycle.lastCounts(), o.server);
    }
    void runCycle(const SentinelOptions& o) { runCycle(o, alerts); }

    SentinelOptions unreachable() const {
        SentinelOptions o = options();
        o.port = refusedLoopbackPort();
        return o;
    }

    void setRepeatHours(const std::string& value) {
        TIniFile ini(app.file("Settings.ini"));
        IniDocument document = ini.Document();
        document.setValue("ALERTS", "RepeatHours", value);
        ini.WriteDocument(document);
    }
};

TEST_F(WatchAlertsTest, AlertOnceThenAfterTheIntervalThenOneRecoveredMail) {
    addMaster("m", "index.html", "trusted", "/");
    putLive("index.html", "trusted");

    runCycle(unreachable());
    ASSERT_THAT(mailBodies(), SizeIs(1));
    EXPECT_THAT(mailBodies()[0], HasSubstr("ALERT: Brindlequill cannot watch the site at "
                                           "127.0.0.1: it cannot connect or log in"));
    EXPECT_THAT(mailBodies()[0], HasSubstr("repeated every 24 hours"));

    now += std::chrono::hours(23);
    runCycle(unreachable());
    EXPECT_THAT(mailBodies(), SizeIs(1));

    now += std::chrono::hours(2);
    runCycle(unreachable());
    ASSERT_THAT(mailBodies(), SizeIs(2));
    EXPECT_THAT(mailBodies()[1], HasSubstr("ALERT:"));

    runCycle(options());
    ASSERT_THAT(mailBodies(), SizeIs(3));
    EXPECT_THAT(mailBodies()[2], HasSubstr("RECOVERED: Brindlequill watches the site at "
                                           "127.0.0.1 again"));
    EXPECT_FALSE(pathExists(app.file("alerts.state")));
    runCycle(options());
    EXPECT_THAT(mailBodies(), SizeIs(3));
}

// A restart (a new process, here a new object) reads the state: no second
// alert before the interval, and the recovery is still told.
TEST_F(WatchAlertsTest, StateSurvivesARestartAndRepeatHoursComeFromSettings) {
    addMaster("m", "index.html", "trusted", "/");
    putLive("index.html", "trusted");
    setRepeatHours("2");

    runCycle(unreachable());
    ASSERT_THAT(mailBodies(), SizeIs(1));
    EXPECT_THAT(mailBodies()[0], HasSubstr("repeated every 2 hours"));
    EXPECT_TRUE(pathExists(app.file("alerts.state")));

    WatchAlerts restarted{app.path(), clock,
                          [this](const std::string& body) { return mailer.sendReport(body); },
                          [this] { return now + std::chrono::hours(1); }};
    runCycle(unreachable(), restarted);
    EXPECT_THAT(mailBodies(), SizeIs(1));
    WatchAlerts later{app.path(), clock,
                      [this](const std::string& body) { return mailer.sendReport(body); },
                      [this] { return now + std::chrono::hours(3); }};
    runCycle(unreachable(), later);
    EXPECT_THAT(mailBodies(), SizeIs(2));
    runCycle(options(), later);
    ASSERT_THAT(mailBodies(), SizeIs(3));
    EXPECT_THAT(mailBodies()[2], HasSubstr("RECOVERED:"));

    for (const auto& [value, hours] : std::vector<std::pair<std::string, int>>{
             {"6", 6}, {"0", 24}, {"-3", 24}, {"soon", 24}, {"9000", 24}, {"", 24}}) {
        setRepeatHours(value);
        EXPECT_EQ(WatchAlerts::repeatHours(app.path()), hours) << value;
    }
}

// Connected, but every file failed (none of them is on the site): that is
// no watching either.
TEST_F(WatchAlertsTest, EveryFileFailingAlertsSomeFailingDoesNot) {
    addMaster("m", "gone.html", "x", "/");
    runCycle(options());
    ASSERT_THAT(mailBodies(), SizeIs(1));
    EXPECT_THAT(mailBodies()[0], HasSubstr("every file of the list failed (1 errors)"));

    addMaster("m", "index.html", "trusted", "/");
    putLive("index.html", "trusted");
    now += std::chrono::hours(48);
    runCycle(options()); // one checked, one failed: neither alert nor recovery
    EXPECT_THAT(mailBodies(), SizeIs(1));
    EXPECT_TRUE(pathExists(app.file("alerts.state")));
}

// An alert that cannot be sent is tried again at the next failing cycle.
TEST_F(WatchAlertsTest, UnsentAlertIsTriedAgain) {
    addMaster("m", "index.html", "trusted", "/");
    int calls = 0;
    WatchAlerts failing{app.path(), clock,
                        [&calls](const std::string&) {
                            ++calls;
                            return std::string("Connection refused");
                        },
                        [this] { return now; }};
    runCycle(unreachable(), failing);
    runCycle(unreachable(), failing);
    EXPECT_EQ(calls, 2);
    EXPECT_FALSE(pathExists(app.file("alerts.state")));
    EXPECT_THAT(errors(), ElementsAre(StartsWith("Error #11"), StartsWith("Error #11")));
    EXPECT_THAT(mailBodies(), IsEmpty());
}
