// The cost of a cycle full of new findings: a folder row whose server holds
// N files its master lacks (planted, 1,000 to a folder the master has too),
// each one a new "unknown" finding that is logged, journalled, weighed
// against the findings mailed before and put in the report mail.
//
//   findings_bench [COUNT...]   (10,000, 100,000 and 1,000,000 by default)
//
// Prints the row's time for each count and the time per finding; the goal is
// a time per finding that stays flat as the count grows (linear in findings).

#include "alerts/finding_reminders.h"
#include "base/clock.h"
#include "base/file_system.h"
#include "check/stop_signal.h"
#include "config/live_settings.h"
#include "config/monitored_list.h"
#include "config/own_files.h"
#include "records/journal.h"
#include "records/logs.h"
#include "site/site_check.h"
#include "site/site_settings.h"
#include "support/server_process.h"
#include "support/temp_dir.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

namespace fs = std::filesystem;
using Stopwatch = std::chrono::steady_clock;

const char* const user = "bench";
const char* const password = "bench-pw";
constexpr int filesPerFolder = 1000;

// Empty files are enough: unknown files are listed, never downloaded.
void plant(const std::string& masters, const std::string& site, int count) {
    for (int folder = 0; folder * filesPerFolder < count; ++folder) {
        const std::string name = "www/folder" + std::to_string(folder) + "/";
        fs::create_directories(masters + name);
        fs::create_directories(site + name);
        for (int i = folder * filesPerFolder; i < std::min(count, (folder + 1) * filesPerFolder);
             ++i) {
            const std::string path = site + name + "planted-" + std::to_string(i) + ".php";
            const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            if (fd >= 0)
                ::close(fd);
        }
    }
}

double checkRow(const std::string& masters, int port, int count) {
    TempDir app;
    SiteSettings settings;
    settings.maxPaths = static_cast<std::size_t>(count) * 2 + 1000;
    settings.verifyWithinHours = 0;
    saveSiteSettings(app.path(), settings);
    SystemClock clock;
    LiveSettings live;
    live.setLogOnlyModified(true);
    Logs logs(app.path(), clock, live, "https://www.brindlequill.example");
    Journal journal(app.path());
    FindingReminders reminders(app.path(), clock);
    MonitoredFileList folders;
    folders.add({masters + "www", "/www", -1});
    std::size_t mailedBytes = 0;
    SiteCheck check(
        app.path(), logs, folders,
        [&mailedBytes](const OutgoingReport& report) {
            mailedBytes += report.body.size();
            return std::string();
        },
        {}, &journal);
    SentinelOptions options;
    options.server = "127.0.0.1";
    options.port = port;
    options.userName = user;
    options.password = password;
    options.sendMail = true;
    StopSignal stop;
    const OwnFolder work = OwnFolder::open(app.path() + "TempWork", true);

    reminders.beginCycle();
    const auto start = Stopwatch::now();
    check.checkFolders(options, stop, work, nullptr, &reminders);
    const double seconds = std::chrono::duration<double>(Stopwatch::now() - start).count();
    reminders.endCycle(true, {});
    if (pathExists(app.file("errors.txt")))
        std::printf("  errors:\n%s", readFile(app.file("errors.txt")).c_str());
    if (mailedBytes == 0)
        std::printf("  (no report was mailed: the findings did not reach the mail)\n");
    return seconds;
}

} // namespace

int main(int argc, char** argv) {
    std::vector<int> counts;
    for (int i = 1; i < argc; ++i)
        counts.push_back(std::atoi(argv[i]));
    if (counts.empty())
        counts = {10'000, 100'000, 1'000'000};
    for (const int count : counts) {
        if (count <= 0) {
            std::fprintf(stderr, "usage: findings_bench [COUNT...]\n");
            return 2;
        }
    }
    std::printf("new unknown findings in one cycle (goal: the time per finding stays flat)\n");
    for (const int count : counts) {
        TempDir masters, site;
        plant(masters.path(), site.path(), count);
        ServerProcess server("ftp_server.py",
                             {"--home", site.path(), "--user", user, "--password", password});
        const double seconds = checkRow(masters.path(), server.port(), count);
        std::printf("%9d findings: %8.2f s, %6.1f us a finding\n", count, seconds,
                    seconds * 1e6 / count);
        std::fflush(stdout);
    }
    return 0;
}
