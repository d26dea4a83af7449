#include "alerts/finding_reminders.h"
#include "site/site_check.h"
#include "site/site_settings.h"
#include "support/sentinel_fixture.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <gmock/gmock.h>

using testing::ElementsAre;
using testing::HasSubstr;
using testing::IsEmpty;
using testing::Not;

namespace {

const std::string notUploadedMail =
    "!!!DIFFERENT!!! ==> NOT UPLOADED ORIGINAL FILE AS SET IN SETTINGS ";
const std::string fixed = "!!!DIFFERENT!!! ==> FIXED !!!";

std::string fileMail(const std::string& file, const std::string& status) {
    return "Date: 14/12/2009 Time: 10:05:33 File: " + file + " Status: " + status;
}

// Whole sentinels, file rows and folder rows, with the mail they send; the
// state file is aged by hand, as the clock would after so many hours.
struct Reminders : SentinelWorld {
    MonitoredFileList folders;
    SiteCheck siteCheck{app.path(), logs, folders,
                        [this](const std::string& body) { return mailer.sendReport(body); },
                        quickTimings()};
    CheckCycle siteCycle{app.path(),
                         logs,
                         list,
                         ftp,
                         [this](const std::string& body) { return mailer.sendReport(body); },
                         std::chrono::milliseconds(0),
                         &siteCheck};

    std::string statePath() const { return app.file(FindingReminders::stateFileName); }

    // Moves every "last mailed" time of findings.state back by the hours.
    void ageState(long long hours) const {
        std::ifstream in(statePath());
        std::string text;
        for (std::string line; std::getline(in, line);) {
            const auto first = line.find(' ');
            const auto second = line.find(' ', first + 1);
            ASSERT_NE(second, std::string::npos) << line;
            const long long mailed = std::stoll(line.substr(first + 1, second - first - 1));
            text += line.substr(0, first) + " " + std::to_string(mailed - hours * 3600) +
                    line.substr(second) + "\n";
        }
        writeFile(statePath(), text);
    }

    void useFolderRow(bool quarantine) {
        std::filesystem::create_directories(masters.path() + "www");
        writeFile(masters.path() + "www/index.html", "home");
        putLive("www/index.html", "home");
        SiteSettings settings;
        settings.quarantine = quarantine;
        settings.connections = 1;
        ASSERT_FALSE(saveSiteSettings(app.path(), settings));
        folders.add({masters.path() + "www", "/www", -1});
    }
};

} // namespace

// A defacement left unrepaired is mailed once, then only in a reminder once
// the repeat time has passed; logs.txt records it every cycle. Changed
// content is news, and so is the same content again after it was put right.
TEST_F(Reminders, AStandingFileFindingIsMailedOnceThenRemindedAfterRepeatHours) {
    addMaster("m", "about.html", "trusted", "/");
    putLive("about.html", "defaced!");
    const std::string first = fileMail("about.html", notUploadedMail);

    ASSERT_TRUE(cycle.runCheckCycle(options(false)));
    ASSERT_TRUE(cycle.runCheckCycle(options(false)));
    EXPECT_THAT(mailBodies(), ElementsAre(first));
    EXPECT_EQ(activity().size(), 2u);

    ageState(23);
    ASSERT_TRUE(cycle.runCheckCycle(options(false)));
    EXPECT_EQ(mailBodies().size(), 1u);
    ageState(1);
    ASSERT_TRUE(cycle.runCheckCycle(options(false)));
    const std::string reminder =
        "Date: 14/12/2009 Time: 10:05:33 REMINDER: 1 finding reported before still stands "
        "unchanged (repeated every 24 hours while it lasts):\r\n"
        "File: /about.html Status: " +
        notUploadedMail + " (first reported 14/12/2009 10:05:33)";
    EXPECT_THAT(mailBodies(), ElementsAre(first, reminder));
    // The reminder starts the repeat time afresh.
    ASSERT_TRUE(cycle.runCheckCycle(options(false)));
    EXPECT_EQ(mailBodies().size(), 2u);

    putLive("about.html", "defaced differently");
    ASSERT_TRUE(cycle.runCheckCycle(options(false)));
    EXPECT_THAT(mailBodies(), ElementsAre(first, reminder, first));

    putLive("about.html", "trusted");
    ASSERT_TRUE(cycle.runCheckCycle(options(false)));
    EXPECT_FALSE(pathExists(statePath())); // nothing stands any more
    putLive("about.html", "defaced!");
    ASSERT_TRUE(cycle.runCheckCycle(options(false)));
    EXPECT_THAT(mailBodies(), ElementsAre(first, reminder, first, first));
    EXPECT_EQ(activity().size(), 8u);
    EXPECT_THAT(errors(), IsEmpty());
}

// A repaired finding is not standing: the site was put right, and each new
// defacement is mailed, identical or not.
TEST_F(Reminders, ARepairIsMailedEveryTimeItHappens) {
    addMaster("m", "index.html", "trusted", "/");
    for (int i = 0; i < 3; ++i) {
        putLive("index.html", "defaced!");
        ASSERT_TRUE(cycle.runCheckCycle(options(true)));
    }
    const std::string mail = fileMail("index.html", fixed);
    EXPECT_THAT(mailBodies(), ElementsAre(mail, mail, mail));
    EXPECT_FALSE(pathExists(statePath()));
}

// A mail that could not go out leaves its finding new: the next cycle mails it.
TEST_F(Reminders, AFindingWhoseMailFailedIsMailedAtTheNextCycle) {
    addMaster("m", "about.html", "trusted", "/");
    putLive("about.html", "defaced!");
    live.setEmail([] {
        EmailSettings email = ReportSide::fields();
        email.to = "refused@example.com";
        return email;
    }());
    ASSERT_TRUE(cycle.runCheckCycle(options(false)));
    EXPECT_THAT(mailBodies(), IsEmpty());
    live.setEmail(ReportSide::fields());
    ASSERT_TRUE(cycle.runCheckCycle(options(false)));
    ASSERT_TRUE(cycle.runCheckCycle(options(false)));
    EXPECT_THAT(mailBodies(), ElementsAre(fileMail("about.html", notUploadedMail)));
}

// A planted file left on the server: the folder report names it once; a
// later report lists only what is new and says how many still stand; the
// reminder of [ALERTS] RepeatHours lists every standing finding in one mail.
TEST_F(Reminders, AFolderReportListsNewFindingsAndSaysWhatStillStands) {
    writeFile(app.file("Settings.ini"), "[ALERTS]\r\nRepeatHours=2\r\n");
    useFolderRow(false);
    putLive("www/shell.php", "<?php evil();");

    ASSERT_TRUE(siteCycle.runCheckCycle(options(false)));
    ASSERT_TRUE(siteCycle.runCheckCycle(options(false)));
    auto mails = mailBodies();
    ASSERT_EQ(mails.size(), 1u);
    EXPECT_EQ(mails[0], "Date: 14/12/2009 Time: 10:05:33 Site: 127.0.0.1:" +
                            std::to_string(ftpServer.port()) +
                            "\r\nFile: /www/shell.php Status: !!!UNKNOWN FILE!!!");

    putLive("www/planted/x.php", "x");
    ASSERT_TRUE(siteCycle.runCheckCycle(options(false)));
    mails = mailBodies();
    ASSERT_EQ(mails.size(), 2u);
    EXPECT_THAT(mails[1], HasSubstr("\r\nFile: /www/planted/ Status: !!!UNKNOWN FILE!!!\r\n"
                                    "    /www/planted/x.php\r\n"
                                    "1 finding reported before still stands and is not repeated "
                                    "here; a reminder lists such findings every 2 hours."));
    EXPECT_THAT(mails[1], Not(HasSubstr("shell.php")));

    ageState(2);
    ASSERT_TRUE(siteCycle.runCheckCycle(options(false)));
    mails = mailBodies();
    ASSERT_EQ(mails.size(), 3u);
    EXPECT_EQ(mails[2], "Date: 14/12/2009 Time: 10:05:33 REMINDER: 2 findings reported before "
                        "still stand unchanged (repeated every 2 hours while they last):\r\n"
                        "File: /www/planted/ Status: !!!UNKNOWN FILE!!! (first reported "
                        "14/12/2009 10:05:33)\r\n"
                        "File: /www/shell.php Status: !!!UNKNOWN FILE!!! (first reported "
                        "14/12/2009 10:05:33)");
    // The log keeps its line for every cycle.
    const auto logged = activity();
    EXPECT_EQ(std::count(logged.begin(), logged.end(), "shell.php -> !!!UNKNOWN FILE!!!"), 4);
}

// A planted file quarantined is the site put right: each new plant is mailed.
TEST_F(Reminders, AQuarantinedPlantIsMailedEveryTime) {
    useFolderRow(true);
    for (int i = 0; i < 2; ++i) {
        putLive("www/shell.php", "<?php evil();");
        ASSERT_TRUE(siteCycle.runCheckCycle(options(false)));
    }
    const auto mails = mailBodies();
    ASSERT_EQ(mails.size(), 2u);
    for (const auto& mail : mails)
        EXPECT_THAT(mail, HasSubstr("File: /www/shell.php Status: !!!UNKNOWN FILE!!! ==> "
                                    "QUARANTINED !!!"));
}
