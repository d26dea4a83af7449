// Downloading and fingerprinting a 256 MiB file from a local FTP server
// through FtpConnection and fileFingerprint, next to the curl command-line
// tool followed by md5sum on the same file. Best of three rounds each; the
// goal is a ratio (ours / tools) of at most 1.0. Run through scripts/bench.sh.

#include "bench_data.h"
#include "bench_timing.h"

#include "base/clock.h"
#include "base/fingerprint.h"
#include "config/live_settings.h"
#include "records/logs.h"
#include "support/server_process.h"
#include "support/temp_dir.h"
#include "transport/ftp_connection.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

constexpr long long MiB = 1024 * 1024;
constexpr long long fileSize = 256 * MiB;
constexpr int rounds = 3;
const std::string user = "bench";
const std::string password = "bench-pw";

void fail(const std::string& what) {
    std::fprintf(stderr, "ftp_download_bench: %s\n", what.c_str());
    std::exit(1);
}

void writeDataFile(const std::string& path, long long size) {
    writePseudoRandomFile(path, size, 0x2545F4914F6CDD1Dull);
}

// Runs a tool (no shell); the benchmark ends when it fails.
void run(std::vector<std::string> arguments) {
    const std::string name = arguments.front();
    if (!runTool(std::move(arguments)))
        fail(name + " failed");
}

} // namespace

int main() {
    TempDir home;
    TempDir local;
    TempDir appDir;
    std::filesystem::create_directories(home.file("www"));
    writeDataFile(home.file("www/big.bin"), fileSize);
    ServerProcess server("ftp_server.py",
                         {"--home", home.path(), "--user", user, "--password", password});
    const int port = server.port();

    SystemClock clock;
    LiveSettings live;
    Logs logs(appDir.path(), clock, live, "https://www.brindlequill.example");
    FtpTimings timings;
    timings.pauseAfterConnect = std::chrono::milliseconds(0); // time the transfer, not the pause

    Timing ours;
    Timing tools;
    std::string expected;
    for (int round = 0; round < rounds; ++round) {
        const std::string ourFile = local.file("ours.bin");
        const std::string toolFile = local.file("tool.bin");
        std::filesystem::remove(ourFile);
        std::filesystem::remove(toolFile);

        Timing mine;
        auto start = Stopwatch::now();
        FtpConnection connection(logs, timings);
        if (!connection.connectFtp("127.0.0.1", port, user, password) ||
            !connection.downloadFile("/www", "big.bin", ourFile, true))
            fail("download through FtpConnection failed");
        connection.closeFtp();
        mine.download = secondsSince(start);
        start = Stopwatch::now();
        const std::string fingerprint = fileFingerprint(ourFile);
        mine.fingerprint = secondsSince(start);
        if (static_cast<long long>(std::filesystem::file_size(ourFile)) != fileSize ||
            (!expected.empty() && fingerprint != expected))
            fail("downloaded file differs");
        expected = fingerprint;
        keepBest(ours, mine);

        Timing theirs;
        start = Stopwatch::now();
        run({"curl", "--silent", "--show-error", "--user", user + ":" + password, "--output",
             toolFile, "ftp://127.0.0.1:" + std::to_string(port) + "/www/big.bin"});
        theirs.download = secondsSince(start);
        start = Stopwatch::now();
        run({"md5sum", toolFile});
        theirs.fingerprint = secondsSince(start);
        keepBest(tools, theirs);
    }

    const double size = static_cast<double>(fileSize) / MiB;
    std::printf("256 MiB file, best of %d rounds (seconds, MiB/s)\n", rounds);
    std::printf("  downloadFile            %6.3f  %7.0f\n", ours.download, size / ours.download);
    std::printf("  curl                    %6.3f  %7.0f\n", tools.download, size / tools.download);
    std::printf("  fileFingerprint         %6.3f  %7.0f\n", ours.fingerprint,
                size / ours.fingerprint);
    std::printf("  md5sum                  %6.3f  %7.0f\n", tools.fingerprint,
                size / tools.fingerprint);
    std::printf("  download ratio          %6.2f\n", ours.download / tools.download);
    std::printf("  download+hash ratio     %6.2f (goal <= 1.0)\n", ours.total() / tools.total());
    return 0;
}
