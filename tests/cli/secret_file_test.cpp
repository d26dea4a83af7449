// Passwords kept in files named by Settings.ini: a file that is missing,
// unreadable or a symbolic link stops the run before any connection, says
// which key and file, and leaves the folder and the site as they were.
#include "cli/command_runner.h"
#include "config/control_values.h"
#include "config/file_list_store.h"
#include "config/settings_file.h"
#include "fleet/site_record.h"
#include "support/sentinel_fixture.h"

#include <filesystem>
#include <gmock/gmock.h>
#include <sys/stat.h>

struct SecretFiles : SentinelWorld {
    TempDir scratch;
    TempDir credentials;

    void prepareFolder(const std::string& passFile) {
        addMaster("m", "index.html", "trusted", "/");
        putLive("index.html", "defaced!");
        ControlValues controls;
        controls.setText("Edit1", "127.0.0.1");
        controls.setText("Edit2", std::to_string(ftpServer.port()));
        controls.setText("Edit3", webUser);
        controls.setText("Edit4", "a stale password");
        saveSettings(app.path(), controls);
        saveFileList(app.path(), list.rows());
        TIniFile(app.file("Settings.ini")).WriteString("FTP", "PassFile", passFile);
    }
};

TEST_F(SecretFiles, AFileThatCannotServeStopsTheRunWithStatusOne) {
    struct Case {
        const char* name;
        std::string passFile;
        std::function<void()> arrange;
        std::string said;
        bool credentialsDirectory = false;
    };
    const std::vector<Case> cases = {
        {"missing", "ftp-password", [] {}, "cannot be read (No such file or directory)"},
        {"missing in the credentials folder", "ftp-password",
         [this] { writeFile(app.file("ftp-password"), webPassword); },
         "cannot be read (No such file or directory)", true},
        {"unreadable", "ftp-password",
         [this] {
             writeFile(app.file("ftp-password"), webPassword);
             ::chmod(app.file("ftp-password").c_str(), 0);
         },
         "cannot be read (Permission denied)"},
        {"a link", app.file("link-to-password"),
         [this] {
             writeFile(app.file("real-password"), webPassword);
             std::filesystem::create_symlink(app.file("real-password"),
                                             app.file("link-to-password"));
         },
         "is a symbolic link, which is not followed"},
        {"a folder", "ftp-password",
         [this] { std::filesystem::create_directory(app.file("ftp-password")); }, "is not a file"},
        // A key or a log named by mistake: 300 MB (sparse) read no further than the limit.
        {"larger than a password", "ftp-password",
         [this] {
             writeFile(app.file("ftp-password"), webPassword);
             std::filesystem::resize_file(app.file("ftp-password"), 300'000'000);
         },
         "is larger than 16 KiB, more than any password"},
        {"one byte over the limit", "ftp-password",
         [this] { writeFile(app.file("ftp-password"), std::string(16 * 1024 + 1, 'p')); },
         "is larger than 16 KiB"},
        {"a NUL byte", "ftp-password",
         [this] { writeFile(app.file("ftp-password"), std::string("W3b\0secret", 10)); },
         "holds a NUL byte, which would cut the password short"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        for (const auto& entry : std::filesystem::directory_iterator(app.path()))
            std::filesystem::remove_all(entry.path());
        list.clear();
        prepareFolder(c.passFile);
        c.arrange();
        giveToNobody(app.path());
        const auto before = snapshotTree(app.path());
        CheckerRun run;
        run.arguments = {"--folder", app.path()};
        run.unset = {"CREDENTIALS_DIRECTORY"};
        run.asNobody = true;
        if (c.credentialsDirectory) {
            // As systemd makes it: readable by the service's user.
            ::chmod(credentials.path().c_str(), 0755);
            run.environment["CREDENTIALS_DIRECTORY"] = credentials.path();
        }
        const CheckerResult result = runChecker(run, scratch);
        const std::string folder = c.credentialsDirectory ? credentials.path() : app.path();
        const std::string path = c.passFile.front() == '/' ? c.passFile : folder + c.passFile;
        EXPECT_EQ(result.exitCode, 1) << result.err;
        EXPECT_THAT(result.err,
                    testing::HasSubstr("The file of [FTP] PassFile, " + path + ", " + c.said));
        EXPECT_EQ(result.out, ""); // no cycle ran
        // Only the run's lock file is new; nothing was logged, the site untouched.
        auto after = snapshotTree(app.path());
        after.erase(".brindlequill.lock");
        // ... and the record of the refused run, for the fleet's status.
        EXPECT_THAT(after[siteRecordFileName], testing::HasSubstr("\nExit=1\n"));
        after.erase(siteRecordFileName);
        EXPECT_EQ(after, before);
        EXPECT_EQ(liveCopy("index.html"), "defaced!");
    }
}
