#include "base/fingerprint.h"
#include "config/control_values.h"
#include "config/file_list_store.h"
#include "config/ini_file.h"
#include "config/settings_file.h"
#include "records/journal.h"
#include "site/site_settings.h"
#include "support/loopback.h"
#include "support/secure_servers.h"
#include "support/sentinel_fixture.h"
#include "support/test_certificates.h"
#include "support/web_hook_requests.h"
#include "tls/trust_store.h"

#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <gmock/gmock.h>
#include <map>
#include <pwd.h>
#include <random>
#include <sqlite3.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace {

struct CommandResult {
    int exitCode = -1; // 128 + the signal's number when a signal ended it
    std::string out;
    std::string err;
};

struct CommandLimits {
    bool asNormalUser = false;       // as "nobody" when the test runs as root
    rlim_t fileSize = RLIM_INFINITY; // the child's file-size limit
    std::string environment = "";    // "NAME=value ..." set for the checker only
};

// brindlequill-check started in the background; finish() waits for its end.
struct RunningCommand {
    pid_t pid = -1;
    std::string out;
    std::string err;

    CommandResult finish() const {
        int status = 0;
        ::waitpid(pid, &status, 0);
        CommandResult result;
        result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        result.out = readFile(out);
        result.err = readFile(err);
        return result;
    }
};

// Starts brindlequill-check with the arguments (no shell-special characters);
// tag keeps the output files of runs at the same time apart.
RunningCommand startCheckCommand(const std::string& arguments, const TempDir& scratch,
                                 CommandLimits limits = {}, const std::string& tag = "") {
    RunningCommand running;
    running.out = scratch.file("stdout" + tag + ".txt");
    running.err = scratch.file("stderr" + tag + ".txt");
    const std::string user = limits.asNormalUser && ::geteuid() == 0
                                 ? "setpriv --reuid=nobody --regid=nogroup --clear-groups "
                                 : "";
    const std::string env = limits.environment.empty() ? "" : "env " + limits.environment + " ";
    const std::string command = user + env + "'" + BQ_CHECK_EXECUTABLE + "' " + arguments + " >'" +
                                running.out + "' 2>'" + running.err + "'";
    running.pid = ::fork();
    if (running.pid == 0) {
        // The checker starts with the signal's default action, as from a shell.
        std::signal(SIGXFSZ, SIG_DFL);
        const rlimit size{limits.fileSize, limits.fileSize};
        if (limits.fileSize != RLIM_INFINITY)
            ::setrlimit(RLIMIT_FSIZE, &size);
        ::execl("/bin/sh", "sh", "-c", command.c_str(), static_cast<char*>(nullptr));
        ::_exit(127);
    }
    return running;
}

// Runs brindlequill-check with the arguments and waits for its end.
CommandResult runCheckCommand(const std::string& arguments, const TempDir& scratch,
                              CommandLimits limits = {}) {
    return startCheckCommand(arguments, scratch, limits).finish();
}

bool waitForFile(const std::string& path, std::chrono::seconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!pathExists(path)) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

// Hands the folder's contents to "nobody" (the folder itself stays root's)
// and opens the folder to all for reading.
void shareWithNobody(const std::string& folder, mode_t folderMode) {
    if (::geteuid() != 0)
        return;
    const passwd* nobody = ::getpwnam("nobody");
    ASSERT_NE(nobody, nullptr);
    for (const auto& entry : std::filesystem::recursive_directory_iterator(folder))
        ASSERT_EQ(::lchown(entry.path().c_str(), nobody->pw_uid, nobody->pw_gid), 0);
    ASSERT_EQ(::chmod(folder.c_str(), folderMode), 0);
}

std::string md5Hex(const std::string& content) {
    TMD5 md5;
    md5.Update(content.data(), static_cast<std::uint32_t>(content.size()));
    return md5.DigestText();
}

} // namespace

struct CheckCommand : SentinelWorld {
    TempDir scratch;

    // Settings.ini and Files.dat as the desktop program would have saved them.
    void prepareFolder(bool autoRepair, int port = 0) {
        ControlValues controls;
        controls.setText("Edit1", "127.0.0.1");
        controls.setText("Edit2", std::to_string(port ? port : ftpServer.port()));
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
    EXPECT_EQ(first.exitCode, 3) << first.err; // a difference was found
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

// "Save logs only if file was modified", as the window saves it: the checker
// logs the findings and no NORMAL line; --set turns the filter off again.
TEST_F(CheckCommand, LogFilterTheWindowSavedKeepsNormalLinesOut) {
    addMaster("m", "index.html", "trusted", "/");
    addMaster("m", "about.html", "about us", "/");
    putLive("index.html", "defaced!");
    putLive("about.html", "about us");
    prepareFolder(true);
    ControlValues controls;
    loadSettings(app.path(), controls);
    controls.setChecked("CheckBox8", true);
    ASSERT_FALSE(saveSettings(app.path(), controls));

    EXPECT_EQ(runCheckCommand("--folder " + app.path(), scratch).exitCode, 3);
    EXPECT_THAT(activity(), testing::ElementsAre("index.html -> !!!DIFFERENT!!! ==> FIXED !!!"));
    EXPECT_EQ(runCheckCommand("--folder " + app.path(), scratch).exitCode, 0);
    EXPECT_THAT(activity(), testing::ElementsAre("index.html -> !!!DIFFERENT!!! ==> FIXED !!!"));

    const CommandResult off =
        runCheckCommand("--folder " + app.path() + " --set LOGS.OnlyModified=no", scratch);
    ASSERT_EQ(off.exitCode, 0) << off.err;
    EXPECT_EQ(runCheckCommand("--folder " + app.path(), scratch).exitCode, 0);
    EXPECT_THAT(activity(), testing::ElementsAre("index.html -> !!!DIFFERENT!!! ==> FIXED !!!",
                                                 "index.html -> NORMAL", "about.html -> NORMAL"));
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
    EXPECT_EQ(refused.exitCode, 4) << refused.err; // the report failed: an error line
    EXPECT_THAT(refused.err, testing::StartsWith("brindlequill-check: 1 error line in " +
                                                 app.file("errors.txt") + ":\n  "));
    EXPECT_THAT(refused.err, testing::EndsWith("Error #03 : certificate not trusted: unable to "
                                               "get local issuer certificate\n"));
    ASSERT_EQ(errors().size(), 1u);
    EXPECT_THAT(errors()[0], testing::EndsWith("Error #03 : certificate not trusted: unable to "
                                               "get local issuer certificate"));
    EXPECT_FALSE(tlsSmtp.hasMessage(1));
    EXPECT_FALSE(pathExists(app.file("trusted.pem")));

    TrustStore(app.path()).trustCertificate(certificates.caPem());
    putLive("index.html", "defaced again!");
    const CommandResult trusted = runCheckCommand("--folder " + app.path(), scratch);
    EXPECT_EQ(trusted.exitCode, 3) << trusted.err;
    EXPECT_EQ(errors().size(), 1u);
    ASSERT_TRUE(tlsSmtp.hasMessage(1));
    EXPECT_THAT(tlsSmtp.content(1), testing::HasSubstr("index.html"));
    EXPECT_THAT(tlsSmtp.commands(), testing::Contains("AUTH LOGIN"));
    EXPECT_EQ(readFile(app.file("errors.txt")).find("secret"), std::string::npos);
}

// The checker shares what was mailed with the window through findings.state:
// a defacement left standing is mailed by the first run only.
TEST_F(CheckCommand, AStandingFindingIsMailedByTheFirstRunOnly) {
    addMaster("m", "index.html", "trusted", "/");
    putLive("index.html", "defaced!");
    prepareFolder(false);
    ControlValues controls;
    loadSettings(app.path(), controls);
    controls.setChecked("CheckBox2", true);
    controls.setText("Edit6", "127.0.0.1:" + std::to_string(smtp.port()));
    controls.setText("Edit7", "reporter");
    controls.setText("Edit8", "secret");
    controls.setText("Edit9", "admin@example.com");
    controls.setText("Edit12", "sentinel@example.com");
    saveSettings(app.path(), controls);

    for (int run = 0; run < 3; ++run) {
        const CommandResult result = runCheckCommand("--folder " + app.path(), scratch);
        EXPECT_EQ(result.exitCode, 3) << result.err;
    }
    EXPECT_EQ(activity().size(), 3u);
    ASSERT_EQ(mailBodies().size(), 1u);
    EXPECT_THAT(mailBodies()[0],
                testing::EndsWith(" File: index.html Status: !!!DIFFERENT!!! ==> "
                                  "NOT UPLOADED ORIGINAL FILE AS SET IN SETTINGS "));
    EXPECT_TRUE(pathExists(app.file("findings.state")));
    EXPECT_TRUE(errors().empty());
}

TEST_F(CheckCommand, IncompleteSettingsEndWithTheStartCheckMessage) {
    prepareFolder(true); // no rows
    const CommandResult empty = runCheckCommand("--folder " + app.path(), scratch);
    EXPECT_EQ(empty.exitCode, 1);
    EXPECT_EQ(empty.out, ""); // no cycle ran: no summary that reads as a clean one
    EXPECT_THAT(empty.err, testing::HasSubstr("You need to select files to monitor."));

    addMaster("m", "index.html", "x", "/");
    saveFileList(app.path(), list.rows());
    std::remove(app.file("Settings.ini").c_str());
    const CommandResult noSettings = runCheckCommand("--folder " + app.path(), scratch);
    EXPECT_EQ(noSettings.exitCode, 1);
    EXPECT_THAT(noSettings.err,
                testing::StartsWith("brindlequill-check: No Settings.ini in " + app.path() + " ("));
    EXPECT_EQ(noSettings.out, "");

    ControlValues noServer; // a Settings.ini without the FTP settings
    noServer.setText("Edit5", "10");
    saveSettings(app.path(), noServer);
    const CommandResult noFtp = runCheckCommand("--folder " + app.path(), scratch);
    EXPECT_EQ(noFtp.exitCode, 1);
    EXPECT_THAT(noFtp.err, testing::HasSubstr("You need to write FTP Settings."));
    EXPECT_FALSE(pathExists(app.file("errors.txt")));
    EXPECT_FALSE(pathExists(app.path() + "TempWork"));
}

// cron or a systemd timer sets when the checker runs: the window's interval,
// whatever it holds, neither refuses nor changes a run.
TEST_F(CheckCommand, IntervalOfTheWindowIsLeftToTheScheduler) {
    addMaster("m", "index.html", "trusted", "/");
    putLive("index.html", "trusted");
    for (const char* minutes : {"", "1", "5", "0", "-3", "ten", "6", "60"}) {
        SCOPED_TRACE(minutes);
        prepareFolder(true);
        ControlValues controls;
        loadSettings(app.path(), controls);
        controls.setText("Edit5", minutes);
        saveSettings(app.path(), controls);
        const CommandResult run = runCheckCommand("--folder " + app.path(), scratch);
        EXPECT_EQ(run.exitCode, 0) << run.err;
        EXPECT_EQ(run.err, "");
        EXPECT_EQ(run.out, "checked 1, different 0, fixed 0, missing 0, unknown 0, errors 0\n");
    }
}

// A failed run says why on standard error, which cron mails and the journal
// keeps: its own lines of errors.txt (never an earlier run's), the first ten
// and how many more.
TEST_F(CheckCommand, FailedRunRepeatsItsErrorLinesOnStandardError) {
    writeFile(app.file("errors.txt"), "01/01/2020 10:00:00 -> Error #99 : an old line\r\n");
    // Masters the server lacks: one "not found" line each.
    std::vector<std::string> gone;
    for (int i = 0; i < 12; ++i)
        gone.push_back(addMaster("m", "gone" + std::to_string(i) + ".html", "page", "/"));
    prepareFolder(true);

    const CommandResult many = runCheckCommand("--folder " + app.path(), scratch);
    EXPECT_EQ(many.exitCode, 4) << many.err;
    const std::vector<std::string> lines = linesOf(many.err);
    ASSERT_EQ(lines.size(), 12u) << many.err;
    EXPECT_EQ(lines[0], "brindlequill-check: 12 error lines in " + app.file("errors.txt") + ":");
    for (int i = 0; i < 10; ++i)
        EXPECT_THAT(lines[1 + i], testing::HasSubstr(" -> Error #06 : File " + gone[i] +
                                                     " not found in remote server"));
    EXPECT_EQ(lines[11], "  ... and 2 more");
    EXPECT_THAT(many.err, testing::Not(testing::HasSubstr("an old line")));

    list.clear();
    addMaster("m", "index.html", "trusted", "/");
    prepareFolder(true, refusedLoopbackPort());
    const CommandResult refused = runCheckCommand("--folder " + app.path(), scratch);
    EXPECT_EQ(refused.exitCode, 4) << refused.err;
    const std::vector<std::string> refusedLines = linesOf(refused.err);
    ASSERT_EQ(refusedLines.size(), 2u) << refused.err;
    EXPECT_EQ(refusedLines[0],
              "brindlequill-check: 1 error line in " + app.file("errors.txt") + ":");
    EXPECT_THAT(refusedLines[1], testing::HasSubstr(" -> Error #11 : Cannot connect to FTP "
                                                    "Address: 127.0.0.1"));

    // A clean run or one that only found something prints nothing there.
    prepareFolder(true);
    putLive("index.html", "defaced!");
    const CommandResult found = runCheckCommand("--folder " + app.path(), scratch);
    EXPECT_EQ(found.exitCode, 3) << found.err;
    EXPECT_EQ(found.err, "");
}

// "Save the different files" on with no Different Files folder (a folder set
// up by copying its files): the checker makes the folder and keeps the copies
// of file rows and folder rows alike; where it cannot, the error line says why.
TEST_F(CheckCommand, MissingDifferentFilesFolderIsMadeOrItsFailureSaid) {
    addMaster("m", "index.html", "trusted", "/");
    putLive("index.html", "defaced!");
    TempDir tree;
    writeFile(tree.file("page.html"), "master page");
    std::filesystem::create_directories(site.path() + "www");
    putLive("www/page.html", "planted page");
    prepareFolder(true);
    ControlValues controls;
    loadSettings(app.path(), controls);
    controls.setChecked("CheckBox9", true); // Different=Yes
    saveSettings(app.path(), controls);
    writeFile(app.file("Folders.dat"), tree.path() + "|/www\r\n");
    ASSERT_FALSE(pathExists(app.path() + "Different Files"));

    const CommandResult kept = runCheckCommand("--folder " + app.path(), scratch);
    EXPECT_EQ(kept.exitCode, 3) << kept.err;
    EXPECT_THAT(errors(), testing::IsEmpty());
    EXPECT_THAT(keptCopies(),
                testing::UnorderedElementsAre(md5Hex("defaced!"), md5Hex("planted page")));
    EXPECT_EQ(liveCopy("index.html"), "trusted");
    EXPECT_EQ(liveCopy("www/page.html"), "master page");

    if (::geteuid() != 0)
        return;
    // The folder cannot be made: the program's folder is root's, its files nobody's.
    std::filesystem::remove_all(app.path() + "Different Files");
    putLive("index.html", "defaced again!");
    putLive("www/page.html", "planted again");
    for (const char* name : {"errors.txt", "logs.txt", "history.jsonl", ".brindlequill.lock"})
        if (!pathExists(app.file(name)))
            writeFile(app.file(name), "");
    shareWithNobody(app.path(), 0755);
    shareWithNobody(masters.path(), 0755);
    shareWithNobody(tree.path(), 0755);
    const CommandResult refused =
        runCheckCommand("--folder " + app.path(), scratch, {.asNormalUser = true});
    EXPECT_EQ(refused.exitCode, 4) << refused.err;
    EXPECT_THAT(errors(),
                testing::UnorderedElementsAre(
                    "Error #05 : Cannot copy different file index.html to " + app.path() +
                        "/Different Files/ (Permission denied)",
                    testing::AllOf(testing::HasSubstr("Cannot copy different file page.html to " +
                                                      app.path() + "Different Files/"),
                                   testing::EndsWith("(Permission denied)")),
                    // Nor can the folder row's state be written beside Settings.ini.
                    testing::HasSubstr("Check state " + app.path() +
                                       "SiteState.db cannot be used (attempt to write a "
                                       "readonly database); it could not be set aside")));
    EXPECT_FALSE(pathExists(app.path() + "Different Files"));
    // The copy could not be kept; the repair still went ahead.
    EXPECT_EQ(liveCopy("index.html"), "trusted");
    EXPECT_EQ(liveCopy("www/page.html"), "master page");
}

TEST_F(CheckCommand, AnswersHelpVersionAndBadArguments) {
    const CommandResult help = runCheckCommand("--help", scratch);
    EXPECT_EQ(help.exitCode, 0);
    EXPECT_THAT(help.out, testing::HasSubstr("Usage: brindlequill-check [--folder DIR]"));
    for (const char* code :
         {"  0  the cycle ran", "  1  the settings", "  2  bad command", "  3  differences",
          "  4  the cycle could not run", "  5  another run"})
        EXPECT_THAT(help.out, testing::HasSubstr(code));
    const CommandResult version = runCheckCommand("--version", scratch);
    EXPECT_EQ(version.exitCode, 0);
    EXPECT_EQ(version.out, "brindlequill-check 2.2.0.0\n");
    EXPECT_EQ(runCheckCommand("--frobnicate", scratch).exitCode, 2);
    EXPECT_EQ(runCheckCommand("--wait soon", scratch).exitCode, 2);
    EXPECT_EQ(runCheckCommand("--wait=-1", scratch).exitCode, 2);
    EXPECT_EQ(runCheckCommand("--folder " + app.path() + "missing", scratch).exitCode, 2);
}

// A folder the checker cannot write to: the cycle cannot keep its findings,
// and says so with its own exit status instead of passing for a clean run. A
// work folder it cannot write to makes every download fail with its cause.
TEST_F(CheckCommand, UnwritableFolderIsReportedNotPassedOver) {
    addMaster("m", "index.html", "trusted", "/");
    putLive("index.html", "defaced!");
    prepareFolder(true);
    shareWithNobody(masters.path(), 0755);

    shareWithNobody(app.path(), 0555);
    const CommandResult readOnly =
        runCheckCommand("--folder " + app.path(), scratch, {.asNormalUser = true});
    EXPECT_EQ(readOnly.exitCode, 4) << readOnly.err;
    EXPECT_THAT(readOnly.err, testing::HasSubstr("brindlequill-check: Cannot write " + app.path() +
                                                 ".brindlequill.lock (Permission denied)"));
    EXPECT_THAT(readOnly.err, testing::HasSubstr("brindlequill-check: Cannot write " + app.path() +
                                                 "errors.txt (Permission denied)"));
    EXPECT_FALSE(pathExists(app.path() + "TempWork"));
    EXPECT_EQ(liveCopy("index.html"), "defaced!");

    // The folder writable, its TempWork not.
    ASSERT_EQ(::chmod(app.path().c_str(), 0777), 0);
    std::filesystem::create_directory(app.path() + "TempWork");
    ASSERT_EQ(::chmod((app.path() + "TempWork").c_str(), 0555), 0);
    const CommandResult noWork =
        runCheckCommand("--folder " + app.path(), scratch, {.asNormalUser = true});
    EXPECT_EQ(noWork.exitCode, 4) << noWork.err;
    EXPECT_THAT(errors(), testing::ElementsAre(
                              "Error #04.5 : Error downloading index.html (Permission denied)"));
    EXPECT_EQ(liveCopy("index.html"), "defaced!");
}

// Under a file-size limit a download too big to keep fails with its cause
// (EFBIG) and the cycle goes on with the next file; the signal that would end
// the process is ignored.
TEST_F(CheckCommand, FileSizeLimitFailsTheWriteNotTheProcess) {
    const std::string big(300 * 1024, 'b');
    addMaster("m", "big.bin", big, "/");
    addMaster("m", "index.html", "trusted", "/");
    putLive("big.bin", std::string(big.size(), 'x'));
    putLive("index.html", "trusted");
    prepareFolder(true);

    const CommandResult limited =
        runCheckCommand("--folder " + app.path(), scratch, {.fileSize = 64 * 1024});

    EXPECT_EQ(limited.exitCode, 4) << limited.err;
    EXPECT_THAT(errors(),
                testing::ElementsAre("Error #04.5 : Error downloading big.bin (File too large)"));
    EXPECT_THAT(activity(), testing::ElementsAre("index.html -> NORMAL"));
    std::vector<std::string> workFiles; // no partial download left behind
    for (const auto& entry : std::filesystem::directory_iterator(app.path() + "TempWork"))
        workFiles.push_back(entry.path().filename().string());
    EXPECT_THAT(workFiles, testing::ElementsAre("index.html"));
}

TEST_F(CheckCommand, SftpHostKeyIsNeverTrustedWithoutTheUserThenTheCycleRuns) {
    TempDir sshd;
    TempDir sftpSite;
    ServerProcess server("sshd_server.py", {"--dir", sshd.path()});
    const std::string master = addMaster("m", "index.html", "trusted", sftpSite.path() + "www");
    std::filesystem::create_directories(sftpSite.path() + "www");
    writeFile(sftpSite.path() + "www/index.html", "defaced!");
    handToSftpUser(sftpSite.path());
    ControlValues controls;
    controls.setText("Edit1", "sftp://127.0.0.1");
    controls.setText("Edit2", std::to_string(server.port()));
    controls.setText("Edit3", sftpUser);
    controls.setText("Edit4", sftpPassword());
    controls.setText("Edit5", "10");
    controls.setChecked("CheckBox1", true);
    saveSettings(app.path(), controls);
    saveFileList(app.path(), list.rows());
    const std::string line = knownHostsLine(sshd.file("host_key.pub"), server.port());

    const CommandResult refused = runCheckCommand("--folder " + app.path(), scratch);
    EXPECT_EQ(refused.exitCode, 4);
    EXPECT_THAT(refused.err, testing::HasSubstr("not trusted"));
    EXPECT_THAT(refused.err, testing::HasSubstr(app.file("known_hosts") + ":\n  " + line));
    ASSERT_EQ(errors().size(), 1u);
    EXPECT_THAT(errors()[0], testing::StartsWith("Error #11 : Cannot connect to FTP Address: "
                                                 "sftp://127.0.0.1 (host key not trusted"));
    EXPECT_EQ(readFile(sftpSite.path() + "www/index.html"), "defaced!");

    writeFile(app.file("known_hosts"), line + "\n");
    const CommandResult trusted = runCheckCommand("--folder " + app.path(), scratch);
    EXPECT_EQ(trusted.exitCode, 3) << trusted.err;
    EXPECT_THAT(activity(), testing::ElementsAre("index.html -> !!!DIFFERENT!!! ==> FIXED !!!"));
    EXPECT_EQ(readFile(sftpSite.path() + "www/index.html"), "trusted");
    EXPECT_THAT(readFile(app.file("errors.txt")), testing::Not(testing::HasSubstr(sftpPassword())));
}

TEST_F(CheckCommand, FtpsCertificateIsRefusedWithTheHintThenTrustedPemLetsTheCycleRun) {
    TestCertificates ca;
    ServerProcess server("ftp_server.py", {"--home", site.path(), "--user", webUser, "--password",
                                           webPassword, "--tls", "explicit", "--certfile",
                                           ca.certFile(), "--keyfile", ca.keyFile()});
    addMaster("m", "index.html", "trusted", "/www");
    putLive("www/index.html", "defaced!");
    ControlValues controls;
    controls.setText("Edit1", "ftpes://localhost");
    controls.setText("Edit2", std::to_string(server.port()));
    controls.setText("Edit3", webUser);
    controls.setText("Edit4", webPassword);
    controls.setText("Edit5", "10");
    controls.setChecked("CheckBox1", true);
    saveSettings(app.path(), controls);
    saveFileList(app.path(), list.rows());

    const CommandResult refused = runCheckCommand("--folder " + app.path(), scratch);
    EXPECT_EQ(refused.exitCode, 4); // the cycle could not run
    EXPECT_THAT(refused.err, testing::HasSubstr("brindlequill-check: the server's certificate is "
                                                "not trusted (SHA-256 " +
                                                ca.fingerprint() +
                                                "). Trust it with Test FTP in the window, or add "
                                                "the certificate (PEM) to " +
                                                app.file("trusted.pem")));
    EXPECT_THAT(refused.err, testing::Not(testing::HasSubstr(webPassword)));
    ASSERT_EQ(errors().size(), 1u);
    EXPECT_THAT(errors()[0], testing::StartsWith("Error #11 : Cannot connect to FTP Address: "
                                                 "ftpes://localhost (certificate not trusted"));
    EXPECT_FALSE(pathExists(app.file("trusted.pem")));
    EXPECT_EQ(liveCopy("www/index.html"), "defaced!");

    writeFile(app.file("trusted.pem"), ca.caPem());
    const CommandResult trusted = runCheckCommand("--folder " + app.path(), scratch);
    EXPECT_EQ(trusted.exitCode, 3) << trusted.err; // a difference found and repaired
    EXPECT_EQ(trusted.err, "");
    EXPECT_EQ(liveCopy("www/index.html"), "trusted");
}

TEST_F(CheckCommand, SftpKeyTheUserCannotReadIsNamedAndNothingIsTouched) {
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to run the checker as another user";
    TempDir sshd;
    TempDir keys;
    ServerProcess server("sshd_server.py", {"--dir", sshd.path()});
    addMaster("m", "index.html", "trusted", "/srv/none");
    const std::string key = keys.file("id_ed25519");
    ASSERT_EQ(std::system(("ssh-keygen -q -t ed25519 -N 'Key-Phrase-3' -f '" + key + "'").c_str()),
              0);
    ASSERT_EQ(::chmod(keys.path().c_str(), 0755), 0); // the folder is open, the key is root's
    ControlValues controls;
    controls.setText("Edit1", "sftp://127.0.0.1");
    controls.setText("Edit2", std::to_string(server.port()));
    controls.setText("Edit3", sftpUser);
    controls.setText("Edit4", "Key-Phrase-3");
    controls.setText("Edit5", "10");
    saveSettings(app.path(), controls);
    saveFileList(app.path(), list.rows());
    writeFile(app.file("known_hosts"),
              knownHostsLine(sshd.file("host_key.pub"), server.port()) + "\n");
    TIniFile(app.file("Settings.ini")).WriteString("ADVANCED", "SftpKey", key);
    shareWithNobody(app.path(), 0777);
    shareWithNobody(masters.path(), 0755);

    const CommandResult result =
        runCheckCommand("--folder " + app.path(), scratch, {.asNormalUser = true});
    EXPECT_EQ(result.exitCode, 4) << result.err;
    ASSERT_EQ(errors().size(), 1u);
    EXPECT_EQ(errors()[0], "Error #11 : Cannot connect to FTP Address: sftp://127.0.0.1 (cannot "
                           "read the key file " +
                               key + " (Permission denied))");
    EXPECT_THAT(result.err, testing::Not(testing::HasSubstr("Key-Phrase-3")));
    EXPECT_THAT(readFile(app.file("errors.txt")), testing::Not(testing::HasSubstr("Key-Phrase-3")));
}

// The exit status and the summary tell a scheduler what the run found: a clean
// site, a defaced one, a server that cannot be reached.
TEST_F(CheckCommand, ExitStatusAndSummarySayWhatTheRunFound) {
    struct Case {
        const char* name;
        const char* liveAbout; // the live about.html
        bool reachable;
        int exitCode;
        const char* summary;
        const char* json;
    };
    const Case cases[] = {
        {"clean", "about us", true, 0,
         "checked 2, different 0, fixed 0, missing 0, unknown 0, errors 0\n",
         R"({"checked":2,"verified":2,"different":0,"fixed":0,"missing":0,"restored":0,"unknown":0,"quarantined":0,"errors":0,"exit":0})"},
        {"defaced", "defaced!", true, 3,
         "checked 2, different 1, fixed 1, missing 0, unknown 0, errors 0\n",
         R"({"checked":2,"verified":2,"different":1,"fixed":1,"missing":0,"restored":0,"unknown":0,"quarantined":0,"errors":0,"exit":3})"},
        {"unreachable", "defaced!", false, 4,
         "checked 0, different 0, fixed 0, missing 0, unknown 0, errors 1\n",
         R"({"checked":0,"verified":0,"different":0,"fixed":0,"missing":0,"restored":0,"unknown":0,"quarantined":0,"errors":1,"exit":4})"},
    };
    addMaster("m", "index.html", "trusted", "/");
    addMaster("m", "about.html", "about us", "/");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        putLive("index.html", "trusted");
        putLive("about.html", c.liveAbout);
        prepareFolder(true, c.reachable ? 0 : refusedLoopbackPort());

        const CommandResult text = runCheckCommand("--folder " + app.path(), scratch);
        EXPECT_EQ(text.exitCode, c.exitCode) << text.err;
        EXPECT_EQ(text.out, c.summary);

        putLive("about.html", c.liveAbout);
        const CommandResult json = runCheckCommand("--json --folder " + app.path(), scratch);
        EXPECT_EQ(json.exitCode, c.exitCode) << json.err;
        EXPECT_EQ(json.out, std::string(c.json) + "\n");
    }
    EXPECT_THAT(errors(), testing::Each(testing::StartsWith("Error #11 : Cannot connect")));
    EXPECT_EQ(errors().size(), 2u);
}

// Two runs on one folder never overlap: while one is in its cycle (held up by
// a slow server) a second gives up after --wait with 5 and leaves the site to
// the first; with a longer wait it runs once the first is done.
TEST_F(CheckCommand, SecondRunOnTheFolderWaitsThenGivesUpWithFive) {
    const std::string marker = scratch.file("cwd-arrived");
    ServerProcess slow("ftp_server.py", {"--home", site.path(), "--user", webUser, "--password",
                                         webPassword, "--delay-cwd", "2", "--cwd-marker", marker});
    addMaster("m", "index.html", "trusted", "/");
    putLive("index.html", "defaced!");
    prepareFolder(true, slow.port());

    const RunningCommand first = startCheckCommand("--folder " + app.path(), scratch, {}, "1");
    ASSERT_TRUE(waitForFile(marker, std::chrono::seconds(30)));
    const CommandResult second = runCheckCommand("--wait 0 --folder " + app.path(), scratch);
    EXPECT_EQ(second.exitCode, 5) << second.err;
    EXPECT_THAT(second.err,
                testing::HasSubstr("brindlequill-check: another run is checking " + app.path()));
    EXPECT_THAT(second.err, testing::HasSubstr("gave up after 0 s"));
    EXPECT_EQ(second.out, "");

    const RunningCommand patient =
        startCheckCommand("--wait 60 --folder " + app.path(), scratch, {}, "2");
    EXPECT_EQ(first.finish().exitCode, 3);
    const CommandResult waited = patient.finish();
    EXPECT_EQ(waited.exitCode, 0) << waited.err;
    // One repair and one mail, not two.
    EXPECT_THAT(activity(), testing::ElementsAre("index.html -> !!!DIFFERENT!!! ==> FIXED !!!",
                                                 "index.html -> NORMAL"));
    EXPECT_EQ(liveCopy("index.html"), "trusted");
}

// Without --folder, an installed checker (its folder only root may write) run
// by an ordinary user works in that user's data folder, the one the installed
// window uses; a data folder that cannot be made is said, with 4.
TEST_F(CheckCommand, InstalledCheckerUsesTheUsersDataFolder) {
    if (::geteuid() != 0 || ::getpwnam("nobody") == nullptr)
        GTEST_SKIP() << "needs root and the user nobody";
    // The build folder stands in for /usr/bin: root's, and others may not write it.
    TempDir home;
    shareWithNobody(home.path(), 0755);
    const passwd* nobody = ::getpwnam("nobody");
    ASSERT_EQ(::chown(home.path().c_str(), nobody->pw_uid, nobody->pw_gid), 0);
    const std::string dataFolder = home.path() + "data/brindlequill/";

    const CommandResult fresh = runCheckCommand(
        "", scratch,
        {.asNormalUser = true, .environment = "XDG_DATA_HOME=" + home.path() + "data"});
    EXPECT_EQ(fresh.exitCode, 1) << fresh.err;
    EXPECT_THAT(fresh.err, testing::HasSubstr("No Settings.ini in " + dataFolder));
    EXPECT_TRUE(std::filesystem::is_directory(dataFolder));

    TempDir closed; // root's, 0755: nobody cannot make a folder in it
    const CommandResult refused = runCheckCommand(
        "", scratch,
        {.asNormalUser = true, .environment = "XDG_DATA_HOME=" + closed.path() + "data"});
    EXPECT_EQ(refused.exitCode, 4) << refused.err;
    EXPECT_EQ(refused.err, "brindlequill-check: Cannot create " + closed.path() +
                               "data/brindlequill/ (Permission denied)\n");
}

// The checker run by cron against a server that is down: the first run mails
// an alert, the next ones within RepeatHours do not; the first clean run
// mails that watching works again.
TEST_F(CheckCommand, AlertMailsWhenTheServerCannotBeReached) {
    addMaster("m", "index.html", "trusted", "/");
    putLive("index.html", "trusted");
    const auto withMail = [this](int port) {
        prepareFolder(true, port);
        ControlValues controls;
        loadSettings(app.path(), controls);
        controls.setChecked("CheckBox2", true);
        controls.setText("Edit6", "127.0.0.1:" + std::to_string(smtp.port()));
        controls.setText("Edit7", "reporter"); // the test server takes any log-in
        controls.setText("Edit8", "secret");
        controls.setText("Edit9", "admin@example.com");
        controls.setText("Edit12", "sentinel@example.com");
        saveSettings(app.path(), controls);
    };
    withMail(refusedLoopbackPort());
    EXPECT_EQ(runCheckCommand("--folder " + app.path(), scratch).exitCode, 4);
    EXPECT_EQ(runCheckCommand("--folder " + app.path(), scratch).exitCode, 4);
    ASSERT_THAT(mailBodies(), testing::SizeIs(1));
    EXPECT_THAT(mailBodies()[0], testing::HasSubstr("ALERT: Brindlequill cannot watch the site"));

    withMail(0);
    EXPECT_EQ(runCheckCommand("--folder " + app.path(), scratch).exitCode, 0);
    ASSERT_THAT(mailBodies(), testing::SizeIs(2));
    EXPECT_THAT(mailBodies()[1], testing::HasSubstr("RECOVERED: Brindlequill watches the site"));
}

// A wrong password and a closed port: the checker's error line and its alert
// mail each name the cause, the server's refusal or the system's reason.
TEST_F(CheckCommand, WrongPasswordAndClosedPortNameTheirCause) {
    addMaster("m", "index.html", "trusted", "/");
    putLive("index.html", "trusted");
    struct Case {
        int port;
        std::string password;
        std::string cause;
    };
    const std::vector<Case> cases = {
        {ftpServer.port(), "not-the-password", "530 Authentication failed."},
        {refusedLoopbackPort(), webPassword, "Connection refused"},
    };
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(c.cause);
        std::filesystem::remove(app.file("errors.txt"));
        std::filesystem::remove(app.file("alerts.state"));
        prepareFolder(true, c.port);
        ControlValues controls;
        loadSettings(app.path(), controls);
        controls.setText("Edit4", c.password);
        controls.setChecked("CheckBox2", true);
        controls.setText("Edit6", "127.0.0.1:" + std::to_string(smtp.port()));
        controls.setText("Edit7", "reporter");
        controls.setText("Edit8", "secret");
        controls.setText("Edit9", "admin@example.com");
        controls.setText("Edit12", "sentinel@example.com");
        saveSettings(app.path(), controls);

        EXPECT_EQ(runCheckCommand("--folder " + app.path(), scratch).exitCode, 4);
        EXPECT_THAT(errors(), testing::ElementsAre("Error #11 : Cannot connect to FTP Address: "
                                                   "127.0.0.1 (" +
                                                   c.cause + ")"));
        ASSERT_THAT(mailBodies(), testing::SizeIs(i + 1));
        EXPECT_THAT(mailBodies()[i],
                    testing::HasSubstr("ALERT: Brindlequill cannot watch the site at 127.0.0.1: "
                                       "it cannot connect or log in to the FTP server (" +
                                       c.cause + "), since "));
        EXPECT_THAT(mailBodies()[i], testing::Not(testing::HasSubstr(c.password)));
    }
}

// The real checker: the heartbeat after a clean run and "/fail" after one that
// cannot connect, each report mailed and posted to the webhook, and a
// heartbeat that cannot be delivered makes the run a failed one.
TEST_F(CheckCommand, HeartbeatAndWebhookFromTheChecker) {
    const std::string requests = scratch.file("requests.jsonl");
    ServerProcess http("http_server.py", {"--requests", requests});
    const std::string base = "http://127.0.0.1:" + std::to_string(http.port());
    addMaster("m", "index.html", "trusted", "/");
    putLive("index.html", "trusted");
    const auto configure = [&](int ftpPort, const std::string& heartbeat) {
        prepareFolder(true, ftpPort);
        ControlValues controls;
        loadSettings(app.path(), controls);
        controls.setChecked("CheckBox2", true);
        controls.setText("Edit6", "127.0.0.1:" + std::to_string(smtp.port()));
        controls.setText("Edit7", "reporter");
        controls.setText("Edit8", "secret");
        controls.setText("Edit9", "admin@example.com");
        controls.setText("Edit12", "sentinel@example.com");
        saveSettings(app.path(), controls);
        TIniFile ini(app.file("Settings.ini"));
        IniDocument document = ini.Document();
        document.setValue("ALERTS", "HeartbeatUrl", heartbeat);
        document.setValue("ALERTS", "WebhookUrl", base + "/hook/chat?token=t0k3n");
        ini.WriteDocument(document);
    };
    const CommandLimits noProxy{false, RLIM_INFINITY, "no_proxy=127.0.0.1"};

    configure(0, base + "/ping/run");
    const CommandResult clean = runCheckCommand("--folder " + app.path(), scratch, noProxy);
    EXPECT_EQ(clean.exitCode, 0) << clean.err;
    putLive("index.html", "defaced!");
    const CommandResult found = runCheckCommand("--folder " + app.path(), scratch, noProxy);
    EXPECT_EQ(found.exitCode, 3) << found.err;
    configure(refusedLoopbackPort(), base + "/ping/run");
    const CommandResult failed = runCheckCommand("--folder " + app.path(), scratch, noProxy);
    EXPECT_EQ(failed.exitCode, 4) << failed.err;

    // The report and the alert, mailed and posted alike.
    const auto mails = mailBodies();
    ASSERT_THAT(mails, testing::SizeIs(2));
    EXPECT_THAT(mails[0], testing::HasSubstr("index.html"));
    EXPECT_THAT(mails[1], testing::HasSubstr("ALERT:"));
    EXPECT_EQ(webhookTexts(requests), slackEscaped(mails));
    EXPECT_THAT(requestLines(requests),
                testing::ElementsAre("GET /ping/run", "POST /hook/chat?token=t0k3n",
                                     "GET /ping/run", "POST /hook/chat?token=t0k3n",
                                     "GET /ping/run/fail"));

    // A heartbeat the service refuses: one error line, and the run fails.
    configure(0, base + "/broken/ping?key=k3y");
    putLive("index.html", "trusted");
    std::remove(app.file("errors.txt").c_str());
    const CommandResult refused = runCheckCommand("--folder " + app.path(), scratch, noProxy);
    EXPECT_EQ(refused.exitCode, 4) << refused.err;
    EXPECT_EQ(refused.out, "checked 1, different 0, fixed 0, missing 0, unknown 0, errors 1\n");
    EXPECT_THAT(errors(), testing::ElementsAre("Error #17 : Heartbeat to " + base +
                                               "/broken/ping failed (HTTP status 500)"));
}

// The checker keeps the findings journal as the window does; a journal it
// cannot write fails the run like a log it cannot write.
TEST_F(CheckCommand, WritesTheJournalAndFailsWhenItCannot) {
    addMaster("m", "index.html", "trusted", "/");
    putLive("index.html", "defaced!");
    prepareFolder(true);

    const CommandResult first = runCheckCommand("--folder " + app.path(), scratch);
    EXPECT_EQ(first.exitCode, 3) << first.err;
    const JournalContents journal = readJournal(app.path());
    ASSERT_EQ(journal.records.size(), 1u);
    EXPECT_EQ(journal.records[0].file, "index.html");
    EXPECT_EQ(journal.records[0].status, "!!!DIFFERENT!!! ==> FIXED !!!");
    EXPECT_EQ(journal.records[0].remotePath, "/index.html");

    ASSERT_EQ(std::remove(app.file("history.jsonl").c_str()), 0);
    std::filesystem::create_directory(app.file("history.jsonl"));
    putLive("index.html", "defaced again!");
    const CommandResult failed = runCheckCommand("--folder " + app.path(), scratch);
    EXPECT_EQ(failed.exitCode, 4);
    EXPECT_THAT(failed.err, testing::HasSubstr("brindlequill-check: Cannot write " +
                                               app.file("history.jsonl") + " ("));
    EXPECT_EQ(liveCopy("index.html"), "trusted");
}

// ---- folder rows: the quick pass through the checker ----

namespace {

// The checker itself, with no shell between, so that a signal reaches it.
pid_t startChecker(const std::string& folder) {
    const pid_t pid = ::fork();
    if (pid == 0) {
        const int null = ::open("/dev/null", O_WRONLY);
        ::dup2(null, STDOUT_FILENO);
        ::dup2(null, STDERR_FILENO);
        ::execl(BQ_CHECK_EXECUTABLE, BQ_CHECK_EXECUTABLE, "--wait", "30", "--folder",
                folder.c_str(), static_cast<char*>(nullptr));
        ::_exit(127);
    }
    return pid;
}

// Runs SQL on the state file as an administrator would with sqlite3.
void runStateSql(const std::string& file, const std::string& sql) {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(file.c_str(), &db), SQLITE_OK);
    EXPECT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK)
        << sqlite3_errmsg(db);
    sqlite3_close(db);
}

// Every path of the state with a "verified" mark: the fingerprint marked and when.
std::map<std::string, std::pair<std::string, std::int64_t>> verifiedMarks(const std::string& file) {
    std::map<std::string, std::pair<std::string, std::int64_t>> marks;
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
        sqlite3_close(db);
        return marks;
    }
    sqlite3_stmt* rows = nullptr;
    if (sqlite3_prepare_v2(db,
                           "SELECT path, verified_md5, verified_at FROM paths "
                           "WHERE verified_md5 != ''",
                           -1, &rows, nullptr) == SQLITE_OK)
        while (sqlite3_step(rows) == SQLITE_ROW)
            marks[reinterpret_cast<const char*>(sqlite3_column_text(rows, 0))] = {
                reinterpret_cast<const char*>(sqlite3_column_text(rows, 1)),
                sqlite3_column_int64(rows, 2)};
    sqlite3_finalize(rows);
    sqlite3_close(db);
    return marks;
}

} // namespace

struct CheckerQuickPass : CheckCommand {
    TempDir tree; // the folder row's masters

    std::string stateFile() const { return app.file("SiteState.db"); }

    // Master and live copy; the live one dated an hour back, as a site's
    // files are by the time a run sees them (a file changed within the
    // second is verified again by the next run).
    void putPage(const std::string& name, const std::string& content) {
        std::filesystem::create_directories(std::filesystem::path(tree.file(name)).parent_path());
        writeFile(tree.file(name), content);
        putLive("www/" + name, content);
        const std::string live = site.path() + "www/" + name;
        std::filesystem::last_write_time(live, std::filesystem::last_write_time(live) -
                                                   std::chrono::hours(1));
    }

    // A folder row only, report only: what is found stays for the next run.
    void prepareRow(double verifyWithin, int port = 0) {
        prepareFolder(false, port);
        SiteSettings settings;
        settings.connections = 3;
        settings.verifyWithinHours = verifyWithin;
        ASSERT_FALSE(saveSiteSettings(app.path(), settings));
        writeFile(app.file("Folders.dat"), tree.path() + "|/www\r\n");
    }

    // Changes content keeping its size and its time on the server.
    void hideChange(const std::string& name) {
        const std::string path = site.path() + "www/" + name;
        const auto time = std::filesystem::last_write_time(path);
        std::string content = readFile(path);
        content[0] = content[0] == 'X' ? 'Y' : 'X';
        writeFile(path, content);
        std::filesystem::last_write_time(path, time);
    }

    // The five kinds of change; hidden.html keeps its size and time.
    void changeSite(const std::string& hidden) {
        putLive("www/size.html", "grown well past its size");
        const std::string timed = site.path() + "www/time.html";
        const auto time = std::filesystem::last_write_time(timed);
        putLive("www/time.html", "TIME page");
        std::filesystem::last_write_time(timed, time + std::chrono::hours(2));
        putLive("www/planted.php", "<?php");
        ASSERT_TRUE(std::filesystem::remove(site.path() + "www/gone.html"));
        hideChange(hidden);
    }

    std::vector<std::string> runActivity(const std::string& arguments, int exitCode) {
        const std::size_t before = activity().size();
        const CommandResult run = runCheckCommand(arguments + " --folder " + app.path(), scratch);
        EXPECT_EQ(run.exitCode, exitCode) << run.err;
        lastOut = run.out;
        const auto all = activity();
        return {all.begin() + static_cast<std::ptrdiff_t>(before), all.end()};
    }

    std::string lastOut;
};

static const std::string notUploaded =
    " -> !!!DIFFERENT!!! ==> NOT UPLOADED ORIGINAL FILE AS SET IN SETTINGS !!!";

// Through the checker: changed size, changed time, planted and deleted files
// are found by the next run; a change that keeps size and time is trusted
// until its mark is older than the window.
TEST_F(CheckerQuickPass, NextRunFindsChangedFactsAndTheHiddenChangeOnceDue) {
    for (const char* name : {"size.html", "time.html", "gone.html", "hidden.html"})
        putPage(name, std::string(name) + " page");
    // Pages that are due before hidden.html: each run verifies its share of
    // the window, at least one file, the one verified longest ago.
    for (int n = 0; n < 10; ++n)
        putPage("a/" + std::to_string(n) + ".html", "page " + std::to_string(n));
    prepareRow(24);

    runActivity("--json", 0);
    EXPECT_THAT(lastOut, testing::StartsWith(R"({"checked":14,"verified":14,)"));
    // Among files verified in one run a random turn decides: hidden.html is
    // given the last, so that the runs below verify the others first.
    runStateSql(stateFile(), "UPDATE paths SET turn = (path = 'hidden.html')");
    runActivity("--json", 0);
    EXPECT_THAT(lastOut, testing::StartsWith(R"({"checked":14,"verified":)"));

    changeSite("hidden.html");
    const auto found = runActivity("", 3);
    for (const std::string& line :
         {std::string("gone.html -> !!!MISSING!!!"), std::string("hidden.html -> NORMAL"),
          std::string("planted.php -> !!!UNKNOWN FILE!!!"), "size.html" + notUploaded,
          "time.html" + notUploaded})
        EXPECT_THAT(found, testing::Contains(line));

    // A day later (the marks made a day older), the hidden change is due.
    runStateSql(stateFile(), "UPDATE paths SET verified_at = verified_at - 90000; "
                             "UPDATE folder_rows SET last_cycle = last_cycle - 90000");
    EXPECT_THAT(runActivity("", 3), testing::Contains("hidden.html" + notUploaded));

    // A small window finds it without any help.
    writeFile(site.path() + "www/hidden.html", "hidden.html page");
    std::filesystem::remove(stateFile());
    prepareRow(0.0005); // under two seconds
    runActivity("", 3);
    hideChange("hidden.html");
    std::this_thread::sleep_for(std::chrono::milliseconds(2100));
    EXPECT_THAT(runActivity("", 3), testing::Contains("hidden.html" + notUploaded));
}

// A state the checker cannot use costs the quick pass only: the run checks
// every content, finds the hidden change and names the state in errors.txt.
TEST_F(CheckerQuickPass, ABadStateIsSetAsideAndEveryContentChecked) {
    struct Case {
        const char* name;
        std::function<void(const std::string&)> spoil;
        bool asNobody;
    };
    // A database of the user's elsewhere, that a link in its place points at.
    TempDir elsewhere;
    const std::string theirs = elsewhere.file("notes.db");
    runStateSql(theirs, "CREATE TABLE notes(text TEXT); INSERT INTO notes VALUES('mine')");
    const std::string theirBytes = readFile(theirs);
    const Case cases[] = {
        {"a link to another database",
         [&theirs](const std::string& file) {
             std::filesystem::remove(file);
             std::filesystem::create_symlink(theirs, file);
         },
         false},
        {"garbage", [](const std::string& file) { writeFile(file, std::string(7000, '#')); },
         false},
        {"truncated",
         [](const std::string& file) {
             runStateSql(file, "PRAGMA wal_checkpoint(TRUNCATE)");
             std::filesystem::resize_file(file, std::filesystem::file_size(file) / 2);
         },
         false},
        {"newer", [](const std::string& file) { runStateSql(file, "PRAGMA user_version=7"); },
         false},
        {"read-only",
         [](const std::string& file) {
             runStateSql(file, "PRAGMA journal_mode=DELETE");
             ASSERT_EQ(::chown(file.c_str(), 0, 0), 0);
             ASSERT_EQ(::chmod(file.c_str(), 0644), 0);
         },
         true},
    };
    for (int n = 0; n < 200; ++n)
        putPage("pages/a-page-with-a-long-name-" + std::to_string(n) + ".html",
                "page " + std::to_string(n));
    putPage("hidden.html", "hidden page");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.asNobody && ::geteuid() != 0)
            continue;
        for (const char* part : {"", "-wal", "-shm"})
            std::filesystem::remove(stateFile() + part);
        for (const auto& entry : std::filesystem::directory_iterator(app.path()))
            if (entry.path().string().find(".unreadable-") != std::string::npos)
                std::filesystem::remove(entry.path());
        writeFile(site.path() + "www/hidden.html", "hidden page");
        prepareRow(24);
        runActivity("", 0);
        hideChange("hidden.html");
        c.spoil(stateFile());
        std::filesystem::remove(app.file("errors.txt"));

        const std::size_t before = activity().size();
        CommandLimits limits;
        if (c.asNobody) {
            shareWithNobody(tree.path(), 0755);
            shareWithNobody(app.path(), 0777);
            ASSERT_EQ(::chown(stateFile().c_str(), 0, 0), 0);
            limits.asNormalUser = true;
        }
        const CommandResult run = runCheckCommand("--json --folder " + app.path(), scratch, limits);
        EXPECT_EQ(run.exitCode, 4) << run.err; // found, and an error line
        EXPECT_THAT(run.out, testing::StartsWith(R"({"checked":201,"verified":201,)"));
        const auto all = activity();
        EXPECT_THAT(
            std::vector<std::string>(all.begin() + static_cast<std::ptrdiff_t>(before), all.end()),
            testing::Contains("hidden.html" + notUploaded));
        ASSERT_EQ(errors().size(), 1u);
        EXPECT_THAT(errors()[0], testing::HasSubstr("Check state " + stateFile()));
        EXPECT_THAT(errors()[0], testing::HasSubstr("set aside as " + stateFile()));
        EXPECT_EQ(readFile(theirs), theirBytes);
        EXPECT_TRUE(std::filesystem::is_regular_file(std::filesystem::symlink_status(stateFile())));
    }
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(elsewhere.path()),
                            std::filesystem::directory_iterator()),
              1);
}

// A state another process holds locked is waited for a few seconds, then
// left exactly as it is, journals and all: the run checks every content and
// says so in one line, and the next run, the lock gone, uses the state again.
TEST_F(CheckerQuickPass, AStateLockedByAnotherProcessIsLeftAsItIs) {
    constexpr int pages = 20;
    for (int n = 0; n < pages; ++n)
        putPage("p/page" + std::to_string(n) + ".html", "page " + std::to_string(n));
    prepareRow(24);
    runActivity("--json", 0);
    EXPECT_THAT(lastOut, testing::StartsWith(R"({"checked":20,"verified":20,)"));

    // The other process commits a table of its own, kept in the write-ahead
    // log while it is open, then holds the write lock until told to end. A
    // process of its own: closing any descriptor of the file in this one
    // would drop its locks.
    TempDir lockerFolder;
    const std::string locked = lockerFolder.file("locked");
    writeFile(lockerFolder.file("locker.py"),
              "import sqlite3, sys, pathlib\n"
              "c = sqlite3.connect(sys.argv[1], isolation_level=None)\n"
              "c.execute('PRAGMA wal_autocheckpoint=0')\n"
              "c.execute('CREATE TABLE theirs(x)')\n"
              "c.execute(\"INSERT INTO theirs VALUES('kept')\")\n"
              "c.execute('BEGIN EXCLUSIVE')\n"
              "pathlib.Path(sys.argv[2]).write_text('yes')\n"
              "sys.stdin.read()\n"
              "c.execute('COMMIT')\n"
              "c.close()\n");
    FILE* locker = ::popen(
        ("/usr/bin/python3 " + lockerFolder.file("locker.py") + " " + stateFile() + " " + locked)
            .c_str(),
        "w");
    ASSERT_NE(locker, nullptr);
    for (int n = 0; n < 200 && !pathExists(locked); ++n)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    ASSERT_TRUE(pathExists(locked));
    // The index in "-shm" takes each reader's mark: it is only to stay.
    ASSERT_TRUE(pathExists(stateFile() + "-shm"));
    std::map<std::string, std::string> held;
    for (const char* part : {"", "-wal"})
        held[part] = readFile(stateFile() + part);
    EXPECT_FALSE(held["-wal"].empty());

    runActivity("--json", 4);
    EXPECT_THAT(lastOut, testing::StartsWith(R"({"checked":20,"verified":20,)"));
    ASSERT_EQ(errors().size(), 1u);
    EXPECT_THAT(errors()[0],
                testing::HasSubstr("Check state " + stateFile() + " is in use by another process"));
    for (const auto& [part, bytes] : held) {
        EXPECT_TRUE(pathExists(stateFile() + part)) << part;
        EXPECT_TRUE(readFile(stateFile() + part) == bytes) << part; // no dump of the bytes
    }
    EXPECT_TRUE(pathExists(stateFile() + "-shm"));
    for (const auto& entry : std::filesystem::directory_iterator(app.path()))
        EXPECT_EQ(entry.path().string().find(".unreadable-"), std::string::npos) << entry.path();
    EXPECT_EQ(::pclose(locker), 0); // its commit went through

    std::filesystem::remove(app.file("errors.txt"));
    runActivity("--json", 0);
    EXPECT_THAT(lastOut, testing::StartsWith(R"({"checked":20,"verified":)"));
    EXPECT_THAT(lastOut, testing::Not(testing::StartsWith(R"({"checked":20,"verified":20,)")));
    EXPECT_FALSE(pathExists(app.file("errors.txt")));
    // The other process's table is still there.
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open_v2(stateFile().c_str(), &db, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
    EXPECT_EQ(sqlite3_exec(db, "SELECT x FROM theirs", nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_close(db);
}

// The checker killed at random points of many cycles never leaves a mark
// "verified" on content it did not see match: every mark in the state names
// the content on the site, and a clean run afterwards finds every change
// made before the kills.
TEST_F(CheckerQuickPass, KillsAtRandomPointsLeaveNoFalseMark) {
    ServerProcess slow{"ftp_server.py",
                       {"--home", site.path(), "--user", webUser, "--password", webPassword,
                        "--delay-replies", "20"}};
    for (int n = 0; n < 30; ++n)
        putPage("p/page" + std::to_string(n) + ".html", "page number " + std::to_string(n));
    for (const char* name : {"size.html", "time.html", "gone.html"})
        putPage(name, std::string(name) + " page");
    prepareRow(24, slow.port());
    runActivity("", 0);
    const auto trueMarks = verifiedMarks(stateFile()); // made before any change

    // Two files new to the state, one of them changed with its size and time kept.
    putPage("late.html", "late page");
    putPage("later.html", "later page");
    hideChange("later.html");
    changeSite("p/page3.html"); // hidden behind an old, true mark: due only later

    std::mt19937 random(20261216);
    std::uniform_int_distribution<int> delay(0, 2500);
    std::size_t newMarks = 0; // marks made by the killed runs, summed over the kills
    for (int kill = 0; kill < 15; ++kill) {
        const pid_t checker = startChecker(app.path());
        ASSERT_GT(checker, 0);
        std::this_thread::sleep_for(std::chrono::milliseconds(delay(random)));
        ::kill(checker, SIGKILL);
        int status = 0;
        ASSERT_EQ(::waitpid(checker, &status, 0), checker);
        // Every mark is one made before the changes, or names what is on the site now.
        for (const auto& [path, mark] : verifiedMarks(stateFile())) {
            const auto old = trueMarks.find(path);
            if (old != trueMarks.end() && old->second == mark)
                continue;
            EXPECT_TRUE(pathExists(site.path() + "www/" + path)) << path;
            // A true mark names content seen to be the master's.
            if (pathExists(site.path() + "www/" + path)) {
                EXPECT_EQ(mark.first, md5Hex(readFile(site.path() + "www/" + path)))
                    << path << " after kill " << kill;
                EXPECT_EQ(mark.first, md5Hex(readFile(tree.file(path))))
                    << path << " after kill " << kill;
            }
            ++newMarks;
        }
    }

    // How far the killed runs came (no figure to meet: the kills fall where they fall).
    RecordProperty("MarksByKilledRuns", static_cast<int>(newMarks));
    const auto found = runActivity("", 3);
    for (const std::string& line :
         {std::string("gone.html -> !!!MISSING!!!"), std::string("later.html") + notUploaded,
          std::string("planted.php -> !!!UNKNOWN FILE!!!"), std::string("size.html") + notUploaded,
          std::string("time.html") + notUploaded, std::string("late.html -> NORMAL")})
        EXPECT_THAT(found, testing::Contains(line));
    // The change hidden behind a true mark is found once the mark is due.
    runStateSql(stateFile(), "UPDATE paths SET verified_at = verified_at - 90000");
    EXPECT_THAT(runActivity("", 3), testing::Contains("p/page3.html" + notUploaded));
}
