// Each kind of mail under its own subject, as the real SMTP test server
// receives them from the real cycle: a listed file's report keeps the subject
// it always had; folder reports, alerts, recoveries and the test mail name
// what they are and the site.
#include "alerts/watch_alerts.h"
#include "site/site_check.h"
#include "support/loopback.h"
#include "support/sentinel_fixture.h"

#include <gmock/gmock.h>

#include <filesystem>

using testing::ElementsAre;

struct MailSubjects : SentinelWorld {
    MonitoredFileList folders;
    SiteCheck siteCheck{app.path(), logs, folders,
                        [this](const OutgoingReport& report) { return mailer.sendReport(report); },
                        quickTimings()};
    CheckCycle wholeCycle{
        app.path(),
        logs,
        list,
        ftp,
        [this](const OutgoingReport& report) { return mailer.sendReport(report); },
        std::chrono::milliseconds(0),
        &siteCheck};
    WatchAlerts alerts{app.path(), clock,
                       [this](const OutgoingReport& report) { return mailer.sendReport(report); }};

    // A cycle, then the alerts' turn, as the checker and the window run them.
    void runCycle(const SentinelOptions& o) {
        ASSERT_TRUE(wholeCycle.runCheckCycle(o));
        alerts.afterCycle(wholeCycle.lastCounts(), o.server);
    }
};

TEST_F(MailSubjects, EachKindOfMailHasASubjectOfItsOwnNamingTheSite) {
    addMaster("m", "index.html", "trusted", "/");
    putLive("index.html", "defaced!");
    std::filesystem::create_directories(masters.path() + "www");
    writeFile(masters.path() + "www/page.html", "page");
    folders.add({masters.path() + "www", "/www", -1});
    putLive("www/page.html", "changed");

    SentinelOptions unreachable = options();
    unreachable.port = refusedLoopbackPort();
    runCycle(options());   // the file's report, then the folder rows' report
    runCycle(unreachable); // cannot connect: an alert
    runCycle(options());   // clean again: the recovery notice
    ASSERT_EQ(mailer.sendReport(OutgoingReport(ReportKind::Test, "Test email from Brindlequill",
                                               "ftp://webmaster:W3b-secret!@127.0.0.1/")),
              "");

    EXPECT_THAT(mailSubjects(),
                ElementsAre("Report from Brindlequill (14/12/2009 10:05:33)",
                            "Folder report from Brindlequill for 127.0.0.1 (14/12/2009 10:05:33)",
                            "Alert from Brindlequill for 127.0.0.1 (14/12/2009 10:05:33)",
                            "Recovery notice from Brindlequill for 127.0.0.1 (14/12/2009 10:05:33)",
                            // the password typed into the server box stays out of the subject
                            "Test mail from Brindlequill for 127.0.0.1 (14/12/2009 10:05:33)"));
}
