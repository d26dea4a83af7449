// Downloading and fingerprinting a 256 MiB file over FTPS (explicit TLS) and
// over SFTP through FtpConnection and fileFingerprint, next to the curl
// command-line tool over the same transport followed by md5sum. Best of three
// rounds each; the goal is a ratio (ours / tools) of at most 1.0 per
// transport. Needs root (it makes the SFTP test user). The password reaches
// curl in a netrc file, never on a command line. Run through scripts/bench.sh.

#include "bench_data.h"
#include "bench_timing.h"

#include "base/clock.h"
#include "base/fingerprint.h"
#include "config/live_settings.h"
#include "records/logs.h"
#include "support/secure_servers.h"
#include "support/server_process.h"
#include "support/temp_dir.h"
#include "support/test_certificates.h"
#include "tls/trust_store.h"
#include "transport/ftp_connection.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

constexpr long long MiB = 1024 * 1024;
constexpr long long fileSize = 256 * MiB;
constexpr int rounds = 3;

void fail(const std::string& what) {
    std::fprintf(stderr, "secure_download_bench: %s\n", what.c_str());
    std::exit(1);
}

// Runs a tool (no shell); the benchmark ends when it fails.
void run(std::vector<std::string> arguments) {
    const std::string name = arguments.front();
    if (!runTool(std::move(arguments)))
        fail(name + " failed");
}

// One transport: how we log in, and the curl arguments for the same file.
struct Transport {
    std::string name;
    std::string server; // as typed in the window
    int port;
    std::string user;
    std::string password;
    std::string remoteDirectory;
    std::vector<std::string> curlArguments; // before --output and the URL
    std::string url;
};

struct Result {
    Timing ours;
    Timing tools;
};

Result measure(const Transport& t, const std::string& appFolder, Logs& logs, TempDir& local) {
    FtpTimings timings;
    timings.pauseAfterConnect = std::chrono::milliseconds(0); // time the transfer, not the pause
    Result result;
    std::string expected;
    for (int round = 0; round < rounds; ++round) {
        const std::string ourFile = local.file("ours.bin");
        const std::string toolFile = local.file("tool.bin");
        std::filesystem::remove(ourFile);
        std::filesystem::remove(toolFile);

        Timing mine;
        auto start = Stopwatch::now();
        FtpConnection connection(logs, timings, appFolder);
        std::string why;
        if (!connection.connectFtp(t.server, t.port, t.user, t.password))
            fail(t.name + ": login through FtpConnection failed" + connection.connectFailureNote());
        if (!connection.downloadFile(t.remoteDirectory, "big.bin", ourFile, true, &why))
            fail(t.name + ": download through FtpConnection failed: " + why);
        connection.closeFtp();
        mine.download = secondsSince(start);
        start = Stopwatch::now();
        const std::string fingerprint = fileFingerprint(ourFile);
        mine.fingerprint = secondsSince(start);
        if (static_cast<long long>(std::filesystem::file_size(ourFile)) != fileSize ||
            (!expected.empty() && fingerprint != expected))
            fail(t.name + ": downloaded file differs");
        expected = fingerprint;
        keepBest(result.ours, mine);

        Timing theirs;
        std::vector<std::string> curl = {"curl", "--silent", "--show-error"};
        curl.insert(curl.end(), t.curlArguments.begin(), t.curlArguments.end());
        curl.insert(curl.end(), {"--output", toolFile, t.url});
        start = Stopwatch::now();
        run(curl);
        theirs.download = secondsSince(start);
        start = Stopwatch::now();
        run({"md5sum", toolFile});
        theirs.fingerprint = secondsSince(start);
        if (static_cast<long long>(std::filesystem::file_size(toolFile)) != fileSize)
            fail(t.name + ": curl's file differs");
        keepBest(result.tools, theirs);
    }
    return result;
}

void print(const std::string& name, const Result& r) {
    const double size = static_cast<double>(fileSize) / MiB;
    std::printf("%s\n", name.c_str());
    std::printf("  downloadFile            %6.3f  %7.0f\n", r.ours.download,
                size / r.ours.download);
    std::printf("  curl                    %6.3f  %7.0f\n", r.tools.download,
                size / r.tools.download);
    std::printf("  fileFingerprint         %6.3f  %7.0f\n", r.ours.fingerprint,
                size / r.ours.fingerprint);
    std::printf("  md5sum                  %6.3f  %7.0f\n", r.tools.fingerprint,
                size / r.tools.fingerprint);
    std::printf("  download ratio          %6.2f\n", r.ours.download / r.tools.download);
    std::printf("  download+hash ratio     %6.2f (goal <= 1.0)\n",
                r.ours.total() / r.tools.total());
}

// The login for curl in a file only its owner reads.
std::string netrcFile(const TempDir& dir, const std::string& host, const std::string& user,
                      const std::string& password) {
    const std::string path = dir.file("netrc-" + user);
    writeFile(path, "machine " + host + " login " + user + " password " + password + "\n");
    ::chmod(path.c_str(), 0600);
    return path;
}

} // namespace

int main() {
    if (::geteuid() != 0)
        fail("needs root: it makes the SFTP test user");
    ::setenv("no_proxy", "127.0.0.1,localhost", 1);
    TempDir local;
    TempDir appDir;
    TempDir secrets;
    SystemClock clock;
    LiveSettings live;
    Logs logs(appDir.path(), clock, live, "https://www.brindlequill.example");

    // FTPS, explicit TLS, with a CA made here and trusted by both sides.
    TestCertificates ca;
    writeFile(appDir.file("trusted.pem"), ca.caPem());
    TempDir ftpsHome;
    std::filesystem::create_directories(ftpsHome.file("www"));
    writePseudoRandomFile(ftpsHome.file("www/big.bin"), fileSize, 0x2545F4914F6CDD1Dull);
    const std::string ftpsPassword = "bench-ftps-pw";
    Result ftps;
    {
        ServerProcess server("ftp_server.py",
                             {"--home", ftpsHome.path(), "--user", "bench", "--password",
                              ftpsPassword, "--tls", "explicit", "--certfile", ca.certFile(),
                              "--keyfile", ca.keyFile()});
        const Transport t{"FTPS (explicit TLS)",
                          "ftpes://localhost",
                          server.port(),
                          "bench",
                          ftpsPassword,
                          "/www",
                          {"--ssl-reqd", "--cacert", ca.caFile(), "--netrc-file",
                           netrcFile(secrets, "localhost", "bench", ftpsPassword)},
                          "ftp://localhost:" + std::to_string(server.port()) + "/www/big.bin"};
        ftps = measure(t, appDir.path(), logs, local);
    }
    std::filesystem::remove_all(ftpsHome.file("www"));

    // SFTP against OpenSSH's sshd as the SFTP test user; both sides check the host key.
    TempDir sshd;
    TempDir sftpHome;
    std::filesystem::create_directories(sftpHome.file("www"));
    writePseudoRandomFile(sftpHome.file("www/big.bin"), fileSize, 0x2545F4914F6CDD1Dull);
    handToSftpUser(sftpHome.path());
    Result sftp;
    {
        ServerProcess server("sshd_server.py", {"--dir", sshd.path()});
        const std::string knownHosts = knownHostsLine(sshd.file("host_key.pub"), server.port());
        TrustStore(appDir.path()).trustHostKey(knownHosts);
        // curl reads the host key from ~/.ssh/known_hosts: a home of its own.
        TempDir curlHome;
        std::filesystem::create_directories(curlHome.file(".ssh"));
        writeFile(curlHome.file(".ssh/known_hosts"), knownHosts + "\n");
        ::setenv("HOME", curlHome.path().c_str(), 1);
        const Transport t{
            "SFTP",
            "sftp://127.0.0.1",
            server.port(),
            sftpUser,
            sftpPassword(),
            sftpHome.file("www"),
            {"--netrc-file", netrcFile(secrets, "127.0.0.1", sftpUser, sftpPassword())},
            "sftp://127.0.0.1:" + std::to_string(server.port()) + sftpHome.path() + "www/big.bin"};
        sftp = measure(t, appDir.path(), logs, local);
    }

    std::printf("256 MiB file, best of %d rounds (seconds, MiB/s)\n", rounds);
    print("FTPS (explicit TLS)", ftps);
    print("SFTP", sftp);
    return 0;
}
