// Passwords as the checker reads them: the enciphered password of an older
// Settings.ini still logs in to the server, the first save moves it, a run
// logs in with the sealed form, and a password that cannot be opened stops
// the run before any connection with status 1 and the reason.
#include "cli/command_runner.h"
#include "config/cipher.h"
#include "config/file_list_store.h"
#include "config/ini_file.h"
#include "fleet/site_record.h"
#include "secrets/key_file.h"
#include "support/sentinel_fixture.h"

#include <filesystem>
#include <functional>
#include <gmock/gmock.h>
#include <sys/stat.h>

namespace {

using testing::HasSubstr;
using testing::Not;

std::string hexOf(const std::string& text) {
    return encipherToHex(text, credentialKey());
}

} // namespace

struct StoredPasswords : SentinelWorld {
    TempDir scratch;

    CheckerResult run(std::vector<std::string> arguments) {
        arguments.insert(arguments.begin(), {"--folder", app.path()});
        CheckerRun run;
        run.arguments = std::move(arguments);
        run.unset = {"CREDENTIALS_DIRECTORY", "DBUS_SESSION_BUS_ADDRESS"};
        return runChecker(run, scratch);
    }

    std::string stored(const std::string& section, const std::string& key) const {
        return TIniFile(app.file("Settings.ini")).Document().value(section, key).value_or("");
    }

    // A folder as an older version left it: every credential enciphered.
    void oldFolder() {
        addMaster("m", "index.html", "trusted", "/");
        putLive("index.html", "defaced!");
        saveFileList(app.path(), list.rows());
        writeFile(app.file("Settings.ini"),
                  "[FTP]\r\nServer=" + hexOf("127.0.0.1") +
                      "\r\nPort=" + std::to_string(ftpServer.port()) +
                      "\r\nUser=" + hexOf(webUser) + "\r\nPass=" + hexOf(webPassword) +
                      "\r\n[REPAIR]\r\nAuto=Yes\r\n[SMTP]\r\nHost=\r\nUser=\r\nPass=\r\n");
        ::chmod(app.file("Settings.ini").c_str(), 0600);
    }
};

TEST_F(StoredPasswords, AnOldPasswordLogsInAndTheFirstSaveMovesIt) {
    oldFolder();
    const std::string before = readFile(app.file("Settings.ini"));
    EXPECT_THAT(run({"--show-settings"}).out,
                HasSubstr("FTP.Pass is kept in the old enciphered form, which whoever reads "
                          "Settings.ini can undo; the next save of the settings moves it\n"));

    const CheckerResult first = run({});
    EXPECT_EQ(first.exitCode, 3) << first.err;
    EXPECT_EQ(first.out, "checked 1, different 1, fixed 1, missing 0, unknown 0, errors 0\n");
    EXPECT_EQ(liveCopy("index.html"), "trusted");
    // A run moves nothing: the settings are as the older version left them.
    EXPECT_EQ(readFile(app.file("Settings.ini")), before);
    EXPECT_FALSE(pathExists(app.file(secretKeyFileName)));

    // The first save, of any setting, moves the password.
    ASSERT_EQ(run({"--set", "MONITOR.Time=30"}).exitCode, 0);
    const std::string after = readFile(app.file("Settings.ini"));
    EXPECT_THAT(after, Not(HasSubstr(hexOf(webPassword))));
    EXPECT_EQ(stored("FTP", "Pass"), "");
    EXPECT_EQ(stored("FTP", "Server"), hexOf("127.0.0.1"));
    EXPECT_EQ(stored("SECRETS", "FTP.Pass").rfind("sealed:", 0), 0u);
    struct stat key {};
    ASSERT_EQ(::lstat(app.file(secretKeyFileName).c_str(), &key), 0);
    EXPECT_EQ(key.st_mode & 07777, 0600u);
    const CheckerResult shown = run({"--show-settings"});
    EXPECT_THAT(shown.out, HasSubstr("FTP.Pass=********\n"));
    EXPECT_THAT(shown.out, HasSubstr("FTP.Pass is kept sealed in Settings.ini under the key in " +
                                     app.file(secretKeyFileName) + "\n"));
    EXPECT_THAT(shown.out, HasSubstr("SMTP.Pass is not set\n"));
    EXPECT_THAT(shown.out, Not(HasSubstr(webPassword)));

    // The next run logs in with the sealed password.
    putLive("index.html", "defaced again");
    const CheckerResult second = run({});
    EXPECT_EQ(second.exitCode, 3) << second.err;
    EXPECT_EQ(liveCopy("index.html"), "trusted");
}

TEST_F(StoredPasswords, APasswordThatCannotBeOpenedStopsTheRunBeforeAnyConnection) {
    const std::string key = app.file(secretKeyFileName);
    struct Case {
        const char* name;
        std::function<void()> arrange;
        std::string said;
    };
    const std::vector<Case> cases = {
        {"a changed sealed value",
         [this] {
             std::string sealed = stored("SECRETS", "FTP.Pass");
             sealed[30] = sealed[30] == 'A' ? 'B' : 'A';
             TIniFile(app.file("Settings.ini")).WriteString("SECRETS", "FTP.Pass", sealed);
         },
         "its sealed value in Settings.ini was changed, belongs to another field, or was sealed "
         "under another key than the one in " +
             key},
        {"a key file others can read", [&] { ::chmod(key.c_str(), 0644); },
         "its key file " + key +
             " can be used by others (mode 0644); it must be readable by its owner only: "
             "chmod 600 " +
             key},
        {"a key file replaced by a link",
         [&] {
             std::filesystem::rename(key, app.file("elsewhere"));
             std::filesystem::create_symlink(app.file("elsewhere"), key);
         },
         "its key file " + key + " is a symbolic link, which is not followed"},
        {"no key file", [&] { std::filesystem::remove(key); },
         "its key file " + key + " is missing"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        for (const auto& entry : std::filesystem::directory_iterator(app.path()))
            std::filesystem::remove_all(entry.path());
        list.clear();
        oldFolder();
        ASSERT_EQ(run({"--set", "MONITOR.Time=30"}).exitCode, 0);
        c.arrange();
        const auto before = snapshotTree(app.path());

        const CheckerResult result = run({});
        EXPECT_EQ(result.exitCode, 1) << result.err;
        EXPECT_EQ(result.err,
                  "brindlequill-check: The password FTP.Pass cannot be opened: " + c.said +
                      "; store it again (--set-secret FTP.Pass), or name a file "
                      "that holds it (FTP.PassFile).\n");
        EXPECT_EQ(result.out, ""); // no cycle ran: no summary
        auto after = snapshotTree(app.path());
        after.erase(".brindlequill.lock");
        // ... and the record of the refused run, for the fleet's status.
        EXPECT_THAT(after[siteRecordFileName], testing::HasSubstr("\nExit=1\n"));
        after.erase(siteRecordFileName);
        EXPECT_EQ(after, before);
        EXPECT_EQ(liveCopy("index.html"), "defaced!");

        // A password file stands in for it, and the run goes on.
        writeFile(app.file("ftp-password"), webPassword);
        ASSERT_EQ(run({"--set", "FTP.PassFile=ftp-password"}).exitCode, 0);
        const CheckerResult withFile = run({});
        EXPECT_EQ(withFile.exitCode, 3) << withFile.err;
        EXPECT_EQ(liveCopy("index.html"), "trusted");
        putLive("index.html", "defaced!");
    }
}
