// Cost of walking long lists in a check cycle, apart from any transfer: every
// row names a master that does not exist, so the cycle logs in, walks the rows
// and skips each one. A linear walk costs the same per row at every length.
//
//   list_walk_bench [ROWS...]   (10000 and 100000 rows by default)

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
#include <string>
#include <sys/resource.h>
#include <vector>

namespace {

double processorSeconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

} // namespace

int main(int argc, char** argv) {
    std::vector<int> sizes;
    for (int i = 1; i < argc; ++i)
        sizes.push_back(std::atoi(argv[i]));
    if (sizes.empty())
        sizes = {10000, 100000};

    TempDir app, site;
    ServerProcess server("ftp_server.py",
                         {"--home", site.path(), "--user", "bench", "--password", "bench-pw"});
    SystemClock clock;
    LiveSettings live;
    Logs logs(app.path(), clock, live, "https://www.brindlequill.example");
    FtpTimings timings;
    timings.pauseAfterConnect = std::chrono::milliseconds(0);
    FtpConnection ftp(logs, timings);

    SentinelOptions options;
    options.server = "127.0.0.1";
    options.port = server.port();
    options.userName = "bench";
    options.password = "bench-pw";

    std::printf("check cycle walk over rows whose masters are missing (goal: linear, the "
                "same cost per row at every length)\n");
    double firstPerRow = 0;
    for (const int rows : sizes) {
        MonitoredFileList list;
        for (int i = 0; i < rows; ++i)
            list.add({app.file("missing/page" + std::to_string(i) + ".html"), "/", -1});
        CheckCycle cycle(app.path(), logs, list, ftp, {}, std::chrono::milliseconds(0));
        const double before = processorSeconds();
        const auto start = std::chrono::steady_clock::now();
        cycle.runCheckCycle(options);
        const double wall =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        const double cpu = processorSeconds() - before;
        const double perRow = cpu / rows * 1e6;
        if (firstPerRow == 0)
            firstPerRow = perRow;
        std::printf("%7d rows  wall %7.3f s  processor %7.3f s  %6.2f us/row  "
                    "per-row cost against the first length %5.2f\n",
                    rows, wall, cpu, perRow, perRow / firstPerRow);
    }
    return 0;
}
