// --dry-run on a defaced site: every finding is reported and listed with
// --verbose, and the server, the masters and the folder stay byte for byte
// as they were, with no mail sent.
#include "cli/command_runner.h"
#include "config/control_values.h"
#include "config/file_list_store.h"
#include "config/settings_file.h"
#include "sentinel/run_lock.h"
#include "site/folder_list_store.h"
#include "support/sentinel_fixture.h"

#include <filesystem>
#include <gmock/gmock.h>

struct DryRun : SentinelWorld {
    TempDir scratch;

    void prepareDefacedSite() {
        // A listed file and a folder row, each with something wrong on the site.
        addMaster("m", "contact.html", "write to us", "/");
        putLive("contact.html", "write to them");
        std::filesystem::create_directories(masters.path() + "site");
        writeFile(masters.path() + "site/index.html", "trusted");
        writeFile(masters.path() + "site/about.html", "about us");
        writeFile(masters.path() + "site/news.html", "news");
        putLive("www/index.html", "defaced!");
        putLive("www/news.html", "news");
        putLive("www/payload.php", "<?php evil();");

        ControlValues controls = serverControls(ftpServer.port());
        controls.setChecked("CheckBox1", true); // auto repair
        controls.setChecked("CheckBox9", true); // keep the foreign copies
        controls.setChecked("CheckBox2", true); // mail
        controls.setText("Edit6", "127.0.0.1:" + std::to_string(smtp.port()));
        controls.setText("Edit7", "reporter");
        controls.setText("Edit8", "secret");
        controls.setText("Edit9", "admin@example.com");
        controls.setText("Edit12", "sentinel@example.com");
        saveSettings(app.path(), controls);
        TIniFile(app.file("Settings.ini")).WriteString("SITE", "Quarantine", "Yes");
        saveFileList(app.path(), list.rows());
        saveFolderList(app.path(), {{masters.path() + "site", "/www", -1}});
    }
};

TEST_F(DryRun, ReportsEveryFindingAndChangesNothing) {
    prepareDefacedSite();
    const auto siteBefore = snapshotTree(site.path());
    const auto mastersBefore = snapshotTree(masters.path());
    const auto folderBefore = snapshotTree(app.path());

    const CheckerResult dry = runChecker(
        std::vector<std::string>{"--folder", app.path(), "--dry-run", "--verbose"}, scratch);
    EXPECT_EQ(dry.exitCode, 3) << dry.err;
    const auto lines = linesOf(dry.out);
    ASSERT_EQ(lines.size(), 5u) << dry.out;
    EXPECT_THAT(
        std::vector<std::string>(lines.begin(), lines.end() - 1),
        testing::UnorderedElementsAre("different /contact.html", "different /www/index.html",
                                      "missing /www/about.html", "unknown /www/payload.php"));
    EXPECT_EQ(lines.back(), "checked 3, different 2, fixed 0, missing 1, unknown 1, errors 0; "
                            "dry run: nothing changed");
    EXPECT_EQ(dry.err, "");

    EXPECT_EQ(snapshotTree(site.path()), siteBefore);
    EXPECT_EQ(snapshotTree(masters.path()), mastersBefore);
    // Not even the run lock: the folder never ran.
    EXPECT_EQ(snapshotTree(app.path()), folderBefore);
    EXPECT_FALSE(smtp.hasMessage(1));

    // The same folder then repairs as before: the dry run left nothing behind
    // that would change a real run.
    const CheckerResult real = runChecker(
        std::vector<std::string>{"--folder", app.path(), "--json", "--verbose"}, scratch);
    EXPECT_EQ(real.exitCode, 3) << real.err;
    const auto realLines = linesOf(real.out);
    ASSERT_EQ(realLines.size(), 5u) << real.out;
    EXPECT_THAT(std::vector<std::string>(realLines.begin(), realLines.end() - 1),
                testing::UnorderedElementsAre("fixed /contact.html", "fixed /www/index.html",
                                              "restored /www/about.html",
                                              "quarantined /www/payload.php"));
    EXPECT_EQ(realLines.back(),
              "{\"checked\":3,\"verified\":3,\"different\":2,\"fixed\":2,\"missing\":1,"
              "\"restored\":1,\"unknown\":1,\"quarantined\":1,\"errors\":0,\"exit\":3}");
    EXPECT_EQ(liveCopy("www/index.html"), "trusted");
    EXPECT_FALSE(pathExists(site.path() + "www/payload.php")); // quarantined
    EXPECT_TRUE(smtp.hasMessage(1));
}

TEST_F(DryRun, QuietSaysNothingOnACleanRunAndTheSummaryOtherwise) {
    addMaster("m", "index.html", "trusted", "/");
    putLive("index.html", "trusted");
    ControlValues controls = serverControls(ftpServer.port());
    saveSettings(app.path(), controls);
    saveFileList(app.path(), list.rows());

    const CheckerResult clean =
        runChecker(std::vector<std::string>{"--folder", app.path(), "--quiet"}, scratch);
    EXPECT_EQ(clean.exitCode, 0) << clean.err;
    EXPECT_EQ(clean.out, "");
    EXPECT_EQ(clean.err, "");

    putLive("index.html", "defaced!");
    const CheckerResult found = runChecker(
        std::vector<std::string>{"--folder", app.path(), "--quiet", "--dry-run", "--json"},
        scratch);
    EXPECT_EQ(found.exitCode, 3);
    // A quiet run that speaks names what it found.
    EXPECT_EQ(found.out, "different /index.html\n"
                         "{\"checked\":1,\"verified\":1,\"different\":1,\"fixed\":0,\"missing\":0,"
                         "\"restored\":0,\"unknown\":0,\"quarantined\":0,\"errors\":0,\"exit\":3,"
                         "\"dry_run\":true}\n");
    EXPECT_EQ(liveCopy("index.html"), "defaced!");

    const CheckerResult both = runChecker(
        std::vector<std::string>{"--folder", app.path(), "--quiet", "--verbose"}, scratch);
    EXPECT_EQ(both.exitCode, 2);
    EXPECT_THAT(both.err, testing::HasSubstr("--verbose and --quiet cannot go together"));
}

// The hidden copy a broken upload left beside a watched page is ours to drop,
// but only a real run drops it: a dry run deletes nothing on the server,
// beside a file row's page or in a folder row.
TEST_F(DryRun, LeavesTheLeftoverOfABrokenUploadOnTheServer) {
    addMaster("m", "index.html", "trusted", "/");
    putLive("index.html", "trusted");
    putLive(".bq-upload-index.html", "half an upl");
    std::filesystem::create_directories(masters.path() + "site");
    writeFile(masters.path() + "site/index.html", "trusted");
    putLive("www/index.html", "trusted");
    putLive("www/.bq-upload-index.html", "half an upl");
    ControlValues controls = serverControls(ftpServer.port());
    controls.setChecked("CheckBox1", true); // auto repair
    saveSettings(app.path(), controls);
    TIniFile(app.file("Settings.ini")).WriteString("SITE", "Quarantine", "Yes");
    saveFileList(app.path(), list.rows());
    saveFolderList(app.path(), {{masters.path() + "site", "/www", -1}});
    const auto siteBefore = snapshotTree(site.path());
    const auto folderBefore = snapshotTree(app.path());

    const CheckerResult dry =
        runChecker(std::vector<std::string>{"--folder", app.path(), "--dry-run"}, scratch);
    EXPECT_EQ(dry.exitCode, 0) << dry.err << dry.out;
    EXPECT_EQ(snapshotTree(site.path()), siteBefore);
    EXPECT_EQ(snapshotTree(app.path()), folderBefore);
    EXPECT_FALSE(pathExists(app.path() + ".brindlequill.lock"));

    // A real run drops the folder row's leftover, as before.
    const CheckerResult real =
        runChecker(std::vector<std::string>{"--folder", app.path()}, scratch);
    EXPECT_EQ(real.exitCode, 0) << real.err << real.out;
    EXPECT_FALSE(pathExists(site.path() + "www/.bq-upload-index.html"));
    EXPECT_TRUE(pathExists(app.path() + ".brindlequill.lock"));

    // Where a lock file stands, a dry run still waits for the run holding it.
    const FolderRunLock held = FolderRunLock::acquire(app.path());
    ASSERT_TRUE(held.held());
    const CheckerResult busy = runChecker(
        std::vector<std::string>{"--folder", app.path(), "--dry-run", "--wait", "0"}, scratch);
    EXPECT_EQ(busy.exitCode, 5) << busy.err;
}

// A dry run reads a copy of the rows' state: once a real run has verified
// the folder, a dry run downloads what the next real run would, not the whole
// site, and the real state file stays byte for byte as it was.
TEST_F(DryRun, ReadsACopyOfTheStateAndDownloadsWhatARealRunWould) {
    TempDir commands;
    ServerProcess server("ftp_server.py", {"--home", site.path(), "--user", webUser, "--password",
                                           webPassword, "--command-log", commands.file("log")});
    constexpr int pages = 30;
    std::filesystem::create_directories(masters.path() + "site");
    for (int i = 0; i < pages; ++i) {
        const std::string name = "page" + std::to_string(i) + ".html";
        writeFile(masters.path() + "site/" + name, "page " + std::to_string(i));
        putLive("www/" + name, "page " + std::to_string(i));
        // Dated an hour back: a file changed within the second is verified again.
        const std::string live = site.path() + "www/" + name;
        std::filesystem::last_write_time(live, std::filesystem::last_write_time(live) -
                                                   std::chrono::hours(1));
    }
    ControlValues controls = serverControls(server.port());
    saveSettings(app.path(), controls);
    saveFolderList(app.path(), {{masters.path() + "site", "/www", -1}});
    std::size_t seen = 0;
    const auto downloadsSince = [&] {
        const auto sent = linesOf(readFile(commands.file("log")));
        const auto count =
            std::count_if(sent.begin() + static_cast<std::ptrdiff_t>(seen), sent.end(),
                          [](const std::string& l) { return l.starts_with("RETR "); });
        seen = sent.size();
        return static_cast<int>(count);
    };
    const auto run = [&](bool dry) {
        std::vector<std::string> arguments{"--folder", app.path()};
        if (dry)
            arguments.push_back("--dry-run");
        const CheckerResult result = runChecker(arguments, scratch);
        EXPECT_EQ(result.exitCode, 0) << result.err << result.out;
        EXPECT_EQ(result.err, "");
        return downloadsSince();
    };

    EXPECT_EQ(run(false), pages); // no state yet: every content
    const std::string state = app.file("SiteState.db");
    ASSERT_TRUE(pathExists(state));
    const std::string stateBefore = readFile(state);
    const auto folderBefore = snapshotTree(app.path());

    const int dryDownloads = run(true);
    EXPECT_TRUE(readFile(state) == stateBefore); // no dump of the bytes
    EXPECT_EQ(snapshotTree(app.path()), folderBefore);
    const int realDownloads = run(false);
    EXPECT_LT(dryDownloads, pages / 2);
    EXPECT_LE(dryDownloads, realDownloads + 2);
}
