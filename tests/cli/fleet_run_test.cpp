// brindlequill-check over a fleet of site folders, as a process, against two
// real servers: sites that share a server share its connections, a site that
// fails never stops the others, and the table, JSON, metrics, status and exit
// status name what happened to each.
#include "cli/command_runner.h"
#include "config/control_values.h"
#include "config/settings_file.h"
#include "fleet/fleet_schedule.h"
#include "fleet/site_record.h"
#include "sentinel/run_lock.h"
#include "site/folder_list_store.h"
#include "site/site_settings.h"
#include "support/loopback.h"
#include "support/proftpd_server.h"
#include "support/server_process.h"
#include "support/smtp_server_fixture.h"
#include "support/test_certificates.h"
#include "support/web_hook_requests.h"

#include <algorithm>
#include <chrono>
#include <ctime>
#include <filesystem>
#include <gmock/gmock.h>
#include <sstream>
#include <thread>

using testing::AllOf;
using testing::HasSubstr;
using testing::Not;

namespace {

namespace fs = std::filesystem;

constexpr const char* user = "webmaster";
constexpr const char* password = "W3b-secret!";
constexpr int serverLimit = 3; // control connections at once the pyftpdlib server allows

std::vector<std::string> linesOf(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

// The JSON entry of one site in a fleet's array (entries are one a line).
std::string entryOf(const std::string& json, const std::string& site) {
    for (const std::string& line : linesOf(json))
        if (line.find("{\"site\":\"" + site + "\"") != std::string::npos)
            return line;
    return {};
}

struct FleetRun : testing::Test {
    TempDir fleet;
    TempDir masters;
    TempDir home; // the pyftpdlib server's
    TempDir logs;
    TempDir scratch;
    ServerProcess pyftpd{"ftp_server.py",
                         {"--home", home.path(), "--user", user, "--password", password,
                          "--max-connections", std::to_string(serverLimit), "--session-log",
                          logs.file("sessions")}};
    TestCertificates ca;
    ProftpdServer proftpd{ca, [] {
                              ProftpdServer::Options options;
                              options.plain = true;
                              return options;
                          }()};

    static const std::vector<std::string>& pages() {
        static const std::vector<std::string> names{"index.html", "about.html", "shop.html",
                                                    "news.html",  "faq.html",   "contact.html"};
        return names;
    }

    std::string siteFolder(const std::string& name) const {
        return fleet.path() + "sites/" + name + "/";
    }

    // A site whose folder row keeps masters/<name> on the server's <remote>;
    // the server's copy has one page defaced and one missing.
    void makeSite(const std::string& name, const std::string& server, int port,
                  const std::string& pass, int connections, const std::string& remote,
                  const std::function<void(const std::string&, const std::string&)>& put) {
        const std::string folder = siteFolder(name);
        fs::create_directories(folder);
        fs::create_directories(masters.path() + name);
        for (const std::string& page : pages()) {
            writeFile(masters.path() + name + "/" + page, name + " " + page);
            if (page == "shop.html")
                put(page, "defaced");
            else if (page != "faq.html")
                put(page, name + " " + page);
        }
        ControlValues controls;
        controls.setText("Edit1", server);
        controls.setText("Edit2", std::to_string(port));
        controls.setText("Edit3", name.rfind("proftpd-", 0) == 0 ? ProftpdServer::user() : user);
        controls.setText("Edit4", pass);
        // Nearly a year: no slot falls between two runs of a test, so a site
        // just checked is never due again by chance.
        controls.setText("Edit5", "500000");
        ASSERT_FALSE(saveSettings(folder, controls));
        SiteSettings site;
        site.connections = connections;
        ASSERT_FALSE(saveSiteSettings(folder, site));
        ASSERT_FALSE(saveFolderList(folder, {{masters.path() + name, remote, -1}}));
    }

    void makePySite(const std::string& name, const std::string& pass = password) {
        fs::create_directories(home.path() + name);
        makeSite(name, "127.0.0.1", pyftpd.port(), pass, serverLimit, "/" + name,
                 [&](const std::string& page, const std::string& content) {
                     writeFile(home.path() + name + "/" + page, content);
                 });
    }

    void makeProftpdSite(const std::string& name) {
        makeSite(name, "127.0.0.1", proftpd.port(), ProftpdServer::password(), 2,
                 proftpd.remoteRoot() + "/" + name,
                 [&](const std::string& page, const std::string& content) {
                     proftpd.put(name + "/" + page, content);
                 });
    }

    // The most control connections the pyftpdlib server had open at once,
    // and whether it refused one.
    std::pair<int, bool> pyftpdPeak() const {
        int open = 0;
        int most = 0;
        bool refused = false;
        for (const std::string& line : linesOf(readFile(logs.file("sessions")))) {
            if (line == "open")
                most = std::max(most, ++open);
            else if (line == "close")
                --open;
            else if (line == "refused")
                refused = true;
        }
        return {most, refused};
    }

    CheckerResult fleetRun(std::vector<std::string> arguments) {
        arguments.insert(arguments.begin(), {"--sites", fleet.path()});
        return runChecker(arguments, scratch);
    }

    void expectRepaired(const std::string& name, bool onProftpd) const {
        for (const std::string& page : pages()) {
            const std::string live = onProftpd ? proftpd.read(name + "/" + page)
                                               : readFile(home.path() + name + "/" + page);
            EXPECT_EQ(live, name + " " + page) << name << "/" << page;
        }
    }
};

// Twenty sites: fifteen on the pyftpdlib server, four on ProFTPD, one whose
// port is closed.
const std::vector<std::string> pyShops{"shop-a", "shop-b", "shop-c", "shop-d", "shop-e",
                                       "shop-f", "shop-g", "shop-h", "shop-i", "shop-j",
                                       "shop-k", "shop-l", "shop-m"};
const std::vector<std::string> proftpdSites{"proftpd-a", "proftpd-b", "proftpd-c", "proftpd-d"};

TEST_F(FleetRun, EverySiteIsCheckedWithinEachServersLimitAndTheFailingOnesAreNamed) {
    for (const std::string& name : pyShops)
        makePySite(name);
    makePySite("wrong-password", "not the password");
    makePySite("maintenance");
    for (const std::string& name : proftpdSites)
        makeProftpdSite(name);
    makeSite("closed-port", "127.0.0.1", refusedLoopbackPort(), password, 4, "/x",
             [](const std::string&, const std::string&) {});
    fs::create_directories(siteFolder("not-yet")); // made, never set up
    fs::create_directories(siteFolder(".trash"));  // no site name
    ASSERT_EQ(setSitePaused(siteFolder("maintenance"), true), "");

    const CheckerResult run =
        fleetRun({"--jobs", "4", "--json", "--metrics", scratch.file("fleet.prom")});

    // The worst among the sites: a cycle that could not run.
    EXPECT_EQ(run.exitCode, 4) << run.out << run.err;
    for (const std::string& name : pyShops) {
        EXPECT_THAT(entryOf(run.out, name),
                    AllOf(HasSubstr("\"state\":\"found\""), HasSubstr("\"findings\":2"),
                          HasSubstr("\"summary\":{\"checked\":")))
            << run.out;
        expectRepaired(name, false);
    }
    for (const std::string& name : proftpdSites) {
        EXPECT_THAT(entryOf(run.out, name), HasSubstr("\"state\":\"found\"")) << run.out;
        expectRepaired(name, true);
    }
    EXPECT_THAT(entryOf(run.out, "wrong-password"),
                AllOf(HasSubstr("\"state\":\"failed\""), HasSubstr("\"exit\":4"),
                      HasSubstr("Cannot connect to FTP Address")))
        << run.out;
    EXPECT_THAT(entryOf(run.out, "closed-port"),
                AllOf(HasSubstr("\"state\":\"failed\""), HasSubstr("Connection refused")))
        << run.out;
    EXPECT_THAT(entryOf(run.out, "maintenance"),
                AllOf(HasSubstr("\"state\":\"paused\""), HasSubstr("\"summary\":null")));
    EXPECT_EQ(readFile(home.path() + "maintenance/shop.html"), "defaced");
    EXPECT_THAT(entryOf(run.out, "not-yet"),
                AllOf(HasSubstr("\"state\":\"not set up\""), HasSubstr("\"exit\":1")));
    EXPECT_THAT(run.err, HasSubstr("sites/.trash is not checked"));
    EXPECT_EQ(entryOf(run.out, ".trash"), "");

    // Fifteen sites on one server that takes three connections: never more at once.
    const auto [peak, refused] = pyftpdPeak();
    EXPECT_LE(peak, serverLimit);
    EXPECT_GE(peak, 2); // the sites did run side by side
    EXPECT_FALSE(refused);

    const std::string metrics = readFile(scratch.file("fleet.prom"));
    EXPECT_THAT(metrics, HasSubstr("brindlequill_cycle_exit_status{site=\"wrong-password\","));
    EXPECT_THAT(metrics, HasSubstr("brindlequill_files_missing{site=\"shop-a\","));
    EXPECT_EQ(std::count(metrics.begin(), metrics.end(), '\n') > 0 &&
                  metrics.find("# TYPE brindlequill_files_checked gauge") ==
                      metrics.rfind("# TYPE brindlequill_files_checked gauge"),
              true);

    // The status table, from what each run recorded, connects nowhere.
    const std::size_t sessionsBefore = linesOf(readFile(logs.file("sessions"))).size();
    const CheckerResult status = fleetRun({"--status", "--json"});
    EXPECT_EQ(status.exitCode, 4) << status.err;
    EXPECT_THAT(entryOf(status.out, "shop-a"),
                AllOf(HasSubstr("\"outcome\":\"found\""), HasSubstr("\"standing\":0"),
                      HasSubstr("\"last_check\":\"20"), HasSubstr("\"paused\":false")));
    EXPECT_THAT(entryOf(status.out, "wrong-password"), HasSubstr("\"outcome\":\"failed\""));
    EXPECT_THAT(entryOf(status.out, "maintenance"),
                AllOf(HasSubstr("\"state\":\"paused\""), HasSubstr("\"next_due\":null")));
    EXPECT_THAT(entryOf(status.out, "not-yet"), HasSubstr("\"state\":\"not set up\""));
    EXPECT_EQ(linesOf(readFile(logs.file("sessions"))).size(), sessionsBefore);

    // Just checked, nothing is due but the site whose last check is long past.
    SiteRecord old = *readSiteRecord(siteFolder("shop-b"));
    old.started = 1'000'000'000;
    ASSERT_EQ(writeSiteRecord(siteFolder("shop-b"), old), "");
    writeFile(home.path() + "shop-a/index.html", "defaced again");
    const CheckerResult due = fleetRun({"--json"});
    EXPECT_EQ(due.exitCode, 1) << due.out << due.err; // only "not-yet" is wrong now
    EXPECT_THAT(entryOf(due.out, "shop-b"), HasSubstr("\"state\":\"normal\""));
    for (const char* name : {"shop-a", "wrong-password", "proftpd-a", "closed-port"})
        EXPECT_THAT(entryOf(due.out, name),
                    AllOf(HasSubstr("\"state\":\"not due\""), HasSubstr("\"next_due\":\"20")));
    EXPECT_EQ(readFile(home.path() + "shop-a/index.html"), "defaced again");

    EXPECT_FALSE(pyftpdPeak().second);
}

// A site removed while the run goes (here while the one before it is in its
// cycle, one job at a time) is named with why, and the others are put right.
TEST_F(FleetRun, ASiteRemovedWhileTheRunGoesIsNamedAndTheOthersGoOn) {
    const std::string marker = scratch.file("entered");
    TempDir slowHome;
    ServerProcess slow("ftp_server.py", {"--home", slowHome.path(), "--user", user, "--password",
                                         password, "--delay-cwd", "1", "--cwd-marker", marker});
    for (const char* name : {"a-slow", "b-removed"}) {
        fs::create_directories(slowHome.path() + name);
        makeSite(name, "127.0.0.1", slow.port(), password, 1, std::string("/") + name,
                 [&](const std::string& page, const std::string& content) {
                     writeFile(slowHome.path() + name + "/" + page, content);
                 });
    }
    makePySite("c-after");
    std::thread remover([&] {
        for (int i = 0; i < 600 && !fs::exists(marker); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        fs::remove_all(siteFolder("b-removed"));
    });
    const CheckerResult run = fleetRun({"--all", "--jobs", "1", "--json"});
    remover.join();

    EXPECT_EQ(run.exitCode, 1) << run.out << run.err;
    EXPECT_THAT(entryOf(run.out, "a-slow"), HasSubstr("\"state\":\"found\"")) << run.out;
    EXPECT_THAT(entryOf(run.out, "b-removed"),
                AllOf(HasSubstr("\"state\":\"removed\""), HasSubstr("\"exit\":1"),
                      HasSubstr("its folder went during the run")))
        << run.out;
    EXPECT_THAT(entryOf(run.out, "c-after"), HasSubstr("\"state\":\"found\"")) << run.out;
    for (const std::string& page : pages())
        EXPECT_EQ(readFile(slowHome.path() + "a-slow/" + page), "a-slow " + page);
    expectRepaired("c-after", false);
    EXPECT_FALSE(fs::exists(siteFolder("b-removed")));
}

// Shared defaults: every site follows the fleet's defaults.ini for each key
// its own Settings.ini does not hold (the server, its sealed password, the
// connections, the interval, the heartbeat, the mail), and a key it holds
// wins, even when empty.
TEST_F(FleetRun, SitesFollowTheFleetsDefaultsUnlessTheyHoldTheKeyThemselves) {
    const std::string requests = scratch.file("requests.jsonl");
    ServerProcess http{"http_server.py", {"--requests", requests}};
    SmtpTestServer smtp("login");
    const auto checker = [&](std::vector<std::string> arguments, const std::string& input = {}) {
        arguments.insert(arguments.begin(), {"--sites", fleet.path()});
        CheckerRun run;
        run.arguments = arguments;
        run.input = input;
        return runChecker(run, scratch);
    };
    constexpr const char* longInterval = "500000"; // minutes, nearly a year
    const CheckerResult shared = checker(
        {"--set",
         "FTP.Server=127.0.0.1",
         "--set",
         "FTP.Port=" + std::to_string(pyftpd.port()),
         "--set",
         std::string("FTP.User=") + user,
         "--set",
         "REPAIR.Auto=Yes",
         "--set",
         "SITE.Connections=1",
         "--set",
         std::string("MONITOR.Time=") + longInterval,
         "--set",
         "ALERTS.HeartbeatUrl=http://127.0.0.1:" + std::to_string(http.port()) + "/ping/fleet",
         "--set",
         "NOTIFY.EnableEmail=Yes",
         "--set",
         "SMTP.Host=127.0.0.1:" + std::to_string(smtp.port()),
         "--set",
         "SMTP.User=reporter",
         "--set",
         "EMAIL.From=watch@example.com",
         "--set",
         "EMAIL.To=ops@example.com"});
    ASSERT_EQ(shared.exitCode, 0) << shared.err;
    const CheckerResult secret =
        checker({"--set-secret", "FTP.Pass"}, std::string(password) + "\n");
    ASSERT_EQ(secret.exitCode, 0) << secret.err;
    ASSERT_EQ(checker({"--set-secret", "SMTP.Pass"}, "secret\n").exitCode, 0);
    ASSERT_THAT(readFile(fleet.path() + "defaults.ini"),
                AllOf(HasSubstr("FTP.Pass=sealed:"), Not(HasSubstr(password))));

    // Each site holds its folder row and, for two of them, one key of its own.
    for (const char* name : {"follow-a", "follow-b", "own-interval", "own-password"}) {
        ASSERT_EQ(checker({"--add-site", name}).exitCode, 0);
        fs::create_directories(masters.path() + name);
        fs::create_directories(home.path() + name);
        for (const std::string& page : pages()) {
            writeFile(masters.path() + name + "/" + page, std::string(name) + " " + page);
            writeFile(home.path() + name + "/" + page,
                      page == "shop.html" ? std::string("defaced") : name + (" " + page));
        }
        const CheckerResult row =
            checker({"--site", name, "--set", "SITE.Ignore=*.tmp", "--add-folder",
                     masters.path() + name, std::string("/") + name});
        ASSERT_EQ(row.exitCode, 0) << row.err;
    }
    ASSERT_EQ(checker({"--site", "own-interval", "--set", "MONITOR.Time="}).exitCode, 0);
    ASSERT_EQ(checker({"--site", "own-password", "--set-secret", "FTP.Pass"}, "not it\n").exitCode,
              0);
    const std::string follower = readFile(siteFolder("follow-a") + "Settings.ini");
    EXPECT_THAT(follower, AllOf(Not(HasSubstr("[FTP]")), Not(HasSubstr("[MONITOR]")),
                                Not(HasSubstr("Connections"))));
    EXPECT_THAT(readFile(siteFolder("own-interval") + "Settings.ini"),
                HasSubstr("[MONITOR]\r\nTime=\r\n"));

    // A change of the defaults names the site that keeps its own value.
    const CheckerResult again = checker({"--set", std::string("MONITOR.Time=") + longInterval});
    EXPECT_EQ(again.exitCode, 0) << again.err;
    EXPECT_THAT(again.out,
                AllOf(HasSubstr("site own-interval does not follow: it sets MONITOR.Time itself"),
                      Not(HasSubstr("site follow-a"))));

    // --show-settings marks what the site inherits.
    const CheckerResult shown = checker({"--site", "follow-a", "--show-settings"});
    EXPECT_THAT(shown.out,
                AllOf(HasSubstr("FTP.Server=127.0.0.1  (from defaults.ini)\n"),
                      HasSubstr("FTP.Pass=********  (from defaults.ini)\n"),
                      HasSubstr("SITE.Connections=1  (from defaults.ini)\n"),
                      HasSubstr("SITE.Ignore=*.tmp\n"),
                      HasSubstr("FTP.Pass is kept sealed in defaults.ini under the key in " +
                                fleet.path() + "Secrets.key")));
    EXPECT_THAT(checker({"--site", "own-password", "--show-settings"}).out,
                AllOf(HasSubstr("FTP.Pass=********\n"),
                      HasSubstr("FTP.Server=127.0.0.1  (from defaults.ini)")));

    const CheckerResult run = checker({"--all", "--json"});
    EXPECT_EQ(run.exitCode, 4) << run.out << run.err;
    for (const char* name : {"follow-a", "follow-b", "own-interval"}) {
        EXPECT_THAT(entryOf(run.out, name), HasSubstr("\"state\":\"found\"")) << run.out;
        expectRepaired(name, false);
    }
    EXPECT_THAT(entryOf(run.out, "own-password"),
                AllOf(HasSubstr("\"state\":\"failed\""), HasSubstr("Cannot connect to FTP")))
        << run.out;
    // One connection at once, as the inherited SITE.Connections allows.
    EXPECT_EQ(pyftpdPeak().first, 1);
    std::vector<std::string> pings = requestLines(requests);
    std::sort(pings.begin(), pings.end());
    EXPECT_THAT(pings, testing::ElementsAre("GET /ping/fleet", "GET /ping/fleet", "GET /ping/fleet",
                                            "GET /ping/fleet/fail"));
    // The mail, its server and its sealed password inherited: a report of each
    // site that found something, and the alert of the one that failed.
    int mails = 0;
    for (; smtp.hasMessage(mails + 1); ++mails)
        EXPECT_THAT(smtp.envelope(mails + 1), HasSubstr("ops@example.com"));
    EXPECT_GE(mails, 4);

    // Two hours later: the site that holds an empty interval reads the
    // default hour and is due; one that inherits nearly a year is not.
    const std::int64_t now = std::time(nullptr);
    for (const char* name : {"follow-a", "own-interval"}) {
        SiteRecord record = *readSiteRecord(siteFolder(name));
        record.started = now - 2 * 3600;
        ASSERT_EQ(writeSiteRecord(siteFolder(name), record), "");
    }
    if (latestSlot("follow-a", std::stoll(longInterval) * 60, now) > now - 2 * 3600)
        GTEST_SKIP() << "follow-a's yearly slot fell in the last two hours";
    writeFile(home.path() + "follow-a/shop.html", "defaced");
    writeFile(home.path() + "own-interval/shop.html", "defaced");
    const CheckerResult due = checker({"--json"});
    EXPECT_THAT(entryOf(due.out, "own-interval"), HasSubstr("\"state\":\"found\"")) << due.out;
    EXPECT_THAT(entryOf(due.out, "follow-a"), HasSubstr("\"state\":\"not due\"")) << due.out;
    EXPECT_EQ(readFile(home.path() + "follow-a/shop.html"), "defaced");
}

// In the table: a site held by another run is reported as locked, not
// failed; a failing site is named with its reason; the others go on.
TEST_F(FleetRun, TheTableNamesLockedAndFailingSitesAndTheOthersGoOn) {
    makePySite("held");
    makePySite("free");
    makePySite("wrong-password", "not the password");
    FolderRunLock lock = FolderRunLock::acquire(siteFolder("held"));
    ASSERT_TRUE(lock.held());

    const CheckerResult run = fleetRun({"--all", "--jobs", "2", "--verbose"});
    EXPECT_EQ(run.exitCode, 4) << run.out << run.err;
    const auto lines = linesOf(run.out);
    const auto lineOf = [&](const std::string& site) {
        const auto found = std::find_if(lines.begin(), lines.end(), [&](const std::string& l) {
            return l.rfind(site + " ", 0) == 0;
        });
        return found == lines.end() ? std::string() : *found;
    };
    EXPECT_THAT(lineOf("held"), AllOf(HasSubstr("locked"), HasSubstr("another run holds")));
    EXPECT_THAT(lineOf("free"), AllOf(HasSubstr("found"), HasSubstr("findings 2, error lines 0")));
    // --verbose: each site's findings under its line.
    EXPECT_THAT(run.out, AllOf(HasSubstr("\n    fixed /free/shop.html\n"),
                               HasSubstr("\n    restored /free/faq.html\n")));
    EXPECT_THAT(lineOf("wrong-password"),
                AllOf(HasSubstr("failed"), HasSubstr("Cannot connect to FTP Address")));
    ASSERT_FALSE(lines.empty());
    ASSERT_GE(lines.size(), 2u);
    EXPECT_EQ(lines.back(), "3 sites: 1 found, 1 failed, 1 locked; exit 4");
    EXPECT_EQ(readFile(home.path() + "held/shop.html"), "defaced");
    expectRepaired("free", false);

    // Without the failing site, found (3) is worse than locked (5).
    ASSERT_EQ(setSitePaused(siteFolder("wrong-password"), true), "");
    writeFile(home.path() + "free/shop.html", "defaced");
    const CheckerResult again = fleetRun({"--all", "--quiet"});
    EXPECT_EQ(again.exitCode, 3) << again.out << again.err;
    EXPECT_THAT(again.out, AllOf(HasSubstr("\n    fixed /free/shop.html\n"),
                                 HasSubstr("3 sites: 1 found, 1 locked, 1 paused; exit 3")));

    // Quiet and all well: nothing at all, as cron wants it.
    const CheckerResult well = fleetRun({"--quiet"}); // "held" is due: never checked
    ASSERT_EQ(well.exitCode, 5) << well.out << well.err;
    EXPECT_THAT(well.out, HasSubstr("held"));
    lock.release();
    EXPECT_EQ(fleetRun({"--quiet"}).exitCode, 3); // held: checked now, and repaired
    const CheckerResult silent = fleetRun({"--all", "--quiet"});
    EXPECT_EQ(silent.exitCode, 0) << silent.out << silent.err;
    EXPECT_EQ(silent.out, "");
}

} // namespace
