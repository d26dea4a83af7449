// A checker set up from an empty folder with the command line only, then run
// against the FTP and SMTP test servers; and the command line's refusals.
#include "cli/command_runner.h"
#include "config/advanced_settings.h"
#include "config/cipher.h"
#include "config/control_values.h"
#include "config/file_list_store.h"
#include "config/ini_file.h"
#include "config/settings_file.h"
#include "settings_table/setting_keys.h"
#include "support/sentinel_fixture.h"

#include <filesystem>
#include <gmock/gmock.h>
#include <map>
#include <sys/stat.h>

namespace {

using testing::HasSubstr;

// Where the FTP password comes from in a set-up.
enum class PasswordSource { SetSecret, PassFileBesideSettings, CredentialsDirectory };

std::string nameOf(const testing::TestParamInfo<PasswordSource>& info) {
    switch (info.param) {
    case PasswordSource::SetSecret:
        return "SetSecret";
    case PasswordSource::PassFileBesideSettings:
        return "PassFileBesideSettings";
    case PasswordSource::CredentialsDirectory:
        return "CredentialsDirectory";
    }
    return "";
}

} // namespace

struct CommandLineSetUp : SentinelWorld {
    TempDir scratch;
    TempDir credentials;

    CheckerResult run(std::vector<std::string> arguments, const std::string& input = "",
                      std::map<std::string, std::string> environment = {}) {
        arguments.insert(arguments.begin(), {"--folder", app.path()});
        CheckerRun run;
        run.arguments = std::move(arguments);
        run.input = input;
        run.environment = std::move(environment);
        run.unset = {"CREDENTIALS_DIRECTORY"};
        return runChecker(run, scratch);
    }

    std::string stored(const std::string& section, const std::string& key) const {
        return TIniFile(app.file("Settings.ini")).Document().value(section, key).value_or("");
    }
};

struct SetUpFromEmptyFolder : CommandLineSetUp, testing::WithParamInterface<PasswordSource> {};

TEST_P(SetUpFromEmptyFolder, ThenACycleRepairsAndMails) {
    std::filesystem::create_directories(masters.path() + "site");
    writeFile(masters.path() + "site/index.html", "trusted");
    writeFile(masters.path() + "site/about.html", "about us");
    putLive("index.html", "defaced!");
    putLive("about.html", "about us");

    const CheckerResult settings = run(
        {"--set", "FTP.Server=127.0.0.1", "--set", "FTP.Port=" + std::to_string(ftpServer.port()),
         "--set", std::string("FTP.User=") + webUser, "--set", "NOTIFY.EnableEmail=yes", "--set",
         "SMTP.Host=127.0.0.1:" + std::to_string(smtp.port()), "--set", "SMTP.User=reporter",
         "--set", "EMAIL.From=sentinel@example.com", "--set", "EMAIL.To=admin@example.com"});
    ASSERT_EQ(settings.exitCode, 0) << settings.err;
    const CheckerResult smtpSecret = run({"--set-secret", "SMTP.Pass"}, "secret\n");
    ASSERT_EQ(smtpSecret.exitCode, 0) << smtpSecret.err;

    std::map<std::string, std::string> environment;
    switch (GetParam()) {
    case PasswordSource::SetSecret: {
        const CheckerResult secret =
            run({"--set-secret", "FTP.Pass"}, webPassword + std::string("\n"));
        ASSERT_EQ(secret.exitCode, 0) << secret.err;
        break;
    }
    case PasswordSource::PassFileBesideSettings:
        writeFile(app.file("ftp-password"), webPassword + std::string("\n"));
        ASSERT_EQ(run({"--set", "FTP.PassFile=ftp-password"}).exitCode, 0);
        break;
    case PasswordSource::CredentialsDirectory:
        writeFile(credentials.file("ftp-password"), webPassword);
        ASSERT_EQ(run({"--set", "FTP.PassFile=ftp-password"}).exitCode, 0);
        environment["CREDENTIALS_DIRECTORY"] = credentials.path();
        break;
    }
    const CheckerResult added = run({"--add-folder", masters.path() + "site/", "/"});
    ASSERT_EQ(added.exitCode, 0) << added.err;
    EXPECT_EQ(readFile(app.file("Folders.dat")), masters.path() + "site|/\r\n");

    // The credentials are stored as the window stores them: enciphered, and
    // the passwords sealed.
    const std::string settingsText = readFile(app.file("Settings.ini"));
    EXPECT_THAT(settingsText, testing::Not(HasSubstr(webPassword)));
    EXPECT_THAT(settingsText, testing::Not(HasSubstr("reporter")));
    EXPECT_EQ(decipherFromHex(stored("FTP", "User"), credentialKey()), webUser);
    EXPECT_EQ(stored("SMTP", "Pass"), "");
    EXPECT_EQ(stored("SECRETS", "SMTP.Pass").rfind("sealed:", 0), 0u);
    EXPECT_EQ(stored("REPAIR", "Auto"), "Yes"); // the window's default for a new file
    struct stat status {};
    ASSERT_EQ(::stat(app.file("Settings.ini").c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 0777, 0600u);

    const CheckerResult shown = run({"--show-settings"});
    EXPECT_EQ(shown.exitCode, 0);
    EXPECT_THAT(shown.out, HasSubstr("FTP.Server=127.0.0.1\n"));
    EXPECT_THAT(shown.out, HasSubstr("SMTP.Pass=********\n"));
    EXPECT_THAT(shown.out, testing::Not(HasSubstr("secret\n")));
    EXPECT_THAT(shown.out, testing::Not(HasSubstr(webPassword)));

    const CheckerResult cycle = run({}, "", environment);
    EXPECT_EQ(cycle.exitCode, 3) << cycle.err;
    EXPECT_EQ(cycle.out, "checked 2, different 1, fixed 1, missing 0, unknown 0, errors 0\n");
    EXPECT_EQ(liveCopy("index.html"), "trusted");
    ASSERT_TRUE(smtp.hasMessage(1));
    EXPECT_THAT(smtp.content(1), HasSubstr("index.html"));
}

INSTANTIATE_TEST_SUITE_P(PasswordSources, SetUpFromEmptyFolder,
                         testing::Values(PasswordSource::SetSecret,
                                         PasswordSource::PassFileBesideSettings,
                                         PasswordSource::CredentialsDirectory),
                         nameOf);

// Every refused change names why and leaves the set-up byte for byte as it was.
TEST_F(CommandLineSetUp, RefusedChangesLeaveEveryFileAsItWas) {
    ASSERT_EQ(run({"--set", "FTP.Server=127.0.0.1", "--set", "SITE.Ignore=.git/"}).exitCode, 0);
    writeFile(masters.file("page.html"), "page");
    ASSERT_EQ(run({"--add-file", masters.file("page.html"), "/www"}).exitCode, 0);
    const auto before = snapshotTree(app.path());

    struct Case {
        std::vector<std::string> arguments;
        std::string input;
        std::string said;
    };
    const std::vector<Case> cases = {
        {{"--set", "FTP.Nothing=1"}, "", "There is no setting FTP.Nothing"},
        {{"--set-secret", "SMTP.Nothing"}, "x", "There is no setting SMTP.Nothing"},
        {{"--set", "FTP.Pass=hunter2"}, "", "FTP.Pass is a password: give it with --set-secret"},
        {{"--set", "FTP.Port=http"}, "", "The FTP port http is not a whole number"},
        {{"--set", "FTP.Server=gopher://example.com"}, "", "The FTP server gopher://example.com"},
        {{"--set", "MONITOR.Time=5"}, "", "not a whole number higher than 5"},
        {{"--set", "REPAIR.Auto=maybe"}, "", "REPAIR.Auto takes Yes or No"},
        {{"--set", "SITE.Connections=17"}, "", "The number of connections 17"},
        {{"--set", "SITE.VerifyWithin=-1"}, "", "every file is verified -1"},
        {{"--set", "SITE.VerifyWithin=1e3"}, "", "every file is verified 1e3"},
        {{"--set", "SITE.AlwaysVerify=a/../b"}, "", "pattern"},
        {{"--set", "SITE.ServerFingerprints=maybe"}, "", "SITE.ServerFingerprints takes Yes or No"},
        {{"--set", "ALERTS.WebhookFormat=slack"}, "", "The webhook format slack is not one of"},
        {{"--set", "ALERTS.RepeatHours=0"}, "", "The alert repeat interval 0"},
        {{"--set", "ALERTS.WebhookUrl=ftp://example.com/hook"}, "", "webhook URL"},
        {{"--set", "ADVANCED.SftpKey=id_rsa"}, "", "is not a full path"},
        {{"--set", "EMAIL.To=a@example.com\x01"},
         "",
         "EMAIL.To cannot hold the control character 0x01"},
        // A good change beside a refused one is not made either.
        {{"--set", "FTP.Server=example.com", "--set", "FTP.Port=0"}, "", "The FTP port 0"},
        {{"--add-file", masters.file("missing.html"), "/www"}, "", "is not a file"},
        {{"--add-file", masters.file("page.html"), ""}, "", "remote folder of"},
        // The folder holding Settings.ini holds the work folders too.
        {{"--add-folder", app.path(), "/"}, "", "holds the program's work folder"},
        {{"--add-folder", masters.path(), "/", "--add-file", masters.file("gone.html"), "/"},
         "",
         "is not a file"},
        {{"--remove", masters.file("other.html")}, "", "No row of the list has the master"},
        {{"--set", "FTP.Port=2121", "--set-secret", "SMTP.Pass=secret"}, "", "only KEY"},
        // The server would get the password cut at the NUL.
        {{"--set-secret", "FTP.Pass"},
         std::string("hunter\0"
                     "2\n",
                     9),
         "The secret of FTP.Pass on standard input holds a NUL byte"},
        // Mail on without the fields a mail needs, as the window refuses to start.
        {{"--set", "NOTIFY.EnableEmail=yes", "--set", "SMTP.Host="},
         "",
         "SMTP.Host, SMTP.User, EMAIL.From, EMAIL.To would be empty"},
        {{"--set", "NOTIFY.EnableEmail=yes", "--set", "SMTP.Host=mail.example.com", "--set",
          "SMTP.User=me", "--set", "EMAIL.To=me@example.com"},
         "",
         "but EMAIL.From would be empty"},
    };
    for (const Case& c : cases) {
        const CheckerResult refused = run(c.arguments, c.input);
        EXPECT_EQ(refused.exitCode, 2) << testing::PrintToString(c.arguments) << refused.err;
        EXPECT_THAT(refused.err, HasSubstr(c.said)) << testing::PrintToString(c.arguments);
        EXPECT_EQ(snapshotTree(app.path()), before) << testing::PrintToString(c.arguments);
    }
}

// A control character in any path or value bound for Settings.ini, Files.dat
// or Folders.dat is refused with its name, and nothing is written: a line
// break would add a row or a key, a Ctrl-Z would end the file early, and a tab
// (a control character too) would hide in a value. NUL cannot come through argv.
TEST_F(CommandLineSetUp, ControlCharactersAreRefusedInEveryPathAndValue) {
    ASSERT_EQ(run({"--set", "FTP.Server=127.0.0.1"}).exitCode, 0);
    writeFile(masters.file("page.html"), "page");
    ASSERT_EQ(run({"--add-file", masters.file("page.html"), "/www"}).exitCode, 0);
    const std::string tabbed = masters.file("tab\tpage.html");
    writeFile(tabbed, "page");
    const auto before = snapshotTree(app.path());

    struct Case {
        std::vector<std::string> arguments;
        std::string input;
        std::string said;
    };
    const std::string secret = "--set-secret";
    const std::vector<Case> cases = {
        // The row that put a local folder the user never added on the server's root.
        {{"--add-folder", masters.path(), "/www\n/secret|/"}, "", "it holds a line feed (LF)"},
        {{"--add-folder", masters.path(), "/www\r/secret|/"},
         "",
         "it holds a carriage return (CR)"},
        {{"--add-file", masters.file("page.html"), "/www\n/etc/shadow|/"}, "", "line feed"},
        {{"--add-file", masters.file("page.html"), "/www\x1a"}, "", "it holds Ctrl-Z"},
        {{"--add-file", masters.file("page.html"), "/w\tw"}, "", "it holds a tab"},
        {{"--add-file", tabbed, "/www"}, "", "its path contains a tab"},
        {{"--set", "FTP.Server=example.com\tx"}, "", "FTP.Server cannot hold a tab"},
        {{"--set", "FTP.User=web\x1a"}, "", "FTP.User cannot hold Ctrl-Z"},
        {{"--set", "EMAIL.CC=a@example.com\r\nBcc: b@example.com"}, "", "carriage return"},
        {{"--set", "SITE.Ignore=*.tmp\x7f"},
         "",
         "SITE.Ignore cannot hold the control character 0x7F"},
        {{"--set", "ALERTS.MetricsFile=/tmp/m.prom\n[FTP]"}, "", "ALERTS.MetricsFile cannot hold"},
        {{"--set", "FTP.PassFile=/run/pass\t"}, "", "FTP.PassFile cannot hold a tab"},
        {{"--set", "ADVANCED.SftpKey=/root/.ssh/id\x1b"}, "", "the control character 0x1B"},
        // The secret's own end of line is taken off; one inside it is not.
        {{secret, "FTP.Pass"}, "hunter\t2\n", "FTP.Pass cannot hold a tab"},
    };
    for (const Case& c : cases) {
        const CheckerResult refused = run(c.arguments, c.input);
        EXPECT_EQ(refused.exitCode, 2) << testing::PrintToString(c.arguments) << refused.err;
        EXPECT_THAT(refused.err, HasSubstr(c.said)) << testing::PrintToString(c.arguments);
        EXPECT_THAT(refused.err, testing::Not(HasSubstr("hunter")));
        EXPECT_EQ(snapshotTree(app.path()), before) << testing::PrintToString(c.arguments);
    }
}

// A row that holds a control character (put there by hand) is refused as the
// checker reads it: named in errors.txt and on standard error, the run exits
// 4, and every other row is checked as before. --check-settings names it too.
TEST_F(CommandLineSetUp, RowsReadBackHoldingAControlCharacterAreRefusedAndNamed) {
    addMaster("m", "index.html", "trusted", "/");
    putLive("index.html", "trusted");
    std::filesystem::create_directories(masters.path() + "site");
    ASSERT_EQ(run({"--set", "FTP.Server=127.0.0.1", "--set",
                   "FTP.Port=" + std::to_string(ftpServer.port()), "--set",
                   std::string("FTP.User=") + webUser},
                  "")
                  .exitCode,
              0);
    ASSERT_EQ(run({"--set-secret", "FTP.Pass"}, std::string(webPassword) + "\n").exitCode, 0);
    const std::string master = masters.path() + "m/index.html";
    writeFile(app.file("Files.dat"), master + "|/\r\n" + master + "|/w\tw\r\n");
    writeFile(app.file("Folders.dat"), masters.path() + "site|/www\x01\r\n");

    const CheckerResult checked = run({});
    EXPECT_EQ(checked.exitCode, 4) << checked.err << checked.out;
    EXPECT_THAT(checked.out, HasSubstr("checked 1, different 0"));
    const std::vector<std::string> expected = {
        "Error #18 : The row " + master +
            "|/w?w of Files.dat holds a tab and is not checked; "
            "remove it and add the file again",
        "Error #18 : The row " + masters.path() +
            "site|/www? of Folders.dat holds the control character 0x01 and is not checked; "
            "remove it and add the folder again"};
    EXPECT_EQ(errors(), expected);
    for (const std::string& line : expected)
        EXPECT_THAT(checked.err, HasSubstr(line.substr(12)));

    const CheckerResult check = run({"--check-settings"});
    EXPECT_EQ(check.exitCode, 1) << check.out;
    EXPECT_THAT(check.out, HasSubstr("read the list rows: FAILED (The row " + master + "|/w?w"));
}

// A password inside an address is never shown: --show-settings masks it in
// every URL, a server address holding one is refused by --set, and one
// typed by hand into Settings.ini is masked in errors.txt and in the
// settings check's lines.
TEST_F(CommandLineSetUp, PasswordsInAddressesAreNeverShown) {
    ASSERT_EQ(run({"--set", "ALERTS.HeartbeatUrl=https://ping:pa55heart@ping.example/abc", "--set",
                   "ALERTS.WebhookUrl=https://hook:pa55hook@chat.example/h?t=1"})
                  .exitCode,
              0);
    const CheckerResult shown = run({"--show-settings"});
    EXPECT_THAT(shown.out,
                HasSubstr("ALERTS.HeartbeatUrl=https://ping:********@ping.example/abc\n"));
    EXPECT_THAT(shown.out,
                HasSubstr("ALERTS.WebhookUrl=https://hook:********@chat.example/h?t=1\n"));
    EXPECT_THAT(shown.out, testing::Not(HasSubstr("pa55")));
    const CheckerResult badUrl = run({"--set", "ALERTS.HeartbeatUrl=gopher://ping:pa55@ping/x"});
    EXPECT_EQ(badUrl.exitCode, 2);
    EXPECT_THAT(badUrl.err, HasSubstr("The heartbeat URL gopher://ping:********@ping/x is not"));

    const CheckerResult refused = run({"--set", "FTP.Server=ftp://web:pa55ftp@127.0.0.1"});
    EXPECT_EQ(refused.exitCode, 2);
    EXPECT_THAT(refused.err,
                HasSubstr("The FTP server ftp://web:********@127.0.0.1 cannot be used: "
                          "the address holds a user name or password"));
    EXPECT_THAT(refused.err, testing::Not(HasSubstr("pa55")));

    // Put there by hand, before the address was refused.
    ControlValues controls;
    loadSettings(app.path(), controls);
    controls.setText("Edit1", "ftp://web:pa55ftp@127.0.0.1");
    controls.setText("Edit2", std::to_string(ftpServer.port()));
    controls.setText("Edit3", webUser);
    controls.setText("Edit4", webPassword);
    saveSettings(app.path(), controls);
    addMaster("m", "index.html", "trusted", "/");
    saveFileList(app.path(), list.rows());
    const CheckerResult checked = run({});
    EXPECT_EQ(checked.exitCode, 4);
    EXPECT_THAT(readFile(app.file("errors.txt")),
                HasSubstr("Cannot connect to FTP Address: ftp://web:********@127.0.0.1"));
    const CheckerResult check = run({"--check-settings"});
    EXPECT_THAT(check.out, HasSubstr("ftp://web:********@127.0.0.1"));
    for (const CheckerResult* result : {&shown, &badUrl, &refused, &checked, &check}) {
        EXPECT_THAT(result->out, testing::Not(HasSubstr("pa55"))) << result->out;
        EXPECT_THAT(result->err, testing::Not(HasSubstr("pa55"))) << result->err;
    }
    EXPECT_THAT(readFile(app.file("errors.txt")), testing::Not(HasSubstr("pa55")));
}

// A secret on standard input is read no further than its limit: an endless
// one is refused at once rather than read until memory runs out.
TEST_F(CommandLineSetUp, AnEndlessSecretIsRefusedAtItsLimit) {
    CheckerRun endless;
    endless.arguments = {"--folder", app.path(), "--set-secret", "FTP.Pass"};
    endless.inputFrom = "/dev/zero";
    const CheckerResult refused = runChecker(endless, scratch);
    EXPECT_EQ(refused.exitCode, 2) << refused.err;
    EXPECT_THAT(refused.err,
                HasSubstr("The secret of FTP.Pass on standard input is larger than 16 KiB"));
    EXPECT_FALSE(pathExists(app.file("Settings.ini")));
}

// A folder set up from nothing is a new set-up: its report mails carry the
// details, as the window's first save turns them on; a Settings.ini from
// before keeps its mails as they were. Mail is turned on only together with
// what a mail needs, and stays on only while it has it.
TEST_F(CommandLineSetUp, NewSetUpsGetMailDetailsAndMailNeedsItsServer) {
    ASSERT_EQ(run({"--set", "FTP.Server=127.0.0.1"}).exitCode, 0);
    EXPECT_EQ(stored("ADVANCED", "MailDetails"), "Yes");
    const CheckerResult shown = run({"--show-settings"});
    EXPECT_THAT(shown.out, HasSubstr("ADVANCED.MailDetails=Yes\n"));

    TempDir old;
    writeFile(old.file("Settings.ini"), "[FTP]\r\nPort=21\r\n");
    CheckerRun change;
    change.arguments = {"--folder", old.path(), "--set", "FTP.Port=2121"};
    ASSERT_EQ(runChecker(change, scratch).exitCode, 0);
    EXPECT_EQ(TIniFile(old.file("Settings.ini")).Document().value("ADVANCED", "MailDetails"),
              std::nullopt);

    TempDir chosen; // set in the first command: the choice stands
    change.arguments = {"--folder", chosen.path(), "--set", "ADVANCED.MailDetails=no"};
    ASSERT_EQ(runChecker(change, scratch).exitCode, 0);
    EXPECT_EQ(TIniFile(chosen.file("Settings.ini")).Document().value("ADVANCED", "MailDetails"),
              "No");

    const std::vector<std::string> mail = {
        "--set", "NOTIFY.EnableEmail=yes", "--set", "SMTP.Host=mail.example.com",
        "--set", "SMTP.User=me",           "--set", "EMAIL.From=watch@example.com",
        "--set", "EMAIL.To=me@example.com"};
    const CheckerResult on = run(mail);
    ASSERT_EQ(on.exitCode, 0) << on.err; // the password may follow with --set-secret
    const auto before = snapshotTree(app.path());
    const CheckerResult emptied = run({"--set", "SMTP.Host="});
    EXPECT_EQ(emptied.exitCode, 2);
    EXPECT_THAT(emptied.err, HasSubstr("E-mail notification is on (NOTIFY.EnableEmail=Yes) but "
                                       "SMTP.Host would be empty"));
    EXPECT_EQ(snapshotTree(app.path()), before);
    // Mail off, the fields may be emptied; a change that is not mail's is
    // never held up, even where Settings.ini was edited by hand to mail on.
    EXPECT_EQ(run({"--set", "NOTIFY.EnableEmail=no", "--set", "SMTP.Host="}).exitCode, 0);
    TIniFile(app.file("Settings.ini")).WriteString("NOTIFY", "EnableEmail", "Yes");
    EXPECT_EQ(run({"--set", "FTP.Port=2121"}).exitCode, 0);
}

// The keys of the quick pass, server fingerprints and the alerts' outputs are
// stored as the Advanced Settings window stores them.
TEST_F(CommandLineSetUp, AdvancedKeysAreStoredAsTheWindowStoresThem) {
    ASSERT_EQ(run({"--set", "SITE.VerifyWithin=0.5", "--set", "SITE.AlwaysVerify=*.php;.htaccess",
                   "--set", "SITE.ServerFingerprints=yes", "--set", "ALERTS.WebhookFormat=discord",
                   "--set", "ALERTS.MetricsFile=/var/lib/node_exporter/bq.prom"})
                  .exitCode,
              0);
    EXPECT_EQ(stored("SITE", "VerifyWithin"), "0.5");
    EXPECT_EQ(stored("SITE", "AlwaysVerify"), "*.php;.htaccess");
    EXPECT_EQ(stored("SITE", "ServerFingerprints"), "Yes");
    EXPECT_EQ(stored("ALERTS", "WebhookFormat"), "discord");
    EXPECT_EQ(stored("ALERTS", "MetricsFile"), "/var/lib/node_exporter/bq.prom");
    const CheckerResult shown = run({"--show-settings"});
    EXPECT_THAT(shown.out, HasSubstr("SITE.VerifyWithin=0.5\n"));
    EXPECT_THAT(shown.out, HasSubstr("ALERTS.WebhookFormat=discord\n"));
}

// Every key of the table that --set takes and the Advanced Settings form
// shows reads back through the form's reader as it was stored.
TEST_F(CommandLineSetUp, EveryKeyOfTheTableRoundTripsThroughTheFormsReader) {
    writeFile(scratch.file("id_ed25519"), "key");
    const std::map<std::string, std::string> samples{
        {"FTP.PassFile", "ftp.pass"},
        {"SMTP.PassFile", "/run/secrets/smtp"},
        {"ADVANCED.SftpKey", scratch.file("id_ed25519")},
        {"SITE.Ignore", ".git/;*.tmp"},
        {"SITE.Connections", "5"},
        {"SITE.MaxPaths", "2000"},
        {"SITE.VerifyWithin", "12.5"},
        {"SITE.AlwaysVerify", "*.php"},
        {"ALERTS.RepeatHours", "6"},
        {"ALERTS.HeartbeatUrl", "https://hc.example/ping/1"},
        {"ALERTS.WebhookUrl", "https://hooks.example/x"},
        {"ALERTS.WebhookFormat", "json"},
        {"ALERTS.MetricsFile", "/var/lib/node_exporter/bq.prom"},
        {"SMTP.Auth", "oauth2"},
        {"SMTP.OAuthProvider", "custom"},
        {"SMTP.OAuthClientId", "client-1"},
        {"SMTP.OAuthTenant", "contoso.example"},
        {"SMTP.OAuthScope", "mail.send"},
        {"SMTP.OAuthAuthorizeUrl", "https://login.example/authorize"},
        {"SMTP.OAuthTokenUrl", "https://login.example/token"},
        {"SMTP.OAuthDeviceUrl", "https://login.example/device"},
        {"SMTP.TokenFile", "/var/lib/bq/token"},
    };
    std::vector<std::string> arguments;
    std::vector<std::pair<SettingKey, std::string>> expected;
    for (const SettingKey& key : settingKeys()) {
        if (!key.control.empty() || key.secretOnly)
            continue;
        std::string value;
        if (key.flag())
            value = key.absent == "Yes" ? "No" : "Yes";
        else if (const auto sample = samples.find(key.name()); sample != samples.end())
            value = sample->second;
        else
            ADD_FAILURE() << key.name() << " has no sample value here";
        arguments.insert(arguments.end(), {"--set", key.name() + "=" + value});
        expected.emplace_back(key, value);
    }
    const CheckerResult set = run(arguments);
    ASSERT_EQ(set.exitCode, 0) << set.err;
    const CheckerResult shown = run({"--show-settings"});
    for (const auto& [key, value] : expected) {
        EXPECT_EQ(
            loadSettingsValues(app.path(), {AdvancedValue(key.key, "", key.section, key.absent)})
                .front()
                .value,
            value)
            << key.name();
        EXPECT_THAT(shown.out, HasSubstr("\n" + key.name() + "=" + value + "\n")) << key.name();
    }
}

// The list options edit Files.dat and Folders.dat as the window would, and
// keep rows whose master is missing today.
TEST_F(CommandLineSetUp, ListRowsAreAddedOnceAndRemovedByTheirMaster) {
    writeFile(masters.file("a.html"), "a");
    writeFile(masters.file("b.html"), "b");
    ASSERT_EQ(run({"--add-file", masters.file("a.html"), "/www", "--add-file",
                   masters.file("b.html"), "/www"})
                  .exitCode,
              0);
    const CheckerResult again = run({"--add-file", masters.file("a.html"), "/www"});
    EXPECT_EQ(again.exitCode, 0);
    EXPECT_THAT(again.out, HasSubstr("already listed: file " + masters.file("a.html")));
    std::filesystem::remove(masters.file("b.html"));
    ASSERT_EQ(run({"--add-folder", masters.path(), "/"}).exitCode, 0);
    ASSERT_EQ(run({"--remove", masters.file("a.html")}).exitCode, 0);
    EXPECT_EQ(readFile(app.file("Files.dat")), masters.file("b.html") + "|/www\r\n");
    EXPECT_EQ(readFile(app.file("Folders.dat")),
              masters.path().substr(0, masters.path().size() - 1) + "|/\r\n");
    ASSERT_EQ(run({"--remove", masters.path()}).exitCode, 0);
    EXPECT_EQ(readFile(app.file("Folders.dat")), "");
}

// A Settings.ini that cannot be replaced is named, with status 4, and stays whole.
TEST_F(CommandLineSetUp, ASettingsFileThatCannotBeWrittenIsNamed) {
    ASSERT_EQ(run({"--set", "FTP.Server=127.0.0.1"}).exitCode, 0);
    ::chmod(app.file("Settings.ini").c_str(), 0444);
    giveToNobody(app.path());
    const std::string before = readFile(app.file("Settings.ini"));
    CheckerRun change;
    change.arguments = {"--folder", app.path(), "--set", "FTP.Server=example.com"};
    change.asNobody = true;
    const CheckerResult refused = runChecker(change, scratch);
    EXPECT_EQ(refused.exitCode, 4) << refused.err;
    EXPECT_THAT(refused.err, HasSubstr("Unable to write to " + app.file("Settings.ini")));
    EXPECT_EQ(readFile(app.file("Settings.ini")), before);
}
