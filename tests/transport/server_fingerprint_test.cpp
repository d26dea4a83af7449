#include "base/file_sha256.h"
#include "base/fingerprint.h"
#include "support/server_process.h"
#include "support/temp_dir.h"
#include "transport/ftp_session.h"
#include "transport/server_fingerprint.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <filesystem>
#include <gtest/gtest.h>

using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

TEST(ServerFingerprintWords, PicksAnMd5CommandFirstAndReadsOnlyWellFormedAnswers) {
    using C = FingerprintCommand;
    struct Offer {
        std::vector<std::string> lines;
        C command;
    };
    for (const auto& [lines, command] :
         {Offer{{" MDTM", " HASH SHA-256*;MD5;SHA-1", " XMD5", " SIZE"}, C::Xmd5},
          Offer{{" hash sha-1*;md5"}, C::HashMd5},
          Offer{{" HASH SHA-256*;SHA-512", " XSHA256"}, C::Xsha256},
          Offer{{" HASH SHA-256*"}, C::HashSha256},
          Offer{{" HASH", " XCRC", " MLST type*;size*;"}, C::None}, Offer{{}, C::None}})
        EXPECT_EQ(fingerprintCommandOf(lines), command) << (lines.empty() ? "" : lines[0]);

    const std::string md5 = "D41D8CD98F00B204E9800998ECF8427E";
    const std::string sha(64, 'a');
    struct Reply {
        C command;
        std::string line;
        std::optional<std::string> fingerprint;
    };
    for (const auto& [command, line, fingerprint] :
         {Reply{C::Xmd5, "250 " + md5, "d41d8cd98f00b204e9800998ecf8427e"},
          Reply{C::Xmd5, "213 " + md5 + " /www/a.html", "d41d8cd98f00b204e9800998ecf8427e"},
          Reply{C::HashMd5, "213 MD5 0-49 " + md5 + " /www/a.html",
                "d41d8cd98f00b204e9800998ecf8427e"},
          Reply{C::HashSha256, "213 SHA-256 0-49 " + sha + " a.html", sha},
          // The wrong algorithm, length, code or no fingerprint at all.
          Reply{C::HashMd5, "213 SHA-256 0-49 " + sha + " a.html", std::nullopt},
          Reply{C::Xmd5, "250 " + sha, std::nullopt}, Reply{C::Xmd5, "550 " + md5, std::nullopt},
          Reply{C::Xmd5, "250 NOT-A-FINGERPRINT", std::nullopt},
          Reply{C::Xmd5, "250 " + md5.substr(0, 31) + "G", std::nullopt},
          Reply{C::HashMd5, "213 MD5", std::nullopt}, Reply{C::Xmd5, "", std::nullopt}})
        EXPECT_EQ(fingerprintInReply(command, line), fingerprint) << line;
}

const std::string user = "walker";
const std::string password = "Wk-5Rt!secret";

std::string md5Of(const std::string& content) {
    TMD5 md5;
    md5.Update(content.data(), static_cast<std::uint32_t>(content.size()));
    std::string text = md5.DigestText();
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

// The server's word on its files, over both commands, on absolute and
// relative folders, the algorithm chosen once on each connection.
TEST(ServerFingerprintSession, AsksByXmd5OrHashAndChoosesTheAlgorithmOncePerConnection) {
    for (const auto& [mode, command] : {std::pair{"honest", FingerprintCommand::Xmd5},
                                        {"hash-only", FingerprintCommand::HashMd5}}) {
        SCOPED_TRACE(mode);
        TempDir home, logs;
        fs::create_directories(home.path() + "www/sub dir");
        writeFile(home.path() + "www/sub dir/a page.html", "alpha");
        writeFile(home.path() + "www/b.html", "bravo");
        ServerProcess server{"ftp_server.py",
                             {"--home", home.path(), "--user", user, "--password", password,
                              "--fingerprints", mode, "--command-log", logs.file("commands")}};
        FtpTimings timings;
        timings.connectTimeout = 10s;
        timings.stallTimeout = 10s;
        FtpSession session{FtpAddress{FtpTransport::Plain, "127.0.0.1", server.port()}, user,
                           password, timings};
        ASSERT_TRUE(session.login());
        const auto features = session.features();
        ASSERT_TRUE(features);
        EXPECT_EQ(fingerprintCommandOf(*features), command);

        EXPECT_EQ(session.serverFingerprint("/www/sub dir", "a page.html", command),
                  md5Of("alpha"));
        EXPECT_EQ(session.serverFingerprint("www", "b.html", command), md5Of("bravo"));
        EXPECT_EQ(session.serverFingerprint("/www", "missing.html", command), std::nullopt);
        EXPECT_NE(session.failureText().find("550"), std::string::npos) << session.failureText();
        EXPECT_FALSE(session.connectionLost());
        EXPECT_EQ(session.serverFingerprint("/www", "b.html", command), md5Of("bravo"));

        // libcurl drops the connection after the refused one and makes a new
        // one: OPTS HASH goes once on each, never per file.
        const std::string log = readFile(logs.file("commands"));
        const auto count = [&log](const std::string& word) {
            std::size_t n = 0;
            for (auto at = log.find(word); at != std::string::npos; at = log.find(word, at + 1))
                ++n;
            return n;
        };
        EXPECT_EQ(count("OPTS HASH MD5"),
                  command == FingerprintCommand::HashMd5 ? count("USER ") : 0u);
    }
}

// A server that never answers a fingerprint request costs the short
// fingerprint time-out, not the stall time-out; a vast reply line is a
// garbled reply whose text stays short. The session works on after either.
TEST(ServerFingerprintSession, UnansweredOrVastRepliesEndQuickly) {
    for (const std::string mode : {"silent", "huge"}) {
        SCOPED_TRACE(mode);
        TempDir home;
        fs::create_directories(home.path() + "www");
        writeFile(home.path() + "www/b.html", "bravo");
        ServerProcess server{"ftp_server.py",
                             {"--home", home.path(), "--user", user, "--password", password,
                              "--fingerprints", mode}};
        FtpTimings timings;
        timings.connectTimeout = 10s;
        timings.stallTimeout = 60s;
        timings.fingerprintTimeout = 1s;
        FtpSession session{FtpAddress{FtpTransport::Plain, "127.0.0.1", server.port()}, user,
                           password, timings};
        ASSERT_TRUE(session.login());
        EXPECT_EQ(session.serverFingerprint("/www", "b.html", FingerprintCommand::Xmd5),
                  std::nullopt);
        EXPECT_TRUE(session.fingerprintReplyFailed());
        EXPECT_EQ(session.failureText().starts_with(mode == "silent" ? "no reply within 1 s"
                                                                     : "a garbled reply"),
                  true)
            << session.failureText();
        EXPECT_LT(session.failureText().size(), 200u);
        std::string received;
        EXPECT_TRUE(session.retrieveByPath("/www", "b.html",
                                           [&received](const char* data, std::size_t size) {
                                               received.append(data, size);
                                               return 0;
                                           }))
            << session.failureText();
        EXPECT_EQ(received, "bravo");
    }
}

} // namespace

#include "support/proftpd_server.h"
#include "transport/transport_setup.h"

namespace {

// Debian's ProFTPD with mod_digest, over FTPS as hosts run it.
TEST(ServerFingerprintSession, ProftpdWithModDigestFingerprintsOverTls) {
    TestCertificates ca;
    TempDir app;
    ProftpdServer::Options options;
    options.digest = true;
    ProftpdServer server(ca, options);
    server.put("www/page one.html", "proftpd page");
    server.put("www/page.html", "proftpd page");
    writeFile(app.file("trusted.pem"), ca.caPem());
    FtpTimings timings;
    timings.connectTimeout = 10s;
    timings.stallTimeout = 10s;
    FtpSession session(FtpAddress{FtpTransport::ExplicitTls, "localhost", server.port()},
                       ProftpdServer::user(), ProftpdServer::password(), timings,
                       transportOptionsFor(app.path()));
    ASSERT_TRUE(session.login()) << session.failureText();
    const auto features = session.features();
    ASSERT_TRUE(features) << session.failureText();
    const FingerprintCommand command = fingerprintCommandOf(*features);
    EXPECT_NE(command, FingerprintCommand::None);
    EXPECT_FALSE(isSha256(command));
    // XMD5 reads the words after the path as a byte range; HASH takes the
    // whole rest of the line as the path.
    struct Ask {
        FingerprintCommand command;
        std::string name;
    };
    for (const auto& [each, name] :
         {Ask{command, "page.html"}, Ask{FingerprintCommand::HashMd5, "page one.html"},
          Ask{FingerprintCommand::HashMd5, "page.html"}})
        EXPECT_EQ(session.serverFingerprint(server.remoteRoot() + "/www", name, each),
                  md5Of("proftpd page"))
            << commandName(each) << " " << name << ": " << session.failureText() << "\n"
            << server.commandLog();
    // SHA-256, as compared with our own of the master.
    writeFile(app.file("master.html"), "proftpd page");
    for (const FingerprintCommand each :
         {FingerprintCommand::HashSha256, FingerprintCommand::Xsha256})
        EXPECT_EQ(session.serverFingerprint(server.remoteRoot() + "/www", "page.html", each),
                  fileSha256(app.file("master.html")))
            << commandName(each) << ": " << session.failureText();
}

} // namespace
