#include "rowstate/row_state.h"
#include "support/as_nobody.h"
#include "support/temp_dir.h"

#include <gmock/gmock.h>

#include <filesystem>
#include <sqlite3.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using testing::ElementsAre;
using testing::HasSubstr;
using testing::IsEmpty;

namespace {

PathState factsNumbered(int n) {
    PathState facts;
    facts.remoteSize = 100 + n;
    facts.remoteTime = "2026121" + std::to_string(n % 10) + "120000";
    facts.verifiedMd5 = std::string(32, static_cast<char>('a' + n % 6));
    facts.verifiedAt = 1'800'000'000 + n;
    facts.masterSize = 100 + n;
    facts.masterMtimeNs = 1'800'000'000'123'456'789 + n;
    facts.masterInode = 0xF000'0000'0000'0000ull + static_cast<unsigned>(n); // past int64's top
    facts.masterMd5 = facts.verifiedMd5;
    return facts;
}

bool sameFacts(const PathState& a, const PathState& b) {
    return a.remoteSize == b.remoteSize && a.remoteTime == b.remoteTime &&
           a.verifiedMd5 == b.verifiedMd5 && a.verifiedAt == b.verifiedAt &&
           a.masterSize == b.masterSize && a.masterMtimeNs == b.masterMtimeNs &&
           a.masterInode == b.masterInode && a.masterMd5 == b.masterMd5;
}

void runSql(const std::string& path, const std::string& sql) {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
    EXPECT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK)
        << sqlite3_errmsg(db);
    sqlite3_close(db);
}

std::vector<std::string> asideFiles(const TempDir& dir) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(dir.path()))
        if (entry.path().filename().string().find(".unreadable-") != std::string::npos)
            names.push_back(entry.path().filename().string());
    return names;
}

} // namespace

// What is marked comes back whole at the next opening, for its own row only;
// what is forgotten does not; the end of a cycle is noted.
TEST(RowStateStore, KeepsEachRowsPathsAndTheEndOfItsCycle) {
    TempDir dir;
    const std::string file = dir.file("SiteState.db");
    {
        RowState state(file, "/masters/www", "/www");
        EXPECT_TRUE(state.usable());
        EXPECT_FALSE(state.lastCycle());
        EXPECT_THAT(state.takeProblems(), IsEmpty());
        for (int n = 0; n < 5; ++n)
            state.markVerified("dir/page" + std::to_string(n) + ".html", factsNumbered(n));
        state.markVerified("dir/page2.html", factsNumbered(7)); // the later mark wins
        state.forget("dir/page4.html");
        state.finishCycle(1'800'000'500);
    }
    {
        RowState other(file, "/masters/www", "/other");
        EXPECT_TRUE(other.paths().empty());
        EXPECT_FALSE(other.lastCycle());
        other.markVerified("dir/page0.html", factsNumbered(9));
    }
    RowState again(file, "/masters/www", "/www");
    EXPECT_THAT(again.takeProblems(), IsEmpty());
    ASSERT_EQ(again.paths().size(), 4u);
    EXPECT_EQ(again.lastCycle(), 1'800'000'500);
    EXPECT_TRUE(sameFacts(*again.find("dir/page0.html"), factsNumbered(0)));
    EXPECT_TRUE(sameFacts(*again.find("dir/page2.html"), factsNumbered(7)));
    EXPECT_EQ(again.find("dir/page4.html"), nullptr);

    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(file.c_str(), &db), SQLITE_OK);
    sqlite3_stmt* version = nullptr;
    ASSERT_EQ(sqlite3_prepare_v2(db, "PRAGMA user_version", -1, &version, nullptr), SQLITE_OK);
    ASSERT_EQ(sqlite3_step(version), SQLITE_ROW);
    EXPECT_EQ(sqlite3_column_int(version, 0), RowState::schemaVersion);
    sqlite3_finalize(version);
    sqlite3_close(db);
}

// A process killed outright keeps every batch it wrote and none of the
// marks it had only gathered: nothing half-written, nothing invented.
TEST(RowStateStore, AKilledWriterLeavesOnlyWholeBatches) {
    TempDir dir;
    const std::string file = dir.file("SiteState.db");
    const int written = static_cast<int>(RowState::batchSize) * 2;
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        auto* state = new RowState(file, "/m", "/r");
        for (int n = 0; n < written + 10; ++n)
            state->markVerified("p" + std::to_string(n), factsNumbered(n));
        ::raise(SIGKILL); // never flushed: the last ten stay in memory
        ::_exit(1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status));
    RowState after(file, "/m", "/r");
    EXPECT_THAT(after.takeProblems(), IsEmpty());
    EXPECT_EQ(after.paths().size(), static_cast<std::size_t>(written));
    EXPECT_EQ(after.find("p" + std::to_string(written)), nullptr);
    EXPECT_FALSE(after.lastCycle());
}

struct BadStateCase {
    const char* name;
    std::function<void(const std::string& file)> spoil;
    const char* why; // in the errors.txt line
};

// A state that cannot be used is set aside with one line saying why, and a
// fresh one takes its place: the row then knows nothing and checks all.
TEST(RowStateStore, SetsAsideAStateItCannotUse) {
    const BadStateCase cases[] = {
        {"garbage",
         [](const std::string& file) { writeFile(file, std::string(5000, '\x7f') + "junk"); },
         "not a database"},
        {"truncated",
         [](const std::string& file) {
             {
                 RowState state(file, "/m", "/r");
                 for (int n = 0; n < 3000; ++n)
                     state.markVerified("a/long/path/to/page" + std::to_string(n),
                                        factsNumbered(n));
             }
             runSql(file, "PRAGMA wal_checkpoint(TRUNCATE)");
             std::filesystem::resize_file(file, std::filesystem::file_size(file) / 2);
         },
         "malformed"},
        {"newer",
         [](const std::string& file) {
             { RowState state(file, "/m", "/r"); }
             runSql(file, "PRAGMA user_version=" + std::to_string(RowState::schemaVersion + 1));
         },
         "later version"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const std::string file = dir.file("SiteState.db");
        c.spoil(file);
        RowState state(file, "/m", "/r");
        const auto problems = state.takeProblems();
        ASSERT_EQ(problems.size(), 1u);
        EXPECT_THAT(problems[0], HasSubstr(file));
        EXPECT_THAT(problems[0], HasSubstr(c.why));
        EXPECT_THAT(problems[0], HasSubstr("set aside as " + file + ".unreadable-"));
        EXPECT_TRUE(state.paths().empty());
        EXPECT_TRUE(state.usable());
        EXPECT_EQ(asideFiles(dir).size(), 1u);
        state.markVerified("x", factsNumbered(1));
        state.flush();
        EXPECT_THAT(state.takeProblems(), IsEmpty());
    }
}

// A state its user may not write is set aside when its folder allows, and
// left alone (unused) when not; either way one line says so.
TEST(RowStateStore, AReadOnlyStateIsNotUsedAsIfItWereWritten) {
    if (!canSwitchToNobody())
        GTEST_SKIP() << "needs root to act as another user";
    for (const bool folderWritable : {true, false}) {
        SCOPED_TRACE(folderWritable ? "folder writable" : "folder read-only");
        TempDir dir;
        const std::string file = dir.file("SiteState.db");
        {
            RowState state(file, "/m", "/r");
            state.markVerified("known", factsNumbered(1));
        }
        runSql(file, "PRAGMA journal_mode=DELETE");
        ASSERT_EQ(::chmod(dir.path().c_str(), folderWritable ? 0777 : 0755), 0);
        ASSERT_EQ(::chmod(file.c_str(), 0644), 0);
        const std::string seen = runAsNobody([&file] {
            RowState state(file, "/m", "/r");
            std::string text = std::to_string(state.paths().size()) + "|" +
                               (state.usable() ? "usable" : "off") + "|";
            for (const auto& line : state.takeProblems())
                text += line + "\n";
            return text;
        });
        EXPECT_THAT(seen, testing::StartsWith(folderWritable ? "0|usable|" : "0|off|"));
        EXPECT_THAT(seen, HasSubstr("Check state " + file));
        EXPECT_THAT(seen, HasSubstr(folderWritable ? "set aside as" : "could not be set aside"));
        EXPECT_EQ(std::count(seen.begin(), seen.end(), '\n'), 1);
    }
}
