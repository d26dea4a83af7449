// The state of a folder row of 100,000 paths: how long a cycle takes to save
// every path's marks and the next one to read them back, and the memory the
// read state takes (goals: under 1 s each, under 50 MB). Prints the figures;
// asserts nothing about them.

#include "bench_timing.h"
#include "rowstate/row_state.h"
#include "support/temp_dir.h"

#include <cstdio>
#include <cstdlib>
#include <string>
#include <sys/resource.h>

namespace {

// The peak resident memory of the process so far, in MB.
double peakMegabytes() {
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_maxrss) / 1024.0;
}

// Resident memory now, in MB, from /proc.
double residentMegabytes() {
    std::FILE* status = std::fopen("/proc/self/statm", "r");
    if (!status)
        return 0;
    long pages = 0;
    long resident = 0;
    const int read = std::fscanf(status, "%ld %ld", &pages, &resident);
    std::fclose(status);
    return read == 2 ? static_cast<double>(resident) * 4096.0 / (1024.0 * 1024.0) : 0;
}

// Processor seconds the process spent so far (user and system): on a busy
// machine the wall time also counts the waits for a processor.
double processorSeconds() {
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    const auto seconds = [](const timeval& t) {
        return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6;
    };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

} // namespace

int main(int argc, char** argv) {
    const int paths = argc > 1 ? std::atoi(argv[1]) : 100'000;
    TempDir dir;
    const std::string file = dir.file("SiteState.db");
    PathState facts;
    facts.remoteSize = 23'456;
    facts.remoteTime = "20261216193000";
    facts.verifiedMd5 = "0123456789abcdef0123456789abcdef";
    facts.verifiedAt = 1'800'000'000;
    facts.masterSize = 23'456;
    facts.masterMtimeNs = 1'800'000'000'123'456'789;
    facts.masterInode = 1'234'567;
    facts.masterMd5 = facts.verifiedMd5;

    const double before = residentMegabytes();
    double processor = processorSeconds();
    auto start = Stopwatch::now();
    {
        RowState state(file, "/home/web/masters/www", "/public_html");
        for (int n = 0; n < paths; ++n)
            state.markVerified("wp-content/uploads/2026/" + std::to_string(n % 97) + "/image-" +
                                   std::to_string(n) + ".jpg",
                               facts);
        state.finishCycle(1'800'000'100);
    }
    const double saved = secondsSince(start);
    const double savedProcessor = processorSeconds() - processor;

    processor = processorSeconds();
    start = Stopwatch::now();
    std::size_t read = 0;
    double loadedMb = 0;
    {
        RowState state(file, "/home/web/masters/www", "/public_html");
        read = state.paths().size();
        loadedMb = residentMegabytes() - before;
    }
    const double loaded = secondsSince(start);
    const double loadedProcessor = processorSeconds() - processor;

    std::printf("row state of %d paths (%zu read back)\n", paths, read);
    std::printf("  save: %.3f s, %.3f s of processor (goal under 1 s, ratio %.2f)\n", saved,
                savedProcessor, saved / 1.0);
    std::printf("  load: %.3f s, %.3f s of processor (goal under 1 s, ratio %.2f)\n", loaded,
                loadedProcessor, loaded / 1.0);
    std::printf("  memory of the read state: %.1f MB above the start; peak of the process %.1f MB "
                "(goal under 50 MB, ratio %.2f)\n",
                loadedMb, peakMegabytes(), peakMegabytes() / 50.0);
    return read == static_cast<std::size_t>(paths) ? 0 : 1;
}
