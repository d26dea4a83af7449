// What an unattended checker tells, and to whom: --quiet speaks for news
// (a new finding, a failure) and keeps still while findings stand from an
// earlier report; a run refused for its settings alerts as a failed cycle
// does; the webhook takes the reports with mail off. The real checker against
// the FTP, SMTP and HTTP test servers.
#include "cli/command_runner.h"
#include "config/control_values.h"
#include "config/file_list_store.h"
#include "config/ini_file.h"
#include "config/settings_file.h"
#include "site/folder_list_store.h"
#include "support/loopback.h"
#include "support/sentinel_fixture.h"
#include "support/web_hook_requests.h"

#include <filesystem>
#include <gmock/gmock.h>

using testing::HasSubstr;

namespace {

// Where the reports of a folder go.
enum class Outputs { Mail, Webhook, None };

std::string nameOf(const testing::TestParamInfo<Outputs>& info) {
    switch (info.param) {
    case Outputs::Mail:
        return "Mail";
    case Outputs::Webhook:
        return "Webhook";
    case Outputs::None:
        return "None";
    }
    return "";
}

} // namespace

struct UnattendedOutputs : SentinelWorld {
    TempDir scratch;
    const std::string requests = scratch.file("requests.jsonl");
    ServerProcess http{"http_server.py", {"--requests", requests}};
    const std::string base = "http://127.0.0.1:" + std::to_string(http.port());

    // A listed page and a folder row; mail, webhook and heartbeat as asked.
    void configure(bool mail, bool webhook, int port = 0, bool autoRepair = false) {
        ControlValues controls;
        controls.setText("Edit1", "127.0.0.1");
        controls.setText("Edit2", std::to_string(port ? port : ftpServer.port()));
        controls.setText("Edit3", webUser);
        controls.setText("Edit4", webPassword);
        controls.setChecked("CheckBox1", autoRepair);
        controls.setChecked("CheckBox2", mail);
        if (mail) {
            controls.setText("Edit6", "127.0.0.1:" + std::to_string(smtp.port()));
            controls.setText("Edit7", "reporter");
            controls.setText("Edit8", "secret");
            controls.setText("Edit9", "admin@example.com");
            controls.setText("Edit12", "sentinel@example.com");
        }
        std::filesystem::remove(app.file("Settings.ini")); // written afresh each time
        saveSettings(app.path(), controls);
        TIniFile ini(app.file("Settings.ini"));
        IniDocument document = ini.Document();
        document.setValue("ALERTS", "HeartbeatUrl", base + "/ping/run");
        if (webhook)
            document.setValue("ALERTS", "WebhookUrl", base + "/hook/chat");
        ini.WriteDocument(document);
        saveFileList(app.path(), list.rows());
        saveFolderList(app.path(), {{masters.path() + "site", "/www", -1}});
    }

    void prepareSite() {
        addMaster("m", "index.html", "trusted", "/");
        std::filesystem::create_directories(masters.path() + "site");
        writeFile(masters.path() + "site/about.html", "about us");
        putLive("index.html", "trusted");
        putLive("www/about.html", "about us");
    }

    CheckerResult check(std::vector<std::string> arguments = {}) {
        arguments.insert(arguments.begin(), {"--folder", app.path()});
        CheckerRun run;
        run.arguments = std::move(arguments);
        run.environment["no_proxy"] = "127.0.0.1";
        run.unset = {"CREDENTIALS_DIRECTORY"};
        return runChecker(run, scratch);
    }

    // The texts posted to the webhook so far.
    std::vector<std::string> posts() const {
        return pathExists(requests) ? webhookTexts(requests) : std::vector<std::string>{};
    }

    // Mails received and webhook posts made so far: what reached anyone.
    std::size_t told() const { return mailBodies().size() + posts().size(); }
};

struct QuietRuns : UnattendedOutputs, testing::WithParamInterface<Outputs> {};

// cron mails whatever a job prints: a defaced page and a planted file that
// stand are said by the run that reported them, and then not again until
// something new is found or the run fails. Without mail or webhook nothing
// was reported, so every run with a finding speaks.
TEST_P(QuietRuns, SpeakForNewFindingsAndFailuresOnly) {
    const Outputs outputs = GetParam();
    prepareSite();
    putLive("index.html", "defaced!");
    putLive("www/shell.php", "<?php evil();");
    configure(outputs == Outputs::Mail, outputs == Outputs::Webhook);
    const bool reported = outputs != Outputs::None;
    const std::string summary = "checked 2, different 1, fixed 0, missing 0, unknown 1, errors 0";

    const CheckerResult first = check({"--quiet"});
    EXPECT_EQ(first.exitCode, 3) << first.err;
    EXPECT_THAT(linesOf(first.out),
                testing::ElementsAre("different /index.html", "unknown /www/shell.php", summary));
    const std::size_t toldFirst = told();
    EXPECT_EQ(toldFirst, reported ? 2u : 0u); // the page's report and the folder rows' report

    const CheckerResult standing = check({"--quiet"});
    EXPECT_EQ(standing.exitCode, 3) << standing.err; // still found: monitoring sees it
    EXPECT_EQ(standing.out, reported ? "" : first.out);
    EXPECT_EQ(standing.err, "");
    EXPECT_EQ(told(), toldFirst);
    EXPECT_EQ(pathExists(app.file("findings.state")), reported);

    // Without --quiet the run says what it found, as before.
    const CheckerResult plain = check();
    EXPECT_EQ(plain.exitCode, 3);
    EXPECT_EQ(plain.out, summary + "\n");

    putLive("www/second.php", "<?php more();");
    const CheckerResult news = check({"--quiet"});
    EXPECT_EQ(news.exitCode, 3) << news.err;
    EXPECT_THAT(linesOf(news.out),
                testing::ElementsAre(
                    "different /index.html", "unknown /www/second.php", "unknown /www/shell.php",
                    "checked 2, different 1, fixed 0, missing 0, unknown 2, errors 0"));
    EXPECT_EQ(told(), toldFirst + (reported ? 1 : 0));
    EXPECT_EQ(check({"--quiet"}).out, reported ? "" : news.out);

    configure(outputs == Outputs::Mail, outputs == Outputs::Webhook, refusedLoopbackPort());
    const CheckerResult failed = check({"--quiet"});
    EXPECT_EQ(failed.exitCode, 4);
    EXPECT_EQ(failed.out, "checked 0, different 0, fixed 0, missing 0, unknown 0, errors 1\n");
    EXPECT_THAT(failed.err, HasSubstr("Error #11 : Cannot connect to FTP Address"));
}

INSTANTIATE_TEST_SUITE_P(Outputs, QuietRuns,
                         testing::Values(Outputs::Mail, Outputs::Webhook, Outputs::None), nameOf);

// A password file that cannot serve stops an unattended run before any
// connection; like a cycle that cannot connect it alerts (the webhook, the
// mail unless the mail's own password is what is missing), asks the
// heartbeat's failure address, prints no summary, and the first clean run
// after it sends the recovery.
TEST_F(UnattendedOutputs, ASettingsProblemIsAlertedAsAFailedCycle) {
    prepareSite();
    struct Case {
        const char* name;
        const char* section; // whose PassFile is missing
        bool mailed;
    };
    const Case cases[] = {{"FTP password", "FTP", true}, {"SMTP password", "SMTP", false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove(app.file("alerts.state"));
        const std::size_t mailsBefore = mailBodies().size();
        const std::size_t postsBefore = posts().size();
        configure(true, true);
        TIniFile(app.file("Settings.ini")).WriteString(c.section, "PassFile", "missing-password");

        const CheckerResult refused = check();
        EXPECT_EQ(refused.exitCode, 1);
        EXPECT_EQ(refused.out, "");
        const std::string problem = "The file of [" + std::string(c.section) + "] PassFile, " +
                                    app.file("missing-password") +
                                    ", cannot be read (No such file or directory)";
        EXPECT_THAT(refused.err, HasSubstr(problem));
        const auto posted = posts();
        ASSERT_EQ(posted.size(), postsBefore + 1);
        EXPECT_THAT(posted.back(), HasSubstr("ALERT: Brindlequill cannot watch the site at "
                                             "127.0.0.1: its settings cannot be used (" +
                                             problem + "), since "));
        const auto mails = mailBodies();
        ASSERT_EQ(mails.size(), mailsBefore + (c.mailed ? 1 : 0));
        if (c.mailed) {
            EXPECT_EQ(mails.back(), posted.back());
        }
        EXPECT_EQ(requestLines(requests).back(), "GET /ping/run/fail");

        // The failure lasts: the heartbeat hears of it every run, the alert
        // is not repeated within RepeatHours.
        EXPECT_EQ(check().exitCode, 1);
        EXPECT_EQ(posts().size(), postsBefore + 1);
        EXPECT_EQ(requestLines(requests).back(), "GET /ping/run/fail");

        writeFile(app.file("missing-password"),
                  c.section == std::string("FTP") ? webPassword : "secret");
        const CheckerResult recovered = check();
        EXPECT_EQ(recovered.exitCode, 0) << recovered.err;
        EXPECT_THAT(posts().back(),
                    HasSubstr("RECOVERED: Brindlequill watches the site at 127.0.0.1 again"));
        EXPECT_EQ(requestLines(requests).back(), "GET /ping/run");
        std::filesystem::remove(app.file("missing-password"));
    }
}

// With e-mail notification off and no SMTP server at all, the webhook still
// gets every report: a repaired page each time, the alert when the server
// cannot be reached and the recovery after it. No mail is sent.
TEST_F(UnattendedOutputs, TheWebhookTakesTheReportsWithMailOff) {
    prepareSite();
    putLive("index.html", "defaced!");
    configure(false, true, 0, true);
    EXPECT_EQ(check().exitCode, 3);
    putLive("index.html", "defaced again!");
    EXPECT_EQ(check().exitCode, 3);
    configure(false, true, refusedLoopbackPort(), true);
    EXPECT_EQ(check().exitCode, 4);
    configure(false, true, 0, true);
    EXPECT_EQ(check().exitCode, 0);

    const auto posted = posts();
    ASSERT_EQ(posted.size(), 4u);
    // The text format escapes "<", ">" and "&" as Slack asks.
    EXPECT_THAT(posted[0], HasSubstr("File: index.html Status: !!!DIFFERENT!!! ==&gt; FIXED !!!"));
    EXPECT_THAT(posted[1], HasSubstr("File: index.html Status: !!!DIFFERENT!!! ==&gt; FIXED !!!"));
    EXPECT_THAT(posted[2], HasSubstr("ALERT: Brindlequill cannot watch the site at 127.0.0.1"));
    EXPECT_THAT(posted[3], HasSubstr("RECOVERED: Brindlequill watches the site at 127.0.0.1"));
    EXPECT_TRUE(mailBodies().empty());
    EXPECT_EQ(liveCopy("index.html"), "trusted");
    EXPECT_THAT(errors(), testing::ElementsAre(testing::StartsWith("Error #11 : ")));
}
