// Passwords in the desktop's keyring (SECRETS.Keyring=Yes), against a real
// Secret Service (GNOME Keyring) on a session bus of the test's own: stored
// there and read back by a run in that session; a run without the session
// (cron) stops with the reason, never waits; a service that never answers
// costs the time-out only; without a keyring they are sealed as by default.
#include "cli/command_runner.h"
#include "config/file_list_store.h"
#include "config/ini_file.h"
#include "secrets/key_file.h"
#include "support/command_output.h"
#include "support/sentinel_fixture.h"

#include <gmock/gmock.h>

namespace {

using testing::HasSubstr;
using testing::Not;

bool keyringToolsInstalled() {
    return commandOutput("for tool in dbus-daemon gnome-keyring-daemon secret-tool; do "
                         "command -v $tool; done | wc -l") == "3\n";
}

} // namespace

struct KeyringPasswords : SentinelWorld {
    TempDir scratch;

    void SetUp() override {
        if (!keyringToolsInstalled())
            GTEST_SKIP() << "needs dbus-daemon, gnome-keyring and secret-tool";
        addMaster("m", "index.html", "trusted", "/");
        putLive("index.html", "defaced!");
        saveFileList(app.path(), list.rows());
    }

    // A run on the folder; busAddress empty: as from cron, with no session bus.
    CheckerResult run(std::vector<std::string> arguments, const std::string& busAddress,
                      const std::string& input = "") {
        arguments.insert(arguments.begin(), {"--folder", app.path()});
        CheckerRun run;
        run.arguments = std::move(arguments);
        run.input = input;
        run.unset = {"CREDENTIALS_DIRECTORY", "DBUS_SESSION_BUS_ADDRESS"};
        if (!busAddress.empty())
            run.environment["DBUS_SESSION_BUS_ADDRESS"] = busAddress;
        return runChecker(run, scratch);
    }

    CheckerResult setUp(const std::string& busAddress) {
        return run({"--set", "FTP.Server=127.0.0.1", "--set",
                    "FTP.Port=" + std::to_string(ftpServer.port()), "--set",
                    std::string("FTP.User=") + webUser, "--set", "SECRETS.Keyring=yes",
                    "--set-secret", "FTP.Pass"},
                   busAddress, webPassword);
    }

    std::string stored(const std::string& key) const {
        return TIniFile(app.file("Settings.ini")).Document().value("SECRETS", key).value_or("");
    }

    static std::string lookup(const std::string& busAddress, const std::string& id) {
        return commandOutput("DBUS_SESSION_BUS_ADDRESS='" + busAddress +
                             "' secret-tool lookup id '" + id + "' 2>/dev/null");
    }
};

TEST_F(KeyringPasswords, KeptInTheSessionsKeyringAndReadByRunsInThatSessionOnly) {
    const ServerProcess bus("session_bus.py", {"--secret-service", "keyring"});
    const std::string address = bus.value("address");
    const CheckerResult stored1 = setUp(address);
    ASSERT_EQ(stored1.exitCode, 0) << stored1.err;

    const std::string kept = stored("FTP.Pass");
    ASSERT_EQ(kept.rfind("keyring:", 0), 0u) << kept;
    EXPECT_EQ(lookup(address, kept.substr(8)), webPassword);
    EXPECT_THAT(readFile(app.file("Settings.ini")), Not(HasSubstr("sealed:")));
    EXPECT_FALSE(pathExists(app.file(secretKeyFileName)));
    EXPECT_THAT(run({"--show-settings"}, address).out,
                HasSubstr("FTP.Pass is kept in the desktop's keyring (Secret Service)\n"));

    const CheckerResult inSession = run({}, address);
    EXPECT_EQ(inSession.exitCode, 3) << inSession.err;
    EXPECT_EQ(liveCopy("index.html"), "trusted");

    // As from cron: no session bus, so no keyring; the run says so at once.
    putLive("index.html", "defaced!");
    const CheckerResult fromCron = run({}, "");
    EXPECT_EQ(fromCron.exitCode, 1);
    EXPECT_EQ(fromCron.err,
              "brindlequill-check: The password FTP.Pass cannot be opened: it is kept in the "
              "desktop's keyring, but this session has no desktop keyring to ask "
              "(DBUS_SESSION_BUS_ADDRESS is not set, as under cron or a system service); store "
              "it again (--set-secret FTP.Pass), or name a file that holds it (FTP.PassFile).\n");
    EXPECT_EQ(liveCopy("index.html"), "defaced!");
    // A save there leaves the password where it is.
    ASSERT_EQ(run({"--set", "MONITOR.Time=30"}, "").exitCode, 0);
    EXPECT_EQ(stored("FTP.Pass"), kept);

    // Back to the default: sealed beside Settings.ini, and the keyring's item removed.
    ASSERT_EQ(run({"--set", "SECRETS.Keyring=no"}, address).exitCode, 0);
    EXPECT_EQ(stored("FTP.Pass").rfind("sealed:", 0), 0u);
    EXPECT_EQ(lookup(address, kept.substr(8)), "");
    const CheckerResult sealed = run({}, "");
    EXPECT_EQ(sealed.exitCode, 3) << sealed.err;
    EXPECT_EQ(liveCopy("index.html"), "trusted");
}

// Asked for the keyring where none answers, the password is sealed as by default.
TEST_F(KeyringPasswords, WithoutAKeyringToTakeThemTheyAreSealed) {
    const ServerProcess bare("session_bus.py", {"--secret-service", "none"});
    for (const std::string& address :
         {std::string(), bare.value("address"), std::string("unix:path=") + scratch.file("none")}) {
        SCOPED_TRACE(address);
        const CheckerResult stored1 = setUp(address);
        ASSERT_EQ(stored1.exitCode, 0) << stored1.err;
        EXPECT_EQ(stored("FTP.Pass").rfind("sealed:", 0), 0u);
        const CheckerResult result = run({}, "");
        EXPECT_EQ(result.exitCode, 3) << result.err;
        putLive("index.html", "defaced!");
    }
}

// A Secret Service that takes the call and never answers holds a run for the
// time-out, then the run stops with the reason.
TEST_F(KeyringPasswords, AKeyringThatNeverAnswersCostsTheTimeOutOnly) {
    const ServerProcess keyring("session_bus.py", {"--secret-service", "keyring"});
    ASSERT_EQ(setUp(keyring.value("address")).exitCode, 0);
    ASSERT_EQ(stored("FTP.Pass").rfind("keyring:", 0), 0u);

    const ServerProcess silent("session_bus.py", {"--secret-service", "silent"});
    const CheckerResult result = run({}, silent.value("address"));
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_THAT(result.err, HasSubstr("The password FTP.Pass cannot be opened: the desktop's "
                                      "keyring did not answer within 5 s"));
    EXPECT_EQ(liveCopy("index.html"), "defaced!");
}
