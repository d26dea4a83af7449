// Hosts ban accounts that log in too often: a run logs in once for the listed
// files and the folder rows together, and opens another connection only for
// work that waits for one, so a quiet run of a small site logs in once.
#include "cli/command_runner.h"
#include "config/control_values.h"
#include "config/file_list_store.h"
#include "config/settings_file.h"
#include "site/folder_list_store.h"
#include "support/sentinel_fixture.h"

#include <algorithm>
#include <filesystem>
#include <gmock/gmock.h>

namespace {

struct LogInCount : SentinelWorld {
    TempDir scratch;
    TempDir serverLogs;
    // Every reply 20 ms late, as from a server far away: a log-in costs
    // about what a download does.
    ServerProcess farServer{"ftp_server.py",
                            {"--home", site.path(), "--user", webUser, "--password", webPassword,
                             "--delay-replies", "20", "--command-log",
                             serverLogs.file("commands")}};

    std::size_t logInsSinceLastAsked() {
        const std::string path = serverLogs.file("commands");
        if (!pathExists(path))
            return 0;
        const auto lines = linesOf(readFile(path));
        std::filesystem::remove(path);
        return static_cast<std::size_t>(std::count_if(
            lines.begin(), lines.end(), [](const auto& l) { return l.starts_with("USER "); }));
    }
};

TEST_F(LogInCount, AQuietRunOfAListedFileAndAFolderRowLogsInOnce) {
    addMaster("m", "contact.html", "write to us", "/");
    putLive("contact.html", "write to us");
    for (const char* name : {"index.html", "about.html", "news.html", "shop.html"}) {
        std::filesystem::create_directories(masters.path() + "site");
        writeFile(masters.path() + "site/" + name, name);
        putLive(std::string("www/") + name, name);
    }
    ControlValues controls = serverControls(farServer.port());
    saveSettings(app.path(), controls);
    saveFileList(app.path(), list.rows());
    saveFolderList(app.path(), {{masters.path() + "site", "/www", -1}});
    const std::vector<std::string> run{"--folder", app.path(), "--json"};

    const CheckerResult first = runChecker(run, scratch);
    ASSERT_EQ(first.exitCode, 0) << first.out << first.err;
    logInsSinceLastAsked();

    for (int again = 0; again < 2; ++again) {
        const CheckerResult quiet = runChecker(run, scratch);
        ASSERT_EQ(quiet.exitCode, 0) << quiet.out << quiet.err;
        EXPECT_THAT(quiet.out, testing::HasSubstr("\"checked\":5,")) << quiet.out;
        EXPECT_EQ(logInsSinceLastAsked(), 1u);
    }
}

} // namespace
