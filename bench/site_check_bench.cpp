// A folder row's check against `rclone check --download` on the same server,
// and the memory a very long directory listing takes to parse.
//
//   site_check_bench [FILES [CONNECTIONS]]   (2,000 files and 4 connections by default)
//
// The site: FILES files of 1 to 50 KB in nested folders, 1 % changed (same
// size, other bytes), a few files and one folder planted on the server. Each
// side runs read-only (no repair, no quarantine) against one FTP test server,
// once on plain loopback and once with every reply 30 ms late; both must find
// the same differences. Goal: the folder check takes at most as long as rclone.
// Each side's most control connections open at once are printed beside its time.

#include "base/clock.h"
#include "bench_data.h"
#include "check/stop_signal.h"
#include "config/live_settings.h"
#include "config/monitored_list.h"
#include "config/own_files.h"
#include "records/logs.h"
#include "site/remote_listing.h"
#include "site/site_check.h"
#include "site/site_settings.h"
#include "support/command_output.h"
#include "support/server_process.h"
#include "support/temp_dir.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

const char* const user = "bench";
const char* const password = "bench-pw";

// masters/www and site/www; returns the differences as "<kind> <path>".
std::set<std::string> makeSite(const std::string& masters, const std::string& site, int files) {
    std::mt19937 random(20240601);
    std::set<std::string> differences;
    for (int i = 0; i < files; ++i) {
        const std::string folder =
            "section" + std::to_string(i % 20) + "/part" + std::to_string(i % 3);
        const std::string path = folder + "/page" + std::to_string(i) + ".html";
        std::string content = randomPage(random, 1024, 50 * 1024);
        fs::create_directories(masters + "www/" + folder);
        fs::create_directories(site + "www/" + folder);
        writeFile(masters + "www/" + path, content);
        if (i % 100 == 7) {
            content[content.size() / 2] ^= 0x5A; // same size, other content
            differences.insert("different " + path);
        }
        writeFile(site + "www/" + path, content);
    }
    for (int i = 0; i < 3; ++i) {
        const std::string path =
            "section" + std::to_string(i) + "/shell" + std::to_string(i) + ".php";
        writeFile(site + "www/" + path, "<?php planted ?>");
        differences.insert("unknown " + path);
    }
    fs::create_directories(site + "www/section4/kit/inner");
    writeFile(site + "www/section4/kit/a.php", "a");
    writeFile(site + "www/section4/kit/inner/b.php", "b");
    differences.insert("unknown section4/kit/");
    return differences;
}

struct Run {
    double seconds = 0;
    std::set<std::string> found;
};

Run runFolderCheck(const std::string& masters, int port, int connections) {
    TempDir app;
    SiteSettings settings;
    settings.connections = connections;
    saveSiteSettings(app.path(), settings);
    SystemClock clock;
    LiveSettings live;
    live.setLogOnlyModified(true);
    Logs logs(app.path(), clock, live, "https://www.brindlequill.example");
    MonitoredFileList folders;
    folders.add({masters + "www", "/www", -1});
    SiteCheck check(app.path(), logs, folders, {});
    SentinelOptions options;
    options.server = "127.0.0.1";
    options.port = port;
    options.userName = user;
    options.password = password;
    StopSignal stop;
    const OwnFolder work = OwnFolder::open(app.path() + "TempWork", true);

    const auto start = Clock::now();
    check.checkFolders(options, stop, work);
    Run run;
    run.seconds = std::chrono::duration<double>(Clock::now() - start).count();
    std::istringstream log(pathExists(app.file("logs.txt")) ? readFile(app.file("logs.txt")) : "");
    for (std::string line; std::getline(log, line);) {
        const auto file = line.find(" File: ");
        const auto status = line.find(" ->  Status: ");
        if (file == std::string::npos || status == std::string::npos)
            continue;
        const std::string path = line.substr(file + 7, status - file - 7);
        const std::string text = line.substr(status + 13);
        const std::string kind = text.starts_with("!!!DIFFERENT") ? "different"
                                 : text.starts_with("!!!MISSING") ? "missing"
                                                                  : "unknown";
        run.found.insert(kind + " " + path);
    }
    if (pathExists(app.file("errors.txt")))
        std::printf("  folder check errors:\n%s", readFile(app.file("errors.txt")).c_str());
    return run;
}

Run runRclone(const std::string& masters, int port, const std::string& scratch) {
    const std::string obscured = commandOutput(std::string("rclone obscure '") + password + "'");
    const std::string remote = ":ftp,host=127.0.0.1,port=" + std::to_string(port) +
                               ",user=" + user +
                               ",pass=" + obscured.substr(0, obscured.find('\n')) + ":/www";
    const std::string command = "RCLONE_CONFIG='" + scratch +
                                "none.conf' rclone check --download "
                                "--combined - '" +
                                masters + "www' '" + remote + "' 2>'" + scratch + "rclone.err'";
    const auto start = Clock::now();
    const std::string out = commandOutput(command);
    Run run;
    run.seconds = std::chrono::duration<double>(Clock::now() - start).count();
    std::istringstream lines(out);
    for (std::string line; std::getline(lines, line);) {
        if (line.size() < 3 || line[0] == '=')
            continue;
        std::string path = line.substr(2);
        if (line[0] == '*') {
            run.found.insert("different " + path);
        } else if (line[0] == '+') {
            run.found.insert("missing " + path);
        } else if (line[0] == '-') {
            // A planted folder counts once, as the folder check reports it.
            std::string top = path;
            for (auto slash = path.find('/'); slash != std::string::npos;
                 slash = path.find('/', slash + 1)) {
                if (!fs::exists(masters + "www/" + path.substr(0, slash))) {
                    top = path.substr(0, slash) + "/";
                    break;
                }
            }
            run.found.insert("unknown " + top);
        }
    }
    return run;
}

// The server's session log: a line "open" or "close" per control connection.
struct SessionLog {
    std::string path;

    std::string text() const { return pathExists(path) ? readFile(path) : std::string(); }

    // Waits (at most two seconds) until every connection opened so far is
    // closed, and returns where the log ends: the start of the next client's lines.
    std::size_t settle() const {
        for (int i = 0; i < 200; ++i) {
            if (peakFrom(0, true) == 0)
                break;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return text().size();
    }

    // The most connections open at once in the lines from offset on; with
    // atEnd, how many are open after the last line instead.
    int peakFrom(std::size_t offset, bool atEnd = false) const {
        const std::string all = text();
        std::istringstream lines(offset < all.size() ? all.substr(offset) : std::string());
        int open = 0, peak = 0;
        for (std::string line; std::getline(lines, line);) {
            open += line == "open" ? 1 : line == "close" ? -1 : 0;
            peak = std::max(peak, open);
        }
        return atEnd ? open : peak;
    }
};

// Peak resident memory of a child that builds and parses a listing of `count` files.
void listingMemory(int count) {
    const pid_t child = ::fork();
    if (child == 0) {
        rusage before{};
        ::getrusage(RUSAGE_SELF, &before);
        std::string text;
        for (int i = 0; i < count; ++i)
            text += "type=file;size=" + std::to_string(1000 + i) +
                    ";modify=20240101120000;perm=r; page-number-" + std::to_string(i) + ".html\r\n";
        const auto start = Clock::now();
        const ParsedListing parsed = parseMlsdListing(text);
        const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
        rusage after{};
        ::getrusage(RUSAGE_SELF, &after);
        std::printf("MLSD listing of %d files (%.1f MB of text): parsed in %.3f s, %zu entries, "
                    "peak memory %.1f MB (%.1f MB above the start)\n",
                    count, text.size() / 1e6, seconds, parsed.entries.size(),
                    after.ru_maxrss / 1024.0, (after.ru_maxrss - before.ru_maxrss) / 1024.0);
        std::fflush(stdout);
        ::_exit(0);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
}

} // namespace

int main(int argc, char** argv) {
    const int files = argc > 1 ? std::atoi(argv[1]) : 2000;
    const int connections = argc > 2 ? std::atoi(argv[2]) : SiteSettings::defaultConnections;
    if (files <= 0 || connections <= 0) {
        std::fprintf(stderr, "usage: site_check_bench [FILES [CONNECTIONS]]\n");
        return 2;
    }
    listingMemory(100000);
    if (std::system("rclone version >/dev/null 2>&1") != 0) {
        std::fprintf(stderr, "rclone is not installed (scripts/install-deps.sh installs it)\n");
        return 1;
    }
    TempDir masters, site, scratch;
    const std::set<std::string> planted = makeSite(masters.path(), site.path(), files);
    std::printf("site of %d files, %zu differences, folder check with %d connections "
                "(goal: time ratio at most 1.0)\n",
                files, planted.size(), connections);
    int status = 0;
    for (const int delay : {0, 30}) {
        const SessionLog sessions{scratch.path() + "sessions-" + std::to_string(delay) + ".log"};
        ServerProcess server("ftp_server.py", {"--home", site.path(), "--user", user, "--password",
                                               password, "--delay-replies", std::to_string(delay),
                                               "--session-log", sessions.path});
        const std::size_t rcloneStart = sessions.settle();
        const Run rclone = runRclone(masters.path(), server.port(), scratch.path());
        const std::size_t oursStart = sessions.settle();
        const int rcloneConnections = sessions.peakFrom(rcloneStart);
        const Run ours = runFolderCheck(masters.path(), server.port(), connections);
        const int ourConnections = sessions.peakFrom(oursStart);
        const bool same = ours.found == rclone.found && ours.found == planted;
        std::printf("reply delay %2d ms: folder check %7.2f s (%d connections), rclone %7.2f s "
                    "(%d connections), ratio %.2f, differences %zu / %zu (%s)\n",
                    delay, ours.seconds, ourConnections, rclone.seconds, rcloneConnections,
                    ours.seconds / rclone.seconds, ours.found.size(), rclone.found.size(),
                    same ? "the same" : "NOT the same");
        if (!same) {
            status = 1;
            for (const auto& f : ours.found)
                if (!rclone.found.count(f))
                    std::printf("  only the folder check: %s\n", f.c_str());
            for (const auto& f : rclone.found)
                if (!ours.found.count(f))
                    std::printf("  only rclone: %s\n", f.c_str());
        }
    }
    return status;
}
