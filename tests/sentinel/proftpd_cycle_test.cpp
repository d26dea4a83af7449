#include "site/site_check.h"
#include "site/site_settings.h"
#include "support/proftpd_server.h"
#include "support/sentinel_fixture.h"
#include "support/test_certificates.h"

#include <filesystem>
#include <gmock/gmock.h>

using testing::ElementsAre;
using testing::HasSubstr;
using testing::IsEmpty;
using testing::Not;

namespace fs = std::filesystem;

namespace {

// Check cycles against Debian's ProFTPD with mod_tls's default rule that data
// connections reuse the control connection's TLS session, over explicit and
// implicit TLS: every download that follows a repair must still be served.
struct ProftpdCycle : SentinelWorld, testing::WithParamInterface<std::string> {
    TestCertificates ca;
    ProftpdServer server{ca, GetParam() == "ftps"};
    MonitoredFileList folders;
    SiteCheck siteCheck{app.path(), logs, folders,
                        [this](const std::string& body) { return mailer.sendReport(body); },
                        quickTimings()};
    CheckCycle folderCycle{app.path(),
                           logs,
                           list,
                           ftp,
                           [this](const std::string& body) { return mailer.sendReport(body); },
                           std::chrono::milliseconds(0),
                           &siteCheck};

    ProftpdCycle() { writeFile(app.file("trusted.pem"), ca.caPem()); }

    SentinelOptions proftpdOptions() const {
        SentinelOptions o = options(true, false);
        o.server = GetParam() + "://localhost";
        o.port = server.port();
        o.userName = ProftpdServer::user();
        o.password = ProftpdServer::password();
        return o;
    }

    std::string remote(const std::string& folder) const {
        return server.remoteRoot() + "/" + folder;
    }

    void expectAuthTlsAndNoStrayCommands() const {
        const std::string commands = server.commandLog();
        EXPECT_THAT(commands, Not(HasSubstr("AUTH SSL")));
        if (GetParam() == "ftpes") {
            EXPECT_THAT(commands, HasSubstr("AUTH TLS 234"));
        }
        // No hidden upload copy was left, so none is asked to be removed.
        EXPECT_THAT(commands, Not(HasSubstr("DELE .bq-upload-")));
        EXPECT_THAT(server.tlsLog(), Not(HasSubstr("did not reuse TLS session")));
    }
};

// Listed files, defaced and normal in turn: each repair's upload is followed by
// the next file's download on the same connection, and every one is checked.
TEST_P(ProftpdCycle, ListedFilesAreRepairedAndTheNextOnesChecked) {
    std::vector<std::string> expected;
    for (const std::string name : {"a.html", "b.html", "c.html", "d.html", "e.html"}) {
        const bool defaced = name != "b.html" && name != "d.html";
        addMaster("m", name, "trusted " + name, remote("www"));
        server.put("www/" + name, (defaced ? "defaced " : "trusted ") + name);
        expected.push_back(name + (defaced ? " -> !!!DIFFERENT!!! ==> FIXED !!!" : " -> NORMAL"));
    }

    ASSERT_TRUE(cycle.runCheckCycle(proftpdOptions()));
    EXPECT_THAT(errors(), IsEmpty());
    EXPECT_EQ(activity(), expected);
    for (const std::string name : {"a.html", "b.html", "c.html", "d.html", "e.html"})
        EXPECT_EQ(server.read("www/" + name), "trusted " + name);

    // The next cycle finds the site as its masters.
    ASSERT_TRUE(cycle.runCheckCycle(proftpdOptions()));
    EXPECT_THAT(errors(), IsEmpty());
    EXPECT_EQ(activity().size(), expected.size() + 5);
    EXPECT_EQ(activity().back(), "e.html -> NORMAL");
    expectAuthTlsAndNoStrayCommands();
}

// A folder row over one connection with several repairs in a row: changed and
// missing files are put right, and the files after them are still checked.
TEST_P(ProftpdCycle, FolderRowRepairsSeveralFilesInARow) {
    SiteSettings settings;
    settings.connections = 1;
    ASSERT_FALSE(saveSiteSettings(app.path(), settings));
    const std::string root = masters.path() + "www";
    for (const std::string name : {"a.html", "b.html", "c.html", "d.html", "e.html", "f.html"}) {
        fs::create_directories(root);
        writeFile(root + "/" + name, "trusted " + name);
    }
    server.put("www/a.html", "defaced a");
    server.put("www/b.html", "defaced b");
    server.put("www/c.html", "trusted c.html");
    server.put("www/d.html", "defaced d");
    server.put("www/f.html", "trusted f.html");
    folders.add({root, remote("www"), -1});

    ASSERT_TRUE(folderCycle.runCheckCycle(proftpdOptions()));
    EXPECT_THAT(errors(), IsEmpty());
    EXPECT_THAT(activity(),
                ElementsAre("a.html -> !!!DIFFERENT!!! ==> FIXED !!!",
                            "b.html -> !!!DIFFERENT!!! ==> FIXED !!!", "c.html -> NORMAL",
                            "d.html -> !!!DIFFERENT!!! ==> FIXED !!!",
                            "e.html -> !!!MISSING!!! ==> RESTORED !!!", "f.html -> NORMAL"));
    for (const std::string name : {"a.html", "b.html", "c.html", "d.html", "e.html", "f.html"})
        EXPECT_EQ(server.read("www/" + name), "trusted " + name);

    ASSERT_TRUE(folderCycle.runCheckCycle(proftpdOptions()));
    EXPECT_THAT(errors(), IsEmpty());
    const auto again = activity();
    ASSERT_EQ(again.size(), 12u);
    for (std::size_t i = 6; i < again.size(); ++i)
        EXPECT_THAT(again[i], testing::EndsWith(" -> NORMAL"));
    expectAuthTlsAndNoStrayCommands();
}

INSTANTIATE_TEST_SUITE_P(Tls, ProftpdCycle, testing::Values("ftpes", "ftps"),
                         [](const auto& info) { return info.param; });

} // namespace
