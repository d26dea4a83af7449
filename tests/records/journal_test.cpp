#include "base/exceptions.h"
#include "records/journal.h"
#include "support/temp_dir.h"

#include <cerrno>
#include <chrono>
#include <ctime>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

FindingRecord recordNamed(const std::string& file, const std::string& status = "NORMAL") {
    FindingRecord record;
    record.time = "2026-12-16T14:05:03";
    record.file = file;
    record.localPath = "/home/web/site/" + file;
    record.remoteFolder = "/public_html";
    record.remotePath = "/public_html/" + file;
    record.status = status;
    record.masterFingerprint = "0123456789ABCDEF0123456789ABCDEF";
    record.foreignFingerprint = "FEDCBA9876543210FEDCBA9876543210";
    record.keptCopy = record.foreignFingerprint;
    record.foreignSize = 1234;
    record.server = "ftp.example.com";
    return record;
}

struct JournalFixture : testing::Test {
    TempDir app;
    Journal journal{app.path()};
};

} // namespace

TEST(JournalLine, EveryKindOfNameReadsBackAsWritten) {
    struct Case {
        const char* what;
        std::string file;
    } cases[] = {
        {"plain", "index.html"},
        {"UTF-8", "caf\xc3\xa9/\xe6\x97\xa5\xe6\x9c\xac.html"},
        {"invalid UTF-8", "old\xff\xfe name\x80.html"},
        {"truncated sequence", "x\xe6\x97"},
        {"quotes, backslash, line ends", "a \"b\" \\c\r\nd\te"},
        {"looks like the hex form", "{\"hex\":\"41\"}"},
    };
    for (const Case& c : cases) {
        FindingRecord record = recordNamed(c.file);
        record.row = FindingRecord::Row::Folder;
        record.localPath = "/srv/" + c.file;
        const std::string line = journalLine(record);
        EXPECT_EQ(line.find('\n'), std::string::npos) << c.what;
        const auto back = parseJournalLine(line);
        ASSERT_TRUE(back) << c.what << ": " << line;
        EXPECT_EQ(*back, record) << c.what;
    }
}

TEST_F(JournalFixture, ANameThatIsNotUtf8ComesBackFromTheFileByteForByte) {
    const FindingRecord record = recordNamed("r\xe9sum\xe9 \xff.html");
    journal.append(record);
    const JournalContents contents = readJournal(app.path());
    ASSERT_EQ(contents.records.size(), 1u);
    EXPECT_EQ(contents.records[0], record);
    EXPECT_EQ(contents.unreadLines, 0u);
}

TEST(JournalLine, LinesThatAreNoRecordAreRefused) {
    for (const std::string line :
         {"", "garbage", "[1,2]", "{\"time\":\"t\"}",
          "{\"time\":\"t\",\"row\":\"table\",\"file\":"
          "\"f\",\"status\":\"s\"}",
          "{\"time\":\"t\",\"row\":\"file\",\"file\":{\"hex\":\"4\"},\"status\":\"s\"}",
          "{\"time\":\"t\",\"row\":\"file\",\"file\":\"f\",\"status\":\"s\",\"foreignSize\":"
          "\"x\"}"})
        EXPECT_FALSE(parseJournalLine(line)) << line;
    // Keys a later version adds are ignored; missing optional ones read as unknown.
    const auto minimal = parseJournalLine(
        "{\"time\":\"t\",\"row\":\"file\",\"file\":\"f\",\"status\":\"s\",\"later\":1}");
    ASSERT_TRUE(minimal);
    EXPECT_EQ(minimal->foreignSize, -1);
    EXPECT_EQ(minimal->keptCopy, "");
}

TEST_F(JournalFixture, AppendsReadBackNewestFirstUpToTheLimit) {
    EXPECT_TRUE(readJournal(app.path()).records.empty()); // no file yet
    for (int i = 0; i < 5; ++i)
        journal.append(recordNamed("f" + std::to_string(i) + ".html"));
    EXPECT_EQ(journal.takeWriteFailure(), 0);
    EXPECT_EQ(journal.linesWritten(), 5u);

    const JournalContents all = readJournal(app.path());
    ASSERT_EQ(all.records.size(), 5u);
    EXPECT_FALSE(all.truncated);
    EXPECT_EQ(all.unreadLines, 0u);
    EXPECT_EQ(all.records.front(), recordNamed("f4.html"));
    EXPECT_EQ(all.records.back(), recordNamed("f0.html"));

    const JournalContents newest = readJournal(app.path(), 2);
    ASSERT_EQ(newest.records.size(), 2u);
    EXPECT_TRUE(newest.truncated);
    EXPECT_EQ(newest.records[0].file, "f4.html");
    EXPECT_EQ(newest.records[1].file, "f3.html");

    struct stat info {};
    ASSERT_EQ(::stat(journal.path().c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u); // it names the site's paths
}

TEST_F(JournalFixture, AFullJournalMovesAsideKeepingOneGenerationAndNothingNewIsLost) {
    Journal small(app.path(), {}, 2000);
    const std::size_t lineBytes = journalLine(recordNamed("f00.html")).size() + 1;
    const std::size_t perFile = 2000 / lineBytes;
    const std::size_t total = 3 * perFile + 1;
    for (std::size_t i = 0; i < total; ++i)
        small.append(
            recordNamed("f" + std::string(i < 10 ? "0" : "") + std::to_string(i) + ".html"));
    EXPECT_EQ(small.takeWriteFailure(), 0);
    EXPECT_LE(readFile(app.file("history.jsonl")).size(), 2000u);
    EXPECT_LE(readFile(app.file("history.jsonl.1")).size(), 2000u);
    // The newest records are in the journal, the ones before them in the
    // generation kept; both files together hold an unbroken run of the newest.
    const JournalContents now = readJournal(app.path());
    ASSERT_FALSE(now.records.empty());
    EXPECT_EQ(now.records.front().file, "f" + std::to_string(total - 1) + ".html");
    const std::string previous = readFile(app.file("history.jsonl.1"));
    const std::string oldestNow = now.records.back().file;
    const std::string newestBefore =
        parseJournalLine(
            previous.substr(previous.rfind('\n', previous.size() - 2) + 1, std::string::npos))
            ->file;
    EXPECT_EQ(std::stoi(oldestNow.substr(1)), std::stoi(newestBefore.substr(1)) + 1);
}

TEST_F(JournalFixture, AnEmptyTimeIsStampedFromTheTimeSource) {
    const auto moment = std::chrono::system_clock::from_time_t(1'800'000'000);
    Journal stamped(app.path(), [moment] { return moment; });
    FindingRecord record = recordNamed("a.html");
    record.time.clear();
    stamped.append(record);
    const std::time_t seconds = 1'800'000'000;
    std::tm local{};
    localtime_r(&seconds, &local);
    char expected[32];
    std::strftime(expected, sizeof expected, "%Y-%m-%dT%H:%M:%S", &local);
    EXPECT_EQ(readJournal(app.path()).records.at(0).time, expected);
}

TEST_F(JournalFixture, TornAndForeignLinesAreCountedAndSkipped) {
    writeFile(journal.path(), journalLine(recordNamed("one.html")) + "\n" + "not json at all\n" +
                                  "\n" + journalLine(recordNamed("two.html")) + "\r\n" +
                                  "{\"time\":\"2026-12-16T1");
    JournalContents contents = readJournal(app.path());
    ASSERT_EQ(contents.records.size(), 2u);
    EXPECT_EQ(contents.records[0].file, "two.html");
    EXPECT_EQ(contents.records[1].file, "one.html");
    EXPECT_EQ(contents.unreadLines, 2u); // the garbage line and the torn last one

    // The next record starts on a line of its own, not glued to the torn one.
    journal.append(recordNamed("three.html"));
    contents = readJournal(app.path());
    ASSERT_EQ(contents.records.size(), 3u);
    EXPECT_EQ(contents.records[0].file, "three.html");
    EXPECT_EQ(contents.unreadLines, 2u);
}

TEST_F(JournalFixture, ALinkInPlaceOfTheJournalIsNeverFollowed) {
    const std::string target = app.file("elsewhere.txt");
    writeFile(target, "someone else's file\n");
    ASSERT_EQ(::symlink(target.c_str(), journal.path().c_str()), 0);

    journal.append(recordNamed("index.html"));
    EXPECT_EQ(journal.takeWriteFailure(), ELOOP);
    EXPECT_EQ(journal.takeWriteFailure(), 0); // reported once
    EXPECT_EQ(journal.linesWritten(), 0u);
    EXPECT_EQ(readFile(target), "someone else's file\n");
    EXPECT_THROW(readJournal(app.path()), Exception);
}

TEST_F(JournalFixture, ConcurrentAppendsNeverInterleave) {
    // Two journals on one file, as two writers would be, several threads each.
    Journal other(app.path());
    constexpr int threads = 6;
    constexpr int perThread = 150;
    const std::string longName(3000, 'x'); // lines far over a pipe buffer's atomic size
    std::vector<std::thread> writers;
    for (int t = 0; t < threads; ++t)
        writers.emplace_back([&, t] {
            Journal& target = t % 2 ? other : journal;
            for (int i = 0; i < perThread; ++i)
                target.append(recordNamed(longName + std::to_string(t) + "-" + std::to_string(i)));
        });
    for (auto& writer : writers)
        writer.join();
    const JournalContents contents = readJournal(app.path(), 100000);
    EXPECT_EQ(contents.unreadLines, 0u);
    ASSERT_EQ(contents.records.size(), std::size_t(threads * perThread));
    // Each writer's records appear in its own order.
    std::vector<int> next(threads, perThread - 1);
    for (const FindingRecord& record : contents.records) {
        const std::string tail = record.file.substr(longName.size());
        const int t = std::stoi(tail.substr(0, tail.find('-')));
        EXPECT_EQ(tail, std::to_string(t) + "-" + std::to_string(next[t]--));
    }
}
