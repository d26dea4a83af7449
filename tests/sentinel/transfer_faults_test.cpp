#include "config/own_files.h"
#include "support/loopback.h"
#include "support/sentinel_fixture.h"

#include <filesystem>
#include <gmock/gmock.h>
#include <memory>
#include <thread>

using testing::ElementsAre;
using testing::IsEmpty;
using namespace std::chrono_literals;

namespace {

const std::string fixed = "!!!DIFFERENT!!! ==> FIXED !!!";

// The world's rows checked through a server with a fault of its own, with
// time-outs short enough for a test.
struct FaultyServerWorld : SentinelWorld {
    std::unique_ptr<ServerProcess> faulty;
    std::unique_ptr<FtpConnection> faultyFtp;
    std::unique_ptr<CheckCycle> faultyCycle;

    void start(const std::vector<std::string>& fault, std::chrono::milliseconds timeOut = 10s) {
        std::vector<std::string> arguments = {"--home", site.path(),  "--user",
                                              webUser,  "--password", webPassword};
        arguments.insert(arguments.end(), fault.begin(), fault.end());
        faulty = std::make_unique<ServerProcess>("ftp_server.py", arguments);
        FtpTimings timings = quickTimings();
        timings.connectTimeout = timeOut;
        timings.stallTimeout = timeOut;
        faultyFtp = std::make_unique<FtpConnection>(logs, timings);
        faultyCycle = std::make_unique<CheckCycle>(
            app.path(), logs, list, *faultyFtp,
            [this](const std::string& body) { return mailer.sendReport(body); }, 0ms);
    }

    SentinelOptions faultyOptions() const {
        SentinelOptions o = options();
        o.port = faulty->port();
        return o;
    }

    std::vector<std::string> hiddenUploads() const {
        std::vector<std::string> names;
        for (const auto& entry : std::filesystem::recursive_directory_iterator(site.path()))
            if (entry.path().filename().string().starts_with(".bq-upload-"))
                names.push_back(entry.path().string());
        return names;
    }
};

} // namespace

TEST_F(FaultyServerWorld, FrozenServerEndsTheCycleAfterTwoTimeOuts) {
    std::vector<std::string> paths;
    for (int i = 0; i < 20; ++i) {
        const std::string name = "f" + std::to_string(10 + i) + ".bin";
        // The third file is large enough to freeze the server mid-transfer.
        const std::string content = i == 2 ? std::string(2 << 20, 'x') : "same " + name;
        paths.push_back(addMaster("m", name, content, "/"));
        putLive(name, content);
    }
    start({"--stall-after", std::to_string(1 << 20)}, 2s);
    const auto begin = std::chrono::steady_clock::now();
    ASSERT_TRUE(faultyCycle->runCheckCycle(faultyOptions()));
    const auto took = std::chrono::steady_clock::now() - begin;

    EXPECT_THAT(activity(), ElementsAre("f10.bin -> NORMAL", "f11.bin -> NORMAL"));
    EXPECT_THAT(errors(),
                ElementsAre("Error #04.5 : Error downloading f12.bin (Connection timed out)",
                            "Error #11 : Cannot connect to FTP Address: 127.0.0.1 (Connection "
                            "timed out)"));
    // One stall and one failed reconnect, not one time-out per remaining row.
    EXPECT_LT(took, 15s);
}

TEST_F(FaultyServerWorld, UploadCutOffLeavesTheLiveCopyAndTheNextCycleRepairsIt) {
    const std::string live = "defaced " + std::string(100000, 'd');
    const std::string trusted = "trusted " + std::string(300000, 't');
    const std::string master = addMaster("m", "index.html", trusted, "/www");
    putLive("www/index.html", live);
    start({"--drop-upload-after", "65536"});

    ASSERT_TRUE(faultyCycle->runCheckCycle(faultyOptions()));
    EXPECT_TRUE(liveCopy("www/index.html") == live);
    EXPECT_THAT(
        activity(),
        ElementsAre("index.html -> !!!DIFFERENT!!! ==> ERROR ON UPLOAD ORIGINAL FILE " + master));
    ASSERT_EQ(errors().size(), 1u);
    EXPECT_TRUE(errors()[0].starts_with("Error #07 : Cannot upload index.html (")) << errors()[0];

    ASSERT_TRUE(faultyCycle->runCheckCycle(faultyOptions()));
    EXPECT_TRUE(liveCopy("www/index.html") == trusted);
    EXPECT_EQ(activity().back(), "index.html -> " + fixed);
    EXPECT_EQ(errors().size(), 1u);
    EXPECT_THAT(hiddenUploads(), IsEmpty());
}

TEST_F(FaultyServerWorld, RefusedRenameIsOneLinePerCycleAndTheFilesAreStillFixed) {
    for (const std::string name : {"a.html", "b.html"}) {
        addMaster("m", name, "trusted " + name, "/");
        putLive(name, "defaced " + name);
    }
    start({"--refuse-rename"});
    const std::string refusal = "Error #07 : The server refused to rename .bq-upload-a.html over "
                                "a.html (550 Not enough privileges.); stored directly";

    ASSERT_TRUE(faultyCycle->runCheckCycle(faultyOptions()));
    EXPECT_THAT(activity(), ElementsAre("a.html -> " + fixed, "b.html -> " + fixed));
    EXPECT_EQ(liveCopy("b.html"), "trusted b.html");
    EXPECT_THAT(errors(), ElementsAre(refusal));

    putLive("a.html", "defaced again");
    ASSERT_TRUE(faultyCycle->runCheckCycle(faultyOptions()));
    EXPECT_EQ(liveCopy("a.html"), "trusted a.html");
    EXPECT_THAT(errors(), ElementsAre(refusal, refusal));
    EXPECT_THAT(hiddenUploads(), IsEmpty());
}

TEST_F(FaultyServerWorld, StopDuringTheDirectoryChangeWritesNoErrorLine) {
    addMaster("m", "index.html", "same", "/www");
    putLive("www/index.html", "same");
    const std::string marker = app.file("cwd-arrived");
    start({"--delay-cwd", "3", "--cwd-marker", marker});

    ASSERT_TRUE(faultyCycle->start(faultyOptions()));
    while (!pathExists(marker))
        std::this_thread::sleep_for(5ms);
    faultyCycle->stop();
    faultyCycle->waitUntilIdle();
    EXPECT_FALSE(pathExists(app.file("errors.txt")));
    EXPECT_FALSE(pathExists(app.file("logs.txt")));
}

TEST_F(FaultyServerWorld, MasterDeletedDuringTheDownloadIsNamedAsTheCause) {
    const std::string master = addMaster("m", "index.html", "same", "/www");
    putLive("www/index.html", "same");
    const std::string marker = app.file("cwd-arrived");
    start({"--delay-cwd", "1", "--cwd-marker", marker});
    std::thread remover([&] {
        while (!pathExists(marker))
            std::this_thread::sleep_for(5ms);
        std::filesystem::remove(master);
    });
    ASSERT_TRUE(faultyFtp->connectFtp("127.0.0.1", faulty->port(), webUser, webPassword));
    StopSignal neverStopped;
    CycleTally tally;
    FileCheck check(app.path(), *faultyFtp, logs, {}, neverStopped, tally, 0ms);
    const OwnFolder workFolder = OwnFolder::open(app.file("TempWork/"), true);
    check.checkMonitoredFile(master, "/www", options(), workFolder);
    remover.join();
    EXPECT_THAT(errors(), ElementsAre("Error #06 : File " + master +
                                      " not found in remote server (Cannot open file " + master +
                                      ": No such file or directory)"));
}
