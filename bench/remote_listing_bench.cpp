// What a folder row's listing costs at a real distance, on each of vsftpd,
// ProFTPD and Pure-FTPd (plain FTP) behind the delay relay (a round trip of
// 2 x 15 ms), against rclone, in one run. For each server and size (about ten
// files of 1 to 20 KB a folder):
//   - first cycle, every file by content: at equal connections (Connections=4,
//     VerifyWithin=0 against `rclone check --download --checkers 4
//     --ftp-concurrency 4`) and at each side's defaults (the row's very first
//     cycle, which records its state, against `rclone check --download`);
//   - steady state (second cycle, nothing changed, VerifyWithin=24) against
//     `rclone check` by size;
// each with its time, the ratio, and the bytes moved as a share of the site,
// and the listing's round trips per folder: the commands each side sent in
// the steady state, counted by the relay, per folder of the site (and, for
// the first cycle at each side's defaults, per file).
// Without rclone the rclone columns are left out, and it says so.
//
//   remote_listing_bench [--quick | --full] [--server NAME] [FILES...]
//
// By default 2,000 files with every comparison and 10,000 with the steady
// state only (near a quarter of an hour in all); --full compares the first
// cycles at 10,000 too (about an hour), --quick runs 1,000 files (minutes);
// sizes given are compared in full. --server vsftpd, proftpd or pure-ftpd
// runs that server only (repeatable).

#include "base/clock.h"
#include "bench_data.h"
#include "check/stop_signal.h"
#include "config/live_settings.h"
#include "config/monitored_list.h"
#include "config/own_files.h"
#include "records/logs.h"
#include "site/site_check.h"
#include "site/site_settings.h"
#include "site_pages.h"
#include "support/command_output.h"
#include "support/delay_relay.h"
#include "support/loopback.h"
#include "support/packaged_servers.h"
#include "support/proftpd_server.h"
#include "support/secure_servers.h"
#include "support/temp_dir.h"
#include "support/test_certificates.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <pwd.h>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr int delayMs = 15;
constexpr int equalConnections = 4;
// Enough passive ports that a port is never asked for again while the relay
// still holds the last connection on it (rclone opens many).
constexpr int passivePorts = 256;

// The bytes the relay carried from the server so far, once every connection
// of the last run has closed (the count stops moving).
long long downloaded(const std::string& bytesLog) {
    long long last = -1;
    for (int i = 0; i < 100; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        long long now = 0;
        if (pathExists(bytesLog))
            std::sscanf(readFile(bytesLog).c_str(), "down=%lld", &now);
        if (now == last)
            return now;
        last = now;
    }
    return last;
}

std::vector<std::string> commandsSent(const std::string& commandLog) {
    std::vector<std::string> lines;
    if (!pathExists(commandLog))
        return lines;
    std::istringstream in(readFile(commandLog));
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

// One server under test: where its site lies on disk, how to log in, the
// row's remote folder for us and for rclone (relative to the login folder).
struct Server {
    std::string name;
    int port = 0;
    std::string user;
    std::string password;
    std::string row;        // "/.../www"
    std::string rcloneRoot; // "...www"
    std::function<std::string(const std::string&)> onDisk;
    std::function<void()> settle;
    std::shared_ptr<void> keep; // the server itself
};

struct Site {
    long long bytes = 0;
    int files = 0;
    int folders = 0;
};

Site makeSite(const std::string& masters, const Server& server, int files) {
    std::mt19937 random(20240601);
    Site site;
    std::map<std::string, int> folders{{"", 1}};
    for (int i = 0; i < files; ++i) {
        const std::string top = "s" + std::to_string(i / 100);
        const std::string folder = top + "/f" + std::to_string((i / 10) % 10);
        folders[top] = folders[folder] = 1;
        const std::string path = folder + "/page" + std::to_string(i) + ".html";
        const std::string content = randomPage(random, 1024, 20 * 1024);
        putSitePage(masters + "www/" + path, server.onDisk("www/" + path), content);
        site.bytes += static_cast<long long>(content.size());
        ++site.files;
    }
    site.folders = static_cast<int>(folders.size());
    server.settle();
    return site;
}

struct Result {
    double seconds = 0;
    long long bytes = 0;
    std::vector<std::string> commands;
    std::string errors;
    bool ran = false;
};

struct Meter {
    std::string bytesLog;
    std::string commandLog;

    template <typename Run> Result measure(Run&& run) {
        const long long before = downloaded(bytesLog);
        const std::size_t sent = commandsSent(commandLog).size();
        const auto start = Clock::now();
        Result result;
        result.errors = run();
        result.seconds = std::chrono::duration<double>(Clock::now() - start).count();
        result.bytes = downloaded(bytesLog) - before;
        const auto all = commandsSent(commandLog);
        result.commands.assign(all.begin() + static_cast<std::ptrdiff_t>(sent), all.end());
        result.ran = true;
        return result;
    }
};

// One cycle of SiteCheck in app (its state, if any, kept there between calls).
std::string runCycle(const std::string& app, const std::string& masters, const Server& server,
                     int connections, int verifyWithin) {
    writeFile(app + "Settings.ini", "[SITE]\r\nConnections=" + std::to_string(connections) +
                                        "\r\nVerifyWithin=" + std::to_string(verifyWithin) +
                                        "\r\n");
    SystemClock clock;
    LiveSettings live;
    live.setLogOnlyModified(true);
    Logs logs(app, clock, live, "https://www.brindlequill.example");
    MonitoredFileList folders;
    folders.add({masters + "www", server.row, -1});
    SiteCheck check(app, logs, folders, {});
    SentinelOptions options;
    options.autoRepair = false;
    options.saveDifferent = false;
    options.sendMail = false;
    options.server = DelayRelay::host();
    options.port = server.port;
    options.userName = server.user;
    options.password = server.password;
    StopSignal stop;
    const OwnFolder work = OwnFolder::open(app + "TempWork", true);
    check.checkFolders(options, stop, work);
    return pathExists(app + "errors.txt") ? readFile(app + "errors.txt") : std::string();
}

std::string runRclone(const std::string& arguments, const std::string& masters,
                      const std::string& remote) {
    const int status = std::system(("RCLONE_CONFIG=/dev/null rclone check " + arguments + " '" +
                                    masters + "www' '" + remote + "' >/dev/null 2>&1")
                                       .c_str());
    return status == 0 ? std::string() : "rclone check ended with status " + std::to_string(status);
}

// "STAT 1.00 EPSV 0.02 ..." per unit (a folder, a file), the most frequent first.
std::string perUnit(const std::vector<std::string>& commands, int units, double& total) {
    std::map<std::string, int> counted;
    for (const auto& command : commands)
        if (command != "USER" && command != "PASS" && command != "PWD" && command != "QUIT" &&
            command != "FEAT" && command != "OPTS" && command != "SYST")
            ++counted[command];
    std::multimap<int, std::string, std::greater<>> ordered;
    int sum = 0;
    for (const auto& [command, count] : counted) {
        ordered.emplace(count, command);
        sum += count;
    }
    total = static_cast<double>(sum) / units;
    std::string text;
    char part[64];
    for (const auto& [count, command] : ordered) {
        std::snprintf(part, sizeof part, " %s %.2f", command.c_str(),
                      static_cast<double>(count) / units);
        text += part;
    }
    return text;
}

void printPair(const char* what, const Result& ours, const Result& theirs, const Site& site) {
    if (!theirs.ran) {
        std::printf("  %-40s ours %7.2f s %5.1f %%\n", what, ours.seconds,
                    100.0 * ours.bytes / site.bytes);
    } else {
        std::printf("  %-40s ours %7.2f s %5.1f %%, rclone %7.2f s %5.1f %%, ratio %.2f\n", what,
                    ours.seconds, 100.0 * ours.bytes / site.bytes, theirs.seconds,
                    100.0 * theirs.bytes / site.bytes, ours.seconds / theirs.seconds);
    }
    for (const Result* r : {&ours, &theirs})
        if (!r->errors.empty())
            std::printf("    errors: %s\n", r->errors.c_str());
}

Server vsftpdServer(const std::string& passive) {
    auto server = std::make_shared<VsftpdServer>(VsftpdServer::Options{}, passive);
    const passwd* account = ::getpwnam(ftpUser);
    const std::string home = account ? std::string(account->pw_dir) + "/" : std::string("/");
    Server s{"vsftpd",
             server->port(),
             VsftpdServer::user(),
             VsftpdServer::password(),
             server->remoteRoot() + "/www",
             server->remoteRoot().substr(home.size()) + "/www",
             [server](const std::string& relative) { return server->localPath(relative); },
             [server] { server->settleOwners(); },
             server};
    return s;
}

Server proftpdServer(const std::string& passive, const TestCertificates& ca) {
    ProftpdServer::Options options;
    options.plain = true;
    options.passivePorts = passive;
    auto server = std::make_shared<ProftpdServer>(ca, options);
    Server s{"ProFTPD",
             server->port(),
             ProftpdServer::user(),
             ProftpdServer::password(),
             server->remoteRoot() + "/www",
             server->remoteRoot().substr(1) + "/www",
             [server](const std::string& relative) { return server->localPath(relative); },
             [server] { server->settleOwners(); },
             server};
    return s;
}

Server pureServer(const std::string& passive) {
    auto server = std::make_shared<PureFtpdServer>(PureFtpdServer::Options{}, passive);
    Server s{"Pure-FTPd",
             server->port(),
             PureFtpdServer::user,
             PureFtpdServer::password,
             "/www",
             "www",
             [server](const std::string& relative) { return server->localPath(relative); },
             [server] { server->settleOwners(); },
             server};
    return s;
}

void benchServer(Server server, int files, bool rclone, bool firstCycles,
                 const std::string& passive) {
    TempDir masters, scratch;
    const Site site = makeSite(masters.path(), server, files);
    Meter meter{scratch.file("relay-bytes"), scratch.file("relay-commands")};
    DelayRelay relay(std::to_string(server.port) + "," + passive, delayMs, meter.bytesLog,
                     meter.commandLog);
    std::printf("%s: %d files in %d folders, %.1f MB, behind a %d ms round trip; our default "
                "%d connections\n",
                server.name.c_str(), site.files, site.folders, site.bytes / 1e6, 2 * delayMs,
                SiteSettings::defaultConnections);
    std::string remote;
    if (rclone) {
        const std::string obscured = commandOutput("rclone obscure '" + server.password + "'");
        remote = ":ftp,host=" + DelayRelay::host() + ",port=" + std::to_string(server.port) +
                 ",user=" + server.user + ",pass=" + obscured.substr(0, obscured.find('\n')) + ":" +
                 server.rcloneRoot;
    }
    const auto theirs = [&](const std::string& flags) {
        return rclone ? meter.measure([&] { return runRclone(flags, masters.path(), remote); })
                      : Result{};
    };
    TempDir equalApp, defaultApp;
    const auto ours = [&](const std::string& app, int connections, int verifyWithin) {
        return meter.measure(
            [&] { return runCycle(app, masters.path(), server, connections, verifyWithin); });
    };
    const std::string equalFlags = "--download --checkers " + std::to_string(equalConnections) +
                                   " --ftp-concurrency " + std::to_string(equalConnections);
    if (firstCycles) {
        const Result mineEqual = ours(equalApp.path(), equalConnections, 0);
        printPair("first cycle, equal connections (4)", mineEqual, theirs(equalFlags), site);
        const Result mine = ours(defaultApp.path(), SiteSettings::defaultConnections, 24);
        const Result other = theirs("--download");
        printPair("first cycle, each side's defaults", mine, other, site);
        double total = 0;
        const std::string counted = perUnit(mine.commands, site.files, total);
        std::printf("  commands per file, first cycle at defaults: ours %.2f (%s )", total,
                    counted.c_str());
        if (other.ran) {
            const std::string theirCount = perUnit(other.commands, site.files, total);
            std::printf(", rclone %.2f (%s )", total, theirCount.c_str());
        }
        std::printf("\n");
    } else {
        // Only the cycle that records the state, for the steady state below.
        printPair("first cycle at our defaults (alone)",
                  ours(defaultApp.path(), SiteSettings::defaultConnections, 24), Result{}, site);
    }
    const Result steady = ours(defaultApp.path(), SiteSettings::defaultConnections, 24);
    const Result sizeOnly = theirs("");
    printPair("steady state, against check by size", steady, sizeOnly, site);
    double total = 0;
    const std::string mine = perUnit(steady.commands, site.folders, total);
    std::printf("  round trips per folder, steady state: ours %.2f (%s )", total, mine.c_str());
    if (sizeOnly.ran) {
        const std::string other = perUnit(sizeOnly.commands, site.folders, total);
        std::printf(", rclone %.2f (%s )", total, other.c_str());
    }
    std::printf("\n");
}

} // namespace

int main(int argc, char** argv) {
    // Each line as it is measured: a full run takes minutes.
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    std::vector<int> sizes;
    bool quick = false;
    bool full = false;
    const std::vector<std::string> kinds{"vsftpd", "proftpd", "pure-ftpd"};
    std::vector<bool> wanted(kinds.size(), false);
    bool anyWanted = false;
    const auto usage = [] {
        std::fprintf(stderr, "usage: remote_listing_bench [--quick | --full] "
                             "[--server vsftpd|proftpd|pure-ftpd]... [FILES...]\n");
        return 2;
    };
    for (int i = 1; i < argc; ++i) {
        const std::string argument = argv[i];
        if (argument == "--server") {
            const auto kind =
                i + 1 < argc ? std::find(kinds.begin(), kinds.end(), argv[++i]) : kinds.end();
            if (kind == kinds.end())
                return usage();
            wanted[static_cast<std::size_t>(kind - kinds.begin())] = anyWanted = true;
        } else if (argument == "--quick") {
            quick = true;
        } else if (argument == "--full") {
            full = true;
        } else if (const int files = std::atoi(argv[i]); files > 0) {
            sizes.push_back(files);
        } else {
            return usage();
        }
    }
    // By default the first cycles are compared at 2,000 files and only the
    // steady state at 10,000, which keeps a run near a quarter of an hour.
    const bool chosen = !sizes.empty();
    if (sizes.empty())
        sizes = quick ? std::vector<int>{1000} : std::vector<int>{2000, 10000};
    const std::string why = packagedServersUnavailable();
    if (!why.empty()) {
        std::fprintf(stderr, "vsftpd and Pure-FTPd cannot run here: %s\n", why.c_str());
        return 1;
    }
    const bool rclone = std::system("rclone version >/dev/null 2>&1") == 0;
    if (!rclone)
        std::printf("rclone is not installed (scripts/install-deps.sh installs it): its columns "
                    "are left out\n");
    TestCertificates ca;
    for (const int files : sizes) {
        for (int kind = 0; kind < 3; ++kind) {
            if (anyWanted && !wanted[static_cast<std::size_t>(kind)])
                continue;
            const int first = freePortRun(passivePorts);
            const std::string passive =
                std::to_string(first) + "-" + std::to_string(first + passivePorts - 1);
            Server server = kind == 0   ? vsftpdServer(passive)
                            : kind == 1 ? proftpdServer(passive, ca)
                                        : pureServer(passive);
            const bool firstCycles = full || quick || chosen || files == sizes.front();
            benchServer(std::move(server), files, rclone, firstCycles, passive);
        }
    }
    return 0;
}
