// Where the time of many small downloads goes: 250 files of 1 to 50 KB
// fetched one after another on one connection from ProFTPD (plain FTP), by
// FtpSession::retrieveByPath (as folder rows fetch), by the curl command
// line (one run, one connection) and by rclone (one transfer at a time).
// Prints milliseconds a file for each, and the commands our session sent
// per file from ProFTPD's own command log.
//
//   ftp_files_bench [FILES [DELAY_MS]]   (250 files; a delay puts the
//                                          relay's round trip of 2 x DELAY_MS between)

#include "base/fingerprint.h"
#include "bench_timing.h"
#include "support/command_output.h"
#include "support/delay_relay.h"
#include "support/loopback.h"
#include "support/proftpd_server.h"
#include "support/temp_dir.h"
#include "support/test_certificates.h"
#include "transport/ftp_session.h"

#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <random>
#include <sstream>
#include <string>

namespace {

// The verbs of ProFTPD's command log from offset on, counted.
std::map<std::string, int> verbsFrom(const std::string& log, std::size_t offset) {
    std::map<std::string, int> verbs;
    std::istringstream lines(log.substr(std::min(offset, log.size())));
    for (std::string line; std::getline(lines, line);)
        ++verbs[line.substr(0, line.find(' '))];
    return verbs;
}

} // namespace

int main(int argc, char** argv) {
    const int files = argc > 1 ? std::atoi(argv[1]) : 250;
    const int delay = argc > 2 ? std::atoi(argv[2]) : 0;
    if (files <= 0 || delay < 0) {
        std::fprintf(stderr, "usage: ftp_files_bench [FILES [DELAY_MS]]\n");
        return 2;
    }
    TestCertificates ca;
    const int passive = freePortRun(16);
    ProftpdServer::Options options;
    options.plain = true;
    options.passivePorts = std::to_string(passive) + "-" + std::to_string(passive + 15);
    ProftpdServer server(ca, options);
    std::mt19937 random(7);
    std::uniform_int_distribution<int> size(1024, 50 * 1024);
    for (int i = 0; i < files; ++i)
        server.put(
            "www/f" + std::to_string(i) + ".html",
            std::string(static_cast<std::size_t>(size(random)), static_cast<char>('a' + i % 26)));
    std::unique_ptr<DelayRelay> relay;
    std::string host = "127.0.0.1";
    if (delay > 0) {
        relay = std::make_unique<DelayRelay>(std::to_string(server.port()) + "," +
                                                 std::to_string(passive) + "-" +
                                                 std::to_string(passive + 15),
                                             delay);
        host = DelayRelay::host();
    }
    const std::string folder = server.remoteRoot() + "/www";
    std::printf("%d files of 1 to 50 KB from ProFTPD, one connection, round trip %d ms\n", files,
                2 * delay);

    // Ours.
    FtpTimings timings;
    FtpSession session(FtpAddress{FtpTransport::Plain, host, server.port()}, ProftpdServer::user(),
                       ProftpdServer::password(), timings);
    if (!session.login()) {
        std::fprintf(stderr, "login failed: %s\n", session.failureText().c_str());
        return 1;
    }
    const std::size_t logStart = server.commandLog().size();
    auto start = Stopwatch::now();
    for (int i = 0; i < files; ++i) {
        TMD5 md5;
        if (!session.retrieveByPath(folder, "f" + std::to_string(i) + ".html",
                                    [&md5](const char* data, std::size_t n) {
                                        md5.Update(data, static_cast<std::uint32_t>(n));
                                        return 0;
                                    })) {
            std::fprintf(stderr, "download failed: %s\n", session.failureText().c_str());
            return 1;
        }
    }
    const double ours = secondsSince(start);
    const auto verbs = verbsFrom(server.commandLog(), logStart);

    // curl: every URL in one run, so one connection carries them all.
    TempDir scratch;
    std::vector<std::string> curl{"curl", "--silent", "--show-error", "--user",
                                  ProftpdServer::user() + ":" + ProftpdServer::password()};
    for (int i = 0; i < files; ++i) {
        curl.push_back("--output");
        curl.push_back("/dev/null");
        curl.push_back("ftp://" + host + ":" + std::to_string(server.port()) + folder + "/f" +
                       std::to_string(i) + ".html");
    }
    start = Stopwatch::now();
    const bool curlDone = runTool(curl);
    const double curlSeconds = secondsSince(start);

    // rclone: one transfer and one checker, so one data stream at a time.
    const std::string obscured =
        commandOutput("rclone obscure '" + ProftpdServer::password() + "'");
    const std::string remote = ":ftp,host=" + host + ",port=" + std::to_string(server.port()) +
                               ",user=" + ProftpdServer::user() +
                               ",pass=" + obscured.substr(0, obscured.find('\n')) + ":" + folder;
    start = Stopwatch::now();
    const int rcloneStatus =
        std::system(("RCLONE_CONFIG=/dev/null rclone copy --transfers 1 --checkers 1 '" + remote +
                     "' '" + scratch.path() + "rclone' 2>/dev/null")
                        .c_str());
    const double rcloneSeconds = secondsSince(start);

    const double perFile = 1000.0 / files;
    std::printf("  FtpSession::retrieveByPath %7.2f ms a file\n", ours * perFile);
    std::printf("  curl command line          %7.2f ms a file%s\n", curlSeconds * perFile,
                curlDone ? "" : " (FAILED)");
    std::printf("  rclone copy                %7.2f ms a file (listing included)%s\n",
                rcloneSeconds * perFile, rcloneStatus == 0 ? "" : " (FAILED)");
    std::printf("  ratio ours / rclone        %7.2f\n", ours / rcloneSeconds);
    std::printf("  our commands per file:");
    for (const auto& [verb, count] : verbs)
        std::printf(" %s %.2f", verb.c_str(), static_cast<double>(count) / files);
    std::printf("\n");
    return 0;
}
