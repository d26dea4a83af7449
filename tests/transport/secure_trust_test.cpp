#include "support/secure_servers.h"
#include "support/server_process.h"
#include "support/temp_dir.h"
#include "support/test_certificates.h"
#include "tls/trust_store.h"
#include "transport/ftp_test_connection.h"

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <gmock/gmock.h>

using testing::HasSubstr;
using testing::Not;

namespace {

FtpTimings quick() {
    FtpTimings timings;
    timings.pauseAfterConnect = std::chrono::milliseconds(0);
    timings.connectTimeout = std::chrono::seconds(10);
    timings.stallTimeout = std::chrono::seconds(10);
    return timings;
}

struct SecureTrust : testing::Test {
    TempDir app;
    TempDir keys;
    TempDir home; // the user's ~, with no known_hosts unless a test writes one
    std::string savedHome = std::getenv("HOME") ? std::getenv("HOME") : "";

    SecureTrust() { ::setenv("HOME", home.path().c_str(), 1); }
    ~SecureTrust() override { ::setenv("HOME", savedHome.c_str(), 1); }

    FtpTestOutcome login(const std::string& server, int port, const std::string& user,
                         const std::string& password) {
        return testFtpLogin(server, port, user, password, {}, quick(), app.path());
    }
};

struct FtpsTrust : SecureTrust {
    TestCertificates ca;
    TempDir site;

    ServerProcess tlsServer(const std::string& mode, bool otherName = false) {
        return ServerProcess("ftp_server.py",
                             {"--home", site.path(), "--user", "u", "--password", "Pw-ftps-1",
                              "--tls", mode, "--certfile",
                              ca.certFile(otherName ? "elsewhere" : "server"), "--keyfile",
                              ca.keyFile(otherName ? "elsewhere" : "server")});
    }
};

TEST_F(FtpsTrust, UntrustedCertificateIsRefusedUntilTheUserTrustsIt) {
    for (const std::string mode : {"explicit", "implicit"}) {
        SCOPED_TRACE(mode);
        ServerProcess server = tlsServer(mode);
        const std::string address =
            (mode == "explicit" ? "ftpes://" : "ftps://") + std::string("localhost");
        const FtpTestOutcome refused = login(address, server.port(), "u", "Pw-ftps-1");
        EXPECT_FALSE(refused.connected);
        ASSERT_TRUE(refused.untrusted.has_value());
        EXPECT_EQ(refused.untrusted->kind, UntrustedPeer::Kind::Certificate);
        EXPECT_THAT(refused.failure, HasSubstr("certificate not trusted"));
        EXPECT_THAT(refused.failure, HasSubstr(refused.untrusted->fingerprint));
        EXPECT_THAT(refused.failure, Not(HasSubstr("Pw-ftps-1")));

        TrustStore(app.path()).trustCertificate(refused.untrusted->trustText);
        EXPECT_TRUE(login(address, server.port(), "u", "Pw-ftps-1").connected);
        std::remove(app.file("trusted.pem").c_str());
    }
}

TEST_F(FtpsTrust, TrustedAuthorityStillNeedsTheRightHostName) {
    writeFile(app.file("trusted.pem"), ca.caPem());
    ServerProcess server = tlsServer("explicit", true);
    const FtpTestOutcome outcome = login("ftpes://localhost", server.port(), "u", "Pw-ftps-1");
    EXPECT_FALSE(outcome.connected);
    EXPECT_FALSE(outcome.untrusted.has_value()); // trusting it would not help
    EXPECT_THAT(outcome.failure, HasSubstr("localhost"));
}

TEST_F(FtpsTrust, ExpiredCertificateIsRefusedAndNeverOfferedForTrust) {
    ServerProcess server("ftp_server.py",
                         {"--home", site.path(), "--user", "u", "--password", "Pw-ftps-1", "--tls",
                          "explicit", "--certfile", ca.certFile("expired"), "--keyfile",
                          ca.keyFile("expired")});
    // The issuer is known: only the date is wrong, and trusting would not cure it.
    writeFile(app.file("trusted.pem"), ca.caPem());
    const FtpTestOutcome outcome = login("ftpes://localhost", server.port(), "u", "Pw-ftps-1");
    EXPECT_FALSE(outcome.connected);
    EXPECT_FALSE(outcome.untrusted.has_value());
    EXPECT_THAT(outcome.failure, HasSubstr("certificate refused: certificate has expired"));

    // Trusting the certificate itself changes nothing.
    writeFile(app.file("trusted.pem"), ca.caPem() + ca.pem("expired"));
    const FtpTestOutcome again = login("ftpes://localhost", server.port(), "u", "Pw-ftps-1");
    EXPECT_FALSE(again.connected);
    EXPECT_FALSE(again.untrusted.has_value());
    EXPECT_THAT(again.failure, HasSubstr("expired"));
}

TEST_F(FtpsTrust, ExplicitTlsNeverFallsBackToPlainFtp) {
    ServerProcess plain("ftp_server.py",
                        {"--home", site.path(), "--user", "u", "--password", "Pw-ftps-1"});
    const FtpTestOutcome outcome = login("ftpes://localhost", plain.port(), "u", "Pw-ftps-1");
    EXPECT_FALSE(outcome.connected);
    EXPECT_THAT(outcome.failure, HasSubstr("refused TLS"));
    EXPECT_TRUE(login("localhost", plain.port(), "u", "Pw-ftps-1").connected);
}

struct SftpTrust : SecureTrust {
    TempDir sshd;
};

TEST_F(SftpTrust, UnknownThenTrustedThenChangedHostKey) {
    int port = 0;
    {
        ServerProcess server("sshd_server.py", {"--dir", sshd.path()});
        port = server.port();
        const FtpTestOutcome unknown = login("sftp://127.0.0.1", port, sftpUser, sftpPassword());
        EXPECT_FALSE(unknown.connected);
        ASSERT_TRUE(unknown.untrusted.has_value());
        EXPECT_EQ(unknown.untrusted->kind, UntrustedPeer::Kind::HostKey);
        EXPECT_FALSE(unknown.untrusted->changed);
        EXPECT_EQ(unknown.untrusted->trustText, knownHostsLine(sshd.file("host_key.pub"), port));
        EXPECT_THAT(unknown.failure, HasSubstr("host key not trusted"));

        TrustStore(app.path()).trustHostKey(unknown.untrusted->trustText);
        EXPECT_TRUE(login("sftp://127.0.0.1", port, sftpUser, sftpPassword()).connected);
    }
    // Another key on the same address: refused loudly, never offered as new.
    std::remove(sshd.file("host_key").c_str());
    ServerProcess changed("sshd_server.py", {"--dir", sshd.path(), "--port", std::to_string(port)});
    const FtpTestOutcome outcome = login("sftp://127.0.0.1", port, sftpUser, sftpPassword());
    EXPECT_FALSE(outcome.connected);
    ASSERT_TRUE(outcome.untrusted.has_value());
    EXPECT_TRUE(outcome.untrusted->changed);
    EXPECT_THAT(outcome.failure, HasSubstr("HOST KEY CHANGED"));
    EXPECT_THAT(outcome.failure, Not(HasSubstr(sftpPassword())));
}

TEST_F(SftpTrust, TheUsersOwnKnownHostsIsConsulted) {
    ServerProcess server("sshd_server.py", {"--dir", sshd.path()});
    std::filesystem::create_directories(home.path() + ".ssh");
    writeFile(home.path() + ".ssh/known_hosts",
              "# mine\n" + knownHostsLine(sshd.file("host_key.pub"), server.port()) + "\n");
    EXPECT_TRUE(login("sftp://127.0.0.1", server.port(), sftpUser, sftpPassword()).connected);
}

TEST_F(SftpTrust, KeyBesideTheSettingsWithItsPassphrase) {
    ServerProcess server("sshd_server.py", {"--dir", sshd.path()});
    TrustStore(app.path()).trustHostKey(knownHostsLine(sshd.file("host_key.pub"), server.port()));
    ASSERT_EQ(
        std::system(("ssh-keygen -q -t ed25519 -N 'key-Phrase-9' -f '" + app.path() + "id_ed25519'")
                        .c_str()),
        0);
    writeFile(sshd.file(std::string("authorized_keys_") + sftpUser),
              readFile(app.file("id_ed25519.pub")));
    // sshd reads the authorized keys as the user.
    std::filesystem::permissions(sshd.path(), std::filesystem::perms::others_exec,
                                 std::filesystem::perm_options::add);
    const std::string address = "sftp://127.0.0.1:" + std::to_string(server.port());

    const FtpTestOutcome withKey = login(address, 21, sftpUser, "key-Phrase-9");
    EXPECT_TRUE(withKey.connected) << withKey.failure;
    // With a key the account's password is not tried: it is the wrong passphrase.
    const FtpTestOutcome wrong = login(address, 21, sftpUser, sftpPassword());
    EXPECT_FALSE(wrong.connected);
    EXPECT_THAT(wrong.failure, HasSubstr("passphrase"));
    EXPECT_THAT(wrong.failure, Not(HasSubstr(sftpPassword())));

    // A key path in the settings that cannot be read is named.
    writeFile(app.file("Settings.ini"), "[ADVANCED]\nSftpKey=" + app.path() + "no_such_key\n");
    const FtpTestOutcome unreadable = login(address, 21, sftpUser, "key-Phrase-9");
    EXPECT_FALSE(unreadable.connected);
    EXPECT_THAT(unreadable.failure, HasSubstr("cannot read the key file " + app.path() +
                                              "no_such_key (No such file or directory)"));
}

} // namespace
