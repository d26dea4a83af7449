// A folder the server lists only in part, though it answers with success
// (Pure-FTPd's "226 Output truncated to N matches"): through the checker,
// the row is listed whole another way where the server allows one, and is
// otherwise stopped with one line and nothing changed on the server.
#include "cli/command_runner.h"
#include "config/control_values.h"
#include "config/file_list_store.h"
#include "config/settings_file.h"
#include "site/folder_list_store.h"
#include "support/packaged_servers.h"
#include "support/sentinel_fixture.h"

#include <algorithm>
#include <filesystem>
#include <gmock/gmock.h>

using testing::AllOf;
using testing::Contains;
using testing::ElementsAre;
using testing::HasSubstr;
using testing::IsEmpty;

namespace {

struct CutListing : SentinelWorld {
    TempDir scratch;

    // Forty pages in www/big (more than the server's cap of 30 a listing)
    // and one in www; on the site, page07 defaced, page38 deleted and a
    // planted file among them.
    void prepare(const std::function<void(const std::string&, const std::string&)>& putOnSite,
                 int port, const std::string& user, const std::string& password) {
        const std::string root = masters.path() + "www/";
        std::filesystem::create_directories(root + "big");
        writeFile(root + "index.html", "home");
        putOnSite("www/index.html", "home");
        for (int i = 0; i < 40; ++i) {
            char name[32];
            std::snprintf(name, sizeof name, "big/page%02d.html", i);
            writeFile(root + name, "page " + std::to_string(i));
            if (i != 38)
                putOnSite(std::string("www/") + name,
                          i == 7 ? "DEFACED" : "page " + std::to_string(i));
        }
        putOnSite("www/big/page21-shell.php", "<?php system($_GET['c']);");
        saveRow(port, user, password);
    }
    // One folder row, masters www to the server's /www, repaired at once.
    void saveRow(int port, const std::string& user, const std::string& password) {
        const std::string root = masters.path() + "www";
        ControlValues controls;
        controls.setText("Edit1", "127.0.0.1");
        controls.setText("Edit2", std::to_string(port));
        controls.setText("Edit3", user);
        controls.setText("Edit4", password);
        controls.setChecked("CheckBox1", true); // auto repair
        saveSettings(app.path(), controls);
        saveFileList(app.path(), {});
        saveFolderList(app.path(), {{root, "/www", -1}});
    }

    CheckerResult check() {
        return runChecker(std::vector<std::string>{"--folder", app.path()}, scratch);
    }
    // The logs' lines, none when the run wrote none.
    std::vector<std::string> errorLines() const {
        return pathExists(app.file("errors.txt")) ? errors() : std::vector<std::string>{};
    }
    std::vector<std::string> activityLines() const {
        return pathExists(app.file("logs.txt")) ? activity() : std::vector<std::string>{};
    }
};

// Pure-FTPd with a cap of 30 entries a listing cuts MLSD and LIST alike: the
// row stops with one line naming the folder, the limit and how to raise it,
// and the server stays exactly as it was (nothing restored, nothing
// uploaded over what lies past the cut).
TEST_F(CutListing, PureFtpdCuttingEveryListingStopsTheRowAndChangesNothing) {
    const std::string why = packagedServersUnavailable();
    if (!why.empty())
        GTEST_SKIP() << why;
    PureFtpdServer pure({"30:8"});
    prepare([&pure](const std::string& relative,
                    const std::string& content) { pure.put(relative, content); },
            pure.port(), PureFtpdServer::user, PureFtpdServer::password);
    const auto before = snapshotTree(pure.folder());

    const CheckerResult run = check();

    EXPECT_EQ(run.exitCode, 4) << run.err;
    const std::string said = "Remote folder /www/big holds more entries than the server lists "
                             "(at most 30 a listing); it answered \"226 Output truncated to 30 "
                             "matches\". Folder row stopped";
    EXPECT_THAT(errorLines(), ElementsAre(AllOf(HasSubstr(said), HasSubstr("nothing was changed"),
                                                HasSubstr("-L option")),
                                          HasSubstr("Remote folder /www not checked")));
    EXPECT_THAT(run.err, HasSubstr(said));
    EXPECT_THAT(activityLines(), IsEmpty());
    EXPECT_EQ(snapshotTree(pure.folder()), before);
}

// Pure-FTPd cuts a STAT reply at its cap without a word: with a cap of 7,
// "STAT -a /www/sub" shows ".", ".." and the five masters, and not the
// planted file that sorts after them. A reply that long is not taken, as no
// listing the server sent whole was longer; the folder's listing over a data
// connection owns up to the cut, which stops the row.
TEST_F(CutListing, PureFtpdCuttingAStatReplyWithoutAWordStopsTheRow) {
    const std::string why = packagedServersUnavailable();
    if (!why.empty())
        GTEST_SKIP() << why;
    PureFtpdServer pure({"7:8"});
    std::filesystem::create_directories(masters.path() + "www/sub");
    writeFile(masters.path() + "www/index.html", "home");
    pure.put("www/index.html", "home");
    for (int i = 1; i <= 5; ++i) {
        const std::string name = "www/sub/a" + std::to_string(i) + ".html";
        writeFile(masters.path() + name, name);
        pure.put(name, name);
    }
    pure.put("www/sub/zz-shell.php", "<?php system($_GET['c']);");
    saveRow(pure.port(), PureFtpdServer::user, PureFtpdServer::password);
    const auto before = snapshotTree(pure.folder());

    const CheckerResult run = check();

    EXPECT_EQ(run.exitCode, 4) << run.err;
    EXPECT_THAT(errorLines(),
                ElementsAre(HasSubstr("Remote folder /www/sub holds more entries than the server "
                                      "lists (at most 7 a listing)"),
                            HasSubstr("Remote folder /www not checked")));
    EXPECT_THAT(activityLines(), IsEmpty());
    EXPECT_EQ(snapshotTree(pure.folder()), before);
}

// A server that cuts MLSD but sends LIST whole: the folder is read whole
// from LIST, and the row is checked as on any server.
TEST_F(CutListing, ServerCuttingOnlyMlsdIsListedWholeWithList) {
    TempDir home;
    TempDir commands;
    ServerProcess server("ftp_server.py",
                         {"--home", home.path(), "--user", webUser, "--password", webPassword,
                          "--cut-mlsd", "30", "--command-log", commands.file("log")});
    prepare(
        [&home](const std::string& relative, const std::string& content) {
            std::filesystem::create_directories(
                std::filesystem::path(home.path() + relative).parent_path());
            writeFile(home.path() + relative, content);
        },
        server.port(), webUser, webPassword);

    const CheckerResult run = check();

    EXPECT_EQ(run.exitCode, 3) << run.err;
    EXPECT_THAT(errorLines(), IsEmpty());
    const auto lines = activityLines();
    EXPECT_EQ(lines.size(), 42u);
    EXPECT_THAT(lines, Contains("big/page07.html -> !!!DIFFERENT!!! ==> FIXED !!!"));
    EXPECT_THAT(lines, Contains("big/page38.html -> !!!MISSING!!! ==> RESTORED !!!"));
    EXPECT_THAT(lines, Contains("big/page21-shell.php -> !!!UNKNOWN FILE!!!"));
    EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                            [](const std::string& l) { return l.ends_with("-> NORMAL"); }),
              39);
    EXPECT_EQ(readFile(home.path() + "www/big/page07.html"), "page 7");
    EXPECT_EQ(readFile(home.path() + "www/big/page38.html"), "page 38");
    const auto sent = linesOf(readFile(commands.file("log")));
    EXPECT_THAT(sent, Contains("LIST -a"));
}

} // namespace
