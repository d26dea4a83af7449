#include "config/control_values.h"
#include "config/file_list_store.h"
#include "config/settings_file.h"
#include "sentinel/sentinel_fixture.h"
#include "support/test_certificates.h"
#include "tls/trust_store.h"

#include <cstdlib>
#include <gmock/gmock.h>
#include <sys/wait.h>

namespace {

struct CommandResult {
    int exitCode = -1;
    std::string out;
    std::string err;
};

// Runs brindlequill-check with the arguments (no shell-special characters).
CommandResult runCheckCommand(const std::string& arguments, const TempDir& scratch) {
    const std::string out = scratch.file("stdout.txt");
    const std::string err = scratch.file("stderr.txt");
    const std::string command = std::string("'") + BQ_CHECK_EXECUTABLE + "' " + arguments + " >'" +
                                out + "' 2>'" + err + "'";
    const int status = std::system(command.c_str());
    CommandResult result;
    result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    result.out = readFile(out);
    result.err = readFile(err);
    return result;
}

} // namespace

struct CheckCommand : SentinelWorld {
    TempDir scratch;

    // Settings.ini and Files.dat as the desktop program would have saved them.
    void prepareFolder(bool autoRepair) {
        ControlValues controls;
        controls.setText("Edit1", "127.0.0.1");
        controls.setText("Edit2", std::to_string(ftpServer.port()));
        controls.setText("Edit3", webUser);
        controls.setText("Edit4", webPassword);
        controls.setText("Edit5", "10");
        controls.setChecked("CheckBox1", autoRepair);
        saveSettings(app.path(), controls);
        saveFileList(app.path(), list.rows());
    }
};

TEST_F(CheckCommand, RunsOneCycleOnThePreparedFolder) {
    addMaster("m", "index.html", "trusted", "/");
    addMaster("m", "about.html", "about us", "/");
    putLive("index.html", "defaced!");
    putLive("about.html", "about us");
    prepareFolder(true);

    const CommandResult first = runCheckCommand("--folder " + app.path(), scratch);
    EXPECT_EQ(first.exitCode, 0) << first.err;
    EXPECT_THAT(activity(), testing::ElementsAre("index.html -> !!!DIFFERENT!!! ==> FIXED !!!",
                                                 "about.html -> NORMAL"));
    EXPECT_EQ(liveCopy("index.html"), "trusted");
    EXPECT_TRUE(pathExists(app.file("TempWork/index.html")));

    const CommandResult second = runCheckCommand("--folder=" + app.path(), scratch);
    EXPECT_EQ(second.exitCode, 0) << second.err;
    EXPECT_THAT(activity(), testing::ElementsAre("index.html -> !!!DIFFERENT!!! ==> FIXED !!!",
                                                 "about.html -> NORMAL", "index.html -> NORMAL",
                                                 "about.html -> NORMAL"));
    EXPECT_TRUE(errors().empty());
}

// The report of the real checker over TLS: a certificate of an unknown CA is
// an error line and never a question; trusted.pem beside Settings.ini lets
// the next report through.
TEST_F(CheckCommand, ReportsOverTlsTrustWhatTrustedPemHolds) {
    TestCertificates certificates;
    SmtpTestServer tlsSmtp("login", {"--tls", "implicit", "--cert", certificates.certFile(),
                                     "--key", certificates.keyFile()});
    addMaster("m", "index.html", "trusted", "/");
    putLive("index.html", "defaced!");
    prepareFolder(true);
    ControlValues controls;
    loadSettings(app.path(), controls);
    controls.setChecked("CheckBox2", true);
    controls.setText("Edit6", "smtps://localhost:" + std::to_string(tlsSmtp.port()));
    controls.setText("Edit7", "reporter");
    controls.setText("Edit8", "secret");
    controls.setText("Edit9", "admin@example.com");
    controls.setText("Edit12", "sentinel@example.com");
    saveSettings(app.path(), controls);

    const CommandResult refused = runCheckCommand("--folder " + app.path(), scratch);
    EXPECT_EQ(refused.exitCode, 0) << refused.err;
    EXPECT_EQ(refused.err, "");
    ASSERT_EQ(errors().size(), 1u);
    EXPECT_THAT(errors()[0], testing::EndsWith("Error #03 : certificate not trusted: unable to "
                                               "get local issuer certificate"));
    EXPECT_FALSE(tlsSmtp.hasMessage(1));
    EXPECT_FALSE(pathExists(app.file("trusted.pem")));

    TrustStore(app.path()).trustCertificate(certificates.caPem());
    putLive("index.html", "defaced again!");
    const CommandResult trusted = runCheckCommand("--folder " + app.path(), scratch);
    EXPECT_EQ(trusted.exitCode, 0) << trusted.err;
    EXPECT_EQ(errors().size(), 1u);
    ASSERT_TRUE(tlsSmtp.hasMessage(1));
    EXPECT_THAT(tlsSmtp.content(1), testing::HasSubstr("index.html"));
    EXPECT_THAT(tlsSmtp.commands(), testing::Contains("AUTH LOGIN"));
    EXPECT_EQ(readFile(app.file("errors.txt")).find("secret"), std::string::npos);
}

TEST_F(CheckCommand, IncompleteSettingsEndWithTheStartCheckMessage) {
    prepareFolder(true); // no rows
    const CommandResult empty = runCheckCommand("--folder " + app.path(), scratch);
    EXPECT_EQ(empty.exitCode, 1);
    EXPECT_THAT(empty.err, testing::HasSubstr("You need to select files to monitor."));

    addMaster("m", "index.html", "x", "/");
    saveFileList(app.path(), list.rows());
    std::remove(app.file("Settings.ini").c_str());
    const CommandResult noFtp = runCheckCommand("--folder " + app.path(), scratch);
    EXPECT_EQ(noFtp.exitCode, 1);
    EXPECT_THAT(noFtp.err, testing::HasSubstr("You need to write FTP Settings."));
    EXPECT_FALSE(pathExists(app.file("errors.txt")));
    EXPECT_FALSE(pathExists(app.path() + "TempWork"));
}

TEST_F(CheckCommand, AnswersHelpVersionAndBadArguments) {
    const CommandResult help = runCheckCommand("--help", scratch);
    EXPECT_EQ(help.exitCode, 0);
    EXPECT_THAT(help.out, testing::HasSubstr("Usage: brindlequill-check [--folder DIR]"));
    const CommandResult version = runCheckCommand("--version", scratch);
    EXPECT_EQ(version.exitCode, 0);
    EXPECT_EQ(version.out, "brindlequill-check 2.2.0.0\n");
    EXPECT_EQ(runCheckCommand("--frobnicate", scratch).exitCode, 2);
    EXPECT_EQ(runCheckCommand("--folder " + app.path() + "missing", scratch).exitCode, 2);
}
