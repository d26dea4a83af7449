// What a vast remote listing costs a folder row, and what ignore patterns
// with many "**" cost per path.
//
//   listing_bench [PATHS...]   (100000 300000 1000000 1000001 by default)
//
// Memory: the test FTP server lists PATHS files in the row's folder (a
// listing it makes up, as a lying server could); the master folder holds one
// file, so every listed path is an unknown file (reported, not quarantined).
// Each check runs in a child process of its own, and the child's peak
// resident memory above what it held before the check is printed per listed
// path, with the time per path. The default MaxPaths (1,000,000) lets each
// size through; one more path than that shows what a row stopped at the
// bound cost.
//
// Patterns: the time one path of 30 levels takes against a pattern with 1 to
// 8 "**" that almost matches it (the last part differs), and a matching one.

#include "base/clock.h"
#include "check/stop_signal.h"
#include "config/live_settings.h"
#include "config/monitored_list.h"
#include "config/own_files.h"
#include "records/logs.h"
#include "site/ignore_patterns.h"
#include "site/site_check.h"
#include "site/site_settings.h"
#include "support/server_process.h"
#include "support/temp_dir.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

const char* const user = "bench";
const char* const password = "bench-pw";

long peakKiB() {
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

// Current resident memory, from /proc (ru_maxrss only ever grows).
long residentKiB() {
    long pages = 0, resident = 0;
    if (FILE* statm = std::fopen("/proc/self/statm", "r")) {
        if (std::fscanf(statm, "%ld %ld", &pages, &resident) != 2)
            resident = 0;
        std::fclose(statm);
    }
    return resident * (::sysconf(_SC_PAGESIZE) / 1024);
}

void listingMemory(int paths) {
    TempDir masters, site;
    fs::create_directories(masters.path() + "www");
    writeFile(masters.path() + "www/index.html", "home");
    fs::create_directories(site.path() + "www");
    writeFile(site.path() + "www/index.html", "home");
    // With index.html, the listing names exactly `paths` paths.
    writeFile(site.path() + "www/.hostile-listing.json",
              "{\"generate\": " + std::to_string(paths - 1) + "}");
    ServerProcess server("ftp_server.py", {"--home", site.path(), "--user", user, "--password",
                                           password, "--hostile-listings"});
    std::fflush(stdout);
    const pid_t child = ::fork();
    if (child == 0) {
        TempDir app;
        SystemClock clock;
        LiveSettings live;
        live.setLogOnlyModified(true);
        Logs logs(app.path(), clock, live, "https://www.brindlequill.example");
        MonitoredFileList folders;
        folders.add({masters.path() + "www", "/www", -1});
        SiteCheck check(app.path(), logs, folders, {});
        SentinelOptions options;
        options.server = "127.0.0.1";
        options.port = server.port();
        options.userName = user;
        options.password = password;
        options.sendMail = false;
        StopSignal stop;
        const OwnFolder work = OwnFolder::open(app.path() + "TempWork", true);
        const long before = residentKiB();
        const auto start = Clock::now();
        check.checkFolders(options, stop, work);
        const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
        const long peak = peakKiB();
        const auto logSize =
            pathExists(app.file("logs.txt")) ? fs::file_size(app.file("logs.txt")) : 0;
        std::printf("%8d listed paths%s: peak %7.1f MiB above the start, %5.0f bytes a path; "
                    "%6.2f s, %5.1f us a path; logs.txt %.1f MB\n",
                    paths, pathExists(app.file("errors.txt")) ? " (row stopped)" : "",
                    (peak - before) / 1024.0, (peak - before) * 1024.0 / paths, seconds,
                    seconds * 1e6 / paths, static_cast<double>(logSize) / 1e6);
        std::fflush(stdout);
        ::_exit(0);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
}

void patternTime() {
    std::string path;
    for (int level = 0; level < 29; ++level)
        path += "level" + std::to_string(level) + "/";
    for (const int stars : {1, 2, 4, 8}) {
        std::string pattern;
        for (int i = 0; i < stars; ++i)
            pattern += "**/";
        pattern += "x.html";
        const IgnorePatterns patterns({pattern});
        const int rounds = 2000;
        int ignored = 0;
        const auto start = Clock::now();
        for (int i = 0; i < rounds; ++i) {
            ignored += patterns.ignores(path + "y.html", false) ? 1 : 0;
            ignored += patterns.ignores(path + "x.html", false) ? 1 : 0;
        }
        const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
        std::printf("pattern with %d \"**\" on a path of 30 levels: %6.2f us a path (%d of %d "
                    "matched)\n",
                    stars, seconds * 1e6 / (2.0 * rounds), ignored, 2 * rounds);
    }
}

} // namespace

int main(int argc, char** argv) {
    std::vector<int> sizes;
    for (int i = 1; i < argc; ++i)
        sizes.push_back(std::atoi(argv[i]));
    if (sizes.empty())
        sizes = {100000, 300000, 1000000, 1000001};
    patternTime();
    for (const int paths : sizes)
        if (paths > 0)
            listingMemory(paths);
    return 0;
}
