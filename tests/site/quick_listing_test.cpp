// Folders listed in fewer round trips (STAT -a on the control connection,
// MLSD naming the folder) on vsftpd, ProFTPD, Pure-FTPd and the test server
// in the ways it can refuse, garble or cut them: the same findings as the
// usual listing, and one command a folder where the server allows it.
#include "site/site_watch.h"
#include "support/delay_relay.h"
#include "support/loopback.h"
#include "support/packaged_servers.h"
#include "support/proftpd_server.h"
#include "support/secure_servers.h"
#include "support/test_certificates.h"

#include <gmock/gmock.h>
#include <map>
#include <pwd.h>
#include <set>

using testing::AllOf;
using testing::Contains;
using testing::Each;
using testing::IsEmpty;
using testing::Not;

namespace {

enum class Server { Vsftpd, Proftpd, PureFtpd, TestServer };

struct ListingCase {
    const char* name;
    Server server;
    std::vector<std::string> options; // the test server's
    // The listing commands each folder of plain names costs once the server
    // is known.
    std::map<std::string, std::size_t> perFolder;
    // Those of the row's own folder, the first listed: over a data
    // connection, as a STAT reply is taken only when shorter than a listing
    // the server sent whole that way. With them, those sent once a cycle to
    // learn what the server understands.
    std::map<std::string, std::size_t> first;
    // The row's remote folder named from the login folder, not from "/".
    bool relativeRoot = false;

    friend void PrintTo(const ListingCase& c, std::ostream* out) { *out << c.name; }
};

struct QuickListing : SiteWatch, testing::WithParamInterface<ListingCase> {
    std::unique_ptr<TestCertificates> ca;
    std::unique_ptr<VsftpdServer> vsftpd;
    std::unique_ptr<ProftpdServer> proftpd;
    std::unique_ptr<PureFtpdServer> pure;
    std::unique_ptr<ServerProcess> testServer;
    std::unique_ptr<DelayRelay> relay;
    TempDir testHome;
    TempDir serverLogs;
    SentinelOptions on;
    std::string root; // the row's remote folder

    void SetUp() override {
        const ListingCase& c = GetParam();
        if (c.server == Server::Vsftpd || c.server == Server::PureFtpd) {
            const std::string why = packagedServersUnavailable();
            if (!why.empty())
                GTEST_SKIP() << why;
        }
        on = options();
        switch (c.server) {
        case Server::Vsftpd:
            vsftpd = std::make_unique<VsftpdServer>();
            on.port = vsftpd->port();
            on.userName = VsftpdServer::user();
            on.password = VsftpdServer::password();
            root = vsftpd->remoteRoot() + "/www";
            if (c.relativeRoot) {
                const passwd* account = ::getpwnam(ftpUser);
                ASSERT_NE(account, nullptr);
                root = root.substr(std::string(account->pw_dir).size() + 1);
            }
            break;
        case Server::Proftpd:
            ca = std::make_unique<TestCertificates>();
            proftpd = std::make_unique<ProftpdServer>(*ca);
            writeFile(app.file("trusted.pem"), ca->caPem());
            on.server = "ftpes://localhost";
            on.port = proftpd->port();
            on.userName = ProftpdServer::user();
            on.password = ProftpdServer::password();
            root = proftpd->remoteRoot() + "/www";
            break;
        case Server::PureFtpd: {
            // Pure-FTPd logs no commands: a relay in front counts them.
            const int passive = freePortRun(16);
            const std::string ports = std::to_string(passive) + "-" + std::to_string(passive + 15);
            pure = std::make_unique<PureFtpdServer>(PureFtpdServer::Options{}, ports);
            relay = std::make_unique<DelayRelay>(std::to_string(pure->port()) + "," + ports, 0,
                                                 std::string(), serverLogs.file("commands"));
            on.server = DelayRelay::host();
            on.port = pure->port();
            on.userName = PureFtpdServer::user;
            on.password = PureFtpdServer::password;
            root = "/www";
            break;
        }
        case Server::TestServer: {
            std::vector<std::string> arguments{
                "--home",     testHome.path(), "--user",        webUser,
                "--password", webPassword,     "--command-log", serverLogs.file("commands")};
            arguments.insert(arguments.end(), c.options.begin(), c.options.end());
            testServer = std::make_unique<ServerProcess>("ftp_server.py", arguments);
            on.port = testServer->port();
            root = "/www";
            break;
        }
        }
    }

    // A path below the server's site folder on disk.
    std::string onDisk(const std::string& relative) const {
        if (vsftpd)
            return vsftpd->localPath(relative);
        if (pure)
            return pure->localPath(relative);
        if (proftpd)
            return proftpd->localPath(relative);
        return testHome.path() + relative;
    }
    // Hands what was written on disk to the server's user.
    void settle() const {
        if (vsftpd)
            vsftpd->settleOwners();
        if (pure)
            pure->settleOwners();
        if (proftpd)
            proftpd->settleOwners();
    }
    void putLive(const std::string& relative, const std::string& content) const {
        const fs::path path(onDisk(relative));
        fs::create_directories(path.parent_path());
        writeFile(path.string(), content);
        settle();
    }
    void put(const std::string& relative, const std::string& content,
             const std::optional<std::string>& live = std::nullopt) {
        putMaster(relative, content);
        putLive("www/" + relative, live.value_or(content));
    }

    // The commands the server received, first words only, one a line.
    std::vector<std::string> commands() const {
        std::vector<std::string> result;
        const auto firstWord = [](const std::string& line) {
            return line.substr(0, line.find(' '));
        };
        if (vsftpd) {
            const std::string marker = "FTP command: Client \"127.0.0.1\", \"";
            for (const auto& line : linesOf(vsftpd->dialogue()))
                if (const auto at = line.find(marker); at != std::string::npos)
                    result.push_back(firstWord(line.substr(at + marker.size())));
        } else if (proftpd) {
            for (const auto& line : linesOf(proftpd->commandLog()))
                result.push_back(firstWord(line));
        } else if (pathExists(serverLogs.file("commands"))) {
            for (const auto& line : linesOf(readFile(serverLogs.file("commands"))))
                result.push_back(firstWord(line));
        }
        return result;
    }

    // How many of the commands that list or enter a folder were sent, by name.
    std::map<std::string, std::size_t> listingCommands() const {
        static const std::set<std::string> listing{"CWD", "STAT", "MLSD", "LIST", "NLST", "MLST"};
        std::map<std::string, std::size_t> counted;
        for (const auto& command : commands())
            if (listing.count(command))
                ++counted[command];
        return counted;
    }
};

// A site with a changed, a deleted and a planted page, names with blanks and
// UTF-8, a link to a folder outside the row, a dangling link, a file where a
// folder was and a folder where a file was: every server and every way of
// listing finds what the usual listing finds, follows no link and walks no
// file as a folder.
TEST_P(QuickListing, FindsWhatTheUsualListingFinds) {
    put("index.html", "home");
    put("news/today.html", "today", "DEFACED");
    put("news/gone.html", "gone");
    fs::remove(onDisk("www/news/gone.html"));
    putLive("www/news/planted.php", "<?php system($_GET['c']);");
    put("my folder/\xc3\xbc page.html", "\xc3\xbc");
    putLive("www/my folder/\xc3\xbc planted.php", "<?php eval($_POST['x']);");
    put("about.html", "about");
    fs::remove(onDisk("www/about.html"));
    putLive("www/about.html/x.php", "<?php");
    put("assets/site.css", "body{}");
    fs::remove_all(onDisk("www/assets"));
    putLive("www/assets", "not a folder");
    putLive("private/secret.txt", "keep me");
    fs::create_symlink("../private", onDisk("www/leak"));
    fs::create_symlink("nowhere", onDisk("www/dangling"));
    settle();
    // A second row whose remote folder is a file.
    fs::create_directories(masters.path() + "other");
    writeFile(masters.path() + "other/x.html", "x");
    putLive("plain.txt", "a file");
    const std::string plain = root.substr(0, root.size() - 4) + "/plain.txt";
    useSite({}, false);
    folders.add({masterRoot(), root, -1});
    folders.add({masters.path() + "other", plain, -1});

    runCycle(on);

    EXPECT_THAT(errors(), Contains(HasSubstr("Cannot list remote folder " + plain + " (")));
    EXPECT_THAT(errors(), Contains(HasSubstr("Remote folder " + plain + " not checked")));
    EXPECT_EQ(readFile(onDisk("plain.txt")), "a file");
    // A link MLSD leaves out (ProFTPD and the test server hide a dangling
    // one) is named by the LIST beside it.
    EXPECT_THAT(activity(),
                testing::UnorderedElementsAre(
                    "index.html -> NORMAL", "leak -> !!!UNKNOWN FILE!!!",
                    "dangling -> !!!UNKNOWN FILE!!!", "my folder/\xc3\xbc page.html -> NORMAL",
                    "my folder/\xc3\xbc planted.php -> !!!UNKNOWN FILE!!!",
                    "news/gone.html -> !!!MISSING!!! ==> RESTORED !!!",
                    "news/planted.php -> !!!UNKNOWN FILE!!!",
                    "news/today.html -> !!!DIFFERENT!!! ==> FIXED !!!"))
        << testing::PrintToString(errors());
    EXPECT_THAT(errors(),
                Contains(HasSubstr("/www/leak is a symbolic link; it is never followed")));
    EXPECT_THAT(errors(), Not(Contains(HasSubstr("holds a line not understood"))));
    // Nothing outside the row was touched, and no link was entered.
    EXPECT_EQ(readFile(onDisk("private/secret.txt")), "keep me");
    EXPECT_TRUE(fs::is_symlink(onDisk("www/leak")));
    EXPECT_EQ(readFile(onDisk("www/news/today.html")), "today");
    EXPECT_EQ(readFile(onDisk("www/news/gone.html")), "gone");
    EXPECT_EQ(readFile(onDisk("www/assets")), "not a folder");
}

// A tree of plain names, each folder shorter than the row's own: once the
// server is known, each folder but the first costs the listing commands of
// its case, in the first cycle and in a steady one.
TEST_P(QuickListing, ListsEachFolderInTheFewestCommands) {
    const ListingCase& c = GetParam();
    const std::vector<std::string> subfolders{"a", "a/b", "a/b/c", "d", "d/e"};
    std::size_t pages = 0;
    for (const auto& folder : subfolders)
        for (int i = 0; i < 3; ++i, ++pages)
            put(folder + "/p" + std::to_string(i) + ".html", "page " + folder + std::to_string(i));
    for (int i = 0; i < 5; ++i, ++pages)
        put("p" + std::to_string(i) + ".html", "page " + std::to_string(i));
    useSite({}, false, 1);
    folders.add({masterRoot(), root, -1});

    for (int cycle = 0; cycle < 2; ++cycle) {
        const auto before = listingCommands();
        runCycle(on);
        std::map<std::string, std::size_t> sent = listingCommands();
        for (const auto& [command, count] : before)
            sent[command] -= count;
        std::erase_if(sent, [](const auto& entry) { return entry.second == 0; });
        std::map<std::string, std::size_t> expected;
        for (const auto& [command, count] : c.perFolder)
            expected[command] = count * subfolders.size();
        for (const auto& [command, count] : c.first)
            expected[command] += count;
        EXPECT_EQ(sent, expected) << "cycle " << cycle + 1;
    }
    EXPECT_THAT(activity(), Each(HasSubstr("-> NORMAL")));
    EXPECT_EQ(activity().size(), 2 * pages);
}

INSTANTIATE_TEST_SUITE_P(
    Servers, QuickListing,
    testing::Values(
        // vsftpd refuses MLSD: its first folder is listed with LIST.
        ListingCase{
            "vsftpd", Server::Vsftpd, {}, {{"STAT", 1}}, {{"MLSD", 1}, {"CWD", 1}, {"LIST", 1}}},
        ListingCase{"vsftpdFromTheLoginFolder",
                    Server::Vsftpd,
                    {},
                    {{"STAT", 1}},
                    {{"MLSD", 1}, {"CWD", 3}, {"LIST", 1}},
                    true},
        ListingCase{
            "ProFTPD", Server::Proftpd, {}, {{"STAT", 1}}, {{"MLSD", 1}, {"CWD", 1}, {"LIST", 1}}},
        ListingCase{"PureFtpd",
                    Server::PureFtpd,
                    {},
                    {{"STAT", 1}},
                    {{"MLSD", 1}, {"CWD", 1}, {"LIST", 1}}},
        ListingCase{"StatAndCdir",
                    Server::TestServer,
                    {"--stat-listing", "ls", "--mlsd-cdir"},
                    {{"STAT", 1}},
                    {{"MLSD", 1}, {"CWD", 1}, {"LIST", 1}}},
        // pyftpdlib's own STAT refuses "-a" and its MLSD holds no cdir: the
        // usual way, MLSD and the LIST beside it after a directory change.
        ListingCase{"RefusedStatNoCdir",
                    Server::TestServer,
                    {},
                    {{"CWD", 1}, {"MLSD", 1}, {"LIST", 1}},
                    {{"STAT", 1}, {"MLSD", 2}, {"CWD", 1}, {"LIST", 1}}},
        ListingCase{"GarbledStat",
                    Server::TestServer,
                    {"--stat-listing", "garbled", "--mlsd-cdir"},
                    {{"MLSD", 1}, {"CWD", 1}, {"LIST", 1}},
                    {{"STAT", 1}, {"MLSD", 1}, {"CWD", 1}, {"LIST", 1}}},
        // A STAT reply cut short without a word leaves masters out: such a
        // folder is listed the usual way, which shows the whole of it.
        ListingCase{"StatCutSilently",
                    Server::TestServer,
                    {"--stat-listing", "ls", "--stat-cut", "4", "--mlsd-cdir"},
                    {{"STAT", 1}, {"MLSD", 1}, {"CWD", 1}, {"LIST", 1}},
                    {{"MLSD", 1}, {"CWD", 1}, {"LIST", 1}}},
        ListingCase{"MlsdNamingTheFolder",
                    Server::TestServer,
                    {"--mlsd-cdir"},
                    {{"MLSD", 1}, {"CWD", 1}, {"LIST", 1}},
                    {{"STAT", 1}, {"MLSD", 1}, {"CWD", 1}, {"LIST", 1}}}),
    [](const testing::TestParamInfo<ListingCase>& info) { return std::string(info.param.name); });

} // namespace
