// Cost of a check cycle per file beyond its fixed pauses, over small files on
// the local FTP server, and the processor time the cycle uses while it waits.
//
//   check_cycle_bench [FILES [PAUSE_MS]]   (200 files by default)
//
// Runs the cycle twice: with the pauses shortened to zero, and with them as the
// program takes them (800 ms twice per file, 1000 ms after the login).

#include "base/clock.h"
#include "config/live_settings.h"
#include "config/monitored_list.h"
#include "records/logs.h"
#include "sentinel/check_cycle.h"
#include "support/server_process.h"
#include "support/temp_dir.h"
#include "transport/ftp_connection.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <sys/resource.h>

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

double processorSeconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

struct Result {
    double wallSeconds;
    double processorSeconds;
    std::size_t normalRecords;
};

Result runOnce(int files, milliseconds filePause, milliseconds connectPause) {
    TempDir app, masters, site;
    for (int i = 0; i < files; ++i) {
        const std::string name = "page" + std::to_string(i) + ".html";
        const std::string content = "<p>page " + std::to_string(i) + "</p>\n";
        writeFile(masters.file(name), content);
        writeFile(site.file(name), content);
    }
    ServerProcess server("ftp_server.py",
                         {"--home", site.path(), "--user", "bench", "--password", "bench-pw"});
    SystemClock clock;
    LiveSettings live;
    Logs logs(app.path(), clock, live, "https://www.brindlequill.example");
    FtpTimings timings;
    timings.pauseAfterConnect = connectPause;
    FtpConnection ftp(logs, timings);
    MonitoredFileList list;
    for (int i = 0; i < files; ++i)
        list.add({masters.file("page" + std::to_string(i) + ".html"), "/", -1});
    CheckCycle cycle(app.path(), logs, list, ftp, {}, filePause);

    SentinelOptions options;
    options.server = "127.0.0.1";
    options.port = server.port();
    options.userName = "bench";
    options.password = "bench-pw";

    const double cpuBefore = processorSeconds();
    const auto start = Clock::now();
    cycle.runCheckCycle(options);
    const double wall = std::chrono::duration<double>(Clock::now() - start).count();
    const double cpu = processorSeconds() - cpuBefore;

    std::size_t records = 0;
    const std::string log = readFile(app.file("logs.txt"));
    for (std::size_t at = 0; (at = log.find("Status: NORMAL", at)) != std::string::npos; ++at)
        ++records;
    return {wall, cpu, records};
}

void report(const char* label, int files, const Result& r, double pausesSeconds) {
    const double beyond = (r.wallSeconds - pausesSeconds) / files * 1000.0;
    std::printf("%-22s wall %8.2f s  pauses %7.1f s  beyond pauses %6.2f ms/file  "
                "processor %6.2f s (%4.1f%% of wall)  NORMAL records %zu/%d\n",
                label, r.wallSeconds, pausesSeconds, beyond, r.processorSeconds,
                100.0 * r.processorSeconds / r.wallSeconds, r.normalRecords, files);
}

} // namespace

int main(int argc, char** argv) {
    const int files = argc > 1 ? std::atoi(argv[1]) : 200;
    // A third run with another pause helps tell the cost of idle gaps apart.
    const int extraPause = argc > 2 ? std::atoi(argv[2]) : -1;
    if (files <= 0) {
        std::fprintf(stderr, "usage: check_cycle_bench [FILES [PAUSE_MS]]\n");
        return 2;
    }
    std::printf("check cycle over %d small files on the local FTP server (goal: under 10 ms "
                "per file beyond the pauses, processor near zero while waiting)\n",
                files);
    const Result quick = runOnce(files, milliseconds(0), milliseconds(0));
    report("pauses shortened to 0", files, quick, 0.0);
    if (extraPause >= 0) {
        const Result other = runOnce(files, milliseconds(extraPause), milliseconds(0));
        report("pauses of PAUSE_MS", files, other, files * 2 * extraPause / 1000.0);
    }
    const Result real = runOnce(files, milliseconds(800), milliseconds(1000));
    report("pauses as the program", files, real, files * 1.6 + 1.0);
    return 0;
}
