#include "base/fingerprint.h"
#include "config/own_files.h"
#include "support/loopback.h"
#include "support/sentinel_fixture.h"

#include <filesystem>
#include <gmock/gmock.h>
#include <thread>

using testing::ElementsAre;
using testing::IsEmpty;

namespace {

const std::string error01 = "Error #01 : The program encountered an error when setting the "
                            "remote directory in the FTP Server.";
const std::string fixed = "!!!DIFFERENT!!! ==> FIXED !!!";
const std::string notUploaded =
    "!!!DIFFERENT!!! ==> NOT UPLOADED ORIGINAL FILE AS SET IN SETTINGS !!!";

std::string mailBody(const std::string& file, const std::string& status) {
    return "Date: 14/12/2009 Time: 10:05:33 File: " + file + " Status: " + status;
}

} // namespace

TEST_F(SentinelWorld, SameCopyIsNormalAndFilterKeepsItOutOfTheLog) {
    addMaster("m", "index.html", "<h1>home</h1>", "/");
    putLive("index.html", "<h1>home</h1>");
    ASSERT_TRUE(cycle.runCheckCycle(options()));
    EXPECT_THAT(activity(), ElementsAre("index.html -> NORMAL"));
    EXPECT_THAT(errors(), IsEmpty());
    EXPECT_THAT(mailBodies(), IsEmpty());
    EXPECT_TRUE(pathExists(app.file("TempWork/index.html")));

    std::filesystem::remove(app.file("logs.txt"));
    live.setLogOnlyModified(true);
    ASSERT_TRUE(cycle.runCheckCycle(options()));
    EXPECT_FALSE(pathExists(app.file("logs.txt")));
}

TEST_F(SentinelWorld, ChangedCopyIsKeptRepairedLoggedAndMailedThenNormal) {
    std::filesystem::create_directory(app.path() + "Different Files");
    addMaster("m", "index.html", "trusted", "/www");
    putLive("www/index.html", "defaced!");
    ASSERT_TRUE(cycle.runCheckCycle(options()));

    EXPECT_EQ(liveCopy("www/index.html"), "trusted");
    EXPECT_THAT(activity(), ElementsAre("index.html -> " + fixed));
    EXPECT_THAT(mailBodies(), ElementsAre(mailBody("index.html", fixed)));
    // The foreign copy stays in TempWork as found, and is kept under its fingerprint.
    EXPECT_EQ(readFile(app.file("TempWork/index.html")), "defaced!");
    const std::string fingerprint = fileFingerprint(app.file("TempWork/index.html"));
    EXPECT_THAT(keptCopies(), ElementsAre(fingerprint));
    EXPECT_EQ(readFile(app.path() + "Different Files/" + fingerprint), "defaced!");

    ASSERT_TRUE(cycle.runCheckCycle(options()));
    EXPECT_THAT(activity(), ElementsAre("index.html -> " + fixed, "index.html -> NORMAL"));
    EXPECT_THAT(errors(), IsEmpty());
    EXPECT_EQ(mailBodies().size(), 1u);
}

TEST_F(SentinelWorld, WithoutRepairEveryCycleLogsButTheCopyIsKeptOnce) {
    std::filesystem::create_directory(app.path() + "Different Files");
    addMaster("m", "about.html", "trusted", "/");
    putLive("about.html", "defaced!");
    ASSERT_TRUE(cycle.runCheckCycle(options(false)));
    ASSERT_TRUE(cycle.runCheckCycle(options(false)));

    EXPECT_EQ(liveCopy("about.html"), "defaced!");
    EXPECT_THAT(activity(),
                ElementsAre("about.html -> " + notUploaded, "about.html -> " + notUploaded));
    EXPECT_EQ(keptCopies().size(), 1u);
    // The mailed text ends in a blank, without the closing "!!!". The finding
    // still standing at the second cycle waits for its reminder.
    const std::string mailed = mailBody(
        "about.html", "!!!DIFFERENT!!! ==> NOT UPLOADED ORIGINAL FILE AS SET IN SETTINGS ");
    EXPECT_THAT(mailBodies(), ElementsAre(mailed));
}

TEST_F(SentinelWorld, RefusedUploadIsAnUploadErrorNeverFixed) {
    const std::string master = addMaster("m", "index.html", "trusted", "/");
    putLive("index.html", "defaced!");
    SentinelOptions o = options();
    o.userName = viewer;
    o.password = viewerPassword;
    ASSERT_TRUE(cycle.runCheckCycle(o));

    const std::string status = "!!!DIFFERENT!!! ==> ERROR ON UPLOAD ORIGINAL FILE " + master;
    EXPECT_THAT(activity(), ElementsAre("index.html -> " + status));
    EXPECT_THAT(mailBodies(), ElementsAre(mailBody("index.html", status)));
    ASSERT_EQ(errors().size(), 1u);
    EXPECT_EQ(errors()[0].rfind("Error #07 : Cannot upload index.html (550", 0), 0u) << errors()[0];
    EXPECT_EQ(liveCopy("index.html"), "defaced!");
    // Saving was on: the missing Different Files folder is made and the copy kept.
    EXPECT_THAT(keptCopies(), ElementsAre(fileFingerprint(app.file("TempWork/index.html"))));
}

TEST_F(SentinelWorld, RefusedDirectoryAndMissingFileAreErrorLinesOnly) {
    const std::string missingOnServer = addMaster("m", "gone.html", "x", "/");
    addMaster("m", "page.html", "x", "/no/such/dir");
    ASSERT_TRUE(cycle.runCheckCycle(options()));
    EXPECT_THAT(errors(), ElementsAre("Error #06 : File " + missingOnServer +
                                          " not found in remote server (No such file or directory)",
                                      error01, "Error #04.5 : Error downloading page.html"));
    EXPECT_FALSE(pathExists(app.file("logs.txt")));
    EXPECT_THAT(mailBodies(), IsEmpty());
}

TEST_F(SentinelWorld, VanishedMasterIsSkippedByTheWalkAndReportedByTheCheck) {
    const std::string master = addMaster("m", "index.html", "x", "/");
    std::filesystem::remove(master);
    ASSERT_TRUE(cycle.runCheckCycle(options()));
    EXPECT_THAT(errors(), IsEmpty());
    EXPECT_FALSE(pathExists(app.file("logs.txt")));

    // Vanishing between the walk's test and the check's own gives Error #04.
    StopSignal neverStopped;
    CycleTally tally;
    FileCheck check(app.path(), ftp, logs, {}, neverStopped, tally, std::chrono::milliseconds(0));
    check.checkMonitoredFile(master, "/", options(), OwnFolder());
    EXPECT_THAT(errors(), ElementsAre("Error #04 : File: " + master + " does not exist"));
}

// A closed port and a refused login: only the Error #11 line, naming the cause
// the system or the server gave, and nothing touched.
TEST_F(SentinelWorld, UnreachableServerWritesOnlyErrorElevenWithItsCauseAndTouchesNothing) {
    addMaster("m", "index.html", "x", "/");
    struct Case {
        int port;
        std::string password;
        std::string cause;
    };
    for (const Case& c : std::vector<Case>{
             {refusedLoopbackPort(), webPassword, "Connection refused"},
             {ftpServer.port(), "wrong", "530 Authentication failed."},
         }) {
        std::filesystem::remove(app.file("errors.txt"));
        SentinelOptions o = options();
        o.server = "127.0.0.1";
        o.port = c.port;
        o.password = c.password;
        ASSERT_TRUE(cycle.runCheckCycle(o));
        EXPECT_THAT(errors(), ElementsAre("Error #11 : Cannot connect to FTP Address: 127.0.0.1 (" +
                                          c.cause + ")"));
        EXPECT_FALSE(pathExists(app.path() + "TempWork"));
        EXPECT_FALSE(pathExists(app.file("logs.txt")));
    }
}

TEST_F(SentinelWorld, ThreeDifferingFilesGiveThreeMailsInListOrder) {
    for (const std::string name : {"a.html", "b.html", "c.html"}) {
        addMaster("m", name, "trusted " + name, "/");
        putLive(name, "defaced " + name);
    }
    ASSERT_TRUE(cycle.runCheckCycle(options()));
    EXPECT_THAT(mailBodies(), ElementsAre(mailBody("a.html", fixed), mailBody("b.html", fixed),
                                          mailBody("c.html", fixed)));
    EXPECT_THAT(activity(),
                ElementsAre("a.html -> " + fixed, "b.html -> " + fixed, "c.html -> " + fixed));
}

TEST_F(SentinelWorld, SameNameInTwoDirectoriesIsComparedWithItsOwnLiveCopy) {
    addMaster("one", "index.html", "first site", "/one");
    addMaster("two", "index.html", "second site", "two"); // relative to the login folder
    putLive("one/index.html", "first site");
    putLive("two/index.html", "second site");
    ASSERT_TRUE(cycle.runCheckCycle(options()));
    EXPECT_THAT(activity(), ElementsAre("index.html -> NORMAL", "index.html -> NORMAL"));
    EXPECT_THAT(errors(), IsEmpty());
}

TEST_F(SentinelWorld, StopInTheMiddleChecksNoFurtherRowsAndWritesNoErrors) {
    CheckCycle slow{app.path(), logs, list, ftp, {}, std::chrono::milliseconds(150)};
    for (int i = 0; i < 8; ++i) {
        const std::string name = "f" + std::to_string(i) + ".html";
        addMaster("m", name, "same", "/");
        putLive(name, "same");
    }
    ASSERT_TRUE(slow.start(options(true, false)));
    while (!pathExists(app.file("logs.txt")))
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    slow.stop();
    // While the stopped worker is still winding down, a tick starts nothing.
    slow.waitUntilIdle();
    const auto checked = activity().size();
    EXPECT_GE(checked, 1u);
    EXPECT_LT(checked, 8u);
    EXPECT_THAT(errors(), IsEmpty());
    EXPECT_TRUE(slow.start(options(true, false)));
    slow.waitUntilIdle();
}

TEST_F(SentinelWorld, ATickDuringACycleStartsNoSecondOne) {
    CheckCycle slow{app.path(), logs, list, ftp, {}, std::chrono::milliseconds(300)};
    addMaster("m", "index.html", "same", "/");
    putLive("index.html", "same");
    ASSERT_TRUE(slow.start(options()));
    EXPECT_TRUE(slow.inProgress());
    EXPECT_FALSE(slow.start(options()));
    slow.waitUntilIdle();
    EXPECT_THAT(activity(), ElementsAre("index.html -> NORMAL"));
}

TEST_F(SentinelWorld, RowsRemovedDuringTheWalkAreNeverRead) {
    CheckCycle slow{app.path(), logs, list, ftp, {}, std::chrono::milliseconds(100)};
    for (int i = 0; i < 4; ++i) {
        const std::string name = "r" + std::to_string(i) + ".html";
        addMaster("m", name, "same", "/");
        putLive(name, "same");
    }
    ASSERT_TRUE(slow.start(options()));
    while (!pathExists(app.file("logs.txt")))
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    list.removeAt(3);
    list.removeAt(2);
    list.add({masters.path() + "m/r0.html", "/", -1}); // added meanwhile: next cycle
    slow.waitUntilIdle();
    EXPECT_THAT(activity(), ElementsAre("r0.html -> NORMAL", "r1.html -> NORMAL"));
}

TEST_F(SentinelWorld, MasterInsideTheWorkFoldersIsSkippedUntouchedHoweverSpelled) {
    const std::string app_ = app.path(); // ends in "/"
    std::filesystem::create_directories(app_ + "TempWork/sub");
    std::filesystem::create_directory(app_ + "Different Files");
    std::filesystem::create_directory_symlink(app_ + "TempWork", masters.path() + "work-link");
    struct Case {
        std::string master; // where the master is written
        std::string listed; // how the row spells it
    };
    const std::vector<Case> cases = {
        {app_ + "TempWork/index.html", app_ + "TempWork/index.html"},
        {app_ + "TempWork/index.html", app_ + "TempWork/../TempWork/./index.html"},
        {app_ + "TempWork/index.html", app_ + "/TempWork//index.html"},
        {app_ + "TempWork/index.html", masters.path() + "work-link/index.html"},
        {app_ + "TempWork/sub/index.html", app_ + "TempWork/sub/index.html"},
        {app_ + "Different Files/index.html", app_ + "Different Files/index.html"},
    };
    putLive("index.html", "defaced!");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.listed);
        std::filesystem::remove(app.file("errors.txt"));
        writeFile(c.master, "trusted");
        list.add({c.listed, "/", -1});
        ASSERT_TRUE(cycle.runCheckCycle(options()));
        list.removeAt(0);
        EXPECT_THAT(errors(), ElementsAre("Error #15 : File: " + c.listed +
                                          " lies in the program's work folder and is not checked"));
        EXPECT_EQ(readFile(c.master), "trusted");
        EXPECT_EQ(liveCopy("index.html"), "defaced!");
        EXPECT_FALSE(pathExists(app.file("logs.txt")));
        EXPECT_THAT(mailBodies(), IsEmpty());
    }

    // Names that only look alike are checked as usual.
    std::filesystem::create_directory(app_ + "TempWorkshop");
    writeFile(app_ + "TempWorkshop/index.html", "defaced!");
    list.add({app_ + "TempWorkshop/index.html", "/", -1});
    std::filesystem::remove(app.file("errors.txt"));
    ASSERT_TRUE(cycle.runCheckCycle(options()));
    EXPECT_THAT(activity(), ElementsAre("index.html -> NORMAL"));
    EXPECT_FALSE(pathExists(app.file("errors.txt")));
}

// "host:port" typed without a scheme reaches that port, whatever the port box says.
TEST_F(SentinelWorld, AServerTypedWithItsPortAndNoSchemeIsReached) {
    addMaster("m", "index.html", "<h1>home</h1>", "/");
    putLive("index.html", "<h1>home</h1>");
    SentinelOptions o = options();
    o.server = "127.0.0.1:" + std::to_string(ftpServer.port());
    o.port = 21;
    ASSERT_TRUE(cycle.runCheckCycle(o));
    EXPECT_THAT(activity(), ElementsAre("index.html -> NORMAL"));
    EXPECT_THAT(errors(), IsEmpty());
}
