// Folder rows against servers that limit connections or fingerprint their
// own files (honestly, falsely, or not at all).
#include "base/clock.h"
#include "base/fingerprint.h"
#include "check/stop_signal.h"
#include "config/live_settings.h"
#include "config/monitored_list.h"
#include "config/own_files.h"
#include "records/logs.h"
#include "rowstate/row_state.h"
#include "site/site_check.h"
#include "site/site_settings.h"
#include "support/pinned_time.h"
#include "support/proftpd_server.h"
#include "support/server_process.h"
#include "support/temp_dir.h"

#include <algorithm>
#include <fcntl.h>
#include <filesystem>
#include <gmock/gmock.h>
#include <memory>
#include <sstream>
#include <sys/stat.h>
#include <thread>

using testing::AllOf;
using testing::Contains;
using testing::ElementsAre;
using testing::HasSubstr;

namespace fs = std::filesystem;

namespace {

struct ServerWatch : testing::Test {
    static constexpr const char* user = "webmaster";
    static constexpr const char* password = "W3b-secret!";

    TempDir app;
    TempDir masters;
    TempDir site;
    TempDir serverLogs;
    std::unique_ptr<ServerProcess> server;
    SystemClock clock{"%d/%m/%Y", "%H:%M:%S", pinnedReportTime};
    LiveSettings live;
    Logs logs{app.path(), clock, live, "https://www.brindlequill.example"};
    MonitoredFileList folders;
    std::vector<std::string> mails;
    // When set, the time the rows' state is told it is (seconds since the epoch).
    std::int64_t stateNow = 0;
    SiteCheck siteCheck{app.path(),
                        logs,
                        folders,
                        [this](const OutgoingReport& report) {
                            mails.push_back(report.body);
                            return std::string();
                        },
                        timings(),
                        nullptr,
                        [this] { return stateNow ? stateNow : secondsNow(); }};

    static std::int64_t secondsNow() {
        return std::chrono::duration_cast<std::chrono::seconds>(
                   std::chrono::system_clock::now().time_since_epoch())
            .count();
    }

    static FtpTimings timings() {
        FtpTimings t;
        t.pauseAfterConnect = std::chrono::milliseconds(0);
        t.connectTimeout = std::chrono::seconds(10);
        t.stallTimeout = std::chrono::seconds(10);
        t.fingerprintTimeout = std::chrono::seconds(2);
        return t;
    }

    void start(const std::vector<std::string>& extra) {
        std::vector<std::string> arguments{"--home",        site.path(),
                                           "--user",        user,
                                           "--password",    password,
                                           "--command-log", serverLogs.file("commands"),
                                           "--session-log", serverLogs.file("sessions")};
        arguments.insert(arguments.end(), extra.begin(), extra.end());
        server = std::make_unique<ServerProcess>("ftp_server.py", arguments);
    }

    void useSite(int connections, bool fingerprints) {
        SiteSettings settings;
        settings.connections = connections;
        settings.serverFingerprints = fingerprints;
        ASSERT_FALSE(saveSiteSettings(app.path(), settings));
        folders.add({masters.path() + "www", "/www", -1});
    }

    // The same file as master and on the site (below folder); with live,
    // another content there. The live file is dated two hours back, as a
    // site's files are by the time a cycle sees them.
    void put(const std::string& relative, const std::string& content,
             const std::optional<std::string>& live = std::nullopt,
             const std::string& folder = "www") {
        for (const auto& [root, text] :
             {std::pair{masters.path(), content}, std::pair{site.path(), live.value_or(content)}}) {
            const fs::path path(root + folder + "/" + relative);
            fs::create_directories(path.parent_path());
            writeFile(path.string(), text);
        }
        dateLive(folder + "/" + relative, secondsNow() - 7200);
    }
    // Sets the live file's modification time (seconds since the epoch).
    void dateLive(const std::string& path, std::int64_t seconds) {
        const timespec times[2] = {{static_cast<time_t>(seconds), 0},
                                   {static_cast<time_t>(seconds), 0}};
        ASSERT_EQ(::utimensat(AT_FDCWD, (site.path() + path).c_str(), times, 0), 0) << path;
    }
    // Another content of the same size, and a new time: a defacement.
    void deface(const std::string& path, std::int64_t seconds) {
        std::string content = readFile(site.path() + path);
        for (char& c : content)
            c = c == 'X' ? 'Y' : 'X';
        writeFile(site.path() + path, content);
        dateLive(path, seconds);
    }
    std::string statePath() const { return app.file("SiteState.db"); }

    void runCycle(bool autoRepair = true) {
        SentinelOptions o;
        o.server = "127.0.0.1";
        o.port = server->port();
        o.userName = user;
        o.password = password;
        runCycleWith(o, autoRepair);
    }
    void runCycleWith(SentinelOptions o, bool autoRepair = true) {
        o.autoRepair = autoRepair;
        o.sendMail = true;
        o.saveDifferent = false;
        StopSignal stop;
        const OwnFolder work = OwnFolder::open(app.path() + "TempWork", true);
        siteCheck.checkFolders(o, stop, work);
    }

    static std::vector<std::string> linesOf(const std::string& text) {
        std::vector<std::string> lines;
        std::istringstream in(text);
        for (std::string line; std::getline(in, line);) {
            if (!line.empty() && line.back() == '\r')
                line.pop_back();
            lines.push_back(line);
        }
        return lines;
    }
    std::string fileOf(const std::string& path) const {
        return pathExists(path) ? readFile(path) : std::string();
    }
    // "path -> status" for every path logged.
    std::vector<std::string> activity() const {
        std::vector<std::string> result;
        for (const auto& line : linesOf(fileOf(app.file("logs.txt")))) {
            const auto file = line.find(" File: ");
            const auto status = line.find(" ->  Status: ");
            if (file != std::string::npos && status != std::string::npos)
                result.push_back(line.substr(file + 7, status - file - 7) + " -> " +
                                 line.substr(status + 13));
        }
        return result;
    }
    std::vector<std::string> errors() const {
        std::vector<std::string> result;
        for (const auto& line : linesOf(fileOf(app.file("errors.txt"))))
            result.push_back(line.substr(line.find(" -> ") + 4));
        return result;
    }
    // Commands the server received that start with word.
    std::size_t commandsStarting(const std::string& word) const {
        const auto lines = linesOf(fileOf(serverLogs.file("commands")));
        return static_cast<std::size_t>(
            std::count_if(lines.begin(), lines.end(),
                          [&word](const std::string& l) { return l.starts_with(word); }));
    }
    std::size_t normalCount() const {
        const auto lines = activity();
        return static_cast<std::size_t>(std::count_if(
            lines.begin(), lines.end(), [](const auto& l) { return l.ends_with("-> NORMAL"); }));
    }
    std::string onSite(const std::string& relative) const {
        return readFile(site.path() + "www/" + relative);
    }
};

const std::string fixedStatus = " -> !!!DIFFERENT!!! ==> FIXED !!!";

// A host allowing two connections at once: the row is checked whole over
// the two that work, each refused connection is not tried again, and
// errors.txt says once what the server allows.
TEST_F(ServerWatch, ServerAllowingTwoConnectionsStillGetsTheRowCheckedWithOneLine) {
    start({"--max-connections", "2"});
    for (int i = 0; i < 36; ++i)
        put("part" + std::to_string(i % 6) + "/page" + std::to_string(i) + ".html",
            "page " + std::to_string(i));
    put("part1/defaced.html", "original", "defaced!");
    put("part4/gone.html", "was deleted");
    fs::remove(site.path() + "www/part4/gone.html");
    useSite(8, false);

    runCycle();

    EXPECT_THAT(activity(), Contains("part1/defaced.html" + fixedStatus));
    EXPECT_THAT(activity(), Contains("part4/gone.html -> !!!MISSING!!! ==> RESTORED !!!"));
    EXPECT_EQ(normalCount(), 36u);
    EXPECT_EQ(onSite("part1/defaced.html"), "original");
    EXPECT_EQ(onSite("part4/gone.html"), "was deleted");
    EXPECT_THAT(errors(), ElementsAre(AllOf(HasSubstr("Server 127.0.0.1 refused connection 3"),
                                            HasSubstr("allows 2 at once"))));

    int open = 0, most = 0, refused = 0;
    for (const auto& line : linesOf(readFile(serverLogs.file("sessions")))) {
        open += line == "open" ? 1 : line == "close" ? -1 : 0;
        refused += line == "refused" ? 1 : 0;
        most = std::max(most, open);
    }
    EXPECT_EQ(most, 2);
    EXPECT_GE(refused, 1);
    EXPECT_LE(refused, 8 - 2); // each further session tried once in the cycle
}

// The limit a refusal showed is kept in the state: later cycles open no more
// (no refusal, no error line, however much work waits), and a week later one
// more is asked for once, in case the host raised it; refused again, that is
// the server as known, not an error.
TEST_F(ServerWatch, AServersConnectionLimitIsRememberedAndAskedAgainWeekly) {
    // Slow replies, and every file downloaded each cycle: the work always
    // waits long enough to want every connection allowed and more.
    start({"--max-connections", "2", "--delay-replies", "20"});
    for (int i = 0; i < 24; ++i)
        put("part" + std::to_string(i % 3) + "/page" + std::to_string(i) + ".html",
            "page " + std::to_string(i));
    SiteSettings settings;
    settings.connections = 6;
    settings.verifyWithinHours = 0;
    ASSERT_FALSE(saveSiteSettings(app.path(), settings));
    folders.add({masters.path() + "www", "/www", -1});
    // The most connections open at once in the cycle, and how many were
    // refused, once the server has seen every connection of it close.
    const auto sessions = [this] {
        int open = 0, most = 0, refused = 0;
        for (int wait = 0; wait < 500; ++wait) {
            open = most = refused = 0;
            for (const auto& line : linesOf(fileOf(serverLogs.file("sessions")))) {
                open += line == "open" ? 1 : line == "close" ? -1 : 0;
                refused += line == "refused" ? 1 : 0;
                most = std::max(most, open);
            }
            if (open == 0)
                break;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        fs::remove(serverLogs.file("sessions"));
        return std::pair{most, refused};
    };

    runCycle();
    EXPECT_THAT(errors(), ElementsAre(AllOf(HasSubstr("refused connection 3"),
                                            HasSubstr("later cycles open no more than 2"),
                                            HasSubstr("SITE.Connections, to 2"))));
    EXPECT_GE(sessions().second, 1);

    for (int cycle = 0; cycle < 2; ++cycle) {
        runCycle();
        EXPECT_EQ(sessions(), std::pair(2, 0)) << "cycle " << cycle + 2;
    }
    EXPECT_EQ(errors().size(), 1u);

    stateNow = secondsNow() + 8 * 24 * 3600;
    runCycle();
    EXPECT_EQ(sessions(), std::pair(2, 1));
    EXPECT_EQ(errors().size(), 1u); // the limit as known: no error
    EXPECT_EQ(normalCount(), 24u * 4);
    // Asked again only a week after that.
    runCycle();
    EXPECT_EQ(sessions(), std::pair(2, 0));
}

// ProFTPD's MaxClientsPerHost refuses the login itself, over FTPS: the same
// single line, and every file checked over the connections allowed.
TEST_F(ServerWatch, ProftpdRefusingLoginsPastItsLimitGetsOneLine) {
    TestCertificates ca;
    ProftpdServer::Options limited;
    limited.maxClientsPerHost = 2;
    ProftpdServer proftpd(ca, limited);
    writeFile(app.file("trusted.pem"), ca.caPem());
    for (int i = 0; i < 24; ++i) {
        const std::string relative =
            "www/d" + std::to_string(i % 6) + "/p" + std::to_string(i) + ".html";
        fs::create_directories(fs::path(masters.path() + relative).parent_path());
        writeFile(masters.path() + relative, "page " + std::to_string(i));
        proftpd.put(relative, i == 5 ? "defaced" : "page " + std::to_string(i));
    }
    SiteSettings settings;
    settings.connections = 6;
    ASSERT_FALSE(saveSiteSettings(app.path(), settings));
    folders.add({masters.path() + "www", proftpd.remoteRoot() + "/www", -1});
    SentinelOptions o;
    o.server = "ftpes://localhost";
    o.port = proftpd.port();
    o.userName = ProftpdServer::user();
    o.password = ProftpdServer::password();

    runCycleWith(o);

    EXPECT_THAT(activity(), Contains("d5/p5.html" + fixedStatus));
    EXPECT_EQ(normalCount(), 23u);
    EXPECT_EQ(proftpd.read("www/d5/p5.html"), "page 5");
    EXPECT_THAT(errors(), ElementsAre(HasSubstr("allows 2 at once")));
}

// Sessions open as the work asks: a row of one file never needs a second.
TEST_F(ServerWatch, OneFileNeedsOneConnection) {
    start({});
    put("index.html", "home");
    useSite(8, false);
    runCycle();
    EXPECT_THAT(activity(), ElementsAre("index.html -> NORMAL"));
    EXPECT_EQ(commandsStarting("USER"), 1u);
    EXPECT_THAT(errors(), ElementsAre());
}

// A cycle over a site of many folders, the session and command logs in one
// file (in the order the server saw them), once every connection of the
// cycle has closed.
struct SessionOrder : ServerWatch {
    std::vector<std::string> cycleOver(const std::vector<std::string>& serverOptions) {
        std::vector<std::string> extra{"--session-log", serverLogs.file("commands")};
        extra.insert(extra.end(), serverOptions.begin(), serverOptions.end());
        start(extra);
        for (int i = 0; i < 60; ++i)
            put("d" + std::to_string(i) + "/page.html", "page " + std::to_string(i));
        useSite(8, false);
        runCycle();
        EXPECT_EQ(normalCount(), 60u);
        EXPECT_THAT(errors(), ElementsAre());
        std::vector<std::string> lines;
        for (int wait = 0; wait < 500; ++wait) {
            lines = linesOf(fileOf(serverLogs.file("commands")));
            if (std::count(lines.begin(), lines.end(), "open") ==
                std::count(lines.begin(), lines.end(), "close"))
                break;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return lines;
    }
};

// Slow log-ins (twice a log-in is about as long as 20 folders' listings
// behind slow replies): once the first listing shows a long queue, the other
// sessions log in at once, rather than after its oldest task has waited
// twice a log-in's time.
TEST_F(SessionOrder, ALongQueueOpensTheOtherSessionsWithoutWaitingForIt) {
    const auto lines = cycleOver({"--delay-replies", "10", "--delay-login", "500"});
    std::size_t users = 0, listings = 0;
    for (const auto& line : lines) {
        users += line.starts_with("USER ") ? 1 : 0;
        if (users == 2)
            break;
        listings += line.starts_with("MLSD") ? 1 : 0;
    }
    EXPECT_EQ(users, 2u);
    EXPECT_LE(listings, 6u);
}

// A server slow to answer QUIT: every session of the cycle says goodbye
// before the first is gone, not one after another (each waits for its reply).
TEST_F(SessionOrder, EverySessionSaysGoodbyeAtOnce) {
    const auto lines = cycleOver({"--delay-quit", "500"});
    const auto firstClose = std::find(lines.begin(), lines.end(), "close");
    EXPECT_GE(std::count(lines.begin(), lines.end(), "QUIT"), 2);
    EXPECT_EQ(std::count(firstClose, lines.end(), "QUIT"), 0);
    EXPECT_EQ(std::count(lines.begin(), firstClose, "QUIT"),
              std::count(lines.begin(), lines.end(), "open"));
}

// A server that fingerprints honestly spares downloads between those the
// schedule makes due: the first cycle downloads every file (the server is
// asked all the same, so a lie would show); once a redeploy has moved every
// file's time, a file whose server fingerprint matches its master is not
// downloaded, apart from the samples, and a changed one is. Its word renews
// the facts of a mark, never the time of its last download: a window later
// every file is downloaded again, however honest the server.
TEST_F(ServerWatch, HonestServerFingerprintsSpareDownloadsOnlyBetweenDueOnes) {
    const std::int64_t t0 = secondsNow();
    for (const auto& [mode, command] :
         {std::pair{"honest", "XMD5 "}, {"hash-only", "HASH "}, {"sha256-only", "HASH "}}) {
        SCOPED_TRACE(mode);
        server.reset();
        start({"--fingerprints", mode});
        fs::remove_all(site.path() + "www");
        fs::remove_all(masters.path() + "www");
        for (const char* part : {"", "-wal", "-shm"})
            fs::remove(statePath() + part);
        fs::remove(app.file("logs.txt"));
        fs::remove(serverLogs.file("commands"));
        folders.clear();
        std::vector<std::string> pages;
        for (int i = 0; i < 40; ++i) {
            pages.push_back("f" + std::to_string(i % 4) + "/page" + std::to_string(i) + ".html");
            put(pages.back(), std::string(100 + i, 'a'));
        }
        useSite(4, true);
        stateNow = t0;

        runCycle();
        EXPECT_EQ(normalCount(), 40u);
        EXPECT_EQ(commandsStarting(command), 40u);
        EXPECT_EQ(commandsStarting("RETR "), 40u);

        // A redeploy: every file's time moves, its content stays; one is
        // defaced keeping its size.
        for (const auto& page : pages)
            dateLive("www/" + page, t0 - 600);
        deface("www/f2/page6.html", t0 - 600);
        stateNow = t0 + 3600;
        fs::remove(app.file("logs.txt"));
        fs::remove(serverLogs.file("commands"));

        runCycle();
        EXPECT_THAT(activity(), Contains("f2/page6.html" + fixedStatus));
        EXPECT_EQ(normalCount(), 39u);
        EXPECT_EQ(onSite("f2/page6.html"), std::string(106, 'a'));
        EXPECT_THAT(errors(), ElementsAre());
        EXPECT_EQ(commandsStarting(command), 40u);
        EXPECT_EQ(commandsStarting("FEAT"), 1u);
        // The changed file, the first compare and about one in twenty others.
        EXPECT_GE(commandsStarting("RETR "), 1u);
        EXPECT_LE(commandsStarting("RETR "), 15u);
        if (std::string(command) == "HASH ") {
            // Once per connection, the algorithm the server offers.
            EXPECT_LE(commandsStarting("OPTS HASH"), 4u);
            EXPECT_EQ(commandsStarting("OPTS HASH SHA-256") > 0,
                      std::string(mode) == "sha256-only");
        }
        std::size_t vouched = 0;
        {
            RowState state(statePath(), masters.path() + "www", "/www");
            for (const auto& [path, mark] : state.paths()) {
                if (mark.vouchedAt == 0)
                    continue;
                ++vouched;
                EXPECT_EQ(mark.vouchedAt, t0 + 3600) << path;
                EXPECT_EQ(mark.verifiedAt, t0) << path;
            }
        }
        EXPECT_EQ(vouched, 40u - commandsStarting("RETR ")); // each page downloaded or vouched for

        // The next cycle trusts what the server vouched for; a window after
        // the first, every one of those is downloaded.
        const std::size_t asked = commandsStarting(command) + commandsStarting("RETR ");
        runCycle();
        EXPECT_LE(commandsStarting(command) + commandsStarting("RETR ") - asked, 4u);
        const std::size_t fetched = commandsStarting("RETR ");
        stateNow = t0 + 24 * 3600;
        runCycle();
        EXPECT_GE(commandsStarting("RETR ") - fetched, vouched);
    }
}

// A lying server vouches for a page defaced keeping its size: its word
// spares the download while the page's last download is within the window,
// never renews it, so when the page falls due it is downloaded and found
// (and the lie with it), where a renewed mark would keep it trusted for good.
TEST_F(ServerWatch, LyingServerNeverKeepsADefacedPageTrustedPastTheWindow) {
    start({"--claim-fingerprints-of", masters.path()});
    const std::int64_t t0 = secondsNow();
    put("a-first.html", "first page");
    put("page.html", "the page to deface");
    for (int n = 0; n < 10; ++n)
        put("other" + std::to_string(n) + ".html", "other page " + std::to_string(n));
    useSite(1, true);
    stateNow = t0;
    runCycle(false);
    EXPECT_EQ(normalCount(), 12u);
    EXPECT_EQ(commandsStarting("RETR "), 12u);

    // The first compare of a cycle is always a sample: an honest one here.
    dateLive("www/a-first.html", t0 - 600);
    deface("www/page.html", t0 - 600);
    fs::remove(app.file("logs.txt"));
    stateNow = t0 + 3600;
    runCycle(false);
    const std::string found = "page.html -> !!!DIFFERENT!!! ==> NOT UPLOADED ORIGINAL FILE AS "
                              "SET IN SETTINGS !!!";
    const auto second = activity();
    if (std::find(second.begin(), second.end(), found) == second.end()) {
        // Vouched for (not drawn as a sample): the facts renewed, the download's time kept.
        RowState state(statePath(), masters.path() + "www", "/www");
        ASSERT_NE(state.find("page.html"), nullptr);
        EXPECT_EQ(state.find("page.html")->verifiedAt, t0);
        EXPECT_EQ(state.find("page.html")->vouchedAt, t0 + 3600);
    } else {
        EXPECT_THAT(activity(), Contains(found));
    }

    fs::remove(app.file("logs.txt"));
    stateNow = t0 + 24 * 3600;
    runCycle(false);
    EXPECT_THAT(activity(), Contains(found));
    EXPECT_THAT(errors(), Contains(HasSubstr("Server fingerprints no longer trusted")));
}

// Pages the server vouched for before it was caught lying, in the row that
// caught it and in a row checked before it, lose their marks: the next cycle
// downloads every one and finds each defaced page, where kept marks would
// have passed them all as normal.
TEST_F(ServerWatch, ALieCaughtDropsEveryMarkTakenFromTheServersWord) {
    start({"--claim-fingerprints-of", masters.path()});
    const std::int64_t t0 = secondsNow();
    put("a-first.html", "first page");
    std::vector<std::pair<std::string, std::string>> lied; // folder, page
    for (int n = 10; n < 20; ++n)
        lied.emplace_back("www", "p" + std::to_string(n) + ".html");
    for (int n = 10; n < 19; ++n)
        lied.emplace_back("www2", "q" + std::to_string(n) + ".html");
    for (const auto& [folder, page] : lied)
        put(page, "content of " + page, std::nullopt, folder);
    useSite(1, true);
    folders.add({masters.path() + "www2", "/www2", -1});
    stateNow = t0;
    runCycle(false);
    EXPECT_EQ(normalCount(), 20u);

    // Defaced keeping their sizes; a new page, downloaded as every new one
    // is, shows the lie at the end of the second row.
    dateLive("www/a-first.html", t0 - 600);
    for (const auto& [folder, page] : lied)
        deface(folder + "/" + page, t0 - 600);
    put("z-new.html", "the newest page", std::string("THE NEWEST PAGE"), "www2");
    stateNow = t0 + 3600;
    runCycle(false);
    EXPECT_THAT(errors(), Contains(HasSubstr("Server fingerprints no longer trusted")));
    for (const auto& [local, remote] :
         {std::pair{masters.path() + "www", "/www"}, {masters.path() + "www2", "/www2"}}) {
        RowState state(statePath(), local, remote);
        for (const auto& [path, mark] : state.paths())
            EXPECT_EQ(mark.vouchedAt, 0) << remote << "/" << path;
    }

    fs::remove(app.file("logs.txt"));
    stateNow = t0 + 7200;
    runCycle(false);
    const auto lines = activity();
    for (const auto& [folder, page] : lied)
        EXPECT_THAT(lines, Contains(page + " -> !!!DIFFERENT!!! ==> NOT UPLOADED ORIGINAL FILE "
                                           "AS SET IN SETTINGS !!!"))
            << folder;
}

// A server that claims the masters' fingerprints while serving other bytes:
// the first compare downloads as a sample and catches it; the rest of the
// cycle downloads everything, and both errors.txt and the mail say why.
TEST_F(ServerWatch, LyingServerIsCaughtBySampleAndReported) {
    start({"--claim-fingerprints-of", masters.path()});
    put("a.html", "alpha", "ALPHA");
    put("b.html", "bravo", "BRAVO");
    put("sub/c.html", "charlie", "CHARLIE");
    useSite(1, true);

    runCycle();

    EXPECT_THAT(activity(), ElementsAre("a.html" + fixedStatus, "b.html" + fixedStatus,
                                        "sub/c.html" + fixedStatus));
    EXPECT_EQ(onSite("b.html"), "bravo");
    const std::string distrust = "Server fingerprints no longer trusted in this cycle";
    EXPECT_THAT(errors(), ElementsAre(HasSubstr(distrust)));
    ASSERT_EQ(mails.size(), 1u);
    EXPECT_THAT(mails[0], HasSubstr(distrust));
    EXPECT_EQ(commandsStarting("RETR "), 3u);
    EXPECT_EQ(commandsStarting("XMD5 "), 1u);
}

// Refused, garbled (a 2 MiB line among them) or unanswered fingerprints: one
// line, and the files are downloaded.
TEST_F(ServerWatch, RefusedOrGarbledFingerprintsFallBackToDownloads) {
    for (const auto& [mode, said] : {std::pair{"garbage", "answered XMD5"},
                                     {"refuse-opts", "answered HASH (MD5)"},
                                     {"huge", "no usable answer to XMD5"},
                                     {"silent", "no usable answer to XMD5"}}) {
        SCOPED_TRACE(mode);
        server.reset();
        start({"--fingerprints", mode});
        fs::remove_all(site.path() + "www");
        fs::remove_all(masters.path() + "www");
        fs::remove(app.file("logs.txt"));
        fs::remove(app.file("errors.txt"));
        fs::remove(serverLogs.file("commands"));
        folders.clear();
        for (int i = 0; i < 5; ++i)
            put("page" + std::to_string(i) + ".html", "page " + std::to_string(i));
        put("defaced.html", "original", "0riginal");
        useSite(2, true);

        runCycle();

        EXPECT_THAT(activity(), Contains("defaced.html" + fixedStatus));
        EXPECT_EQ(normalCount(), 5u);
        EXPECT_THAT(errors(),
                    ElementsAre(AllOf(HasSubstr("Server fingerprints not used"), HasSubstr(said))));
        EXPECT_EQ(commandsStarting("RETR "), 6u);
    }
}

} // namespace
