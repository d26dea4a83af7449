#include "rowstate/row_state.h"
#include "support/as_nobody.h"
#include "support/temp_dir.h"

#include <gmock/gmock.h>

#include <filesystem>
#include <set>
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

// A state of version 1 is brought up to date in place: every mark kept, each
// path given its own random turn, nothing vouched for, no time first seen.
TEST(RowStateStore, AVersionOneStateIsMigratedKeepingItsMarks) {
    TempDir dir;
    const std::string file = dir.file("SiteState.db");
    runSql(file, R"(
CREATE TABLE folder_rows(id INTEGER PRIMARY KEY, local_folder TEXT NOT NULL,
    remote_folder TEXT NOT NULL, last_cycle INTEGER, UNIQUE(local_folder, remote_folder));
CREATE TABLE paths(row_id INTEGER NOT NULL, path TEXT NOT NULL, remote_size INTEGER NOT NULL,
    remote_time TEXT NOT NULL, verified_md5 TEXT NOT NULL, verified_at INTEGER NOT NULL,
    master_size INTEGER NOT NULL, master_mtime_ns INTEGER NOT NULL,
    master_inode INTEGER NOT NULL, master_md5 TEXT NOT NULL,
    PRIMARY KEY(row_id, path)) WITHOUT ROWID;
INSERT INTO folder_rows VALUES(1, '/m', '/r', 1800000900);
INSERT INTO paths VALUES(1, 'a.html', 10, 'Dec 16 23:41', 'aaaa', 1800000000, 10, 5, 7, 'aaaa');
INSERT INTO paths VALUES(1, 'b.html', 20, '20261216120000', 'bbbb', 1800000001, 20, 6, 8, 'bbbb');
INSERT INTO paths VALUES(1, 'c.html', 30, '', 'cccc', 1800000002, 30, 7, 9, 'cccc');
PRAGMA user_version=1;)");
    {
        RowState state(file, "/m", "/r");
        EXPECT_THAT(state.takeProblems(), IsEmpty());
        EXPECT_EQ(state.lastCycle(), 1'800'000'900);
        ASSERT_EQ(state.paths().size(), 3u);
        const PathState& a = *state.find("a.html");
        EXPECT_EQ(a.remoteTime, "Dec 16 23:41");
        EXPECT_EQ(a.verifiedAt, 1'800'000'000);
        EXPECT_EQ(a.masterInode, 7u);
        std::set<std::int64_t> turns;
        for (const auto& [path, facts] : state.paths()) {
            EXPECT_EQ(facts.vouchedAt, 0) << path;
            EXPECT_EQ(facts.timeSeenAt, 0) << path;
            EXPECT_GT(facts.turn, 0) << path;
            turns.insert(facts.turn);
        }
        EXPECT_EQ(turns.size(), 3u);
        PathState vouched = a;
        vouched.vouchedAt = 1'800'000'950;
        vouched.timeSeenAt = 1'799'999'000;
        state.markVerified("a.html", vouched);
    }
    RowState again(file, "/m", "/r");
    EXPECT_THAT(again.takeProblems(), IsEmpty());
    EXPECT_EQ(again.find("a.html")->vouchedAt, 1'800'000'950);
    EXPECT_EQ(again.find("a.html")->timeSeenAt, 1'799'999'000);
    EXPECT_EQ(again.find("b.html")->remoteSize, 20);
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(file.c_str(), &db), SQLITE_OK);
    sqlite3_stmt* version = nullptr;
    ASSERT_EQ(sqlite3_prepare_v2(db, "PRAGMA user_version", -1, &version, nullptr), SQLITE_OK);
    ASSERT_EQ(sqlite3_step(version), SQLITE_ROW);
    EXPECT_EQ(sqlite3_column_int(version, 0), 2);
    sqlite3_finalize(version);
    sqlite3_close(db);
}

// What rests on the server's word goes, gathered or written, for the row
// only; what a download verified stays. A path keeps its turn through its marks.
TEST(RowStateStore, ForgetsWhatRestsOnTheServersWordOnly) {
    TempDir dir;
    const std::string file = dir.file("SiteState.db");
    std::int64_t turn = 0;
    {
        RowState state(file, "/m", "/r");
        for (int n = 0; n < 4; ++n) {
            PathState facts = factsNumbered(n);
            facts.vouchedAt = n % 2 ? 1'800'000'100 : 0;
            state.markVerified("p" + std::to_string(n), facts);
        }
        state.flush();
        PathState late = factsNumbered(9);
        late.vouchedAt = 1'800'000'200;
        state.markVerified("late", late); // still gathered
        RowState other(file, "/m", "/other");
        other.markVerified("p1", late);
        state.forgetVouched();
    }
    {
        RowState state(file, "/m", "/r");
        std::set<std::string> names;
        for (const auto& [path, facts] : state.paths())
            names.insert(path);
        EXPECT_EQ(names, (std::set<std::string>{"p0", "p2"}));
        EXPECT_EQ(RowState(file, "/m", "/other").paths().size(), 1u);
        turn = state.find("p0")->turn;
        EXPECT_GT(turn, 0);
        state.markVerified("p0", factsNumbered(5)); // a later mark, no turn given
    }
    EXPECT_EQ(RowState(file, "/m", "/r").find("p0")->turn, turn);
}

// No part of the state is opened through a symbolic link: a state that is
// one, or whose -wal, -shm or -journal is one, is set aside with one line and
// a new state made in the folder; whatever a link points at (another SQLite
// file of the user's, an empty file, a name not there) stays as it was. A
// link among the folders above the state is no reason.
TEST(RowStateStore, NeverOpensAStateThroughALink) {
    struct LinkCase {
        const char* name;
        const char* part;   // the part of the state that is a link
        const char* target; // in the other folder; "" for a name that is not there
    };
    const LinkCase cases[] = {
        {"state to a database", "", "contacts.db"},
        {"state to an empty file", "", "empty"},
        {"state to nothing", "", ""},
        {"-wal to a database", "-wal", "contacts.db"},
        {"-shm to nothing", "-shm", ""},
        {"-journal to an empty file", "-journal", "empty"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        TempDir elsewhere;
        const std::string file = dir.file("SiteState.db");
        {
            RowState state(file, "/m", "/r");
            state.markVerified("known", factsNumbered(1));
        }
        runSql(elsewhere.file("contacts.db"), "CREATE TABLE contacts(name TEXT)");
        writeFile(elsewhere.file("empty"), "");
        const std::string contacts = readFile(elsewhere.file("contacts.db"));
        const std::string target =
            *c.target ? elsewhere.file(c.target) : elsewhere.file("not-there");
        if (!*c.part)
            std::filesystem::remove(file);
        ASSERT_EQ(::symlink(target.c_str(), (file + c.part).c_str()), 0);

        RowState state(file, "/m", "/r");
        const auto problems = state.takeProblems();
        ASSERT_EQ(problems.size(), 1u);
        EXPECT_THAT(problems[0], HasSubstr("symbolic link"));
        EXPECT_THAT(problems[0], HasSubstr("set aside as " + file + ".unreadable-"));
        EXPECT_TRUE(state.paths().empty());
        EXPECT_TRUE(state.usable());
        state.markVerified("x", factsNumbered(2));
        state.flush();
        EXPECT_THAT(state.takeProblems(), IsEmpty());
        EXPECT_TRUE(std::filesystem::is_regular_file(std::filesystem::symlink_status(file)));
        EXPECT_EQ(readFile(elsewhere.file("contacts.db")), contacts);
        EXPECT_EQ(readFile(elsewhere.file("empty")), "");
        std::set<std::string> there;
        for (const auto& entry : std::filesystem::directory_iterator(elsewhere.path()))
            there.insert(entry.path().filename().string());
        EXPECT_EQ(there, (std::set<std::string>{"contacts.db", "empty"}));
    }

    TempDir real;
    TempDir links;
    const std::string through = links.file("folder");
    ASSERT_EQ(::symlink(real.path().c_str(), through.c_str()), 0);
    {
        RowState state(through + "/SiteState.db", "/m", "/r");
        state.markVerified("known", factsNumbered(1));
    }
    RowState state(through + "/SiteState.db", "/m", "/r");
    EXPECT_THAT(state.takeProblems(), IsEmpty());
    EXPECT_EQ(state.paths().size(), 1u);
    EXPECT_TRUE(pathExists(real.file("SiteState.db")));
}
