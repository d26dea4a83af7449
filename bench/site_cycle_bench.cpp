// A folder row at a real distance: FILES files of 1 to 50 KB in nested
// folders on ProFTPD (plain FTP), behind the delay relay with a round trip of
// 2 x DELAY ms, checked by SiteCheck and by rclone. Prints, in one run:
//   - first cycle, every file by content: at equal connections with [SITE]
//     VerifyWithin=0 against `rclone check --download`, and the row's very
//     first cycle (no state yet, VerifyWithin=24) at our default connections
//     against rclone's defaults: time ratio and bytes moved as a share of the
//     site's bytes (goal: ratio at most 1.0);
//   - steady state (second cycle, nothing changed, VerifyWithin=24): time and
//     bytes moved (goal: at most 5 s and 2 % of the site at 10,000 files),
//     and against `rclone check` by size only (goal: ratio at most 1.0).
// The steady state trusts what the state kept between cycles says; the
// settings are written as [SITE] keys, so a build that does not keep state
// simply checks everything again.
//
//   site_cycle_bench [FILES [DELAY_MS [EQUAL_CONNECTIONS]]]   (10000, 15, 4)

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
#include "support/proftpd_server.h"
#include "support/temp_dir.h"
#include "support/test_certificates.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <thread>

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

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

struct Site {
    long long bytes = 0;
    int files = 0;
};

Site makeSite(const std::string& masters, const ProftpdServer& server, int files) {
    std::mt19937 random(20240601);
    Site site;
    for (int i = 0; i < files; ++i) {
        const std::string folder = "area" + std::to_string(i % 10) + "/part" +
                                   std::to_string(i % 7) + "/leaf" + std::to_string(i % 3);
        const std::string path = folder + "/page" + std::to_string(i) + ".html";
        const std::string content = randomPage(random, 1024, 50 * 1024);
        putSitePage(masters + "www/" + path, server.localPath("www/" + path), content);
        site.bytes += static_cast<long long>(content.size());
        ++site.files;
    }
    server.settleOwners();
    return site;
}

struct Result {
    double seconds = 0;
    long long bytes = 0;
    std::string errors;
};

// One cycle of SiteCheck in app (its state, if any, kept there between calls).
Result runCycle(const std::string& app, const std::string& masters, const std::string& row,
                const std::string& host, int port, int connections, int verifyWithin,
                const std::string& bytesLog) {
    // [SITE] as text: VerifyWithin is read by the builds that keep state.
    writeFile(app + "Settings.ini", "[SITE]\r\nConnections=" + std::to_string(connections) +
                                        "\r\nVerifyWithin=" + std::to_string(verifyWithin) +
                                        "\r\n");
    SystemClock clock;
    LiveSettings live;
    live.setLogOnlyModified(true);
    Logs logs(app, clock, live, "https://www.brindlequill.example");
    MonitoredFileList folders;
    folders.add({masters + "www", row, -1});
    SiteCheck check(app, logs, folders, {});
    SentinelOptions options;
    options.autoRepair = false;
    options.saveDifferent = false;
    options.sendMail = false;
    options.server = host;
    options.port = port;
    options.userName = ProftpdServer::user();
    options.password = ProftpdServer::password();
    StopSignal stop;
    const OwnFolder work = OwnFolder::open(app + "TempWork", true);
    const long long before = downloaded(bytesLog);
    const auto start = Clock::now();
    check.checkFolders(options, stop, work);
    Result result;
    result.seconds = std::chrono::duration<double>(Clock::now() - start).count();
    result.bytes = downloaded(bytesLog) - before;
    if (pathExists(app + "errors.txt"))
        result.errors = readFile(app + "errors.txt");
    return result;
}

Result runRclone(const std::string& arguments, const std::string& masters,
                 const std::string& remote, const std::string& bytesLog) {
    const long long before = downloaded(bytesLog);
    const auto start = Clock::now();
    const int status = std::system(("RCLONE_CONFIG=/dev/null rclone check " + arguments + " '" +
                                    masters + "www' '" + remote + "' >/dev/null 2>&1")
                                       .c_str());
    Result result;
    result.seconds = std::chrono::duration<double>(Clock::now() - start).count();
    result.bytes = downloaded(bytesLog) - before;
    if (status != 0)
        result.errors = "rclone check ended with status " + std::to_string(status);
    return result;
}

void printPair(const char* what, const Result& ours, const Result& theirs, const Site& site) {
    std::printf("  %-44s ours %7.2f s %5.1f %%, rclone %7.2f s %5.1f %%, ratio %.2f\n", what,
                ours.seconds, 100.0 * ours.bytes / site.bytes, theirs.seconds,
                100.0 * theirs.bytes / site.bytes, ours.seconds / theirs.seconds);
    for (const Result* r : {&ours, &theirs})
        if (!r->errors.empty())
            std::printf("    errors: %s\n", r->errors.c_str());
}

} // namespace

int main(int argc, char** argv) {
    // Each line as it is measured: a full run takes many minutes.
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    const int files = argc > 1 ? std::atoi(argv[1]) : 10000;
    const int delay = argc > 2 ? std::atoi(argv[2]) : 15;
    const int equal = argc > 3 ? std::atoi(argv[3]) : 4;
    if (files <= 0 || delay < 0 || equal <= 0) {
        std::fprintf(stderr, "usage: site_cycle_bench [FILES [DELAY_MS [EQUAL_CONNECTIONS]]]\n");
        return 2;
    }
    if (std::system("rclone version >/dev/null 2>&1") != 0) {
        std::fprintf(stderr, "rclone is not installed (scripts/install-deps.sh installs it)\n");
        return 1;
    }
    TestCertificates ca;
    TempDir masters, scratch;
    // Enough passive ports that a port is never asked for again while the
    // relay still holds the last connection on it (rclone opens many).
    constexpr int passivePorts = 256;
    const int passive = freePortRun(passivePorts);
    ProftpdServer::Options options;
    options.plain = true;
    options.passivePorts =
        std::to_string(passive) + "-" + std::to_string(passive + passivePorts - 1);
    ProftpdServer server(ca, options);
    const Site site = makeSite(masters.path(), server, files);
    const std::string bytesLog = scratch.file("relay-bytes");
    DelayRelay relay(std::to_string(server.port()) + "," + options.passivePorts, delay, bytesLog);
    const std::string host = DelayRelay::host();
    // The row's remote folder, relative to the login folder as rclone's path is.
    const std::string root = server.remoteRoot().substr(1) + "/www";

    const std::string obscured =
        commandOutput("rclone obscure '" + ProftpdServer::password() + "'");
    const std::string remote = ":ftp,host=" + host + ",port=" + std::to_string(server.port()) +
                               ",user=" + ProftpdServer::user() +
                               ",pass=" + obscured.substr(0, obscured.find('\n')) + ":" + root;
    std::printf("%d files, %.1f MB, ProFTPD behind a %d ms round trip; our default %d "
                "connections\n",
                site.files, site.bytes / 1e6, 2 * delay, SiteSettings::defaultConnections);

    TempDir equalApp, defaultApp;
    const std::string row = server.remoteRoot() + "/www";
    const auto ours = [&](const std::string& app, int connections, int verifyWithin) {
        return runCycle(app, masters.path(), row, host, server.port(), connections, verifyWithin,
                        bytesLog);
    };
    const std::string equalFlags = "--download --checkers " + std::to_string(equal) +
                                   " --ftp-concurrency " + std::to_string(equal);

    std::printf("first cycle, every file by content (VerifyWithin=0 at equal connections; at our "
                "default the row's first cycle, which records its state):\n");
    const std::size_t logStart = server.commandLog().size();
    const Result oursEqual = ours(equalApp.path(), equal, 0);
    {
        // What the folder check said to the server, per file of the site.
        std::map<std::string, int> verbs;
        std::istringstream lines(server.commandLog().substr(logStart));
        for (std::string line; std::getline(lines, line);)
            ++verbs[line.substr(0, line.find(' '))];
        std::printf("  our commands per file:");
        for (const auto& [verb, count] : verbs)
            std::printf(" %s %.2f", verb.c_str(), static_cast<double>(count) / site.files);
        std::printf("\n");
    }
    const Result rcloneEqual = runRclone(equalFlags, masters.path(), remote, bytesLog);
    printPair(
        ("equal connections (" + std::to_string(equal) + "), rclone check --download").c_str(),
        oursEqual, rcloneEqual, site);
    // The row's very first cycle as a user meets it: no state yet, so every
    // file by content, and the state recorded for the steady state below.
    const Result oursDefault = ours(defaultApp.path(), SiteSettings::defaultConnections, 24);
    const Result rcloneDefault = runRclone("--download", masters.path(), remote, bytesLog);
    printPair("our default against rclone's defaults", oursDefault, rcloneDefault, site);

    std::printf("steady state, second cycle, nothing changed, VerifyWithin=24:\n");
    const Result steady = ours(defaultApp.path(), SiteSettings::defaultConnections, 24);
    const Result sizeOnly = runRclone("", masters.path(), remote, bytesLog);
    std::printf("  second cycle %.2f s, %.1f %% of the site moved (goal at 10,000 files: "
                "at most 5 s and 2 %%)\n",
                steady.seconds, 100.0 * steady.bytes / site.bytes);
    printPair("against rclone check (size only)", steady, sizeOnly, site);
    return 0;
}
