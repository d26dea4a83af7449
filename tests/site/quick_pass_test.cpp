// The quick pass of folder rows: a file whose listed size and time and whose
// master are as when its content last matched is trusted without a download
// until its turn in the verification window comes.

#include "rowstate/row_state.h"
#include "site/site_watch.h"
#include "support/secure_servers.h"

#include <fcntl.h>
#include <set>
#include <sqlite3.h>
#include <sys/stat.h>

using testing::IsEmpty;
using testing::UnorderedElementsAre;

namespace {

constexpr std::int64_t day = 24 * 3600;
constexpr std::int64_t start = 1'900'000'000;

} // namespace

struct QuickPass : SiteWatch {
    std::size_t seen = 0;

    QuickPass() { stateNow = start; }

    void useWindow(double hours, std::vector<std::string> always = {}) {
        SiteSettings settings;
        settings.connections = 3;
        settings.verifyWithinHours = hours;
        settings.alwaysVerify = std::move(always);
        ASSERT_FALSE(saveSiteSettings(app.path(), settings));
    }

    // Report only: what is found stays on the site for the next cycle.
    CycleCounts cycle(int port = 0) {
        SentinelOptions o = options(false, false, false);
        if (port)
            o.port = port;
        EXPECT_TRUE(folderCycle.runCheckCycle(o));
        return folderCycle.lastCounts();
    }

    // The lines logs.txt gained since the last call.
    std::vector<std::string> newActivity() {
        const auto all = activity();
        std::vector<std::string> fresh(all.begin() + static_cast<std::ptrdiff_t>(seen), all.end());
        seen = all.size();
        return fresh;
    }

    // Sets the file's modification time, as a planted change does to hide.
    void setTime(const std::string& path, fs::file_time_type time) {
        fs::last_write_time(path, time);
    }
    // The same, in seconds since the epoch, to a fraction of one.
    void dateAt(const std::string& path, double seconds) {
        const auto whole = static_cast<time_t>(seconds);
        const timespec at{whole, static_cast<long>((seconds - static_cast<double>(whole)) * 1e9)};
        const timespec times[2] = {at, at};
        ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0) << path;
    }
    // The paths whose content the cycle at the given time downloaded.
    std::set<std::string> verifiedAt(std::int64_t when) const {
        RowState state(statePath(), masterRoot(), "/www");
        std::set<std::string> paths;
        for (const auto& [path, facts] : state.paths())
            if (facts.verifiedAt == when)
                paths.insert(path);
        return paths;
    }

    std::string statePath() const { return app.file("SiteState.db"); }
};

static const char* const different =
    "!!!DIFFERENT!!! ==> NOT UPLOADED ORIGINAL FILE AS SET IN SETTINGS !!!";

// Changed size, changed time, planted, deleted and a changed master are found
// in the next cycle; a change that keeps size and time only once its file's
// turn comes, and the window is what bounds that turn.
TEST_F(QuickPass, FindsChangedFactsAtOnceAndTheRestWithinTheWindow) {
    const std::vector<std::string> names = {"a.html",    "size.html",        "time.html",
                                            "gone.html", "hidden/kept.html", "master.html"};
    for (const auto& name : names) {
        putMaster(name, "content of " + name);
        putLive("www/" + name, "content of " + name);
    }
    useWindow(24);
    folders.add({masterRoot(), "/www", -1});

    CycleCounts counts = cycle();
    EXPECT_EQ(counts.verified, names.size()); // the first cycle verifies all
    EXPECT_EQ(counts.checked, names.size());
    newActivity();
    counts = cycle();
    EXPECT_EQ(counts.verified, 0u); // nothing changed and no time went by
    EXPECT_EQ(counts.checked, names.size());
    EXPECT_THAT(newActivity(), testing::Each(testing::EndsWith("-> NORMAL")));

    const std::string hidden = site.path() + "www/hidden/kept.html";
    const auto hiddenTime = fs::last_write_time(hidden);
    putLive("www/size.html", "content of size.html, and more");
    const auto timeTime = fs::last_write_time(site.path() + "www/time.html");
    putLive("www/time.html", "CONTENT of time.html"); // same size
    setTime(site.path() + "www/time.html", timeTime + std::chrono::hours(1));
    putLive("www/planted.php", "<?php");
    ASSERT_TRUE(fs::remove(site.path() + "www/gone.html"));
    putLive("www/hidden/kept.html", "CONTENT of hidden/kept.html");
    setTime(hidden, hiddenTime);
    putMaster("master.html", "CONTENT of master.html"); // the master changed
    stateNow += 60;

    counts = cycle();
    // The share drawn may be the hidden change's turn already, or a.html's.
    const std::string hiddenSeen = std::string("hidden/kept.html -> ") + different;
    const auto changed = newActivity();
    EXPECT_THAT(changed, ElementsAre("a.html -> NORMAL", "gone.html -> !!!MISSING!!!",
                                     testing::AnyOf("hidden/kept.html -> NORMAL", hiddenSeen),
                                     std::string("master.html -> ") + different,
                                     "planted.php -> !!!UNKNOWN FILE!!!",
                                     std::string("size.html -> ") + different,
                                     std::string("time.html -> ") + different));
    // size.html differs by size: no download; time and master by content,
    // and one share of a minute of the window (rounded up).
    EXPECT_EQ(counts.verified, 3u);

    // Within the window, each cycle takes its share, longest verified first;
    // by the end of the window the hidden change has had its turn.
    stateNow += day / 2;
    counts = cycle();
    auto lines = newActivity();
    stateNow += day / 2 + 60;
    counts = cycle();
    auto more = newActivity();
    lines.insert(lines.end(), more.begin(), more.end());
    EXPECT_THAT(lines, testing::Contains(std::string("hidden/kept.html -> ") + different));
}

// Verified all at once, a site falls due bit by bit: each cycle takes about
// the files x time since the last cycle / window, oldest first, so that
// every file has had its turn once the window has gone by.
TEST_F(QuickPass, SpreadsTheVerificationOverTheWindow) {
    constexpr std::size_t files = 20;
    for (std::size_t n = 0; n < files; ++n) {
        putMaster("p" + std::to_string(n) + ".html", "page " + std::to_string(n));
        putLive("www/p" + std::to_string(n) + ".html", "page " + std::to_string(n));
    }
    useWindow(24);
    folders.add({masterRoot(), "/www", -1});
    EXPECT_EQ(cycle().verified, files);

    std::vector<std::size_t> perCycle;
    std::set<std::string> firstShare;
    for (int quarter = 1; quarter <= 4; ++quarter) {
        stateNow += day / 4;
        perCycle.push_back(cycle().verified);
        if (quarter == 1)
            firstShare = verifiedAt(stateNow);
    }
    EXPECT_THAT(perCycle, ElementsAre(5u, 5u, 5u, 5u));
    // Which files go first follows a random turn of each path kept in the
    // state, not their names: not the first five in path order, and another
    // state draws another order.
    EXPECT_EQ(firstShare.size(), 5u);
    EXPECT_NE(firstShare,
              (std::set<std::string>{"p0.html", "p1.html", "p10.html", "p11.html", "p12.html"}));
    RowState state(statePath(), masterRoot(), "/www");
    ASSERT_EQ(state.paths().size(), files);
    for (const auto& [path, facts] : state.paths())
        EXPECT_GT(facts.verifiedAt, start) << path;

    // A checker that ran rarely catches up no further than one window.
    stateNow += 10 * day;
    EXPECT_EQ(cycle().verified, files);

    for (const char* part : {"", "-wal", "-shm"})
        fs::remove(statePath() + part);
    EXPECT_EQ(cycle().verified, files);
    stateNow += day / 4;
    EXPECT_EQ(cycle().verified, 5u);
    EXPECT_NE(verifiedAt(stateNow), firstShare);
}

// AlwaysVerify names files downloaded every cycle; a window of 0 verifies
// every file every cycle and keeps no state at all.
TEST_F(QuickPass, AlwaysVerifiedFilesAndAWindowOfNothingAreComparedEveryCycle) {
    for (const double window : {24.0, 0.0}) {
        SCOPED_TRACE(window);
        fs::remove_all(masterRoot());
        fs::remove_all(site.path() + "www");
        fs::remove(statePath());
        putMaster("index.php", "<?php echo 1;");
        putMaster("admin/panel.html", "panel");
        putMaster("plain.html", "plain");
        for (const auto* name : {"index.php", "admin/panel.html", "plain.html"})
            putLive(std::string("www/") + name, readFile(masterRoot() + "/" + name));
        useWindow(window, {"*.php", "admin/"});
        folders.clear();
        folders.add({masterRoot(), "/www", -1});
        EXPECT_EQ(cycle().verified, 3u);
        newActivity();

        for (const auto* name : {"index.php", "admin/panel.html", "plain.html"}) {
            const std::string path = site.path() + "www/" + name;
            const auto time = fs::last_write_time(path);
            std::string content = readFile(path);
            content[0] = 'X';
            writeFile(path, content);
            setTime(path, time);
        }
        const CycleCounts counts = cycle();
        const auto lines = newActivity();
        EXPECT_THAT(lines, testing::Contains(std::string("index.php -> ") + different));
        EXPECT_THAT(lines, testing::Contains(std::string("admin/panel.html -> ") + different));
        if (window > 0) {
            EXPECT_EQ(counts.verified, 2u);
            EXPECT_THAT(lines, testing::Contains("plain.html -> NORMAL"));
        } else {
            EXPECT_EQ(counts.verified, 3u);
            EXPECT_THAT(lines, testing::Contains(std::string("plain.html -> ") + different));
            EXPECT_FALSE(pathExists(statePath()));
        }
    }
}

// Times in the future are facts like others once their tick is over: a file
// dated years ahead is verified again once a second has gone by since it was
// first listed (its tick has not ended when first seen), then trusted while
// its facts stay, and a change of its date is found at once.
TEST_F(QuickPass, ATimeInTheFutureIsJustAFact) {
    putMaster("future.html", "from the future");
    putLive("www/future.html", "from the future");
    const std::string live = site.path() + "www/future.html";
    const auto ahead = fs::file_time_type::clock::now() + std::chrono::hours(24 * 365 * 30);
    setTime(live, ahead);
    useWindow(24);
    folders.add({masterRoot(), "/www", -1});
    EXPECT_EQ(cycle().verified, 1u);
    EXPECT_EQ(cycle().verified, 1u);
    stateNow += 2;
    EXPECT_EQ(cycle().verified, 1u);
    EXPECT_EQ(cycle().verified, 0u);

    putLive("www/future.html", "FROM the future");
    setTime(live, ahead + std::chrono::hours(1));
    newActivity();
    EXPECT_EQ(cycle().verified, 1u);
    EXPECT_THAT(newActivity(), ElementsAre(std::string("future.html -> ") + different));
}

// Git's "racily clean" case, for each resolution a listing gives times in:
// content seen within the tick its listed time names can change again in
// that tick while the listing shows the same. Such a mark is not trusted:
// the next cycle verifies the content again and finds the change; a mark
// made once the tick has surely ended is trusted.
TEST_F(QuickPass, AChangeWithinTheListedTimesTickIsFoundByTheNextCycle) {
    struct Case {
        const char* name;
        bool list;         // LIST only (pyftpdlib's "Mon DD HH:MM" or "Mon DD  YYYY")
        std::int64_t tick; // seconds
        std::int64_t back; // how long ago the files changed
    };
    const Case cases[] = {
        {"MLSD, to the second", false, 1, 30 * day},
        {"LIST, to the minute", true, 60, 30 * day},
        {"LIST, older than half a year: to the day", true, day, 400 * day},
    };
    ServerProcess listOnly{
        "ftp_server.py",
        {"--home", site.path(), "--user", webUser, "--password", webPassword, "--no-mlsd"}};
    const std::int64_t realNow = std::chrono::duration_cast<std::chrono::seconds>(
                                     std::chrono::system_clock::now().time_since_epoch())
                                     .count();
    useWindow(24 * 30);
    folders.add({masterRoot(), "/www", -1});
    const std::string live = site.path() + "www/";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(masterRoot());
        fs::remove_all(live);
        for (const char* part : {"", "-wal", "-shm"})
            fs::remove(statePath() + part);
        const std::int64_t tickStart = (realNow - c.back) / c.tick * c.tick;
        const auto tickAt = [&](double part) {
            return static_cast<double>(tickStart) + part * static_cast<double>(c.tick);
        };
        for (int n = 0; n < 10; ++n) {
            const std::string name = "quiet" + std::to_string(n) + ".html";
            putMaster(name, "quiet page " + std::to_string(n));
            putLive("www/" + name, "quiet page " + std::to_string(n));
            dateAt(live + name, static_cast<double>(tickStart - 3 * day));
        }
        for (const char* name : {"fresh.html", "page.html"}) {
            putMaster(name, std::string("content of ") + name);
            putLive(std::string("www/") + name, std::string("content of ") + name);
        }
        dateAt(live + "fresh.html", tickAt(0.1));
        dateAt(live + "page.html", tickAt(0.2));
        const int port = c.list ? listOnly.port() : 0;
        stateNow = tickStart + c.tick / 2;
        EXPECT_EQ(cycle(port).verified, 12u);

        // Changed again later in the same tick: the listing shows what it showed.
        writeFile(live + "page.html", "CONTENT of page.html");
        dateAt(live + "page.html", tickAt(0.8));
        newActivity();
        stateNow += c.tick + 1;
        cycle(port);
        const auto lines = newActivity();
        EXPECT_THAT(lines, testing::Contains(std::string("page.html -> ") + different));
        EXPECT_THAT(lines, testing::Contains("fresh.html -> NORMAL"));
        // fresh.html was seen again once its tick had surely ended: trusted
        // now, as the quiet pages are; only the page that differs is downloaded.
        EXPECT_EQ(cycle(port).verified, 1u);
    }
}

// A listing without times gives the size alone: a change of size is found
// at once, one that keeps it within the window, as any hidden change.
TEST_F(QuickPass, AListingWithoutTimesLeavesTheSizeAndTheSchedule) {
    ServerProcess noTimes{
        "ftp_server.py",
        {"--home", site.path(), "--user", webUser, "--password", webPassword, "--no-mlsd-times"}};
    for (const char* name : {"grown.html", "same-size.html"}) {
        putMaster(name, std::string("page ") + name);
        putLive(std::string("www/") + name, std::string("page ") + name);
    }
    useWindow(24);
    folders.add({masterRoot(), "/www", -1});
    EXPECT_EQ(cycle(noTimes.port()).verified, 2u);
    RowState state(statePath(), masterRoot(), "/www");
    ASSERT_NE(state.find("grown.html"), nullptr);
    EXPECT_EQ(state.find("grown.html")->remoteTime, "");

    putLive("www/grown.html", "page grown.html, grown");
    putLive("www/same-size.html", "PAGE same-size.html");
    newActivity();
    EXPECT_EQ(cycle(noTimes.port()).verified, 0u); // sizes differ: settled without a download
    EXPECT_THAT(newActivity(),
                ElementsAre(std::string("grown.html -> ") + different, "same-size.html -> NORMAL"));
    stateNow += day;
    cycle(noTimes.port());
    EXPECT_THAT(newActivity(), testing::Contains(std::string("same-size.html -> ") + different));
}

// A state that cannot be read costs the row nothing but the quick pass: the
// row checks every file's content, finds what was planted and says in
// errors.txt what became of the state.
TEST_F(QuickPass, ABadStateFallsBackToCheckingEveryContent) {
    struct Case {
        const char* name;
        std::function<void(const std::string&)> spoil;
        std::function<void()> unharmed; // what lies outside the folder is as it was
    };
    const auto runSql = [](const std::string& file, const std::string& sql) {
        sqlite3* db = nullptr;
        ASSERT_EQ(sqlite3_open(file.c_str(), &db), SQLITE_OK);
        EXPECT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK);
        sqlite3_close(db);
    };
    // The user's own files elsewhere, that a link in the folder points at.
    TempDir outside;
    const std::string theirs = outside.file("contacts.db");
    runSql(theirs, "CREATE TABLE contacts(name TEXT); INSERT INTO contacts VALUES('Ann')");
    const std::string theirBytes = readFile(theirs);
    const auto onlyTheirs = [&outside, &theirs, &theirBytes] {
        EXPECT_EQ(readFile(theirs), theirBytes);
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(outside.path()))
            names.push_back(entry.path().filename().string());
        EXPECT_THAT(names, ElementsAre("contacts.db"));
    };
    const auto linkTo = [](const std::string& link, const std::string& target) {
        fs::remove(link);
        fs::create_symlink(target, link);
    };
    const Case cases[] = {
        {"garbage", [](const std::string& file) { writeFile(file, std::string(9000, 'G')); }, {}},
        {"truncated",
         [runSql](const std::string& file) {
             runSql(file, "PRAGMA wal_checkpoint(TRUNCATE)");
             fs::resize_file(file, fs::file_size(file) / 2);
         },
         {}},
        {"newer",
         [runSql](const std::string& file) { runSql(file, "PRAGMA user_version=99"); },
         {}},
        {"a link to another database", [&](const std::string& file) { linkTo(file, theirs); },
         onlyTheirs},
        {"a link to nothing",
         [&](const std::string& file) { linkTo(file, outside.file("new.db")); }, onlyTheirs},
        {"its -wal a link", [&](const std::string& file) { linkTo(file + "-wal", theirs); },
         onlyTheirs},
        {"its -shm a link to nothing",
         [&](const std::string& file) { linkTo(file + "-shm", outside.file("new.db-shm")); },
         onlyTheirs},
    };
    // Enough paths that the truncated half loses pages of them.
    for (int n = 0; n < 300; ++n) {
        const std::string name = "many/page-with-a-long-name-" + std::to_string(n) + ".html";
        putMaster(name, "page " + std::to_string(n));
        putLive("www/" + name, "page " + std::to_string(n));
    }
    putMaster("index.html", "home");
    putLive("www/index.html", "home");
    useWindow(24);
    folders.add({masterRoot(), "/www", -1});
    const std::string live = site.path() + "www/index.html";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        for (const char* part : {"", "-wal", "-shm", "-journal"})
            fs::remove(statePath() + part);
        writeFile(live, "home");
        ASSERT_EQ(cycle().verified, 301u);
        EXPECT_EQ(cycle().verified, 0u);
        const auto time = fs::last_write_time(live);
        writeFile(live, "HOME"); // size and time kept: only content tells
        setTime(live, time);
        c.spoil(statePath());
        fs::remove(app.file("errors.txt"));
        newActivity();

        const CycleCounts counts = cycle();
        EXPECT_EQ(counts.verified, 301u);
        EXPECT_THAT(newActivity(), testing::Contains(std::string("index.html -> ") + different));
        const auto lines = errors();
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_THAT(lines[0], HasSubstr("Check state " + statePath()));
        EXPECT_THAT(lines[0], HasSubstr("set aside as"));
        if (c.unharmed)
            c.unharmed();
        // A state of our own is in place again, made in the folder.
        EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(statePath())));
        for (const auto& entry : fs::directory_iterator(app.path()))
            if (entry.path().string().find(".unreadable-") != std::string::npos)
                fs::remove(entry.path());
    }
}
