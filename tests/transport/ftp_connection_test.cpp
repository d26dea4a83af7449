#include "base/clock.h"
#include "config/live_settings.h"
#include "records/logs.h"
#include "support/server_process.h"
#include "support/temp_dir.h"
#include "transport/ftp_connection.h"
#include "transport/ftp_test_connection.h"

#include <sys/mount.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <gtest/gtest.h>
#include <memory>
#include <sstream>
#include <thread>
#include <vector>

using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

const std::string user = "keeper";
const std::string password = "Pw-7Qx!secret";
const std::string viewer = "viewer";
const std::string viewerPassword = "Vw-3Zy!secret";

const std::string error01 = "Error #01 : The program encountered an error when setting the "
                            "remote directory in the FTP Server.";
const std::string error02 = "Error #02 : The program encountered an error when setting the "
                            "remote directory in the FTP Server.";

// Bytes a text-mode transfer would mangle.
std::string binaryContent(std::size_t size) {
    std::string content;
    const char pattern[] = {'\r', '\n', '\0', '\n', '\r', 'A', '\xff', '\x80', '\x1a'};
    for (std::size_t i = 0; i < size; ++i)
        content += pattern[(i * 7 + i / 13) % sizeof pattern];
    return content;
}

FtpTimings fastTimings() {
    FtpTimings timings;
    timings.pauseAfterConnect = 0ms;
    timings.connectTimeout = 10s;
    timings.stallTimeout = 10s;
    return timings;
}

std::vector<std::string> serverArguments(const std::string& home,
                                         std::vector<std::string> extra = {}) {
    std::vector<std::string> arguments = {"--home",
                                          home,
                                          "--user",
                                          user,
                                          "--password",
                                          password,
                                          "--readonly-user",
                                          viewer,
                                          "--readonly-password",
                                          viewerPassword};
    arguments.insert(arguments.end(), extra.begin(), extra.end());
    return arguments;
}

// Files in a folder whose name starts with the given text.
std::vector<fs::path> filesStartingWith(const std::string& folder, const std::string& prefix) {
    std::vector<fs::path> found;
    for (const auto& entry : fs::directory_iterator(folder))
        if (entry.path().filename().string().starts_with(prefix))
            found.push_back(entry.path());
    return found;
}

struct FtpFixture : testing::Test {
    TempDir appDir;
    TempDir home;
    TempDir local;
    SystemClock clock;
    LiveSettings live;
    Logs logs{appDir.path(), clock, live, "https://www.brindlequill.example"};

    std::string errors() const {
        return pathExists(logs.errorLogPath()) ? readFile(logs.errorLogPath()) : std::string();
    }
    std::vector<std::string> errorMessages() const {
        std::vector<std::string> messages;
        const std::string text = errors();
        std::size_t start = 0;
        while (start < text.size()) {
            const auto end = text.find("\r\n", start);
            const std::string line = text.substr(start, end - start);
            const auto arrow = line.find(" -> ");
            messages.push_back(arrow == std::string::npos ? line : line.substr(arrow + 4));
            if (end == std::string::npos)
                break;
            start = end + 2;
        }
        return messages;
    }
    void serverFile(const std::string& relative, const std::string& content) {
        fs::create_directories(fs::path(home.file(relative)).parent_path());
        writeFile(home.file(relative), content);
    }

    void TearDown() override {
        // Whatever failed, the password never reaches the error log.
        EXPECT_EQ(errors().find(password), std::string::npos);
        EXPECT_EQ(errors().find(viewerPassword), std::string::npos);
    }
};

struct FtpConnectionTest : FtpFixture {
    ServerProcess server{"ftp_server.py", serverArguments(home.path())};
    FtpConnection connection{logs, fastTimings()};

    void connect(const std::string& name = user, const std::string& secret = password) {
        ASSERT_TRUE(connection.connectFtp("127.0.0.1", server.port(), name, secret));
    }
};

TEST_F(FtpConnectionTest, ConnectRefusesBadSettingsAndLeavesNothingToClose) {
    struct Case {
        std::string server;
        std::int32_t port;
        std::string userName;
        std::string secret;
    };
    const std::vector<Case> cases = {
        {"127.0.0.1", server.port(), user, "wrong"},
        {"127.0.0.1", server.port(), "nobody", password},
        {"127.0.0.1", -1, user, password},
        {"127.0.0.1", 70000, user, password},
        {"", server.port(), user, password},
        {"127.0.0.1/%2Fetc", server.port(), user, password},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.server + ":" + std::to_string(c.port) + " " + c.userName);
        EXPECT_FALSE(connection.connectFtp(c.server, c.port, c.userName, c.secret));
        EXPECT_FALSE(connection.closeFtp());
    }
    EXPECT_EQ(errors(), "");
    // With no connection a download fails at its directory change.
    EXPECT_FALSE(connection.downloadFile("/", "a.bin", local.file("a.bin"), true));
    EXPECT_EQ(errorMessages(), std::vector<std::string>{error01});
}

TEST_F(FtpConnectionTest, CloseWithoutConnectionWritesNothing) {
    EXPECT_FALSE(connection.closeFtp());
    EXPECT_FALSE(pathExists(logs.errorLogPath()));
    connect();
    EXPECT_FALSE(connection.closeFtp());
    EXPECT_FALSE(connection.closeFtp());
    EXPECT_FALSE(pathExists(logs.errorLogPath()));
}

// Directory as typed for the row, and where the file sits under the home folder.
struct DirectoryCase {
    std::string name;
    std::string directory;
    std::string fileName;
    std::string onServer;
};

struct FtpDirectoryTest : FtpConnectionTest, testing::WithParamInterface<DirectoryCase> {};

TEST_P(FtpDirectoryTest, DownloadAndUploadKeepEveryByte) {
    const auto& c = GetParam();
    const std::string content = binaryContent(300000);
    serverFile(c.onServer, content);
    connect();

    const std::string target = local.file(c.fileName);
    EXPECT_TRUE(connection.downloadFile(c.directory, c.fileName, target, true));
    ASSERT_TRUE(pathExists(target));
    EXPECT_TRUE(readFile(target) == content);

    // The store replaces the remote file with the local one.
    const std::string master = local.file("master.bin");
    const std::string replacement = binaryContent(70001).substr(5);
    writeFile(master, replacement);
    EXPECT_TRUE(connection.uploadFile(c.directory, master, c.fileName));
    EXPECT_TRUE(readFile(home.file(c.onServer)) == replacement);
    EXPECT_FALSE(connection.closeFtp());
    EXPECT_EQ(errors(), "");
}

INSTANTIATE_TEST_SUITE_P(
    Directories, FtpDirectoryTest,
    testing::Values(DirectoryCase{"Root", "/", "root.bin", "root.bin"},
                    DirectoryCase{"Absolute", "/www", "index.html", "www/index.html"},
                    DirectoryCase{"TrailingSlash", "/www/", "index.html", "www/index.html"},
                    DirectoryCase{"Relative", "www/deep", "page.php", "www/deep/page.php"},
                    DirectoryCase{"LoginFolder", "", "top.txt", "top.txt"},
                    DirectoryCase{"BlanksAndAccents", "/Mes pages été", "Fichier ünï 1.bin",
                                  "Mes pages été/Fichier ünï 1.bin"},
                    DirectoryCase{"UrlCharacters", "/odd%2F#?;name", "a%20b+c.bin",
                                  "odd%2F#?;name/a%20b+c.bin"}),
    [](const testing::TestParamInfo<DirectoryCase>& info) { return info.param.name; });

TEST_F(FtpConnectionTest, RelativeDirectoryStartsAtLoginFolderOnReusedConnection) {
    serverFile("a/f.txt", "in a");
    serverFile("b/f.txt", "in b");
    serverFile("a/b/f.txt", "in a/b");
    connect();
    ASSERT_TRUE(connection.downloadFile("/a", "f.txt", local.file("1.txt"), true));
    ASSERT_TRUE(connection.downloadFile("b", "f.txt", local.file("2.txt"), true));
    ASSERT_TRUE(connection.downloadFile("/a", "f.txt", local.file("3.txt"), true));
    EXPECT_EQ(readFile(local.file("1.txt")), "in a");
    EXPECT_EQ(readFile(local.file("2.txt")), "in b");
    EXPECT_EQ(readFile(local.file("3.txt")), "in a");
}

TEST_F(FtpConnectionTest, RefusedDirectoryWritesOneLineAndKeepsTheConnection) {
    serverFile("www/f.txt", "live");
    writeFile(local.file("master.txt"), "master");
    connect();

    EXPECT_FALSE(connection.downloadFile("/missing", "f.txt", local.file("f.txt"), true));
    EXPECT_FALSE(pathExists(local.file("f.txt")));
    EXPECT_EQ(errorMessages(), std::vector<std::string>{error01});

    EXPECT_FALSE(connection.uploadFile("/missing", local.file("master.txt"), "f.txt"));
    EXPECT_EQ(errorMessages(), (std::vector<std::string>{error01, error02}));
    EXPECT_FALSE(fs::exists(home.file("missing")));

    // A file name is not a directory either.
    EXPECT_FALSE(connection.downloadFile("/www/f.txt", "f.txt", local.file("f.txt"), true));
    EXPECT_EQ(errorMessages().size(), 3u);

    EXPECT_TRUE(connection.downloadFile("/www", "f.txt", local.file("f.txt"), true));
    EXPECT_EQ(readFile(local.file("f.txt")), "live");
    EXPECT_EQ(errorMessages().size(), 3u);

    // Also when there is nothing to move: an existing target, a missing source.
    EXPECT_FALSE(connection.downloadFile("/missing", "f.txt", local.file("f.txt"), true));
    EXPECT_FALSE(connection.uploadFile("/missing", local.file("gone.txt"), "f.txt"));
    EXPECT_EQ(errorMessages(),
              (std::vector<std::string>{error01, error02, error01, error01, error02}));
}

TEST_F(FtpConnectionTest, LineBreaksInADirectoryCannotAddCommands) {
    serverFile("www/keep.txt", "keep");
    connect();
    EXPECT_FALSE(
        connection.downloadFile("www\r\nDELE keep.txt", "f.txt", local.file("f.txt"), true));
    EXPECT_FALSE(connection.downloadFile("www\nDELE keep.txt", "f.txt", local.file("f.txt"), true));
    EXPECT_EQ(errorMessages(), (std::vector<std::string>{error01, error01}));
    EXPECT_TRUE(fs::exists(home.file("www/keep.txt")));
}

TEST_F(FtpConnectionTest, MissingRemoteFileLeavesNoLocalFile) {
    fs::create_directories(home.file("www"));
    connect();
    EXPECT_TRUE(connection.downloadFile("/www", "absent.txt", local.file("absent.txt"), true));
    EXPECT_FALSE(pathExists(local.file("absent.txt")));
    EXPECT_TRUE(filesStartingWith(local.path(), ".").empty());
    EXPECT_EQ(errors(), "");
}

TEST_F(FtpConnectionTest, FailIfExistsKeepsTheExistingTarget) {
    serverFile("www/f.txt", "from the server");
    writeFile(local.file("f.txt"), "already here");
    connect();
    // A copy that cannot be put in place is a failed download (nothing logged
    // here: the caller reports it with its cause).
    EXPECT_FALSE(connection.downloadFile("/www", "f.txt", local.file("f.txt"), true));
    EXPECT_EQ(readFile(local.file("f.txt")), "already here");
    EXPECT_TRUE(connection.downloadFile("/www", "f.txt", local.file("f.txt"), false));
    EXPECT_EQ(readFile(local.file("f.txt")), "from the server");
    EXPECT_TRUE(filesStartingWith(local.path(), ".").empty());
    EXPECT_EQ(errors(), "");
}

TEST_F(FtpConnectionTest, RefusedStoreIsReportedWithTheServersReply) {
    serverFile("www/f.txt", "live");
    writeFile(local.file("f.txt"), "master");
    connect(viewer, viewerPassword);
    EXPECT_TRUE(connection.downloadFile("/www", "f.txt", local.file("copy.txt"), true));
    EXPECT_FALSE(connection.uploadFile("/www", local.file("f.txt"), "f.txt"));
    EXPECT_EQ(errorMessages(), std::vector<std::string>{
                                   "Error #07 : Cannot upload f.txt (550 Not enough privileges.)"});
    EXPECT_EQ(readFile(home.file("www/f.txt")), "live");
}

TEST_F(FtpConnectionTest, UnreadableLocalSourceIsAFailedStore) {
    serverFile("www/f.txt", "live");
    connect();
    EXPECT_FALSE(connection.uploadFile("/www", local.file("gone.txt"), "f.txt"));
    EXPECT_EQ(errorMessages(), std::vector<std::string>{
                                   "Error #07 : Cannot upload f.txt (No such file or directory)"});
    EXPECT_EQ(readFile(home.file("www/f.txt")), "live");
}

TEST_F(FtpConnectionTest, TestConnectionIsSeparateFromTheSentinels) {
    serverFile("www/f.txt", "live");
    connect();
    int eventRounds = 0;
    const auto countRound = [&] { ++eventRounds; };
    EXPECT_TRUE(
        testFtpConnection("127.0.0.1", server.port(), user, password, countRound, fastTimings()));
    EXPECT_EQ(eventRounds, 2);
    EXPECT_FALSE(
        testFtpConnection("127.0.0.1", server.port(), user, "wrong", countRound, fastTimings()));
    EXPECT_EQ(eventRounds, 2);
    EXPECT_TRUE(testFtpConnection("127.0.0.1", server.port(), user, password, {}, fastTimings()));
    // The sentinel's connection is untouched by either answer.
    EXPECT_TRUE(connection.downloadFile("/www", "f.txt", local.file("f.txt"), true));
    EXPECT_EQ(readFile(local.file("f.txt")), "live");
    EXPECT_EQ(errors(), "");
}

TEST(FtpFields, AllFourMustBeFilled) {
    EXPECT_TRUE(ftpFieldsComplete("ftp.example.com", "21", "me", "pw"));
    EXPECT_TRUE(ftpFieldsComplete(" ", " ", " ", " "));
    EXPECT_TRUE(ftpFieldsComplete("h", "not a number", "u", "p"));
    EXPECT_FALSE(ftpFieldsComplete("", "21", "me", "pw"));
    EXPECT_FALSE(ftpFieldsComplete("h", "", "me", "pw"));
    EXPECT_FALSE(ftpFieldsComplete("h", "21", "", "pw"));
    EXPECT_FALSE(ftpFieldsComplete("h", "21", "me", ""));
}

// A server that stops answering, for the time-outs and for closing under a transfer.
struct FtpStallTest : FtpFixture {
    static constexpr std::size_t stallAfter = 1 << 20;
    ServerProcess server{
        "ftp_server.py",
        serverArguments(home.path(), {"--stall-after", std::to_string(stallAfter)})};

    std::unique_ptr<FtpConnection> connected(std::chrono::milliseconds stall) {
        FtpTimings timings = fastTimings();
        timings.stallTimeout = stall;
        timings.connectTimeout = 60s;
        auto connection = std::make_unique<FtpConnection>(logs, timings);
        EXPECT_TRUE(connection->connectFtp("127.0.0.1", server.port(), user, password));
        return connection;
    }

    // Waits until a download has written part of the file.
    bool partialDownloadSeen() {
        for (int i = 0; i < 400; ++i) {
            for (const auto& file : filesStartingWith(local.path(), ".download-"))
                if (fs::file_size(file) > 0)
                    return true;
            std::this_thread::sleep_for(50ms);
        }
        return false;
    }
};

TEST_F(FtpStallTest, StalledTransfersEndWithAnError) {
    serverFile("www/big.bin", binaryContent(4 * stallAfter));
    auto connection = connected(1s);
    EXPECT_TRUE(connection->downloadFile("/www", "big.bin", local.file("big.bin"), true));
    EXPECT_FALSE(pathExists(local.file("big.bin")));
    EXPECT_TRUE(filesStartingWith(local.path(), ".").empty());
    EXPECT_EQ(errors(), "");
}

TEST_F(FtpStallTest, StalledStoreIsAFailedUpload) {
    fs::create_directories(home.file("www"));
    writeFile(local.file("big.bin"), binaryContent(48 * stallAfter));
    auto connection = connected(1s);
    EXPECT_FALSE(connection->uploadFile("/www", local.file("big.bin"), "big.bin"));
    const auto messages = errorMessages();
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_TRUE(messages[0].starts_with("Error #07 : Cannot upload big.bin (")) << messages[0];
}

TEST_F(FtpStallTest, CloseCancelsATransferInProgress) {
    serverFile("www/big.bin", binaryContent(8 * stallAfter));
    writeFile(local.file("master.bin"), "master");
    auto connection = connected(60s);
    std::atomic<bool> finished = false;
    bool downloadResult = false;
    std::thread worker([&] {
        downloadResult = connection->downloadFile("/www", "big.bin", local.file("big.bin"), true);
        finished = true;
    });
    ASSERT_TRUE(partialDownloadSeen());
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(connection->closeFtp());
    worker.join();
    // Cancelled, not timed out: the stall limit is a minute away.
    EXPECT_LT(std::chrono::steady_clock::now() - start, 30s);
    EXPECT_TRUE(downloadResult);
    EXPECT_FALSE(pathExists(local.file("big.bin")));
    EXPECT_TRUE(filesStartingWith(local.path(), ".").empty());
    EXPECT_EQ(errors(), "");

    // The worker's later calls fail without a line: the close was no finding.
    EXPECT_FALSE(connection->downloadFile("/www", "big.bin", local.file("big.bin"), true));
    EXPECT_FALSE(connection->uploadFile("/www", local.file("master.bin"), "big.bin"));
    EXPECT_EQ(errors(), "");
}

TEST_F(FtpStallTest, CloseEndsAWaitForASilentServer) {
    serverFile("www/big.bin", binaryContent(4 * stallAfter));
    auto connection = connected(1s);
    std::atomic<int> callsDone = 0;
    bool secondResult = true;
    std::thread worker([&] {
        // The first stalls and times out; the second waits for the frozen
        // server's greeting on a fresh control connection.
        connection->downloadFile("/www", "big.bin", local.file("big.bin"), true);
        ++callsDone;
        secondResult = connection->downloadFile("/www", "big.bin", local.file("big.bin"), true);
        ++callsDone;
    });
    while (callsDone.load() == 0)
        std::this_thread::sleep_for(20ms);
    std::this_thread::sleep_for(500ms);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(connection->closeFtp());
    worker.join();
    EXPECT_LT(std::chrono::steady_clock::now() - start, 30s);
    EXPECT_FALSE(secondResult);
    // The first call timed out on its transfer: no directory line for it, and
    // none for the cancelled second one.
    EXPECT_EQ(errors(), "");
}

// A server with a fault of its own, started by the test with its options.
struct FtpFaultTest : FtpFixture {
    std::unique_ptr<ServerProcess> server;
    std::unique_ptr<FtpConnection> connection;

    void start(std::vector<std::string> options, FtpTimings timings = fastTimings()) {
        server = std::make_unique<ServerProcess>("ftp_server.py",
                                                 serverArguments(home.path(), std::move(options)));
        connection = std::make_unique<FtpConnection>(logs, timings);
        ASSERT_TRUE(connection->connectFtp("127.0.0.1", server->port(), user, password));
    }

    std::vector<fs::path> hiddenUploads(const std::string& folder) {
        return filesStartingWith(home.file(folder), ".bq-upload-");
    }
};

TEST_F(FtpFaultTest, UploadCutOffMidwayLeavesTheLiveFileAsItWas) {
    const std::string live = binaryContent(200000);
    const std::string master = binaryContent(300000).substr(3);
    serverFile("www/page.bin", live);
    writeFile(local.file("page.bin"), master);
    start({"--drop-upload-after", "65536"});

    EXPECT_FALSE(connection->uploadFile("/www", local.file("page.bin"), "page.bin"));
    EXPECT_TRUE(readFile(home.file("www/page.bin")) == live);
    auto messages = errorMessages();
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_TRUE(messages[0].starts_with("Error #07 : Cannot upload page.bin (")) << messages[0];

    // The lost connection is taken up again once, with one line saying why.
    EXPECT_TRUE(connection->keepConnected());
    messages = errorMessages();
    ASSERT_EQ(messages.size(), 2u);
    EXPECT_TRUE(messages[1].starts_with("Error #11 : Connection to FTP Address: 127.0.0.1 lost ("))
        << messages[1];
    EXPECT_TRUE(messages[1].ends_with("); connected again")) << messages[1];

    EXPECT_TRUE(connection->uploadFile("/www", local.file("page.bin"), "page.bin"));
    EXPECT_TRUE(readFile(home.file("www/page.bin")) == master);
    EXPECT_TRUE(hiddenUploads("www").empty());
    EXPECT_TRUE(connection->keepConnected());
    EXPECT_EQ(errorMessages().size(), 2u);
}

TEST_F(FtpFaultTest, RefusedRenameStoresDirectlyAndSaysSoOncePerConnect) {
    serverFile("www/a.txt", "defaced a");
    serverFile("www/b.txt", "defaced b");
    writeFile(local.file("a.txt"), "trusted a");
    writeFile(local.file("b.txt"), "trusted b");
    start({"--refuse-rename"});
    const std::string refusal = "Error #07 : The server refused to rename .bq-upload-a.txt over "
                                "a.txt (550 Not enough privileges.); stored directly";

    EXPECT_TRUE(connection->uploadFile("/www", local.file("a.txt"), "a.txt"));
    EXPECT_TRUE(connection->uploadFile("/www", local.file("b.txt"), "b.txt"));
    EXPECT_EQ(readFile(home.file("www/a.txt")), "trusted a");
    EXPECT_EQ(readFile(home.file("www/b.txt")), "trusted b");
    EXPECT_TRUE(hiddenUploads("www").empty());
    EXPECT_EQ(errorMessages(), std::vector<std::string>{refusal});

    ASSERT_TRUE(connection->connectFtp("127.0.0.1", server->port(), user, password));
    EXPECT_TRUE(connection->uploadFile("/www", local.file("a.txt"), "a.txt"));
    EXPECT_EQ(errorMessages(), (std::vector<std::string>{refusal, refusal}));
}

// A download sends no removal of a hidden upload copy nothing told of; the
// copy an upload cut off midway left is removed once the connection is back,
// and only that one.
TEST_F(FtpFaultTest, OnlyTheLeftoverOfAFailedUploadIsRemoved) {
    serverFile("www/f.txt", "live");
    serverFile("www/page.bin", "defaced");
    serverFile("www/.bq-upload-other.txt", "another file's");
    serverFile("www/f.txt.bak", "someone's backup");
    writeFile(local.file("page.bin"), binaryContent(300000));
    const std::string commands = local.file("commands.log");
    start({"--drop-upload-after", "65536", "--command-log", commands});
    const auto removals = [&] {
        std::vector<std::string> lines;
        std::istringstream in(pathExists(commands) ? readFile(commands) : "");
        for (std::string line; std::getline(in, line);)
            if (line.starts_with("DELE"))
                lines.push_back(line);
        return lines;
    };

    EXPECT_TRUE(connection->downloadFile("/www", "f.txt", local.file("f.txt"), true));
    EXPECT_TRUE(connection->downloadFile("/www", "page.bin", local.file("live.bin"), true));
    EXPECT_EQ(readFile(local.file("f.txt")), "live");
    EXPECT_TRUE(removals().empty()) << readFile(commands);

    EXPECT_FALSE(connection->uploadFile("/www", local.file("page.bin"), "page.bin"));
    EXPECT_TRUE(fs::exists(home.file("www/.bq-upload-page.bin")));
    EXPECT_TRUE(connection->keepConnected());
    EXPECT_FALSE(fs::exists(home.file("www/.bq-upload-page.bin")));
    EXPECT_EQ(removals(), std::vector<std::string>{"DELE .bq-upload-page.bin"});
    EXPECT_EQ(readFile(home.file("www/page.bin")), "defaced");
    EXPECT_TRUE(fs::exists(home.file("www/.bq-upload-other.txt")));
    EXPECT_TRUE(fs::exists(home.file("www/f.txt.bak")));

    // Once removed, later downloads send nothing again.
    EXPECT_TRUE(connection->downloadFile("/www", "page.bin", local.file("again.bin"), true));
    EXPECT_EQ(removals().size(), 1u);
}

TEST_F(FtpFaultTest, TricklingServerIsCutOffByTheFloorSpeed) {
    serverFile("www/slow.bin", binaryContent(400)); // 200 s at 2 bytes a second
    FtpTimings timings = fastTimings();
    timings.stallTimeout = 1s;
    start({"--trickle", "2"}, timings);
    std::string failure;
    const auto begin = std::chrono::steady_clock::now();
    EXPECT_TRUE(
        connection->downloadFile("/www", "slow.bin", local.file("slow.bin"), true, &failure));
    EXPECT_LT(std::chrono::steady_clock::now() - begin, 30s);
    EXPECT_EQ(failure, "Connection timed out");
    EXPECT_FALSE(pathExists(local.file("slow.bin")));
}

// Why a transfer or a directory change failed, as the lines and the failure
// text put it.
TEST_F(FtpFaultTest, FailuresNameTheirCause) {
    serverFile("www/f.txt", "live");
    serverFile("www/big.bin", binaryContent(300000));
    start({});

    std::string failure;
    EXPECT_TRUE(
        connection->downloadFile("/www", "gone.txt", local.file("gone.txt"), true, &failure));
    EXPECT_EQ(failure, "No such file or directory");

    // A local disk that fills up during the download: a copy that cannot be
    // written is a failed download, and the cause is the local one.
    TempDir smallDisk;
    if (::mount("tmpfs", smallDisk.path().c_str(), "tmpfs", 0, "size=64k") != 0)
        GTEST_SKIP() << "cannot mount a small file system here";
    failure.clear();
    EXPECT_FALSE(
        connection->downloadFile("/www", "big.bin", smallDisk.file("big.bin"), true, &failure));
    ::umount(smallDisk.path().c_str());
    EXPECT_EQ(failure, "No space left on device");
    EXPECT_EQ(errors(), "");

    // A server that is gone: the directory is not to blame, and the
    // connection cannot be had back.
    server->killNow();
    failure.clear();
    EXPECT_FALSE(connection->downloadFile("/www", "f.txt", local.file("f.txt"), true, &failure));
    EXPECT_FALSE(connection->uploadFile("/www", local.file("f.txt"), "f.txt"));
    EXPECT_FALSE(connection->keepConnected());
    EXPECT_EQ(errorMessages(),
              (std::vector<std::string>{error01 + " (Connection refused)",
                                        error02 + " (Connection refused)",
                                        "Error #11 : Cannot connect to FTP Address: 127.0.0.1 "
                                        "(Connection refused)"}));
}

TEST_F(FtpFixture, ConnectToASilentServerTimesOut) {
    ServerProcess silent{"ftp_server.py", {"--silent"}};
    FtpTimings timings = fastTimings();
    timings.connectTimeout = 1s;
    FtpConnection connection{logs, timings};
    EXPECT_FALSE(connection.connectFtp("127.0.0.1", silent.port(), user, password));
    EXPECT_FALSE(testFtpConnection("127.0.0.1", silent.port(), user, password, {}, timings));
    EXPECT_FALSE(connection.closeFtp());
    EXPECT_EQ(errors(), "");
}

} // namespace
