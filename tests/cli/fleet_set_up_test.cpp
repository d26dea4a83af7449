// Setting up a fleet without the window: --add-site, --import-sites, --site
// NAME in front of the one-folder commands, --pause and --resume, and
// --connections of one site's run, all through the checker as a process.
#include "cli/command_runner.h"
#include "config/control_values.h"
#include "config/settings_file.h"
#include "fleet/site_record.h"
#include "site/folder_list_store.h"
#include "support/server_process.h"

#include <algorithm>
#include <filesystem>
#include <gmock/gmock.h>
#include <sstream>
#include <sys/stat.h>

using testing::AllOf;
using testing::HasSubstr;
using testing::Not;

namespace {

namespace fs = std::filesystem;

struct FleetSetUp : testing::Test {
    TempDir fleet;
    TempDir masters;
    TempDir scratch;

    CheckerResult check(std::vector<std::string> arguments, const std::string& input = {}) {
        arguments.insert(arguments.begin(), {"--sites", fleet.path()});
        CheckerRun run;
        run.arguments = arguments;
        run.input = input;
        return runChecker(run, scratch);
    }

    std::string csv(const std::string& body) {
        const std::string path = scratch.file("sites.csv");
        writeFile(path, "name,server,user,local,remote,passfile\r\n" + body);
        return path;
    }
};

TEST_F(FleetSetUp, AnImportWithOneBadRowMakesNothingAndNamesTheRow) {
    fs::create_directories(masters.path() + "a");
    fs::create_directories(fleet.path() + "sites/taken");
    const std::string a = masters.path() + "a";
    const std::string good = "fine," + std::string("ftp.example.com,u,") + a + ",/www,\r\n";
    const struct {
        std::string body;
        std::string said;
    } cases[] = {
        {good + "fine,h,u," + a + ",/www,\r\n", "line 3: the site fine is also on line 2"},
        {good + "taken,h,u," + a + ",/www,\r\n", "line 3: the site taken exists already"},
        {good + ".dot,h,u," + a + ",/www,\r\n", "line 3: The site name .dot starts with"},
        {good + "default,h,u," + a + ",/www,\r\n", "line 3: the site default is the fleet"},
        {good + "two,h,," + a + ",/www,\r\n", "line 3: the user field is empty"},
        {good + "two,h,u," + a + "\r\n", "line 3: has 4 fields, not 6"},
        {good + "two,h,u,/no/such/folder,/www,\r\n", "line 3: the master folder /no/such"},
        {good + "\"two\r\nlines\",h,u," + a + ",/www,\r\n",
         "line 3: the name field holds a control"},
        {good + "two,h,u," + a + ",\"/www\tx\",\r\n", "line 3: the remote field holds a control"},
        {good + "two,\"h,u," + a + ",/www,\r\n", "line 3: a quoted field is not closed"},
        {good + "two,h\"x,u," + a + ",/www,\r\n", "line 3: a quotation mark stands inside"},
        {good + "two,ftp://h:99999,u," + a + ",/www,\r\n", "line 3: The FTP server"},
    };
    const auto before = snapshotTree(fleet.path());
    for (const auto& c : cases) {
        const CheckerResult result = check({"--import-sites", csv(c.body)});
        EXPECT_EQ(result.exitCode, 2) << c.body << result.err;
        EXPECT_THAT(result.err, AllOf(HasSubstr(c.said), HasSubstr("nothing was made"))) << c.body;
        EXPECT_EQ(snapshotTree(fleet.path()), before) << c.body;
        EXPECT_FALSE(fs::exists(fleet.path() + "sites/fine")) << c.body;
    }
    // Every bad row is named, not only the first.
    const CheckerResult two =
        check({"--import-sites", csv("x y,h,u," + a + ",/w,\r\n" + good + "z,h,u,,/w,\r\n")});
    EXPECT_EQ(two.exitCode, 2);
    EXPECT_THAT(two.err, AllOf(HasSubstr("line 2: The site name x y"),
                               HasSubstr("line 4: the local field is empty")));
    EXPECT_THAT(check({"--import-sites", scratch.file("none.csv")}).err, HasSubstr("Cannot read"));
    writeFile(scratch.file("headless.csv"), good);
    EXPECT_THAT(check({"--import-sites", scratch.file("headless.csv")}).err,
                HasSubstr("line 1: the header must be"));
}

TEST_F(FleetSetUp, AnImportMakesEverySiteFromQuotedFieldsAndEitherLineEnd) {
    fs::create_directories(masters.path() + "shop, main");
    fs::create_directories(masters.path() + "blog");
    const CheckerResult result =
        check({"--import-sites",
               csv("shop,ftpes://ftp.shop.example:2121,\"web\"\"master\",\"" + masters.path() +
                   "shop, main\",/www,shop.pass\r\n" + "blog,sftp://blog.example,b," +
                   masters.path() + "blog,\"/var/www/\"\"b\"\"\",\n")});
    ASSERT_EQ(result.exitCode, 0) << result.err;
    const CheckerResult shop = check({"--site", "shop", "--show-settings"});
    EXPECT_THAT(shop.out,
                AllOf(HasSubstr("FTP.Server=ftpes://ftp.shop.example:2121"),
                      HasSubstr("FTP.User=web\"master"), HasSubstr("FTP.PassFile=shop.pass")));
    EXPECT_EQ(readFile(fleet.path() + "sites/shop/Folders.dat"),
              masters.path() + "shop, main|/www\r\n");
    EXPECT_EQ(readFile(fleet.path() + "sites/blog/Folders.dat"),
              masters.path() + "blog|/var/www/\"b\"\r\n");
    EXPECT_THAT(check({"--site", "blog", "--show-settings"}).out,
                AllOf(HasSubstr("FTP.Server=sftp://blog.example"), HasSubstr("FTP.PassFile=\n")));
}

TEST_F(FleetSetUp, AddSiteFromAnotherCopiesItsSettingsButNoRowsStateOrPasswords) {
    fs::create_directories(masters.path() + "site");
    ASSERT_EQ(check({"--add-site", "first"}).exitCode, 0);
    ASSERT_EQ(
        check({"--site", "first", "--set", "FTP.Server=ftp.example.com", "--set", "FTP.User=web",
               "--set", "SMTP.PassFile=mail.pass", "--add-folder", masters.path() + "site", "/www"})
            .exitCode,
        0);
    const CheckerResult secret = check({"--site", "first", "--set-secret", "FTP.Pass"}, "s3cret\n");
    ASSERT_EQ(secret.exitCode, 0) << secret.err;
    ASSERT_EQ(check({"--site", "first", "--pause"}).exitCode, 0);
    const std::string first = fleet.path() + "sites/first/";
    ASSERT_TRUE(fs::exists(first + "Secrets.key"));
    ASSERT_THAT(readFile(first + "Settings.ini"),
                AllOf(HasSubstr("[SECRETS]"), HasSubstr("Paused=Yes")));

    const CheckerResult copy = check({"--add-site", "second", "--from", "first"});
    ASSERT_EQ(copy.exitCode, 0) << copy.err;
    const std::string second = fleet.path() + "sites/second/";
    const std::string settings = readFile(second + "Settings.ini");
    EXPECT_THAT(settings, AllOf(HasSubstr("PassFile=mail.pass"), Not(HasSubstr("[SECRETS]")),
                                Not(HasSubstr("[FLEET]")), Not(HasSubstr("Pass="))));
    std::vector<std::string> files;
    for (const auto& entry : fs::directory_iterator(second))
        files.push_back(entry.path().filename().string());
    EXPECT_THAT(files, testing::ElementsAre("Settings.ini"));
    EXPECT_THAT(check({"--site", "second", "--show-settings"}).out,
                AllOf(HasSubstr("FTP.Server=ftp.example.com"), HasSubstr("FTP.User=web"),
                      HasSubstr("FTP.Pass=\n")));

    // Refused, with the reason, and nothing made.
    const auto before = snapshotTree(fleet.path());
    const struct {
        std::vector<std::string> arguments;
        const char* said;
    } refusals[] = {
        {{"--add-site", "first"}, "exists already"},
        {{"--add-site", "default"}, "fleet's folder itself"},
        {{"--add-site", "no/slash"}, "holds a character other than"},
        {{"--add-site", ".hidden"}, "starts with"},
        {{"--add-site", std::string(65, 'x')}, "longer than 64"},
        {{"--add-site", "third", "--from", "nobody"}, "There is no site nobody"},
        {{"--from", "first"}, "--from goes with --add-site"},
        {{"--site", "nobody", "--show-settings"}, "There is no site nobody"},
        {{"--site", "first", "--folder", "/tmp", "--show-settings"}, "--folder names one"},
        {{"--site", "first", "--status"}, "for the whole fleet"},
        {{"--pause"}, "--pause goes with --site NAME"},
        {{"--jobs", "0"}, "--jobs takes a whole number"},
        {{"--status", "--verbose"}, "takes only --json"},
        {{"--site", "first", "--connections", "17"}, "--connections takes a whole number"},
    };
    for (const auto& r : refusals) {
        const CheckerResult result = check(r.arguments);
        EXPECT_EQ(result.exitCode, 2) << r.arguments.front() << result.err;
        EXPECT_THAT(result.err, HasSubstr(r.said)) << r.arguments.front();
    }
    EXPECT_EQ(snapshotTree(fleet.path()), before);

    // --site default is the fleet's folder itself; --resume takes the pause back.
    ASSERT_EQ(check({"--site", "default", "--set", "FTP.Port=2121"}).exitCode, 0);
    EXPECT_THAT(readFile(fleet.path() + "Settings.ini"), HasSubstr("Port=2121"));
    ASSERT_EQ(check({"--site", "first", "--resume"}).exitCode, 0);
    EXPECT_FALSE(sitePaused(first));
}

// --sites --set writes the fleet's defaults.ini and names the sites that keep
// their own value; --import-sites and --add-site --from write only what is
// the new site's own; defaults that cannot be read stop every command of the
// site that inherits them, said, with exit 1.
TEST_F(FleetSetUp, SharedDefaultsAreSetOnceAndNewSitesHoldOnlyTheirOwnKeys) {
    writeFile(fleet.path() + "Settings.ini", "[EMAIL]\r\nTo=me@example.com\r\n");
    const CheckerResult shared =
        check({"--set", "EMAIL.To=ops@example.com", "--set", "MONITOR.Time=30"});
    ASSERT_EQ(shared.exitCode, 0) << shared.err;
    EXPECT_EQ(shared.out, "set EMAIL.To in " + fleet.path() + "defaults.ini\n" +
                              "set MONITOR.Time in " + fleet.path() + "defaults.ini\n" +
                              "site default does not follow: it sets EMAIL.To itself\n");
    EXPECT_EQ(readFile(fleet.path() + "defaults.ini"),
              "[EMAIL]\r\nTo=ops@example.com\r\n[MONITOR]\r\nTime=30\r\n");

    fs::create_directories(masters.path() + "shop");
    ASSERT_EQ(check({"--import-sites",
                     csv("shop,ftp.shop.example,web," + masters.path() + "shop,/www,\r\n")})
                  .exitCode,
              0);
    const std::string shop = readFile(fleet.path() + "sites/shop/Settings.ini");
    EXPECT_THAT(shop, AllOf(HasSubstr("[FTP]\r\nServer="), HasSubstr("Port=21"),
                            HasSubstr("[REPAIR]\r\nAuto=Yes"), Not(HasSubstr("[EMAIL]")),
                            Not(HasSubstr("[MONITOR]")), Not(HasSubstr("[SMTP]"))));
    EXPECT_THAT(check({"--site", "shop", "--show-settings"}).out,
                AllOf(HasSubstr("EMAIL.To=ops@example.com  (from defaults.ini)\n"),
                      HasSubstr("MONITOR.Time=30  (from defaults.ini)\n"),
                      HasSubstr("FTP.Server=ftp.shop.example\n")));
    // --from copies what the site holds itself, less what it holds just as
    // the defaults do.
    ASSERT_EQ(
        check({"--site", "shop", "--set", "MONITOR.Time=30", "--set", "EMAIL.CC=cc@x.example"})
            .exitCode,
        0);
    ASSERT_THAT(readFile(fleet.path() + "sites/shop/Settings.ini"), Not(HasSubstr("Time=")));
    writeFile(fleet.path() + "sites/shop/Settings.ini",
              readFile(fleet.path() + "sites/shop/Settings.ini") + "[MONITOR]\r\nTime=30\r\n");
    ASSERT_EQ(check({"--add-site", "copy", "--from", "shop"}).exitCode, 0);
    EXPECT_THAT(readFile(fleet.path() + "sites/copy/Settings.ini"),
                AllOf(HasSubstr("CC=cc@x.example"), HasSubstr("Server="), Not(HasSubstr("Time="))));

    // Refused, with the reason, and nothing changed.
    const auto before = snapshotTree(fleet.path());
    const struct {
        std::vector<std::string> arguments;
        const char* said;
    } refusals[] = {
        {{"--set", "NO.Such=1"}, "There is no setting NO.Such"},
        {{"--set", "FTP.Pass=x"}, "is a password"},
        {{"--set", "MONITOR.Time=3"}, "higher than 5"},
        {{"--set", "EMAIL.To=x", "--add-file", "/a", "/b"}, "every other set-up option"},
        {{"--set", "EMAIL.To=x", "--all"}, "take no --all"},
    };
    for (const auto& r : refusals) {
        const CheckerResult result = check(r.arguments);
        EXPECT_EQ(result.exitCode, 2) << r.arguments.front() << result.err;
        EXPECT_THAT(result.err, HasSubstr(r.said)) << r.arguments.front();
    }
    EXPECT_EQ(snapshotTree(fleet.path()), before);

    // Defaults that cannot be read: a link is never followed, a fifo never
    // waited on.
    const std::string defaults = fleet.path() + "defaults.ini";
    writeFile(scratch.file("elsewhere.ini"), readFile(defaults));
    for (const bool fifo : {false, true}) {
        fs::remove(defaults);
        if (fifo)
            ASSERT_EQ(::mkfifo(defaults.c_str(), 0600), 0);
        else
            fs::create_symlink(scratch.file("elsewhere.ini"), defaults);
        const char* said = fifo ? "are not a file" : "are a symbolic link";
        const std::string settings = readFile(fleet.path() + "sites/shop/Settings.ini");
        for (const std::vector<std::string>& arguments :
             std::vector<std::vector<std::string>>{{"--site", "shop", "--show-settings"},
                                                   {"--site", "shop", "--check-settings"},
                                                   {"--site", "shop"},
                                                   {"--site", "shop", "--set", "EMAIL.CC="},
                                                   {"--set", "EMAIL.To=x"},
                                                   {"--add-site", "other", "--from", "shop"}}) {
            const CheckerResult result = check(arguments);
            EXPECT_EQ(result.exitCode, 1) << arguments.back() << result.out << result.err;
            EXPECT_THAT(result.out + result.err,
                        AllOf(HasSubstr("The shared defaults " + defaults), HasSubstr(said)))
                << arguments.back();
        }
        const CheckerResult run = check({"--all", "--json"});
        EXPECT_EQ(run.exitCode, 1) << run.out << run.err;
        EXPECT_EQ(readFile(fleet.path() + "sites/shop/Settings.ini"), settings);
        EXPECT_FALSE(fs::exists(fleet.path() + "sites/other"));
    }
}

// A fleet folder that cannot be read or written is said, never taken for an
// empty fleet or a site that exists.
TEST_F(FleetSetUp, AFleetFolderThatCannotBeReadOrWrittenIsSaid) {
    if (!runningAsRoot())
        GTEST_SKIP() << "needs root to run the checker as another user";
    fs::create_directories(fleet.path() + "sites/shop");
    writeFile(fleet.path() + "sites/shop/Settings.ini", "[FTP]\r\n");
    fs::permissions(fleet.path(), fs::perms(0755));
    fs::permissions(fleet.path() + "sites", fs::perms(0700));
    const auto asNobody = [&](std::vector<std::string> arguments) {
        arguments.insert(arguments.begin(), {"--sites", fleet.path()});
        CheckerRun run;
        run.arguments = arguments;
        run.asNobody = true;
        return runChecker(run, scratch);
    };
    const auto before = snapshotTree(fleet.path());

    const CheckerResult status = asNobody({"--status"});
    EXPECT_EQ(status.exitCode, 4) << status.out << status.err;
    EXPECT_THAT(status.err, HasSubstr("Cannot read the folder " + fleet.path() + "sites"));
    const CheckerResult run = asNobody({"--all"});
    EXPECT_EQ(run.exitCode, 4) << run.out << run.err;
    EXPECT_THAT(run.err, HasSubstr("Cannot read the folder " + fleet.path() + "sites"));

    const CheckerResult add = asNobody({"--add-site", "blog"});
    EXPECT_EQ(add.exitCode, 4) << add.err;
    EXPECT_THAT(add.err, HasSubstr("Cannot make the folder " + fleet.path() + "sites/blog/"));
    fs::create_directories(masters.path() + "m");
    for (const std::string& open : {masters.path(), scratch.path()})
        fs::permissions(open, fs::perms(0755));
    const CheckerResult import =
        asNobody({"--import-sites", csv("blog,h,u," + masters.path() + "m,/www,\r\n")});
    EXPECT_EQ(import.exitCode, 4) << import.err;
    EXPECT_THAT(import.err, HasSubstr("Cannot make the folder"));
    EXPECT_EQ(snapshotTree(fleet.path()), before);
}

// --connections caps a run's connections, and the run leaves its record; a
// dry run leaves none.
TEST_F(FleetSetUp, ConnectionsCapsASitesRunAndEveryRealRunLeavesItsRecord) {
    TempDir home;
    TempDir logs;
    // Replies 20 ms late: work waits long enough that more sessions open.
    ServerProcess server{"ftp_server.py",
                         {"--home", home.path(), "--user", "u", "--password", "pw",
                          "--delay-replies", "20", "--session-log", logs.file("sessions")}};
    fs::create_directories(masters.path() + "site");
    fs::create_directories(home.path() + "www");
    for (int i = 0; i < 40; ++i) {
        const std::string name = "page" + std::to_string(i) + ".html";
        writeFile(masters.path() + "site/" + name, name);
        writeFile(home.path() + "www/" + name, i % 4 == 0 ? "defaced" : name);
    }
    const std::string folder = fleet.path() + "sites/shop/";
    fs::create_directories(folder);
    ControlValues controls;
    controls.setText("Edit1", "127.0.0.1");
    controls.setText("Edit2", std::to_string(server.port()));
    controls.setText("Edit3", "u");
    controls.setText("Edit4", "pw");
    ASSERT_FALSE(saveSettings(folder, controls));
    ASSERT_FALSE(saveFolderList(folder, {{masters.path() + "site", "/www", -1}}));
    const auto peak = [&] {
        int open = 0, most = 0;
        std::istringstream lines(readFile(logs.file("sessions")));
        for (std::string line; std::getline(lines, line);)
            if (line == "open")
                most = std::max(most, ++open);
            else if (line == "close")
                --open;
        fs::remove(logs.file("sessions"));
        return most;
    };

    const CheckerResult dry = check({"--site", "shop", "--dry-run"});
    EXPECT_EQ(dry.exitCode, 3) << dry.err;
    EXPECT_FALSE(fs::exists(folder + siteRecordFileName));
    EXPECT_GT(peak(), 1); // left alone, the run opens more than one

    const CheckerResult capped = check({"--site", "shop", "--connections", "1"});
    EXPECT_EQ(capped.exitCode, 3) << capped.err;
    EXPECT_EQ(peak(), 1);
    const auto record = readSiteRecord(folder);
    ASSERT_TRUE(record);
    EXPECT_EQ(record->exitStatus, 3);
    EXPECT_EQ(record->different, 10u);
    EXPECT_EQ(record->fixed, 10u);
    EXPECT_EQ(record->standing(), 0u);
    EXPECT_GE(record->ended, record->started);
    EXPECT_EQ(readFile(home.path() + "www/page0.html"), "page0.html");
}

} // namespace
