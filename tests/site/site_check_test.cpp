#include "site/site_watch.h"
#include "support/secure_servers.h"
#include "support/test_certificates.h"
#include "tls/trust_store.h"

#include <fcntl.h>
#include <sys/stat.h>

TEST_F(SiteWatch, FindsChangedDeletedPlantedAndIgnoredPathsAndRepairsThem) {
    putMaster("index.html", "home");
    putMaster("css/site.css", "body{}");
    putMaster("about us.html", "about");
    putMaster("caf\xC3\xA9.html", "menu");
    putMaster("gone.html", "was deleted");
    putMaster("new/deep/page.html", "brand new");
    putMaster("draft.tmp", "never uploaded");
    putLive("www/index.html", "home");
    putLive("www/css/site.css", "HACKED");
    putLive("www/about us.html", "about");
    putLive("www/caf\xC3\xA9.html", "menu");
    putLive("www/shell.php", "<?php system($_GET['c']);");
    putLive("www/evil/x.php", "x");
    putLive("www/evil/in/y.php", "y");
    putLive("www/cache/data.bin", "cached");
    putLive("www/notes.tmp", "scratch");
    fs::create_directories(app.path() + "Different Files");
    useSite({"*.tmp", "cache/**"}, true);
    folders.add({masterRoot(), "/www", -1});

    runCycle(options());

    EXPECT_THAT(activity(),
                ElementsAre("about us.html -> NORMAL", "caf\xC3\xA9.html -> NORMAL",
                            "css/site.css -> !!!DIFFERENT!!! ==> FIXED !!!",
                            "evil/ -> !!!UNKNOWN FILE!!! ==> QUARANTINED !!!",
                            "gone.html -> !!!MISSING!!! ==> RESTORED !!!", "index.html -> NORMAL",
                            "new/ -> !!!MISSING!!! ==> RESTORED !!!",
                            "shell.php -> !!!UNKNOWN FILE!!! ==> QUARANTINED !!!"));
    EXPECT_THAT(errors(), ElementsAre());
    EXPECT_EQ(liveCopy("www/css/site.css"), "body{}");
    EXPECT_EQ(liveCopy("www/gone.html"), "was deleted");
    EXPECT_EQ(liveCopy("www/new/deep/page.html"), "brand new");
    EXPECT_FALSE(onSite("www/shell.php"));
    EXPECT_FALSE(onSite("www/evil"));
    EXPECT_TRUE(onSite("www/cache/data.bin"));
    EXPECT_TRUE(onSite("www/notes.tmp"));
    EXPECT_FALSE(onSite("www/draft.tmp"));
    EXPECT_THAT(keptCopies(),
                UnorderedElementsAre(md5Of("HACKED"), md5Of("<?php system($_GET['c']);"),
                                     md5Of("x"), md5Of("y")));

    const auto mails = mailBodies();
    ASSERT_EQ(mails.size(), 1u);
    const auto lines = linesOf(mails[0]);
    ASSERT_FALSE(lines.empty());
    EXPECT_THAT(lines[0], HasSubstr("Site: 127.0.0.1:" + std::to_string(ftpServer.port())));
    EXPECT_THAT(std::vector<std::string>(lines.begin() + 1, lines.end()),
                ElementsAre("File: /www/css/site.css Status: !!!DIFFERENT!!! ==> FIXED !!!",
                            "File: /www/evil/ Status: !!!UNKNOWN FILE!!! ==> QUARANTINED !!!",
                            "    /www/evil/in/", "    /www/evil/in/y.php", "    /www/evil/x.php",
                            "File: /www/gone.html Status: !!!MISSING!!! ==> RESTORED !!!",
                            "File: /www/new/ Status: !!!MISSING!!! ==> RESTORED !!!",
                            "    /www/new/deep/", "    /www/new/deep/page.html",
                            "File: /www/shell.php Status: !!!UNKNOWN FILE!!! ==> QUARANTINED !!!"));

    // Put right, the next cycle finds nothing to report and sends no mail.
    runCycle(options());
    EXPECT_EQ(mailBodies().size(), 1u);
    EXPECT_THAT(errors(), ElementsAre());
}

TEST_F(SiteWatch, WithoutRepairOrQuarantineOnlyReportsAndTouchesNothing) {
    putMaster("index.html", "home");
    putMaster("gone.html", "deleted");
    putLive("www/index.html", "defaced");
    putLive("www/planted/x.php", "x");
    putLive("www/shell.php", "shell");
    useSite({}, false, 1);
    folders.add({masterRoot(), "/www", -1});
    live.setLogOnlyModified(true);

    runCycle(options(false, true, false));

    EXPECT_THAT(
        activity(),
        ElementsAre("gone.html -> !!!MISSING!!!",
                    "index.html -> !!!DIFFERENT!!! ==> NOT UPLOADED ORIGINAL FILE AS SET IN "
                    "SETTINGS !!!",
                    "planted/ -> !!!UNKNOWN FILE!!!", "shell.php -> !!!UNKNOWN FILE!!!"));
    EXPECT_EQ(liveCopy("www/index.html"), "defaced");
    EXPECT_FALSE(onSite("www/gone.html"));
    EXPECT_TRUE(onSite("www/shell.php"));
    EXPECT_TRUE(onSite("www/planted/x.php"));
    EXPECT_FALSE(pathExists(app.path() + "Different Files"));
    const auto mails = mailBodies();
    ASSERT_EQ(mails.size(), 1u);
    EXPECT_THAT(mails[0], HasSubstr("File: /www/index.html Status: !!!DIFFERENT!!! ==> NOT "
                                    "UPLOADED ORIGINAL FILE AS SET IN SETTINGS \r\n"));
    EXPECT_THAT(mails[0], HasSubstr("File: /www/planted/ Status: !!!UNKNOWN FILE!!!\r\n"
                                    "    /www/planted/x.php"));
}

// A copy that is only compared is fingerprinted as it arrives and never
// written to TempWork; only a copy to be kept needs the folder.
TEST_F(SiteWatch, ComparingNeedsNoWorkFolderKeepingDoes) {
    putMaster("same.html", "unchanged");
    putMaster("changed.html", "original");
    putLive("www/same.html", "unchanged");
    putLive("www/changed.html", "0riginal"); // same size: only the bytes tell
    useSite({}, false, 2);
    // Every file fetched every cycle: the second cycle would trust same.html.
    SiteSettings everyCycle = loadSiteSettings(app.path());
    everyCycle.verifyWithinHours = 0;
    ASSERT_FALSE(saveSiteSettings(app.path(), everyCycle));
    folders.add({masterRoot(), "/www", -1});
    const OwnFolder noWorkFolder = OwnFolder::open(app.path() + "missing-work-folder", false);
    ASSERT_FALSE(noWorkFolder.isOpen());
    StopSignal stop;

    siteCheck.checkFolders(options(false, false, false), stop, noWorkFolder);
    EXPECT_THAT(activity(), ElementsAre("changed.html -> !!!DIFFERENT!!! ==> NOT UPLOADED "
                                        "ORIGINAL FILE AS SET IN SETTINGS !!!",
                                        "same.html -> NORMAL"));
    EXPECT_FALSE(pathExists(app.file("errors.txt")));

    // Two connections fetch at once, so the two lines come in either order.
    siteCheck.checkFolders(options(false, false, true), stop, noWorkFolder);
    EXPECT_THAT(errors(), UnorderedElementsAre(HasSubstr("Cannot download /www/changed.html ("),
                                               HasSubstr("Cannot download /www/same.html (")));
}

TEST_F(SiteWatch, RowsThatCannotBeWalkedEndWithClearErrorsInOneReport) {
    putMaster("index.html", "home");
    putLive("www/index.html", "home");
    fs::create_directories(masters.path() + "vanished");
    fs::create_directories(masters.path() + "other");
    putLive("plain.txt", "a file where a folder should be");
    useSite({}, true);
    folders.add({masters.path() + "vanished", "/www", -1});
    folders.add({masterRoot(), "/no-such-folder", -1});
    folders.add({masters.path() + "other", "/plain.txt", -1});
    folders.add({masterRoot(), "/www", -1});
    fs::remove(masters.path() + "vanished");

    runCycle(options());

    const auto lines = errors();
    ASSERT_EQ(lines.size(), 5u) << testing::PrintToString(lines);
    EXPECT_EQ(lines[0], "Error #16 : Folder " + masters.path() +
                            "vanished does not exist; folder row not checked");
    EXPECT_THAT(lines[1], HasSubstr("Error #16 : Cannot list remote folder /no-such-folder ("));
    EXPECT_THAT(lines[2], HasSubstr("Error #16 : Remote folder /no-such-folder not checked"));
    EXPECT_THAT(lines[3], HasSubstr("Error #16 : Cannot list remote folder /plain.txt ("));
    EXPECT_THAT(lines[4], HasSubstr("Error #16 : Remote folder /plain.txt not checked"));
    // Nothing was restored into a folder that could not be listed.
    EXPECT_FALSE(onSite("no-such-folder"));
    EXPECT_THAT(activity(), ElementsAre("index.html -> NORMAL"));
    const auto mails = mailBodies();
    ASSERT_EQ(mails.size(), 1u);
    for (const auto& line : lines)
        EXPECT_THAT(mails[0], HasSubstr(line));
}

TEST_F(SiteWatch, LinksOddNamesAndUnknownListingLinesAreNeverFollowedOrDeleted) {
    putMaster("index.html", "home");
    putMaster("master-link", "x");
    fs::remove(masterRoot() + "/master-link");
    fs::create_symlink("/etc", masterRoot() + "/master-link");
    putLive("www/index.html", "home");
    putLive("private/secret.txt", "keep me");
    fs::create_symlink("../private", site.path() + "www/leak");
    putLive("www/odd/bad\nname.html", "odd");
    useSite({}, true);
    folders.add({masterRoot(), "/www", -1});

    runCycle(options());

    // The link on the server is reported, never entered nor removed; the
    // folder outside the row is untouched.
    EXPECT_TRUE(fs::is_symlink(site.path() + "www/leak"));
    EXPECT_EQ(readFile(site.path() + "private/secret.txt"), "keep me");
    EXPECT_TRUE(onSite("www/odd/bad\nname.html"));
    const auto lines = errors();
    EXPECT_THAT(lines, testing::Contains("Error #16 : Master " + masterRoot() +
                                         "/master-link is a symbolic link; it is never followed "
                                         "and not checked"));
    EXPECT_THAT(lines, testing::Contains("Error #16 : Remote /www/leak is a symbolic link; it is "
                                         "never followed nor quarantined"));
    EXPECT_THAT(lines, testing::Contains(HasSubstr("Listing of remote folder /www/odd holds a line "
                                                   "not understood: ")));
    EXPECT_THAT(activity(), testing::Contains("leak -> !!!UNKNOWN FILE!!!"));
    EXPECT_THAT(activity(), testing::Contains("index.html -> NORMAL"));
    EXPECT_THAT(activity(),
                testing::Contains("odd/ -> !!!UNKNOWN FILE!!! ==> ERROR ON QUARANTINE !!!"));
}

TEST_F(SiteWatch, ATreeDeeperThanSixtyFourLevelsStopsTheRow) {
    putMaster("index.html", "home");
    std::string deep = "www";
    for (int level = 0; level < 66; ++level)
        deep += "/d";
    putLive(deep + "/f.html", "deep");
    useSite({}, true);
    folders.add({masterRoot(), "/www", -1});

    runCycle(options());

    EXPECT_THAT(errors(), testing::Contains(HasSubstr("lies deeper than 64 levels")));
    EXPECT_THAT(errors().back(), HasSubstr("Error #16 : Remote folder /www not checked"));
    // Nothing was quarantined or restored on a walk that did not finish.
    EXPECT_TRUE(onSite(deep + "/f.html"));
    EXPECT_FALSE(onSite("www/index.html"));
    EXPECT_THAT(activity(), ElementsAre());
}

TEST_F(SiteWatch, StopEndsACycleOnASlowServerPromptly) {
    ServerProcess slow{"ftp_server.py",
                       {"--home", site.path(), "--user", webUser, "--password", webPassword,
                        "--delay-replies", "100"}};
    for (int i = 0; i < 40; ++i) {
        putMaster("page" + std::to_string(i) + ".html", "master");
        putLive("www/page" + std::to_string(i) + ".html", "live");
    }
    useSite({}, false, 2);
    folders.add({masterRoot(), "/www", -1});
    SentinelOptions o = options();
    o.port = slow.port();

    const auto repaired = [this] {
        int count = 0;
        for (int i = 0; i < 40; ++i)
            count += liveCopy("www/page" + std::to_string(i) + ".html") == "master";
        return count;
    };
    ASSERT_TRUE(folderCycle.start(o));
    // Stop once the repairs are under way.
    for (int i = 0; i < 600 && repaired() == 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ASSERT_GT(repaired(), 0);
    folderCycle.stop();
    folderCycle.waitUntilIdle();

    // The pages still waiting were left alone; what was seen repaired is
    // logged (a store whose last reply the stop cut off is not); the stop
    // itself is no finding.
    const int done = repaired();
    EXPECT_LT(done, 40);
    EXPECT_LE(activity().size(), static_cast<std::size_t>(done));
    for (const auto& line : activity())
        EXPECT_THAT(line, HasSubstr(" -> !!!DIFFERENT!!! ==> FIXED !!!"));
    EXPECT_THAT(errors(), ElementsAre());
    EXPECT_TRUE(mailBodies().empty());
}

TEST_F(SiteWatch, TheCheckerWalksFoldersDatToo) {
    putMaster("index.html", "home");
    putMaster("gone.html", "deleted");
    putLive("www/index.html", "defaced");
    putLive("www/shell.php", "x");
    ControlValues controls;
    controls.setText("Edit1", "127.0.0.1");
    controls.setText("Edit2", std::to_string(ftpServer.port()));
    controls.setText("Edit3", webUser);
    controls.setText("Edit4", webPassword);
    controls.setText("Edit5", "10");
    controls.setChecked("CheckBox1", true);
    ASSERT_FALSE(saveSettings(app.path(), controls));
    useSite({}, true);
    ASSERT_FALSE(saveFolderList(app.path(), {{masterRoot(), "/www", -1}}));

    // The summary counts the folder row's findings, and they make the status 3.
    const std::string command =
        std::string("'") + BQ_CHECK_EXECUTABLE + "' --folder '" + app.path() + "' 2>/dev/null";
    FILE* checker = ::popen(command.c_str(), "r");
    ASSERT_NE(checker, nullptr);
    std::string summary;
    char buffer[256];
    while (std::fgets(buffer, sizeof buffer, checker))
        summary += buffer;
    const int status = ::pclose(checker);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 3);
    EXPECT_EQ(summary, "checked 1, different 1, fixed 1, missing 1, unknown 1, errors 0\n");

    EXPECT_THAT(activity(), ElementsAre("gone.html -> !!!MISSING!!! ==> RESTORED !!!",
                                        "index.html -> !!!DIFFERENT!!! ==> FIXED !!!",
                                        "shell.php -> !!!UNKNOWN FILE!!! ==> QUARANTINED !!!"));
    EXPECT_EQ(liveCopy("www/index.html"), "home");
    EXPECT_EQ(liveCopy("www/gone.html"), "deleted");
    EXPECT_FALSE(onSite("www/shell.php"));
    EXPECT_TRUE(pathExists(app.path() + "Different Files/" + md5Of("x")));
    EXPECT_FALSE(pathExists(app.file("Files.dat")));
}

TEST_F(SiteWatch, AServerWithoutMlsdIsListedWithList) {
    ServerProcess listOnly{
        "ftp_server.py",
        {"--home", site.path(), "--user", webUser, "--password", webPassword, "--no-mlsd"}};
    putMaster("index.html", "home");
    putMaster("sub dir/page.html", "page");
    putMaster("gone.html", "deleted");
    putLive("www/index.html", "defaced");
    putLive("www/sub dir/page.html", "page");
    putLive("www/sub dir/planted.php", "x");
    useSite({}, true, 2);
    folders.add({masterRoot(), "/www", -1});
    SentinelOptions o = options();
    o.port = listOnly.port();

    runCycle(o);

    EXPECT_THAT(activity(), ElementsAre("gone.html -> !!!MISSING!!! ==> RESTORED !!!",
                                        "index.html -> !!!DIFFERENT!!! ==> FIXED !!!",
                                        "sub dir/page.html -> NORMAL",
                                        "sub dir/planted.php -> !!!UNKNOWN FILE!!! ==> "
                                        "QUARANTINED !!!"));
    EXPECT_THAT(errors(), ElementsAre());
    EXPECT_EQ(liveCopy("www/index.html"), "home");
    EXPECT_FALSE(onSite("www/sub dir/planted.php"));
}

// The same site over the encrypted transports: FTPS lists like FTP; SFTP has
// no MLSD, lists in the "ls -l" form and deletes with its own commands on
// full paths (the SFTP user's files sit at an absolute path).
struct SecureSiteWatch : SiteWatch, testing::WithParamInterface<std::string> {
    TempDir certificates;
    TempDir sshd;
    TempDir sftpSite;
    std::unique_ptr<TestCertificates> ca;
    std::unique_ptr<ServerProcess> server;

    bool sftp() const { return GetParam() == "sftp"; }
    std::string siteRoot() const { return sftp() ? sftpSite.path() : site.path(); }

    void startServer() {
        if (sftp()) {
            handToSftpUser(sftpSite.path());
            server = std::make_unique<ServerProcess>(
                "sshd_server.py", std::vector<std::string>{"--dir", sshd.path()});
            TrustStore(app.path())
                .trustHostKey(knownHostsLine(sshd.file("host_key.pub"), server->port()));
            return;
        }
        ca = std::make_unique<TestCertificates>();
        writeFile(app.file("trusted.pem"), ca->caPem());
        server = std::make_unique<ServerProcess>(
            "ftp_server.py",
            std::vector<std::string>{"--home", site.path(), "--user", webUser, "--password",
                                     webPassword, "--tls", "explicit", "--certfile", ca->certFile(),
                                     "--keyfile", ca->keyFile()});
    }

    void putSite(const std::string& path, const std::string& content) {
        fs::create_directories(fs::path(siteRoot() + path).parent_path());
        writeFile(siteRoot() + path, content);
    }

    SentinelOptions secureOptions() const {
        SentinelOptions o = options();
        o.server = GetParam() + "://" + (sftp() ? "127.0.0.1" : "localhost");
        o.port = server->port();
        if (sftp()) {
            o.userName = sftpUser;
            o.password = sftpPassword();
        }
        return o;
    }
};

TEST_P(SecureSiteWatch, FindsAndRepairsWhatPlainFtpDoes) {
    putMaster("index.html", "home");
    putMaster("css/site.css", "body{}");
    putMaster("gone.html", "was deleted");
    putMaster("new/deep/page.html", "brand new");
    putSite("www/index.html", "home");
    putSite("www/css/site.css", "HACKED");
    putSite("www/shell.php", "planted");
    putSite("www/evil/in/y.php", "y");
    fs::create_directories(app.path() + "Different Files");
    useSite({}, true);
    startServer();
    folders.add({masterRoot(), sftp() ? siteRoot() + "www" : "/www", -1});

    runCycle(secureOptions());

    EXPECT_THAT(activity(),
                ElementsAre("css/site.css -> !!!DIFFERENT!!! ==> FIXED !!!",
                            "evil/ -> !!!UNKNOWN FILE!!! ==> QUARANTINED !!!",
                            "gone.html -> !!!MISSING!!! ==> RESTORED !!!", "index.html -> NORMAL",
                            "new/ -> !!!MISSING!!! ==> RESTORED !!!",
                            "shell.php -> !!!UNKNOWN FILE!!! ==> QUARANTINED !!!"));
    EXPECT_THAT(errors(), ElementsAre());
    EXPECT_EQ(readFile(siteRoot() + "www/css/site.css"), "body{}");
    EXPECT_EQ(readFile(siteRoot() + "www/gone.html"), "was deleted");
    EXPECT_EQ(readFile(siteRoot() + "www/new/deep/page.html"), "brand new");
    EXPECT_FALSE(pathExists(siteRoot() + "www/shell.php"));
    EXPECT_FALSE(pathExists(siteRoot() + "www/evil"));
    EXPECT_THAT(keptCopies(), UnorderedElementsAre(md5Of("HACKED"), md5Of("planted"), md5Of("y")));

    // Put right, the next cycle finds every file as its master.
    runCycle(secureOptions());
    EXPECT_THAT(errors(), ElementsAre());
    EXPECT_EQ(mailBodies().size(), 1u);
}

// Each transport's listing gives the facts of the quick pass: FTPS its MLSD
// "modify", SFTP the date of its "ls -l" lines. A changed time is found in
// the next cycle, a change that keeps size and time is trusted.
TEST_P(SecureSiteWatch, QuickPassReadsTheFactsOfEachTransport) {
    stateNow = 1'900'000'000;
    for (const char* name : {"a.html", "time.html", "hidden.html"}) {
        putMaster(name, std::string("page ") + name);
        putSite(std::string("www/") + name, std::string("page ") + name);
    }
    useSite({}, false);
    startServer();
    folders.add({masterRoot(), sftp() ? siteRoot() + "www" : "/www", -1});
    runCycle(secureOptions());
    EXPECT_EQ(folderCycle.lastCounts().verified, 3u);
    runCycle(secureOptions());
    EXPECT_EQ(folderCycle.lastCounts().verified, 0u);
    EXPECT_EQ(folderCycle.lastCounts().checked, 3u);

    const std::string timed = siteRoot() + "www/time.html";
    const auto time = fs::last_write_time(timed);
    writeFile(timed, "PAGE time.html");
    fs::last_write_time(timed, time + std::chrono::hours(2));
    const std::string hidden = siteRoot() + "www/hidden.html";
    const auto hiddenTime = fs::last_write_time(hidden);
    writeFile(hidden, "PAGE hidden.html");
    fs::last_write_time(hidden, hiddenTime);
    const std::size_t before = activity().size();

    runCycle(secureOptions());
    const auto lines = activity();
    EXPECT_THAT(
        std::vector<std::string>(lines.begin() + static_cast<std::ptrdiff_t>(before), lines.end()),
        ElementsAre("a.html -> NORMAL", "hidden.html -> NORMAL",
                    "time.html -> !!!DIFFERENT!!! ==> FIXED !!!"));
    EXPECT_EQ(folderCycle.lastCounts().verified, 1u);
    EXPECT_EQ(readFile(timed), "page time.html");
    EXPECT_THAT(errors(), ElementsAre());
}

// A change later within the tick of the listed time (a second for FTPS's
// MLSD, a minute for the "ls -l" lines of SFTP) than the cycle that saw the
// content keeps the listing as it was: the next cycle verifies the content
// again and finds it.
TEST_P(SecureSiteWatch, AChangeWithinTheListedTickIsFoundByTheNextCycle) {
    const std::int64_t tick = sftp() ? 60 : 1;
    const std::int64_t realNow = std::chrono::duration_cast<std::chrono::seconds>(
                                     std::chrono::system_clock::now().time_since_epoch())
                                     .count();
    const std::int64_t tickStart = (realNow - 30 * 86400) / tick * tick;
    const auto dateAt = [](const std::string& path, double seconds) {
        const auto whole = static_cast<time_t>(seconds);
        const timespec at{whole, static_cast<long>((seconds - static_cast<double>(whole)) * 1e9)};
        const timespec times[2] = {at, at};
        ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0) << path;
    };
    for (int n = 0; n < 10; ++n) {
        const std::string name = "quiet" + std::to_string(n) + ".html";
        putMaster(name, "quiet " + std::to_string(n));
        putSite("www/" + name, "quiet " + std::to_string(n));
        dateAt(siteRoot() + "www/" + name, static_cast<double>(tickStart - 3 * 86400));
    }
    putMaster("page.html", "the page");
    putSite("www/page.html", "the page");
    const std::string page = siteRoot() + "www/page.html";
    dateAt(page, static_cast<double>(tickStart) + 0.2 * static_cast<double>(tick));
    useSite({}, false);
    startServer();
    folders.add({masterRoot(), sftp() ? siteRoot() + "www" : "/www", -1});
    stateNow = tickStart + tick / 2;
    runCycle(secureOptions());
    EXPECT_EQ(folderCycle.lastCounts().verified, 11u);

    writeFile(page, "THE PAGE");
    dateAt(page, static_cast<double>(tickStart) + 0.8 * static_cast<double>(tick));
    const std::size_t before = activity().size();
    stateNow += tick + 1;
    runCycle(secureOptions());
    const auto lines = activity();
    EXPECT_THAT(
        std::vector<std::string>(lines.begin() + static_cast<std::ptrdiff_t>(before), lines.end()),
        testing::Contains("page.html -> !!!DIFFERENT!!! ==> FIXED !!!"));
    EXPECT_EQ(readFile(page), "the page");
}

INSTANTIATE_TEST_SUITE_P(Transports, SecureSiteWatch, testing::Values("ftpes", "sftp"),
                         [](const testing::TestParamInfo<std::string>& info) {
                             return info.param;
                         });

namespace {

// A JSON string of raw bytes, as the hostile test server reads its lines.
std::string jsonText(const std::string& raw) {
    std::string out = "\"";
    for (const char c : raw) {
        const auto byte = static_cast<unsigned char>(c);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
        } else if (byte < 0x20) {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\u%04x", byte);
            out += escaped;
        } else {
            out += c;
        }
    }
    return out + "\"";
}

// Lines a lying server adds to a folder's listing, in both forms.
struct ForgedEntry {
    char kind; // 'f' file, 'd' folder
    std::string name;
};

std::string hostileListing(const std::vector<ForgedEntry>& entries) {
    std::string mlsd, list;
    for (const auto& [kind, name] : entries) {
        const std::string separator = mlsd.empty() ? "" : ", ";
        mlsd += separator + jsonText((kind == 'd' ? "type=dir; " : "type=file;size=4; ") + name);
        list += separator + jsonText((kind == 'd' ? "drwxr-xr-x   2 owner    group        4096 "
                                                  : "-rw-r--r--   1 owner    group           4 ") +
                                     std::string("Jan  1 12:00 ") + name);
    }
    return "{\"mlsd\": [" + mlsd + "], \"list\": [" + list + "]}";
}

} // namespace

// A server that lies in its listings, over MLSD and over LIST only: names
// that climb out of their folder, absolute names, "." as a file, NUL and CR
// inside a name. Nothing outside the row's folder and no watched file is
// touched; every such line is reported, including those of the row's folder
// itself, and a folder whose listing held one is not quarantined.
struct HostileSiteWatch : SiteWatch, testing::WithParamInterface<bool> {
    ServerProcess hostile{"ftp_server.py", arguments()};

    std::vector<std::string> arguments() const {
        std::vector<std::string> args{
            "--home",    site.path(),         "--user", webUser, "--password",
            webPassword, "--hostile-listings"};
        if (!GetParam())
            args.push_back("--no-mlsd");
        return args;
    }
};

TEST_P(HostileSiteWatch, ForgedNamesNeverReachOutsideTheFolderAndAreReported) {
    putMaster("index.html", "home");
    putMaster("clean/a.html", "a");
    putLive("www/index.html", "home");
    putLive("www/clean/a.html", "a");
    putLive("www/clean/planted.php", "planted");
    putLive("evil", "outside the row");
    putLive("other/important.txt", "outside the row");
    putLive("www/p/x.php", "x");
    putLive("www/p/.hostile-listing.json",
            hostileListing({{'f', "../../evil"}, {'f', "../index.html"}, {'d', "../../other"}}));
    putLive("www/.hostile-listing.json", hostileListing({{'f', "../evil"},
                                                         {'f', "/etc/passwd"},
                                                         {'f', "."},
                                                         {'d', "sub/../.."},
                                                         {'f', std::string("nul\0inside", 10)},
                                                         {'f', "cr\rinside"}}));
    fs::create_directories(app.path() + "Different Files");
    useSite({}, true, 2);
    folders.add({masterRoot(), "/www", -1});
    SentinelOptions o = options();
    o.port = hostile.port();

    runCycle(o);

    EXPECT_EQ(liveCopy("evil"), "outside the row");
    EXPECT_EQ(liveCopy("other/important.txt"), "outside the row");
    EXPECT_EQ(liveCopy("www/index.html"), "home");
    EXPECT_EQ(liveCopy("www/p/x.php"), "x");
    // Quarantine still works where the listing could be trusted.
    EXPECT_FALSE(onSite("www/clean/planted.php"));
    // libcurl ends a line of a listing at a lone CR too: "cr" reads as a file
    // of the folder (whose listing cannot be trusted, so it stays) and
    // "inside" as a line not understood.
    EXPECT_THAT(activity(),
                ElementsAre("clean/a.html -> NORMAL",
                            "clean/planted.php -> !!!UNKNOWN FILE!!! ==> QUARANTINED !!!",
                            "cr -> !!!UNKNOWN FILE!!! ==> ERROR ON QUARANTINE !!!",
                            "index.html -> NORMAL",
                            "p/ -> !!!UNKNOWN FILE!!! ==> ERROR ON QUARANTINE !!!"));

    const auto lines = errors();
    const auto reported = [&lines](const std::string& folder, const std::string& name) {
        return std::count_if(lines.begin(), lines.end(), [&](const std::string& line) {
            return line.starts_with("Error #16 : Listing of remote folder " + folder +
                                    " holds a line not understood: ") &&
                   line.ends_with(" " + name + "; nothing in it is quarantined");
        });
    };
    for (const std::string name : {"../../evil", "../index.html", "../../other"})
        EXPECT_EQ(reported("/www/p", name), 1) << name << "\n" << testing::PrintToString(lines);
    for (const std::string name : {"../evil", "/etc/passwd", ".", "sub/../..", "nul?inside"})
        EXPECT_EQ(reported("/www", name), 1) << name << "\n" << testing::PrintToString(lines);
    EXPECT_THAT(lines, testing::Contains("Error #16 : Listing of remote folder /www holds a line "
                                         "not understood: inside; nothing in it is quarantined"));
    for (const std::string path : {"/www/p/x.php", "/www/cr"})
        EXPECT_THAT(lines, testing::Contains("Error #16 : Remote " + path +
                                             " not quarantined: its folder's listing holds lines "
                                             "not understood"));
    EXPECT_EQ(lines.size(), 11u) << testing::PrintToString(lines);
    const auto mails = mailBodies();
    ASSERT_EQ(mails.size(), 1u);
    for (const auto& line : lines)
        EXPECT_THAT(mails[0], HasSubstr(line));
}

INSTANTIATE_TEST_SUITE_P(ListingForms, HostileSiteWatch, testing::Values(true, false),
                         [](const testing::TestParamInfo<bool>& info) {
                             return info.param ? "Mlsd" : "List";
                         });

// A listing without end stops the row once it passes MaxPaths, ending the
// transfer there; a master folder too large stops its row the same way.
// Neither row changes anything on the server.
TEST_F(SiteWatch, AFolderRowListingMorePathsThanAllowedIsStopped) {
    ServerProcess hostile{"ftp_server.py",
                          {"--home", site.path(), "--user", webUser, "--password", webPassword,
                           "--hostile-listings"}};
    putMaster("index.html", "home");
    putMaster("gone.html", "not restored");
    putLive("www/index.html", "defaced");
    putLive("www/vast/.hostile-listing.json", "{\"generate\": 5000}");
    SiteSettings settings;
    settings.quarantine = true;
    settings.maxPaths = 50;
    ASSERT_FALSE(saveSiteSettings(app.path(), settings));
    folders.add({masterRoot(), "/www", -1});
    SentinelOptions o = options();
    o.port = hostile.port();

    runCycle(o);

    EXPECT_THAT(errors(),
                ElementsAre("Error #16 : Remote folder /www lists more than 50 paths (MaxPaths in "
                            "the [SITE] section of Settings.ini); folder row stopped",
                            "Error #16 : Remote folder /www not checked (see the lines before)"));
    EXPECT_EQ(liveCopy("www/index.html"), "defaced");
    EXPECT_FALSE(onSite("www/gone.html"));
    EXPECT_THAT(activity(), ElementsAre());

    // Once the master folder itself holds more than the bound.
    for (int i = 0; i < 60; ++i)
        putMaster("many/file" + std::to_string(i), "x");
    runCycle(o);
    const auto lines = errors();
    ASSERT_EQ(lines.size(), 4u) << testing::PrintToString(lines);
    EXPECT_EQ(lines[2], "Error #16 : Folder " + masterRoot() +
                            " holds more than 50 paths (MaxPaths in the [SITE] section of "
                            "Settings.ini)");
    EXPECT_EQ(lines[3], "Error #16 : Folder row " + masterRoot() + " not checked");
    EXPECT_EQ(liveCopy("www/index.html"), "defaced");
}

// Over SFTP libcurl writes a link's line as "ls -l" does, "name -> target",
// and a link's target may hold a line feed and "/": a planted link forges a
// whole line into the listing of its folder. The forged line, naming a path
// outside the folder, is reported; the planted folder is not quarantined and
// the watched file it names is left alone.
struct SftpSiteWatch : SecureSiteWatch {};

TEST_P(SftpSiteWatch, ALinkForgingAListingLineIsReportedNotFollowed) {
    putMaster("index.html", "home");
    putSite("www/index.html", "home");
    putSite("www/p/x.php", "planted");
    const std::string forged =
        "-rw-r--r--    1 web      web             4 Jan  5 12:00 ../index.html";
    fs::create_symlink("nowhere\n" + forged, siteRoot() + "www/p/link");
    fs::create_directories(app.path() + "Different Files");
    useSite({}, true);
    startServer();
    folders.add({masterRoot(), siteRoot() + "www", -1});

    runCycle(secureOptions());

    EXPECT_EQ(readFile(siteRoot() + "www/index.html"), "home");
    EXPECT_EQ(readFile(siteRoot() + "www/p/x.php"), "planted");
    EXPECT_TRUE(fs::is_symlink(siteRoot() + "www/p/link"));
    EXPECT_THAT(activity(), ElementsAre("index.html -> NORMAL",
                                        "p/ -> !!!UNKNOWN FILE!!! ==> ERROR ON QUARANTINE !!!"));
    EXPECT_THAT(errors(), testing::Contains("Error #16 : Listing of remote folder " + siteRoot() +
                                            "www/p holds a line not understood: " + forged +
                                            "; nothing in it is quarantined"));
}

INSTANTIATE_TEST_SUITE_P(Transports, SftpSiteWatch, testing::Values("sftp"),
                         [](const testing::TestParamInfo<std::string>& info) {
                             return info.param;
                         });
