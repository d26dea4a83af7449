// --check-settings: each step a cycle needs, tried without a cycle, one line
// each; what fails is named with the exit status a run would give, and
// nothing is written in the folder or sent.
#include "cli/command_runner.h"
#include "config/control_values.h"
#include "config/file_list_store.h"
#include "config/settings_file.h"
#include "site/folder_list_store.h"
#include "support/loopback.h"
#include "support/sentinel_fixture.h"
#include "support/test_certificates.h"

#include <filesystem>
#include <gmock/gmock.h>

using testing::HasSubstr;

struct CheckSettings : SentinelWorld {
    TempDir scratch;
    SmtpTestServer loginSmtp{"login"};
    TestCertificates certificates;
    ServerProcess ftpsServer{"ftp_server.py",
                             {"--home", site.path(), "--user", webUser, "--password", webPassword,
                              "--tls", "explicit", "--certfile", certificates.certFile(),
                              "--keyfile", certificates.keyFile()}};

    struct SetUp {
        std::string server = "127.0.0.1";
        int port = 0; // the plain FTP server's
        std::string password = webPassword;
        std::string remoteFolder = "/www";
        std::string mailPassword = "secret";
    };

    void prepare(const SetUp& setUp) {
        for (const auto& entry : std::filesystem::directory_iterator(app.path()))
            std::filesystem::remove_all(entry.path());
        list.clear();
        addMaster("m", "index.html", "trusted", "/");
        putLive("www/news.html", "news");
        std::filesystem::create_directories(masters.path() + "site");
        ControlValues controls;
        controls.setText("Edit1", setUp.server);
        controls.setText("Edit2", std::to_string(setUp.port ? setUp.port : ftpServer.port()));
        controls.setText("Edit3", webUser);
        controls.setText("Edit4", setUp.password);
        controls.setChecked("CheckBox2", true);
        controls.setText("Edit6", "127.0.0.1:" + std::to_string(loginSmtp.port()));
        controls.setText("Edit7", "reporter");
        controls.setText("Edit8", setUp.mailPassword);
        controls.setText("Edit9", "admin@example.com");
        controls.setText("Edit12", "sentinel@example.com");
        saveSettings(app.path(), controls);
        saveFileList(app.path(), list.rows());
        saveFolderList(app.path(), {{masters.path() + "site", setUp.remoteFolder, -1}});
    }
};

TEST_F(CheckSettings, EveryStepPassesWithoutSendingAMail) {
    prepare({});
    const auto before = snapshotTree(app.path());
    const CheckerResult result =
        runChecker(std::vector<std::string>{"--folder", app.path(), "--check-settings"}, scratch);
    EXPECT_EQ(result.exitCode, 0) << result.out << result.err;
    EXPECT_EQ(result.out,
              "read " + app.file("Settings.ini") + " (1 file rows, 1 folder rows): ok\n" +
                  "log in to 127.0.0.1 as webmaster: ok\n" + "list /: ok\n" + "list /www: ok\n" +
                  "log in to the mail server 127.0.0.1:" + std::to_string(loginSmtp.port()) +
                  " as reporter: ok\n");
    EXPECT_EQ(snapshotTree(app.path()), before);
    EXPECT_THAT(loginSmtp.commands(), testing::Contains("AUTH LOGIN"));
    EXPECT_THAT(loginSmtp.commands(), testing::Contains("QUIT"));
    EXPECT_THAT(loginSmtp.commands(), testing::Not(testing::Contains(HasSubstr("MAIL FROM"))));
    EXPECT_FALSE(loginSmtp.hasMessage(1));
    EXPECT_EQ(result.out.find(webPassword), std::string::npos);
}

TEST_F(CheckSettings, WhatFailsIsNamedWithItsExitStatus) {
    struct Case {
        const char* name;
        SetUp setUp;
        std::string line; // the step that fails, as printed
        int exitCode;
    };
    const std::vector<Case> cases = {
        {"a wrong password",
         {.password = "wrong"},
         "log in to 127.0.0.1 as webmaster: FAILED (",
         4},
        {"a closed port",
         {.port = refusedLoopbackPort()},
         "log in to 127.0.0.1 as webmaster: FAILED (",
         4},
        {"an untrusted certificate",
         {.server = "ftpes://localhost", .port = ftpsServer.port()},
         "trust ftpes://localhost: FAILED (the server's certificate is not trusted (SHA-256 " +
             certificates.fingerprint() + "); add it to " + app.file("trusted.pem") + ")",
         4},
        {"a missing remote folder", {.remoteFolder = "/nowhere"}, "list /nowhere: FAILED (", 4},
        {"a wrong mail password",
         {.mailPassword = "wrong"},
         "log in to the mail server 127.0.0.1:" + std::to_string(loginSmtp.port()) +
             " as reporter: FAILED (",
         4},
        {"no FTP password",
         {.password = ""},
         "read " + app.file("Settings.ini") + ": FAILED (Missing FTP Settings",
         1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        prepare(c.setUp);
        const auto before = snapshotTree(app.path());
        const CheckerResult result = runChecker(
            std::vector<std::string>{"--folder", app.path(), "--check-settings"}, scratch);
        EXPECT_EQ(result.exitCode, c.exitCode) << result.out << result.err;
        EXPECT_THAT(result.out, HasSubstr(c.line)) << result.out;
        EXPECT_THAT(result.err, HasSubstr("the settings check failed"));
        EXPECT_EQ(snapshotTree(app.path()), before);
        EXPECT_FALSE(loginSmtp.hasMessage(1));
    }
}
