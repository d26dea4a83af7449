#include "base/system_error.h"
#include "support/server_process.h"
#include "support/temp_dir.h"
#include "transport/ftp_session.h"

#include <cerrno>
#include <chrono>
#include <fcntl.h>
#include <filesystem>
#include <gtest/gtest.h>
#include <unistd.h>

using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

const std::string user = "walker";
const std::string password = "Wk-5Rt!secret";

// A session on a server that marks every CWD it receives, so a test can tell
// whether a transfer changed directory first.
struct FtpSessionByPath : testing::Test {
    TempDir home;
    TempDir scratch;
    std::string marker = scratch.file("cwd-arrived");
    ServerProcess server{"ftp_server.py",
                         {"--home", home.path(), "--user", user, "--password", password,
                          "--delay-cwd", "0", "--cwd-marker", marker}};
    FtpSession session{FtpAddress{FtpTransport::Plain, "127.0.0.1", server.port()}, user, password,
                       timings()};

    static FtpTimings timings() {
        FtpTimings t;
        t.connectTimeout = 10s;
        t.stallTimeout = 10s;
        return t;
    }

    void serverFile(const std::string& relative, const std::string& content) {
        fs::create_directories(fs::path(home.file(relative)).parent_path());
        writeFile(home.file(relative), content);
    }

    // The bytes retrieveByPath delivers, or nullopt when it fails.
    std::optional<std::string> byPath(const std::string& directory, const std::string& name) {
        std::string received;
        const bool done = session.retrieveByPath(directory, name,
                                                 [&received](const char* data, std::size_t size) {
                                                     received.append(data, size);
                                                     return 0;
                                                 });
        return done ? std::optional<std::string>(received) : std::nullopt;
    }
};

} // namespace

// Absolute, relative and login-folder paths all arrive without a CWD, also
// after another transfer left the session in a different directory.
TEST_F(FtpSessionByPath, FetchesEveryKindOfPathWithoutChangingDirectory) {
    serverFile("www/deep/page.html", "deep page");
    serverFile("top.html", "top page");
    serverFile("elsewhere/other.html", "other");
    ASSERT_TRUE(session.login());

    struct Case {
        std::string directory, name, content;
    };
    for (const Case& c :
         {Case{"/www/deep", "page.html", "deep page"}, Case{"www/deep", "page.html", "deep page"},
          Case{"", "top.html", "top page"}, Case{"/", "top.html", "top page"}}) {
        SCOPED_TRACE(c.directory);
        EXPECT_EQ(byPath(c.directory, c.name), c.content);
        EXPECT_FALSE(pathExists(marker));
    }

    // The marker works: a retrieve by directory does change into it.
    const int fd = ::open(scratch.file("other.html").c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0600);
    ASSERT_GE(fd, 0);
    EXPECT_TRUE(session.retrieve("/elsewhere", "other.html", fd, false));
    ::close(fd);
    EXPECT_TRUE(pathExists(marker));
    EXPECT_EQ(readFile(scratch.file("other.html")), "other");

    // Relative paths still start at the login folder, not where the CWD went.
    EXPECT_EQ(byPath("www/deep", "page.html"), "deep page");
    EXPECT_EQ(byPath("", "top.html"), "top page");
}

TEST_F(FtpSessionByPath, MissingFilesAndRefusingSinksFailWithTheirCause) {
    serverFile("www/page.html", std::string(300000, 'p'));
    ASSERT_TRUE(session.login());

    EXPECT_EQ(byPath("/www", "gone.html"), std::nullopt);
    EXPECT_FALSE(session.failureText().empty());
    EXPECT_EQ(byPath("/nowhere", "page.html"), std::nullopt);
    EXPECT_FALSE(session.connectionLost());

    std::size_t taken = 0;
    EXPECT_FALSE(
        session.retrieveByPath("/www", "page.html", [&taken](const char*, std::size_t size) {
            taken += size;
            return ENOSPC;
        }));
    EXPECT_EQ(session.localWriteError(), ENOSPC);
    EXPECT_EQ(session.failureText(), systemErrorText(ENOSPC));
    EXPECT_GT(taken, 0u);

    // The session goes on working after each failure.
    EXPECT_EQ(byPath("/www", "page.html"), std::string(300000, 'p'));
    EXPECT_EQ(session.localWriteError(), 0);
}

// A server that refuses one data connection with 425 (a passive port taken
// for a moment): each kind of transfer is tried once more on a new data
// connection and ends with exactly the bytes of one whole transfer.
TEST(FtpSessionDataRetry, EachTransferIsTriedAgainAfterARefusedDataConnection) {
    enum class Kind { Retrieve, RetrieveByPath, Store, List };
    for (const Kind kind : {Kind::Retrieve, Kind::RetrieveByPath, Kind::Store, Kind::List}) {
        SCOPED_TRACE(static_cast<int>(kind));
        TempDir home;
        TempDir local;
        const std::string content(200000, 'r');
        fs::create_directories(home.file("www"));
        writeFile(home.file("www/page.html"), content);
        ServerProcess server{"ftp_server.py",
                             {"--home", home.path(), "--user", user, "--password", password,
                              "--refuse-data-connection", "1"}};
        FtpSession session{FtpAddress{FtpTransport::Plain, "127.0.0.1", server.port()}, user,
                           password, FtpSessionByPath::timings()};
        ASSERT_TRUE(session.login());
        std::string received;
        const auto sink = [&received](const char* data, std::size_t size) {
            received.append(data, size);
            return 0;
        };
        switch (kind) {
        case Kind::Retrieve: {
            const int fd = ::open(local.file("page.html").c_str(), O_RDWR | O_CREAT, 0600);
            ASSERT_GE(fd, 0);
            EXPECT_TRUE(session.retrieve("/www", "page.html", fd)) << session.failureText();
            ::close(fd);
            EXPECT_EQ(readFile(local.file("page.html")), content);
            break;
        }
        case Kind::RetrieveByPath:
            EXPECT_TRUE(session.retrieveByPath("/www", "page.html", sink)) << session.failureText();
            EXPECT_EQ(received, content);
            break;
        case Kind::Store: {
            const std::string master(150000, 'm');
            writeFile(local.file("master.html"), master);
            const int fd = ::open(local.file("master.html").c_str(), O_RDONLY);
            ASSERT_GE(fd, 0);
            EXPECT_TRUE(session.store("/www", "page.html", fd, static_cast<off_t>(master.size())))
                << session.failureText();
            ::close(fd);
            EXPECT_EQ(readFile(home.file("www/page.html")), master);
            break;
        }
        case Kind::List:
            EXPECT_TRUE(session.list("/www", FtpSession::Listing::Facts, sink))
                << session.failureText();
            EXPECT_NE(received.find("page.html"), std::string::npos);
            EXPECT_EQ(received.find("page.html"), received.rfind("page.html"));
            break;
        }
    }
}

// A download by path the server breaks off with 426 after part of the file:
// tried again from the first byte, the sink started over first; a sink that
// took bytes and cannot start over is not given them twice.
TEST(FtpSessionDataRetry, ABrokenDownloadStartsOverFromItsFirstByte) {
    enum class Kind { RestartingSink, SinkWithoutRestart };
    for (const Kind kind : {Kind::RestartingSink, Kind::SinkWithoutRestart}) {
        SCOPED_TRACE(static_cast<int>(kind));
        TempDir home;
        TempDir local;
        std::string content;
        for (int i = 0; content.size() < 300000; ++i)
            content += std::to_string(i) + "\n";
        fs::create_directories(home.file("www"));
        writeFile(home.file("www/page.html"), content);
        ServerProcess server{"ftp_server.py",
                             {"--home", home.path(), "--user", user, "--password", password,
                              "--abort-download-after", "100000"}};
        FtpSession session{FtpAddress{FtpTransport::Plain, "127.0.0.1", server.port()}, user,
                           password, FtpSessionByPath::timings()};
        ASSERT_TRUE(session.login());
        std::string received;
        int restarts = 0;
        const auto sink = [&received](const char* data, std::size_t size) {
            received.append(data, size);
            return 0;
        };
        switch (kind) {
        case Kind::RestartingSink:
            EXPECT_TRUE(session.retrieveByPath("/www", "page.html", sink, [&] {
                ++restarts;
                received.clear();
                return true;
            })) << session.failureText();
            EXPECT_EQ(restarts, 1);
            EXPECT_TRUE(received == content) << received.size();
            break;
        case Kind::SinkWithoutRestart:
            EXPECT_FALSE(session.retrieveByPath("/www", "page.html", sink));
            EXPECT_NE(session.failureText().find("426"), std::string::npos)
                << session.failureText();
            EXPECT_TRUE(content.starts_with(received)) << received.size();
            break;
        }
    }
}
