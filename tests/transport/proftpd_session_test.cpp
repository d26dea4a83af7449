#include "support/proftpd_server.h"
#include "support/temp_dir.h"
#include "support/test_certificates.h"
#include "transport/ftp_session.h"
#include "transport/transport_setup.h"

#include <chrono>
#include <fcntl.h>
#include <gmock/gmock.h>
#include <optional>
#include <unistd.h>

using testing::HasSubstr;
using testing::Not;
using namespace std::chrono_literals;

namespace {

// ProFTPD with mod_tls's default rule (a data connection must reuse the
// control connection's TLS session), over explicit and implicit TLS.
struct ProftpdSession : testing::TestWithParam<bool> {
    TestCertificates ca;
    TempDir app;
    TempDir local;
    ProftpdServer server{ca, implicit()};

    static bool implicit() { return GetParam(); }

    FtpSession session() {
        writeFile(app.file("trusted.pem"), ca.caPem());
        FtpTimings timings;
        timings.connectTimeout = 10s;
        timings.stallTimeout = 10s;
        return FtpSession(
            FtpAddress{implicit() ? FtpTransport::ImplicitTls : FtpTransport::ExplicitTls,
                       "localhost", server.port()},
            ProftpdServer::user(), ProftpdServer::password(), timings,
            transportOptionsFor(app.path()));
    }

    std::string folder(const std::string& sub) const { return server.remoteRoot() + "/" + sub; }

    static std::optional<std::string> download(FtpSession& s, const std::string& directory,
                                               const std::string& name) {
        std::string received;
        const bool done =
            s.retrieveByPath(directory, name, [&received](const char* data, std::size_t size) {
                received.append(data, size);
                return 0;
            });
        return done ? std::optional<std::string>(received) : std::nullopt;
    }

    bool upload(FtpSession& s, const std::string& directory, const std::string& name,
                const std::string& content) {
        const std::string source = local.file("upload-" + name);
        writeFile(source, content);
        const int fd = ::open(source.c_str(), O_RDONLY | O_CLOEXEC);
        const bool stored = s.store(directory, name, fd, static_cast<off_t>(content.size()));
        ::close(fd);
        return stored;
    }
};

// Download, upload, download, upload, download on one logged-in connection:
// every transfer after an upload gets its data connection (it failed with 425
// when TLS 1.3 was allowed), and the commands went out after AUTH TLS.
TEST_P(ProftpdSession, DownloadsAfterUploadsOnOneConnection) {
    server.put("www/a.html", "live a");
    server.put("www/b.html", "live b");
    FtpSession s = session();
    ASSERT_TRUE(s.login()) << s.failureText();

    EXPECT_EQ(download(s, folder("www"), "a.html"), "live a");
    ASSERT_TRUE(upload(s, folder("www"), "a.html", "master a")) << s.failureText();
    EXPECT_EQ(download(s, folder("www"), "b.html"), "live b") << s.failureText();
    ASSERT_TRUE(upload(s, folder("www"), "b.html", "master b")) << s.failureText();
    EXPECT_EQ(download(s, folder("www"), "a.html"), "master a") << s.failureText();

    // The same with the directory-changing retrieve and a listing in between.
    const std::string target = local.file("b.copy");
    const int fd = ::open(target.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    EXPECT_TRUE(s.retrieve(folder("www"), "b.html", fd)) << s.failureText();
    ::close(fd);
    EXPECT_EQ(readFile(target), "master b");
    std::string listing;
    ASSERT_TRUE(upload(s, folder("www"), "c.html", "master c")) << s.failureText();
    const FtpSession::Sink collect = [&listing](const char* data, std::size_t size) {
        listing.append(data, size);
        return 0;
    };
    EXPECT_TRUE(s.list(folder("www"), FtpSession::Listing::Facts, collect)) << s.failureText();
    EXPECT_THAT(listing, HasSubstr("c.html"));

    EXPECT_EQ(server.read("www/a.html"), "master a");
    EXPECT_EQ(server.read("www/b.html"), "master b");
    EXPECT_FALSE(pathExists(server.localPath("www/.bq-upload-a.html")));
    EXPECT_THAT(server.tlsLog(), Not(HasSubstr("did not reuse TLS session")));

    const std::string commands = server.commandLog();
    EXPECT_THAT(commands, Not(HasSubstr("AUTH SSL")));
    if (!implicit()) {
        EXPECT_THAT(commands, HasSubstr("AUTH TLS 234"));
    }
}

INSTANTIATE_TEST_SUITE_P(Tls, ProftpdSession, testing::Values(false, true),
                         [](const auto& info) { return info.param ? "implicit" : "explicit"; });

} // namespace
