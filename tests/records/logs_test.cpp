#include "base/clock.h"
#include "config/live_settings.h"
#include "records/logs.h"
#include "support/as_nobody.h"
#include "support/pinned_time.h"
#include "support/temp_dir.h"

#include <cerrno>
#include <chrono>
#include <ctime>
#include <gtest/gtest.h>
#include <sstream>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> result;
    std::size_t start = 0;
    while (start < text.size()) {
        const auto end = text.find("\r\n", start);
        if (end == std::string::npos) {
            result.push_back(text.substr(start));
            break;
        }
        result.push_back(text.substr(start, end - start));
        start = end + 2;
    }
    return result;
}

struct LogsFixture : testing::Test {
    TempDir dir;
    SystemClock clock{"%d/%m/%Y", "%H:%M:%S", pinnedReportTime};
    LiveSettings live;
    Logs logs{dir.path(), clock, live, "https://www.brindlequill.example"};
};

} // namespace

TEST_F(LogsFixture, ErrorLineHasDateTimeArrowAndMessage) {
    logs.writeErrorLine("Error #11 : Cannot connect to FTP Address: ftp.example");
    logs.writeErrorLine("Error #12 : Cannot create thread.");
    EXPECT_EQ(readFile(dir.file("errors.txt")),
              "14/12/2009 10:05:33 -> Error #11 : Cannot connect to FTP Address: ftp.example\r\n"
              "14/12/2009 10:05:33 -> Error #12 : Cannot create thread.\r\n");
}

// A name holding a line break (from the disk or the server) never adds a
// line of its own: every control character shows as "?".
TEST_F(LogsFixture, NamesAndMessagesStayOnTheirOneLine) {
    const std::string path = dir.file("logs.txt");
    logs.writeActivityLine(path, "evil\r\nDate: forged\x01.html",
                           "!!!DIFFERENT!!! ==> ERROR ON UPLOAD ORIGINAL FILE /m/evil\nforged");
    logs.writeErrorLine("Error #06 : File /m/a\rb\n14/12/2009 10:05:33 -> forged\x7f");
    const auto activity = lines(readFile(path));
    ASSERT_EQ(activity.size(), 9u);
    EXPECT_EQ(activity[8], "Date: 14/12/2009 ->  Time: 10:05:33 ->  File: evil??Date: forged?.html "
                           "->  Status: !!!DIFFERENT!!! ==> ERROR ON UPLOAD ORIGINAL FILE "
                           "/m/evil?forged");
    EXPECT_EQ(readFile(dir.file("errors.txt")),
              "14/12/2009 10:05:33 -> Error #06 : File /m/a?b?14/12/2009 10:05:33 -> forged?\r\n");
}

TEST_F(LogsFixture, FirstRecordWritesTheBannerThenRecords) {
    const std::string path = dir.file("logs.txt");
    logs.writeActivityLine(path, "index.html", "NORMAL");
    logs.writeActivityLine(path, "a.php", "!!!DIFFERENT!!! ==> FIXED !!!");
    const auto l = lines(readFile(path));
    ASSERT_EQ(l.size(), 10u);
    EXPECT_EQ(l[0], std::string(45, '='));
    EXPECT_EQ(l[1], "= Brindlequill - Automatic File Vazudavurez =");
    EXPECT_EQ(l[2], "= Version 2.2.0.0                           =");
    EXPECT_EQ(l[3], "= https://www.brindlequill.example          =");
    EXPECT_EQ(l[4], std::string(44, '='));
    EXPECT_EQ(l[5], "");
    EXPECT_EQ(l[6], "LOGS:");
    EXPECT_EQ(l[7], "");
    for (int i = 1; i <= 3; ++i)
        EXPECT_EQ(l[static_cast<std::size_t>(i)].size(), 45u);
    EXPECT_EQ(l[8], "Date: 14/12/2009 ->  Time: 10:05:33 ->  File: index.html ->  Status: NORMAL");
    EXPECT_EQ(l[9], "Date: 14/12/2009 ->  Time: 10:05:33 ->  File: a.php ->  Status: "
                    "!!!DIFFERENT!!! ==> FIXED !!!");
}

TEST_F(LogsFixture, FilterDropsOnlyExactNormal) {
    const std::string path = dir.file("logs.txt");
    live.setLogOnlyModified(true);
    logs.writeActivityLine(path, "index.html", "NORMAL");
    EXPECT_FALSE(pathExists(path));
    logs.writeActivityLine(path, "index.html", "normal");
    logs.writeActivityLine(path, "index.html", "!!!DIFFERENT!!! ==> FIXED !!!");
    EXPECT_EQ(lines(readFile(path)).size(), 10u);
}

TEST_F(LogsFixture, DeletedLogStartsAgainWithBanner) {
    const std::string path = dir.file("logs.txt");
    logs.writeActivityLine(path, "a", "NORMAL");
    std::remove(path.c_str());
    logs.writeActivityLine(path, "b", "NORMAL");
    const auto l = lines(readFile(path));
    ASSERT_EQ(l.size(), 9u);
    EXPECT_EQ(l[8].substr(l[8].find("File:")), "File: b ->  Status: NORMAL");
}

// A folder the user may not write: the lines are lost, the program goes on,
// and the failure is kept for whoever runs the cycle to report.
TEST_F(LogsFixture, UnwritableFolderLosesTheLineAndKeepsTheFailure) {
    if (!canSwitchToNobody())
        GTEST_SKIP() << "needs root to run as nobody";
    openForEveryone(dir.path());
    chmod(dir.path().c_str(), 0555);
    const std::string seen = runAsNobody([&] {
        logs.writeErrorLine("Error #12 : Cannot create thread.");
        logs.writeActivityLine(dir.file("logs.txt"), "a", "NORMAL");
        const auto failure = logs.takeWriteFailure();
        return failure ? logWriteFailureText(*failure) : std::string("no failure");
    });
    EXPECT_EQ(seen, "Cannot write " + dir.file("errors.txt") + " (Permission denied)");
    EXPECT_FALSE(pathExists(dir.file("errors.txt")));
    EXPECT_FALSE(pathExists(dir.file("logs.txt")));
}

TEST_F(LogsFixture, MissingFolderIsSilentlySkipped) {
    Logs elsewhere(dir.path() + "missing/", clock, live, "https://x");
    elsewhere.writeErrorLine("Error #12 : Cannot create thread.");
    elsewhere.writeActivityLine(dir.path() + "missing/logs.txt", "a", "NORMAL");
    EXPECT_FALSE(pathExists(dir.path() + "missing"));
}

TEST_F(LogsFixture, ConcurrentAppendsNeverInterleave) {
    const std::string path = dir.file("logs.txt");
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < 200; ++i) {
                logs.writeActivityLine(path, "file" + std::to_string(t), "NORMAL");
                logs.writeErrorLine("Error #09 : thread " + std::to_string(t));
            }
        });
    for (auto& th : threads)
        th.join();
    const auto activity = lines(readFile(path));
    ASSERT_EQ(activity.size(), 8u + 800u);
    for (std::size_t i = 8; i < activity.size(); ++i)
        EXPECT_EQ(activity[i].rfind("Date: 14/12/2009 ->  Time: 10:05:33 ->  File: file", 0), 0u);
    const auto errors = lines(readFile(dir.file("errors.txt")));
    ASSERT_EQ(errors.size(), 800u);
    for (const auto& e : errors)
        EXPECT_EQ(e.rfind("14/12/2009 10:05:33 -> Error #09 : thread ", 0), 0u);
}

// A link in a log's place is never written through: the write fails and is
// reported once; a later successful write re-arms the report.
TEST_F(LogsFixture, LinkInALogsPlaceIsAFailedWriteReportedOnce) {
    struct Case {
        const char* log;
        bool dangling;
    };
    for (const Case c : {Case{"errors.txt", false}, Case{"errors.txt", true},
                         Case{"logs.txt", false}, Case{"logs.txt", true}}) {
        SCOPED_TRACE(std::string(c.log) + (c.dangling ? " dangling" : ""));
        TempDir folder;
        Logs own(folder.path(), clock, live, "https://www.brindlequill.example");
        const auto write = [&] {
            if (std::string(c.log) == "errors.txt")
                own.writeErrorLine("Error #12 : Cannot create thread.");
            else
                own.writeActivityLine(folder.file("logs.txt"), "a", "NORMAL");
        };
        const std::string target = folder.file("elsewhere.txt");
        if (!c.dangling)
            writeFile(target, "someone else's file");
        ASSERT_EQ(symlink(target.c_str(), folder.file(c.log).c_str()), 0);

        write();
        write();
        if (c.dangling)
            EXPECT_FALSE(pathExists(target));
        else
            EXPECT_EQ(readFile(target), "someone else's file");
        const auto failure = own.takeWriteFailure();
        ASSERT_TRUE(failure.has_value());
        EXPECT_EQ(failure->path, folder.file(c.log));
        EXPECT_EQ(failure->error, ELOOP);
        EXPECT_EQ(logWriteFailureText(*failure),
                  "Cannot write " + folder.file(c.log) + " (Too many levels of symbolic links)");
        EXPECT_FALSE(own.takeWriteFailure().has_value()); // the second failure is not news

        std::remove(folder.file(c.log).c_str());
        write();
        EXPECT_FALSE(own.takeWriteFailure().has_value());
        EXPECT_TRUE(pathExists(folder.file(c.log)));
        std::remove(folder.file(c.log).c_str());
        ASSERT_EQ(symlink(target.c_str(), folder.file(c.log).c_str()), 0);
        write();
        EXPECT_TRUE(own.takeWriteFailure().has_value()); // failing again after a success
    }
}
