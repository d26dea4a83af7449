// A fleet at a real distance: SITES sites of FILES files each (one folder row
// per site), spread over SERVERS pyftpdlib servers, each behind the delay
// relay with a round trip of 2 x DELAY ms. Prints, in one run:
//   - brindlequill-check --sites --all with --jobs 4 against --jobs 1 (the
//     same sites checked one after another), every file by content in both
//     ([SITE] VerifyWithin=0), the ratio (goal: at least 3x faster) and the
//     largest peak memory of any process of the run, the fleet's own and each
//     site's (goal: under 100 MB for the run);
//   - --status over STATUS_SITES sites that each have a record, no server
//     asked (goal: under 1 s).
// Build it in a release tree: a sanitizer build measures the sanitizer.
//
//   fleet_bench [SITES [FILES [SERVERS [DELAY_MS [STATUS_SITES]]]]]   (50, 200, 5, 15, 500)

#include "config/control_values.h"
#include "config/settings_file.h"
#include "fleet/site_record.h"
#include "site/folder_list_store.h"
#include "site/site_settings.h"
#include "support/delay_relay.h"
#include "support/loopback.h"
#include "support/server_process.h"
#include "support/temp_dir.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <memory>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

struct Outcome {
    double seconds = 0;
    int exitCode = -1;
    long peakKilobytes = 0; // the largest resident set of the run's processes
};

// Runs the checker with the arguments, its output discarded.
Outcome runChecker(const std::vector<std::string>& arguments) {
    std::vector<std::string> all{BQ_CHECK_EXECUTABLE};
    all.insert(all.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    for (auto& argument : all)
        argv.push_back(argument.data());
    argv.push_back(nullptr);
    const auto start = Clock::now();
    const pid_t pid = ::fork();
    if (pid == 0) {
        const int null = ::open("/dev/null", O_WRONLY);
        ::dup2(null, STDOUT_FILENO);
        ::dup2(null, STDERR_FILENO);
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }
    int status = 0;
    rusage usage{};
    ::wait4(pid, &status, 0, &usage);
    Outcome outcome;
    outcome.seconds = std::chrono::duration<double>(Clock::now() - start).count();
    outcome.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    // The fleet's own process; its children's peak comes with RUSAGE_CHILDREN
    // below, which holds the largest of every process waited for so far.
    outcome.peakKilobytes = usage.ru_maxrss;
    rusage children{};
    ::getrusage(RUSAGE_CHILDREN, &children);
    outcome.peakKilobytes = std::max(outcome.peakKilobytes, children.ru_maxrss);
    return outcome;
}

void makeSite(const std::string& folder, const std::string& host, int port,
              const std::string& master, const std::string& remote) {
    fs::create_directories(folder);
    ControlValues controls;
    controls.setText("Edit1", host);
    controls.setText("Edit2", std::to_string(port));
    controls.setText("Edit3", "u");
    controls.setText("Edit4", "pw");
    saveSettings(folder, controls);
    SiteSettings site;
    site.connections = 4;
    site.verifyWithinHours = 0; // every file by content at every run
    saveSiteSettings(folder, site);
    saveFolderList(folder, {{master, remote, -1}});
}

} // namespace

int main(int argc, char** argv) {
    const int sites = argc > 1 ? std::atoi(argv[1]) : 50;
    const int files = argc > 2 ? std::atoi(argv[2]) : 200;
    const int servers = argc > 3 ? std::atoi(argv[3]) : 5;
    const int delay = argc > 4 ? std::atoi(argv[4]) : 15;
    const int statusSites = argc > 5 ? std::atoi(argv[5]) : 500;
    if (sites < 1 || files < 1 || servers < 1 || delay < 0 || statusSites < 1) {
        std::fprintf(stderr,
                     "usage: fleet_bench [SITES [FILES [SERVERS [DELAY_MS [STATUS_SITES]]]]]\n");
        return 2;
    }

    TempDir fleet;
    TempDir masters;
    std::vector<std::unique_ptr<TempDir>> homes;
    std::vector<std::unique_ptr<ServerProcess>> ftp;
    std::vector<std::unique_ptr<DelayRelay>> relays;
    for (int s = 0; s < servers; ++s) {
        homes.push_back(std::make_unique<TempDir>());
        const int passive = freePortRun(64);
        const std::string ports = std::to_string(passive) + "-" + std::to_string(passive + 63);
        ftp.push_back(std::make_unique<ServerProcess>(
            "ftp_server.py",
            std::vector<std::string>{"--home", homes.back()->path(), "--user", "u", "--password",
                                     "pw", "--passive-ports", ports}));
        relays.push_back(
            std::make_unique<DelayRelay>(std::to_string(ftp.back()->port()) + "," + ports, delay));
    }
    for (int i = 0; i < sites; ++i) {
        const std::string name = "site-" + std::to_string(i);
        const int s = i % servers;
        fs::create_directories(masters.path() + name);
        fs::create_directories(homes[s]->path() + name);
        for (int f = 0; f < files; ++f) {
            const std::string page = "page-" + std::to_string(f) + ".html";
            const std::string content(1000 + (f * 37) % 3000, static_cast<char>('a' + f % 26));
            writeFile(masters.path() + name + "/" + page, content);
            writeFile(homes[s]->path() + name + "/" + page, content);
        }
        makeSite(fleet.path() + "sites/" + name + "/", DelayRelay::host(), ftp[s]->port(),
                 masters.path() + name, "/" + name);
    }
    std::printf("%d sites of %d files on %d pyftpdlib servers behind a %d ms round trip\n", sites,
                files, servers, 2 * delay);
    std::fflush(stdout); // the runs take minutes: say what is measured first

    const Outcome one = runChecker({"--sites", fleet.path(), "--all", "--jobs", "1"});
    const Outcome four = runChecker({"--sites", fleet.path(), "--all", "--jobs", "4"});
    std::printf("  --jobs 1: %7.2f s (exit %d)\n", one.seconds, one.exitCode);
    std::printf("  --jobs 4: %7.2f s (exit %d), %.2fx faster (goal: at least 3x)\n", four.seconds,
                four.exitCode, one.seconds / four.seconds);
    std::printf("  peak memory of any one process of the runs: %.1f MB; the --jobs 4 run holds "
                "at most 5 such processes (goal: under 100 MB for the run)\n",
                four.peakKilobytes / 1024.0);

    TempDir big;
    for (int i = 0; i < statusSites; ++i) {
        const std::string folder = big.path() + "sites/site-" + std::to_string(i) + "/";
        fs::create_directories(folder);
        writeFile(folder + "Settings.ini", "[FTP]\nServer=\nPort=21\n[MONITOR]\nTime=15\n");
        SiteRecord record;
        record.started = 1'800'000'000 + i;
        record.ended = record.started + 10;
        record.exitStatus = i % 7 == 0 ? 3 : 0;
        record.checked = 200;
        writeSiteRecord(folder, record);
    }
    double best = 1e9;
    for (int round = 0; round < 3; ++round)
        best = std::min(best, runChecker({"--sites", big.path(), "--status"}).seconds);
    std::printf("  --status over %d sites: %.3f s, best of 3 (goal: under 1 s)\n", statusSites,
                best);
    return 0;
}
