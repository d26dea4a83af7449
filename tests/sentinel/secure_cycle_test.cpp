#include "support/secure_servers.h"
#include "support/sentinel_fixture.h"
#include "support/test_certificates.h"
#include "tls/trust_store.h"

#include <cstdlib>
#include <filesystem>
#include <gmock/gmock.h>
#include <memory>

using testing::ElementsAre;
using testing::HasSubstr;
using testing::Not;
using testing::StartsWith;

namespace {

// The same four rows over every transport: a copy like its master, a changed
// copy in a writable folder, a changed copy in a folder the user may only
// read, and a file missing on the server.
struct SecureCycle : SentinelWorld, testing::WithParamInterface<std::string> {
    TempDir certificates;
    TempDir sshd;
    TempDir sftpSite;
    std::unique_ptr<TestCertificates> ca;
    std::unique_ptr<ServerProcess> server;

    std::string scheme() const { return GetParam(); }
    bool sftp() const { return scheme() == "sftp"; }
    std::string siteRoot() const { return sftp() ? sftpSite.path() : site.path(); }
    // FTP folders are relative to the login folder; the SFTP user's files sit
    // at an absolute path.
    std::string remote(const std::string& folder) const {
        return sftp() ? siteRoot() + folder : folder;
    }

    void startServer() {
        std::filesystem::create_directories(siteRoot() + "pub");
        std::filesystem::create_directories(siteRoot() + "locked");
        if (sftp()) {
            server = std::make_unique<ServerProcess>(
                "sshd_server.py", std::vector<std::string>{"--dir", sshd.path()});
            TrustStore(app.path())
                .trustHostKey(knownHostsLine(sshd.file("host_key.pub"), server->port()));
            return;
        }
        std::vector<std::string> arguments{"--home",         site.path(),           "--user",
                                           webUser,          "--password",          webPassword,
                                           "--readonly-dir", site.path() + "locked"};
        if (scheme() != "ftp") {
            ca = std::make_unique<TestCertificates>();
            writeFile(app.file("trusted.pem"), ca->caPem());
            const std::vector<std::string> tls{
                "--tls",      scheme() == "ftps" ? "implicit" : "explicit",
                "--certfile", ca->certFile(),
                "--keyfile",  ca->keyFile()};
            arguments.insert(arguments.end(), tls.begin(), tls.end());
        }
        server = std::make_unique<ServerProcess>("ftp_server.py", arguments);
    }

    void putSite(const std::string& path, const std::string& content) {
        writeFile(siteRoot() + path, content);
    }

    // Hands the site to the SFTP user, except the locked folder (root's, readable).
    void settleOwners() {
        if (!sftp())
            return;
        const std::string locked = siteRoot() + "locked";
        std::filesystem::rename(locked, sshd.path() + "locked-aside");
        handToSftpUser(sftpSite.path());
        std::filesystem::rename(sshd.path() + "locked-aside", locked);
        std::filesystem::permissions(sshd.path(), std::filesystem::perms::others_exec,
                                     std::filesystem::perm_options::add);
    }

    SentinelOptions secureOptions() const {
        SentinelOptions o = options();
        o.server = scheme() + "://" + (sftp() ? "127.0.0.1" : "localhost");
        o.port = server->port();
        if (sftp()) {
            o.userName = sftpUser;
            o.password = sftpPassword();
        }
        return o;
    }
};

TEST_P(SecureCycle, RowOutcomesAreThoseOfPlainFtp) {
    startServer();
    addMaster("m", "same.html", "same", remote("pub"));
    addMaster("m", "fixed.html", "master", remote("pub"));
    const std::string locked = addMaster("m", "locked.html", "master", remote("locked"));
    const std::string gone = addMaster("m", "gone.html", "master", remote("pub"));
    putSite("pub/same.html", "same");
    putSite("pub/fixed.html", "defaced");
    putSite("locked/locked.html", "defaced");
    settleOwners();

    const SentinelOptions o = secureOptions();
    ASSERT_TRUE(cycle.runCheckCycle(o));

    EXPECT_THAT(
        activity(),
        ElementsAre("same.html -> NORMAL", "fixed.html -> !!!DIFFERENT!!! ==> FIXED !!!",
                    "locked.html -> !!!DIFFERENT!!! ==> ERROR ON UPLOAD ORIGINAL FILE " + locked));
    const auto lines = errors();
    ASSERT_EQ(lines.size(), 2u) << testing::PrintToString(lines);
    EXPECT_THAT(lines[0], StartsWith("Error #07 : Cannot upload locked.html ("));
    EXPECT_EQ(lines[1], "Error #06 : File " + gone +
                            " not found in remote server (No such file or directory)");
    EXPECT_EQ(readFile(siteRoot() + "pub/fixed.html"), "master");
    EXPECT_EQ(readFile(siteRoot() + "locked/locked.html"), "defaced");
    EXPECT_FALSE(pathExists(siteRoot() + "pub/.bq-upload-fixed.html"));
    EXPECT_THAT(readFile(app.file("errors.txt")), Not(HasSubstr(o.password)));
}

// A host key that changed since it was trusted: the cycle does not connect,
// writes its error line and, with mails on, sends one report per cycle.
struct ChangedHostKey : SentinelWorld {
    TempDir sshd;
    TempDir other;
    std::unique_ptr<ServerProcess> server;

    void SetUp() override {
        server = std::make_unique<ServerProcess>("sshd_server.py",
                                                 std::vector<std::string>{"--dir", sshd.path()});
        ASSERT_EQ(
            std::system(("ssh-keygen -q -t ed25519 -N '' -f '" + other.file("key") + "'").c_str()),
            0);
        writeFile(app.file("known_hosts"),
                  knownHostsLine(other.file("key.pub"), server->port()) + "\n");
    }

    SentinelOptions sftpOptions(bool sendMail) const {
        SentinelOptions o = options(true, sendMail);
        o.server = "sftp://127.0.0.1";
        o.port = server->port();
        o.userName = sftpUser;
        o.password = sftpPassword();
        return o;
    }
};

TEST_F(ChangedHostKey, SendsOneReportPerCycleWhenMailsAreOn) {
    addMaster("m", "index.html", "master", "/www");
    const std::string before = readFile(app.file("known_hosts"));
    ASSERT_TRUE(cycle.runCheckCycle(sftpOptions(false)));
    EXPECT_TRUE(mailBodies().empty());
    ASSERT_TRUE(cycle.runCheckCycle(sftpOptions(true)));
    ASSERT_TRUE(cycle.runCheckCycle(sftpOptions(true)));

    const auto lines = errors();
    ASSERT_EQ(lines.size(), 3u) << testing::PrintToString(lines);
    for (const std::string& line : lines)
        EXPECT_THAT(line, StartsWith("Error #11 : Cannot connect to FTP Address: sftp://127.0.0.1 "
                                     "(HOST KEY CHANGED: "));
    const auto peer = ftp.connectUntrusted();
    ASSERT_TRUE(peer && peer->changed);
    const std::string body = "Date: " + clock.shortDate() + " Time: " + clock.longTime() +
                             " The host key of sftp://127.0.0.1 changed since it was trusted (" +
                             peer->fingerprint +
                             "). The sentinel did not connect. If your provider confirms the new "
                             "key, replace its line in " +
                             app.file("known_hosts") + ".";
    EXPECT_THAT(mailBodies(), ElementsAre(body, body));
    EXPECT_THAT(peer->fingerprint, StartsWith("SHA256:"));
    EXPECT_EQ(readFile(app.file("known_hosts")), before);
    for (const std::string& mail : mailBodies())
        EXPECT_THAT(mail, Not(HasSubstr(sftpPassword())));
}

// An FTPS server whose connections are cut without a word mid-download: the
// row fails with the cause, nothing is uploaded or kept, and the next cycle
// puts the file right.
TEST(FtpsCutMidDownload, FailsTheRowWithItsCauseAndTheNextCycleRepairs) {
    struct World : SentinelWorld {
        void TestBody() override {}
    } w;
    TestCertificates ca;
    writeFile(w.app.file("trusted.pem"), ca.caPem());
    ServerProcess server("ftp_server.py",
                         {"--home", w.site.path(), "--user", SentinelWorld::webUser, "--password",
                          SentinelWorld::webPassword, "--tls", "explicit", "--certfile",
                          ca.certFile(), "--keyfile", ca.keyFile(), "--drop-download-after",
                          "65536"});
    const std::string live = "defaced " + std::string(400000, 'd');
    const std::string master = w.addMaster("m", "index.html", "trusted", "/www");
    w.putLive("www/index.html", live);
    SentinelOptions o = w.options();
    o.server = "ftpes://localhost";
    o.port = server.port();

    ASSERT_TRUE(w.cycle.runCheckCycle(o));
    EXPECT_TRUE(w.liveCopy("www/index.html") == live);
    const auto lines = w.errors();
    ASSERT_GE(lines.size(), 1u);
    // The file is there: a broken transfer, not a missing file.
    EXPECT_THAT(lines[0], StartsWith("Error #04.5 : Error downloading index.html (transfer closed "
                                     "with "))
        << lines[0];
    EXPECT_THAT(readFile(w.app.file("errors.txt")), Not(HasSubstr(master)));
    EXPECT_THAT(readFile(w.app.file("errors.txt")), Not(HasSubstr(SentinelWorld::webPassword)));
    EXPECT_TRUE(w.mailBodies().empty());
    EXPECT_FALSE(pathExists(w.app.file("Different Files/index.html")));
    for (const auto& entry : std::filesystem::directory_iterator(w.app.file("TempWork")))
        ADD_FAILURE() << "left in TempWork: " << entry.path();

    ASSERT_TRUE(w.cycle.runCheckCycle(o));
    EXPECT_EQ(w.liveCopy("www/index.html"), "trusted");
    EXPECT_EQ(w.activity().back(), "index.html -> !!!DIFFERENT!!! ==> FIXED !!!");
}

INSTANTIATE_TEST_SUITE_P(Transports, SecureCycle, testing::Values("ftp", "ftpes", "ftps", "sftp"),
                         [](const auto& info) { return info.param; });

} // namespace
