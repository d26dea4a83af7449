// The fleet's model: which folders are sites, what a run leaves for the
// status table, which sites are due, and how a server's connections are
// shared among the sites on it.
#include "config/cipher.h"
#include "config/ini_file.h"
#include "fleet/fleet_folder.h"
#include "fleet/fleet_jobs.h"
#include "fleet/fleet_schedule.h"
#include "fleet/host_budget.h"
#include "fleet/site_record.h"
#include "rowstate/row_state.h"
#include "rowstate/server_limits.h"
#include "support/temp_dir.h"

#include <filesystem>
#include <gmock/gmock.h>
#include <set>
#include <sys/stat.h>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;

std::vector<std::string> namesOf(const FleetListing& listing) {
    std::vector<std::string> names;
    for (const FleetSite& site : listing.sites)
        names.push_back(site.name);
    return names;
}

void makeSite(const std::string& folder, const std::string& settings) {
    fs::create_directories(folder);
    writeFile(folder + "Settings.ini", settings);
}

std::string serverSettings(const std::string& host, int port, int connections) {
    return "[FTP]\nServer=" + encipherToHex(host, credentialKey()) +
           "\nPort=" + std::to_string(port) +
           "\n[SITE]\nConnections=" + std::to_string(connections) + "\n";
}

TEST(SiteNames, AreRefusedWithTheirReason) {
    const struct {
        std::string name;
        const char* reason; // "" when the name is fine
    } cases[] = {
        {"shop.example", ""},
        {"client-7_b", ""},
        {"A.b-C_9", ""},
        {std::string(64, 'x'), ""},
        {std::string(65, 'x'), "longer than 64"},
        {"", "needs a name"},
        {".hidden", "starts with \".\""},
        {"..", "starts with \".\""},
        {"a/b", "other than letters"},
        {"a b", "other than letters"},
        {"caf\xc3\xa9", "other than letters"},
        {"tab\there", "other than letters"},
    };
    for (const auto& c : cases) {
        const std::string problem = siteNameProblem(c.name);
        if (*c.reason == '\0')
            EXPECT_EQ(problem, "") << c.name;
        else
            EXPECT_THAT(problem, testing::HasSubstr(c.reason)) << c.name;
        // A control character never reaches the sentence.
        EXPECT_EQ(problem.find('\t'), std::string::npos);
    }
}

TEST(FleetListing, DefaultFirstThenByNameAndStrangersReportedNotListed) {
    TempDir fleet;
    makeSite(fleet.path(), "[FTP]\n");
    for (const char* name : {"zeta", "alpha", "mid.site"})
        fs::create_directories(fleet.path() + "sites/" + name);
    fs::create_directories(fleet.path() + "sites/.trash");
    fs::create_directories(fleet.path() + "sites/default");
    writeFile(fleet.path() + "sites/notes.txt", "x");
    fs::create_symlink(fleet.path() + "sites/alpha", fleet.path() + "sites/linked");

    const FleetListing listing = listFleet(fleet.path());
    EXPECT_THAT(namesOf(listing), testing::ElementsAre("default", "alpha", "mid.site", "zeta"));
    EXPECT_EQ(listing.sites[0].folder, fleet.path());
    EXPECT_EQ(listing.sites[1].folder, fleet.path() + "sites/alpha/");
    ASSERT_EQ(listing.problems.size(), 4u);
    const std::string all = testing::PrintToString(listing.problems);
    EXPECT_THAT(all, testing::HasSubstr("sites/.trash is not checked"));
    EXPECT_THAT(all, testing::HasSubstr("sites/default is not checked"));
    EXPECT_THAT(all, testing::HasSubstr("sites/notes.txt is not a folder"));
    EXPECT_THAT(all, testing::HasSubstr("sites/linked is a symbolic link"));
}

TEST(FleetListing, TheDefaultSiteIsListedOnlyWhenSetUpOrAlone) {
    TempDir empty;
    EXPECT_THAT(namesOf(listFleet(empty.path())), testing::ElementsAre("default"));

    TempDir onlySites;
    fs::create_directories(onlySites.path() + "sites/one");
    EXPECT_THAT(namesOf(listFleet(onlySites.path())), testing::ElementsAre("one"));
    EXPECT_TRUE(listFleet(onlySites.path()).problems.empty());
}

TEST(SiteRecords, RoundTripAndNeverWriteThroughALink) {
    TempDir site;
    EXPECT_FALSE(readSiteRecord(site.path()));
    SiteRecord record;
    record.started = 1'800'000'000;
    record.ended = 1'800'000'042;
    record.exitStatus = 3;
    record.checked = 20;
    record.different = 3;
    record.fixed = 2;
    record.missing = 1;
    record.restored = 1;
    record.unknown = 4;
    record.quarantined = 1;
    record.errorLines = 2;
    record.failure = "Cannot log in\nsecond line";
    ASSERT_EQ(writeSiteRecord(site.path(), record), "");
    const auto back = readSiteRecord(site.path());
    ASSERT_TRUE(back);
    EXPECT_EQ(back->ended, record.ended);
    EXPECT_EQ(back->exitStatus, 3);
    EXPECT_EQ(back->findings(), 8u);
    EXPECT_EQ(back->standing(), 1u + 0u + 3u);
    EXPECT_EQ(back->errorLines, 2u);
    EXPECT_EQ(back->failure, "Cannot log in second line");

    TempDir elsewhere;
    writeFile(elsewhere.file("target"), "keep");
    fs::remove(site.path() + siteRecordFileName);
    fs::create_symlink(elsewhere.file("target"), site.path() + siteRecordFileName);
    EXPECT_THAT(writeSiteRecord(site.path(), record), testing::HasSubstr("Cannot write"));
    EXPECT_EQ(readFile(elsewhere.file("target")), "keep");
}

TEST(SitePause, IsWrittenOnlyWhenSetAndKeepsEveryOtherLine) {
    TempDir site;
    const std::string settings = "; kept\r\n[FTP]\r\nPort=21\r\n";
    writeFile(site.file("Settings.ini"), settings);
    EXPECT_FALSE(sitePaused(site.path()));
    ASSERT_EQ(setSitePaused(site.path(), false), "");
    EXPECT_EQ(readFile(site.file("Settings.ini")), settings); // resume of a running site: no line

    ASSERT_EQ(setSitePaused(site.path(), true), "");
    EXPECT_TRUE(sitePaused(site.path()));
    EXPECT_THAT(readFile(site.file("Settings.ini")), testing::StartsWith(settings));
    ASSERT_EQ(setSitePaused(site.path(), false), "");
    EXPECT_FALSE(sitePaused(site.path()));

    if (::geteuid() != 0) {
        ::chmod(site.file("Settings.ini").c_str(), 0400);
        EXPECT_THAT(setSitePaused(site.path(), true), testing::HasSubstr("Unable to write"));
    }
}

TEST(FleetSchedule, PhasesAreStableAndSpreadOverTheInterval) {
    const std::int64_t interval = 15 * 60;
    std::set<std::int64_t> minutes;
    for (int i = 0; i < 60; ++i) {
        const std::string name = "client-" + std::to_string(i);
        const std::int64_t phase = sitePhase(name, interval);
        EXPECT_EQ(phase, sitePhase(name, interval));
        EXPECT_GE(phase, 0);
        EXPECT_LT(phase, interval);
        minutes.insert(phase / 60);
    }
    // 60 sites on 15 minutes do not all start in one minute: most minutes get some.
    EXPECT_GE(minutes.size(), 10u);
}

TEST(FleetSchedule, DueOncePerSlot) {
    const std::int64_t interval = 15 * 60;
    const std::string name = "shop";
    const std::int64_t now = 1'800'000'000;
    const std::int64_t slot = latestSlot(name, interval, now);
    ASSERT_LE(slot, now);
    ASSERT_GT(slot, now - interval);
    EXPECT_EQ((slot - sitePhase(name, interval)) % interval, 0);

    const struct {
        std::optional<std::int64_t> lastStarted;
        bool due;
    } cases[] = {
        {std::nullopt, true},        // never checked
        {slot - 1, true},            // before its latest slot
        {slot, false},               // at it
        {now, false},                // after it
        {slot - interval + 1, true}, // within the slot before
    };
    for (const auto& c : cases) {
        const SiteTiming site{name, interval, c.lastStarted};
        EXPECT_EQ(siteDue(site, now), c.due);
        EXPECT_EQ(nextDue(site, now), c.due ? now : slot + interval);
    }
}

TEST(FleetSchedule, TheIntervalIsTheMinutesOfTheTimer) {
    const struct {
        const char* text;
        std::int64_t minutes;
    } cases[] = {{"[MONITOR]\nTime=15\n", 15},
                 {"[MONITOR]\nTime=\n", defaultIntervalMinutes},
                 {"[MONITOR]\nTime=-3\n", defaultIntervalMinutes},
                 {"[MONITOR]\nTime=ten\n", defaultIntervalMinutes},
                 {"", defaultIntervalMinutes}};
    for (const auto& c : cases)
        EXPECT_EQ(siteIntervalMinutes(IniDocument::parse(c.text)), c.minutes) << c.text;
}

TEST(HostBudget, TheLowestConnectionsAndRememberedLimitsOfASharedServer) {
    TempDir fleet;
    const std::string a = fleet.path() + "a/", b = fleet.path() + "b/", c = fleet.path() + "c/";
    makeSite(a, serverSettings("FTP.Example.com", 21, 6));
    makeSite(b, serverSettings("ftp.example.com", 21, 4));
    makeSite(c, serverSettings("ftp.example.com", 2121, 8));
    // Site c's state remembers that its server refused a third connection.
    ASSERT_TRUE(ServerLimits(c + RowState::fileName).remember("ftp.example.com:2121", {2, 100}));

    const SiteServer sa = siteServerOf(a), sb = siteServerOf(b), sc = siteServerOf(c);
    EXPECT_EQ(sa.key, "ftp.example.com:21");
    EXPECT_EQ(sa.key, sb.key);
    EXPECT_EQ(sc.key, "ftp.example.com:2121");
    EXPECT_EQ(sc.remembered, 2);
    EXPECT_EQ(rememberedLimit(c, sc.key, 101), 0);    // learnt before this run
    EXPECT_FALSE(fs::exists(a + RowState::fileName)); // asking made no state

    HostBudget budget;
    for (const SiteServer& s : {sa, sb, sc})
        budget.addSite(s);
    EXPECT_EQ(budget.limit(sa.key), 4);
    EXPECT_EQ(budget.limit(sc.key), 2);

    EXPECT_EQ(budget.take(sa.key, 6), 4);
    EXPECT_EQ(budget.take(sb.key, 4), 0); // no room: the site waits
    budget.giveBack(sa.key, 4);
    EXPECT_EQ(budget.take(sb.key, 3), 3);
    EXPECT_EQ(budget.take(sa.key, 6), 1);
    budget.giveBack(sb.key, 3);
    // A refusal met in the run holds for the others.
    budget.lower(sa.key, 2);
    EXPECT_EQ(budget.take(sa.key, 6), 1);
    EXPECT_EQ(budget.take(sa.key, 6), 0);
    EXPECT_EQ(budget.inUse(sa.key), 2);

    // A site whose server cannot be used takes no share of anything.
    EXPECT_EQ(budget.take("", 5), 5);
}

// Which waiting sites start: at most so many at once, a server's room
// shared among its waiting sites, and room held outside the jobs (the
// window's own check of its site) waited for rather than overrun.
TEST(FleetJobs, StartWithinTheJobsAndEachServersRoom) {
    const SiteServer shared{"ftp.example.com:21", "ftp.example.com", 4, 0};
    const SiteServer other{"other.example.com:21", "other.example.com", 8, 0};
    const auto ids = [](const std::vector<FleetJobs::Start>& starts) {
        std::vector<std::pair<std::size_t, int>> started;
        for (const FleetJobs::Start& start : starts)
            started.emplace_back(start.id, start.given);
        return started;
    };
    using Started = std::vector<std::pair<std::size_t, int>>;

    FleetJobs jobs(3);
    for (std::size_t id : {0, 1, 2})
        jobs.enqueue(id, shared);
    jobs.enqueue(3, other);
    // Three at once; the shared server's four connections split among the
    // three of its sites that can start now, in order.
    EXPECT_EQ(ids(jobs.startable()), (Started{{0, 1}, {1, 1}, {2, 2}}));
    EXPECT_TRUE(jobs.startable().empty());
    jobs.ended(2);
    EXPECT_EQ(ids(jobs.startable()), (Started{{3, 8}}));
    // Site 0 met a refusal of a second connection: that holds for the others.
    jobs.ended(0, 1);
    jobs.enqueue(4, shared);
    EXPECT_TRUE(jobs.startable().empty()); // site 1 holds the one connection
    jobs.ended(1);
    EXPECT_EQ(ids(jobs.startable()), (Started{{4, 1}}));
    jobs.ended(3);
    jobs.ended(4);
    EXPECT_TRUE(jobs.idle());

    // Room held outside: a site on that server waits, even with nothing
    // running, until it is given back.
    FleetJobs window(4);
    window.budget().addSite(shared);
    EXPECT_EQ(window.budget().take(shared.key, 4), 4);
    window.enqueue(7, shared);
    window.enqueue(8, other);
    EXPECT_EQ(ids(window.startable()), (Started{{8, 8}}));
    window.ended(8);
    EXPECT_TRUE(window.startable().empty());
    EXPECT_TRUE(window.has(7));
    window.budget().giveBack(shared.key, 4);
    EXPECT_EQ(ids(window.startable()), (Started{{7, 4}}));
}

} // namespace
