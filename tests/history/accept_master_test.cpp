/*
 * Tests for accepting a kept changed copy as the new master and putting that master back on the
 * server. The fixture runs a real check cycle over a live page that differs from its master: the
 * cycle restores the old master, keeps the changed copy under its fingerprint in "Different Files"
 * and journals one finding. Each test starts from that finding and then accepts it, tampers with
 * it or breaks the upload. changedAndFixed must run first, because it creates the master, sets the
 * master path and writes the journal record the tests read.
 */
#include "base/fingerprint.h"
#include "base/system_error.h"
#include "history/accept_master.h"
#include "records/journal.h"
#include "support/as_nobody.h"
#include "support/sentinel_fixture.h"

#include <cerrno>
#include <ctime>
#include <filesystem>
#include <gmock/gmock.h>
#include <sys/stat.h>
#include <unistd.h>

using testing::ElementsAre;
using testing::HasSubstr;

namespace fs = std::filesystem;

namespace {

// Sorted so that comparisons do not depend on the order in which the directory yields its entries.
std::vector<std::string> namesIn(const std::string& folder) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// The backup name the given moment gives, in local time.
std::string backupName(const std::string& name, std::time_t seconds) {
    // Expects names of the form name.bak-YYYYmmdd-HHMMSS in local time, so the expected name
    // matches whatever zone the test runs in.
    std::tm local{};
    localtime_r(&seconds, &local);
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", &local);
    return name + ".bak-" + stamp;
}

// The two pages differ only in their second line, which is enough for the cycle to report the live
// copy as different.
const std::string oldPage = "<h1>Welcome</h1>\n<p>Old opening hours.</p>\n";
const std::string newPage =
    "<h1>Welcome</h1>\n<p>New opening hours, published by a colleague.</p>\n";

} // namespace

// A page changed on the server on purpose: the check put the old master
// back, and the owner accepts the changed copy as the new master.
struct AcceptWorld : SentinelWorld {
    // Declared before journalCycle because members are built in declaration order and the cycle is
    // given a pointer to this journal.
    Journal journal{app.path()};
    CheckCycle journalCycle{app.path(),
                            logs,
                            list,
                            ftp,
                            [this](const std::string& body) { return mailer.sendReport(body); },
                            std::chrono::milliseconds(0),
                            nullptr,
                            &journal};
    std::string master;
    // A fixed moment keeps backup names predictable. Calling at() twice gives the same second,
    // which is what forces the "-2" suffix in the first test.
    const std::time_t acceptedAt = 1'800'000'000;

    // Runs a cycle over a changed live copy and returns its finding.
    FindingRecord changedAndFixed() {
        // An unusual mode, so a later check can tell that the replaced master kept the old file's
        // mode rather than getting a default one.
        master = addMaster("m", "index.html", oldPage, "/www");
        ::chmod(master.c_str(), 0640);
        putLive("www/index.html", newPage);
        fs::create_directories(app.path() + "Different Files");
        EXPECT_TRUE(journalCycle.runCheckCycle(options()));
        EXPECT_EQ(liveCopy("www/index.html"), oldPage); // FIXED: the old master is back
        const auto records = readJournal(app.path()).records;
        EXPECT_EQ(records.size(), 1u);
        // Returns an empty record when nothing was journalled, so a failing cycle shows up as
        // failed expectations instead of an out-of-range read.
        return records.empty() ? FindingRecord{} : records[0];
    }

    std::chrono::system_clock::time_point at() const {
        return std::chrono::system_clock::from_time_t(acceptedAt);
    }
};

TEST_F(AcceptWorld, AcceptedCopyBecomesTheMasterGoesLiveAndTheNextCycleIsNormal) {
    const FindingRecord record = changedAndFixed();
    // A precondition of accepting: the kept copy must be the very file this finding found.
    ASSERT_EQ(record.keptCopy, record.foreignFingerprint);

    const AcceptOutcome outcome = acceptAsNewMaster(app.path(), record, at());
    ASSERT_TRUE(outcome.replaced) << outcome.error;
    EXPECT_EQ(outcome.error, "");
    // The backup sits next to the master, in the same folder.
    EXPECT_EQ(outcome.backupPath, masters.path() + "m/" + backupName("index.html", acceptedAt));
    EXPECT_EQ(readFile(master), newPage);
    EXPECT_EQ(readFile(outcome.backupPath), oldPage); // byte for byte
    struct stat info {};
    ASSERT_EQ(::stat(master.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0640u); // the old master's mode
    EXPECT_THAT(namesIn(masters.path() + "m"),
                ElementsAre("index.html", backupName("index.html", acceptedAt)));

    // An empty string means the upload succeeded.
    EXPECT_EQ(putMasterOnServer(app.path(), record, options(), quickTimings()), "");
    EXPECT_EQ(liveCopy("www/index.html"), newPage);
    struct stat live {};
    ASSERT_EQ(::stat((site.path() + "www/index.html").c_str(), &live), 0);

    // The next check finds the live copy equal to the new master: NORMAL,
    // nothing uploaded, nothing mailed, nothing journalled.
    ASSERT_TRUE(journalCycle.runCheckCycle(options()));
    EXPECT_THAT(activity(),
                ElementsAre("index.html -> !!!DIFFERENT!!! ==> FIXED !!!", "index.html -> NORMAL"));
    struct stat after {};
    ASSERT_EQ(::stat((site.path() + "www/index.html").c_str(), &after), 0);
    // The same inode and modification time show that the second cycle uploaded nothing.
    EXPECT_EQ(after.st_ino, live.st_ino);
    EXPECT_EQ(after.st_mtim.tv_nsec, live.st_mtim.tv_nsec);
    EXPECT_EQ(after.st_mtim.tv_sec, live.st_mtim.tv_sec);
    // Still only the mail from the first cycle.
    EXPECT_EQ(mailBodies().size(), 1u);
    EXPECT_EQ(readJournal(app.path()).records.size(), 1u);
    EXPECT_TRUE(errors().empty());

    // Accepting again at the same second keeps both backups apart.
    const AcceptOutcome again = acceptAsNewMaster(app.path(), record, at());
    ASSERT_TRUE(again.replaced) << again.error;
    // The backup name from the first accept is already taken, so "-2" is appended.
    EXPECT_EQ(again.backupPath,
              masters.path() + "m/" + backupName("index.html", acceptedAt) + "-2");
    // This second backup holds newPage, because the master had already been replaced once.
    EXPECT_EQ(readFile(again.backupPath), newPage);
}

TEST_F(AcceptWorld, WhatCannotBeAcceptedIsRefusedAndChangesNothing) {
    const FindingRecord found = changedAndFixed();
    const std::string keptPath = app.path() + "Different Files/" + found.keptCopy;
    fs::create_directories(app.path() + "TempWork");
    writeFile(app.path() + "TempWork/page.html", "work copy");
    const std::string linked = masters.path() + "m/linked.html";
    // Used by the "master is a link" case below.
    ASSERT_EQ(::symlink(master.c_str(), linked.c_str()), 0);

    struct Case {
        const char* what;
        std::function<void(FindingRecord&)> change;
        const char* error;
    } cases[] = {
        {"nothing kept", [](FindingRecord& r) { r.keptCopy.clear(); }, "was kept"},
        {"not a fingerprint", [](FindingRecord& r) { r.keptCopy = "../../etc/passwd"; },
         "is not a fingerprint"},
        {"kept copy of another finding",
         [](FindingRecord& r) { r.foreignFingerprint = std::string(32, 'A'); },
         "is not the file this finding found"},
        {"master in the work folder",
         [this](FindingRecord& r) { r.localPath = app.path() + "TempWork/page.html"; },
         "work folder"},
        {"master is a link", [&linked](FindingRecord& r) { r.localPath = linked; },
         "symbolic link"},
    };
    // Snapshot taken so the test can show that no refused case created a backup.
    const auto before = namesIn(masters.path() + "m");
    for (const Case& c : cases) {
        // Each case changes its own copy of the finding, so the cases do not affect one another.
        FindingRecord record = found;
        c.change(record);
        const AcceptOutcome outcome = acceptAsNewMaster(app.path(), record, at());
        EXPECT_FALSE(outcome.replaced) << c.what;
        EXPECT_THAT(outcome.error, HasSubstr(c.error)) << c.what;
        EXPECT_EQ(outcome.backupPath, "") << c.what;
    }
    // A kept copy altered since it was kept is not the finding's either.
    writeFile(keptPath, "altered");
    EXPECT_THAT(acceptAsNewMaster(app.path(), found, at()).error,
                HasSubstr("is not the file this finding found"));
    EXPECT_EQ(namesIn(masters.path() + "m"), before);
    EXPECT_EQ(readFile(master), oldPage);
    EXPECT_EQ(readFile(app.path() + "TempWork/page.html"), "work copy");
}

// Acting as nobody with everything readable but the masters' folder not writable should make the
// accept stop before touching anything.
TEST_F(AcceptWorld, AMasterInAFolderTheUserCannotWriteIsRefusedClearly) {
    if (!canSwitchToNobody())
        GTEST_SKIP() << "needs root to act as nobody";
    const FindingRecord record = changedAndFixed();
    // nobody may read everything but write nothing in the masters' folder.
    for (const std::string& path :
         {app.path(), app.path() + "Different Files", masters.path(), masters.path() + "m"})
        openForEveryone(path);
    ::chmod(master.c_str(), 0644);
    ::chmod((app.path() + "Different Files/" + record.keptCopy).c_str(), 0644);
    const auto before = namesIn(masters.path() + "m");

    // "replaced" stands for a success, so a run that wrongly succeeds cannot be mistaken for error
    // text.
    const std::string error = runAsNobody([&] {
        const AcceptOutcome outcome = acceptAsNewMaster(app.path(), record, at());
        return outcome.replaced ? std::string("replaced") : outcome.error;
    });
    // The error names the folder and the system's own text for EACCES.
    EXPECT_EQ(error, "Cannot write in " + masters.path() + "m (" + systemErrorText(EACCES) +
                         "); the master was not replaced.");
    EXPECT_EQ(readFile(master), oldPage);
    EXPECT_EQ(namesIn(masters.path() + "m"), before);
}

TEST_F(AcceptWorld, PuttingTheMasterBackReportsWhyItFailed) {
    const FindingRecord record = changedAndFixed();
    // Three separate failures, each expected to say why: a wrong password fails the connection, a
    // server other than the one in the record is refused by name, and a user allowed only to view
    // is denied the upload.
    SentinelOptions wrongPassword = options();
    wrongPassword.password = "not-the-password";
    EXPECT_THAT(putMasterOnServer(app.path(), record, wrongPassword, quickTimings()),
                HasSubstr("Cannot connect to 127.0.0.1 ("));
    SentinelOptions otherServer = options();
    otherServer.server = "localhost";
    EXPECT_THAT(putMasterOnServer(app.path(), record, otherServer, quickTimings()),
                HasSubstr("the settings now name localhost"));
    SentinelOptions viewerOnly = options();
    viewerOnly.userName = viewer;
    viewerOnly.password = viewerPassword;
    EXPECT_THAT(putMasterOnServer(app.path(), record, viewerOnly, quickTimings()),
                HasSubstr("Cannot upload /www/index.html ("));
    // None of the failed attempts changed the live copy.
    EXPECT_EQ(liveCopy("www/index.html"), oldPage);
}
