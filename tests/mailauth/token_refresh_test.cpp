// Renewing the mail sign-in against the authorization server of the tests:
// rotation written before use, a run killed around a refresh, refusals, and
// endpoints or token files that cannot serve.

#include "mailauth/token_file.h"
#include "support/as_nobody.h"
#include "support/oauth_fixture.h"

#include <csignal>
#include <cstdlib>
#include <regex>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace std::chrono_literals;
using oauth_test::OAuthServerTest;

namespace {

const std::string settingsText = "[SMTP]\r\nHost=\r\nPass=keep-me\r\n";

struct TokenRefreshTest : OAuthServerTest {
    ServerProcess server{"oauth_server.py", serverArguments()};
    OAuthSettings settings = settingsFor(server);
    std::string tokenFile = dir.file("MailToken.dat");

    void SetUp() override {
        writeFile(dir.file("Settings.ini"), settingsText);
        MailSignIn first(dir.path(), settings);
        auto signedIn = signInWithBrowser(first);
        ASSERT_TRUE(std::holds_alternative<SignInStatus>(signedIn))
            << std::get<SignInFailure>(signedIn).cause;
    }

    std::vector<int> refreshIndexes() const {
        std::vector<int> indexes;
        for (const auto& entry : tokenRequests("refresh_token"))
            indexes.push_back(entry.value("refresh_index", -1));
        return indexes;
    }

    // Runs body in a child that is killed (SIGKILL) as soon as body returns.
    static void runKilledAfter(const std::function<void()>& body) {
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            body();
            raise(SIGKILL);
            _exit(0);
        }
        int status = 0;
        waitpid(child, &status, 0);
        ASSERT_TRUE(WIFSIGNALED(status));
    }
};

std::string tokenOf(const std::variant<std::string, SignInFailure>& answer) {
    if (const auto* failure = std::get_if<SignInFailure>(&answer))
        return "failure: " + failure->cause;
    return std::get<std::string>(answer);
}

} // namespace

TEST_F(TokenRefreshTest, EachRunRefreshesWithTheRotatedTokenTheRunBeforeWrote) {
    for (int run = 0; run < 3; ++run) {
        MailSignIn signIn(dir.path(), settings);
        const std::string token = tokenOf(signIn.accessToken());
        EXPECT_EQ(token.rfind("at-", 0), 0u) << token;
        // Kept in memory while it lasts; forced afresh after the server refused it.
        EXPECT_EQ(tokenOf(signIn.accessToken()), token);
        if (run == 2) {
            EXPECT_NE(tokenOf(signIn.accessToken(true)), token);
        }
    }
    EXPECT_EQ(refreshIndexes(), (std::vector<int>{0, 1, 2, 3}));
    for (const auto& entry : tokenRequests("refresh_token"))
        EXPECT_EQ(entry.value("result", ""), "ok");

    // Sealed, private, and without any token in the clear.
    struct stat info {};
    ASSERT_EQ(stat(tokenFile.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0600u);
    const std::string content = readFile(tokenFile);
    // The server's refresh tokens start "rt<n>-", which standard Base64 cannot hold.
    EXPECT_FALSE(std::regex_search(content, std::regex("rt[0-9]+-")))
        << "a refresh token in the clear";
    EXPECT_EQ(content.find("at-"), std::string::npos);
    EXPECT_NE(content.find("sealed:"), std::string::npos);
    EXPECT_EQ(readFile(dir.file("Settings.ini")), settingsText);

    MailSignIn reader(dir.path(), settings);
    const auto status = reader.status();
    ASSERT_TRUE(status);
    EXPECT_EQ(status->address, "reports@example.com");
    EXPECT_GT(status->renewedAt, 0);
    EXPECT_EQ(status->refreshExpiresAt, 0);
}

TEST_F(TokenRefreshTest, ARunKilledRightAfterARefreshLeavesTheNewTokenBehind) {
    runKilledAfter([&] {
        MailSignIn signIn(dir.path(), settings);
        signIn.accessToken();
    });
    MailSignIn next(dir.path(), settings);
    const std::string token = tokenOf(next.accessToken());
    EXPECT_EQ(token.rfind("at-", 0), 0u) << token;
    // The killed run spent token 0; the next one used the token 1 it was given.
    EXPECT_EQ(refreshIndexes(), (std::vector<int>{0, 1}));
}

TEST_F(TokenRefreshTest, ARunKilledWhileWaitingForTheAnswerLeavesTheOldTokenThatStillServes) {
    const std::string before = readFile(tokenFile);
    setMode("hang");
    runKilledAfter([&] {
        std::thread([&] {
            MailSignIn signIn(dir.path(), settings, 30s);
            signIn.accessToken();
        }).detach();
        // Killed once the server holds the request.
        while (tokenRequests("refresh_token").empty())
            usleep(20000);
    });
    EXPECT_EQ(readFile(tokenFile), before);
    setMode("normal");
    MailSignIn next(dir.path(), settings);
    EXPECT_EQ(tokenOf(next.accessToken()).rfind("at-", 0), 0u);
}

TEST_F(TokenRefreshTest, ARefusedRefreshSaysTheSignInExpiredWithTheProvidersCode) {
    // A token the server already rotated away: the real invalid_grant.
    const std::string spent = readFile(tokenFile);
    {
        MailSignIn signIn(dir.path(), settings);
        ASSERT_EQ(tokenOf(signIn.accessToken()).rfind("at-", 0), 0u);
    }
    writeFile(tokenFile, spent);
    struct Case {
        std::string mode, code;
    };
    for (const Case& c : {Case{"normal", "AADSTS70000"}, Case{"refuse", "AADSTS700082"}}) {
        SCOPED_TRACE(c.mode);
        setMode(c.mode);
        MailSignIn signIn(dir.path(), settings);
        const auto answer = signIn.accessToken();
        ASSERT_TRUE(std::holds_alternative<SignInFailure>(answer));
        const SignInFailure& failure = std::get<SignInFailure>(answer);
        EXPECT_TRUE(failure.signInNeeded);
        EXPECT_EQ(failure.providerCode, c.code);
        EXPECT_NE(failure.cause.find(
                      "The mail sign-in for reports@example.com has expired; sign in again "
                      "from Advanced Settings, or run brindlequill-check --sign-in-mail"),
                  std::string::npos)
            << failure.cause;
        EXPECT_NE(failure.cause.find("invalid_grant, " + c.code), std::string::npos)
            << failure.cause;
        EXPECT_EQ(readFile(tokenFile), spent);
    }
    EXPECT_EQ(readFile(dir.file("Settings.ini")), settingsText);
}

TEST_F(TokenRefreshTest, AnEndpointThatHangsOrAnswersNoTokenIsAClearErrorAndLosesNothing) {
    const std::string before = readFile(tokenFile);
    struct Case {
        std::string mode, words;
    };
    for (const Case& c :
         {Case{"hang", "did not answer within 2 seconds"},
          Case{"garbage", "answered with something that is no token answer (HTTP 200"},
          Case{"html", "answered with a web page (HTTP 200)"},
          Case{"server-error", "answered with a web page (HTTP 500)"}}) {
        SCOPED_TRACE(c.mode);
        setMode(c.mode);
        MailSignIn signIn(dir.path(), settings, 2s);
        const auto answer = signIn.accessToken();
        ASSERT_TRUE(std::holds_alternative<SignInFailure>(answer));
        const SignInFailure& failure = std::get<SignInFailure>(answer);
        EXPECT_EQ(failure.cause.rfind("The mail sign-in service ", 0), 0u) << failure.cause;
        EXPECT_NE(failure.cause.find(c.words), std::string::npos) << failure.cause;
        EXPECT_FALSE(failure.signInNeeded);
        EXPECT_EQ(readFile(tokenFile), before);
    }
    // The sign-in still serves once the service is back.
    setMode("normal");
    MailSignIn signIn(dir.path(), settings);
    EXPECT_EQ(tokenOf(signIn.accessToken()).rfind("at-", 0), 0u);
    EXPECT_EQ(readFile(dir.file("Settings.ini")), settingsText);
}

TEST_F(TokenRefreshTest, ATokenFileThatCannotServeIsAClearErrorAndNothingIsTouched) {
    const std::string good = readFile(tokenFile);
    TempDir elsewhere;
    const std::string target = elsewhere.file("MailToken.dat");
    writeFile(target, good);
    struct Case {
        std::string name, words;
        std::function<void()> prepare;
        bool asNobody = false;
    };
    const std::vector<Case> cases = {
        {"missing", "is missing: no one is signed in", [&] { unlink(tokenFile.c_str()); }},
        {"empty", "is empty", [&] { writeFile(tokenFile, ""); }},
        {"link", "is a symbolic link, which is not followed",
         [&] {
             unlink(tokenFile.c_str());
             ASSERT_EQ(symlink(target.c_str(), tokenFile.c_str()), 0);
         }},
        {"damaged", "is damaged",
         [&] {
             unlink(tokenFile.c_str());
             writeFile(tokenFile, "{\"refreshToken\":\"plain\"}\n");
         }},
        {"unreadable", "cannot be read: Permission denied",
         [&] {
             unlink(tokenFile.c_str());
             writeFile(tokenFile, good);
             chmod(tokenFile.c_str(), 0600);
             openForEveryone(dir.path());
         },
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.asNobody && !canSwitchToNobody())
            continue;
        c.prepare();
        const auto requestsBefore = requests().size();
        struct stat before {};
        const bool existed = lstat(tokenFile.c_str(), &before) == 0;
        const auto attempt = [&] {
            MailSignIn signIn(dir.path(), settings);
            const auto answer = signIn.accessToken();
            if (!std::holds_alternative<SignInFailure>(answer))
                return std::string("no failure");
            const SignInFailure& failure = std::get<SignInFailure>(answer);
            return failure.cause + (failure.signInNeeded ? "|needed" : "|not needed");
        };
        const std::string result = c.asNobody ? runAsNobody(attempt) : attempt();
        EXPECT_NE(result.find("The mail sign-in file " + tokenFile + " " + c.words),
                  std::string::npos)
            << result;
        EXPECT_NE(result.find("|needed"), std::string::npos) << result;
        EXPECT_EQ(requests().size(), requestsBefore) << "nothing was asked of the server";
        struct stat after {};
        EXPECT_EQ(lstat(tokenFile.c_str(), &after) == 0, existed);
        if (existed) {
            EXPECT_EQ(after.st_ino, before.st_ino);
            EXPECT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
        }
        EXPECT_EQ(readFile(target), good);
        EXPECT_EQ(readFile(dir.file("Settings.ini")), settingsText);
    }
}

TEST_F(TokenRefreshTest, ARenewalThatCannotBeSavedHandsOutNoToken) {
    // A file nobody may write stays as it is, even for root: the renewal fails
    // rather than use a token whose successor is lost.
    chmod(tokenFile.c_str(), 0400);
    MailSignIn signIn(dir.path(), settings);
    const auto answer = signIn.accessToken();
    ASSERT_TRUE(std::holds_alternative<SignInFailure>(answer)) << tokenOf(answer);
    const SignInFailure& failure = std::get<SignInFailure>(answer);
    EXPECT_NE(failure.cause.find("was not written"), std::string::npos) << failure.cause;
    EXPECT_NE(failure.cause.find("the renewed sign-in is lost"), std::string::npos)
        << failure.cause;
    EXPECT_TRUE(failure.signInNeeded);
}

TEST_F(TokenRefreshTest, SigningOutRemovesTheTokenFileOnly) {
    MailSignIn signIn(dir.path(), settings);
    ASSERT_TRUE(signIn.status());
    EXPECT_EQ(signIn.signOut(), "");
    EXPECT_FALSE(pathExists(tokenFile));
    EXPECT_FALSE(signIn.status());
    EXPECT_TRUE(pathExists(dir.file("Secrets.key")));
    EXPECT_EQ(readFile(dir.file("Settings.ini")), settingsText);
    const auto answer = signIn.accessToken();
    ASSERT_TRUE(std::holds_alternative<SignInFailure>(answer));
    EXPECT_TRUE(std::get<SignInFailure>(answer).signInNeeded);
}

TEST_F(TokenRefreshTest, SendersAtOnceSpendTheRefreshTokenOnce) {
    MailSignIn signIn(dir.path(), settings);
    std::vector<std::string> tokens(4);
    std::vector<std::thread> senders;
    for (std::string& token : tokens)
        senders.emplace_back([&signIn, &token] { token = tokenOf(signIn.accessToken()); });
    for (std::thread& sender : senders)
        sender.join();
    for (const std::string& token : tokens)
        EXPECT_EQ(token, tokens.front());
    EXPECT_EQ(refreshIndexes(), (std::vector<int>{0}));
}

TEST_F(OAuthServerTest, ASignInKnownToExpireKeepsItsEnd) {
    // Google's apps in "Testing" give refresh tokens of 7 days.
    ServerProcess server("oauth_server.py", serverArguments({"--refresh-expires-in", "604800"}));
    MailSignIn signIn(dir.path(), settingsFor(server));
    const auto result = signInWithBrowser(signIn);
    ASSERT_TRUE(std::holds_alternative<SignInStatus>(result));
    const SignInStatus& status = std::get<SignInStatus>(result);
    EXPECT_EQ(status.refreshExpiresAt - status.renewedAt, 604800);
    ASSERT_TRUE(MailSignIn(dir.path(), settingsFor(server)).status());
    EXPECT_EQ(MailSignIn(dir.path(), settingsFor(server)).status()->refreshExpiresAt,
              status.refreshExpiresAt);
}

TEST_F(TokenRefreshTest, ASignInFromSystemdsCredentialsIsRenewedIntoTheAppFolder) {
    // LoadCredential= hands a read-only copy; the renewed token goes beside Settings.ini.
    TempDir credentials;
    const std::string credential = credentials.file("MailToken.dat");
    writeFile(credential, readFile(tokenFile));
    chmod(credential.c_str(), 0400);
    unlink(tokenFile.c_str());
    setenv("CREDENTIALS_DIRECTORY", credentials.path().c_str(), 1);
    const std::unique_ptr<void, void (*)(void*)> unset(
        this, [](void*) { unsetenv("CREDENTIALS_DIRECTORY"); });
    const std::string before = readFile(credential);
    {
        MailSignIn signIn(dir.path(), settings);
        EXPECT_EQ(signIn.tokenFile(), credential);
        EXPECT_EQ(tokenOf(signIn.accessToken()).rfind("at-", 0), 0u);
    }
    EXPECT_EQ(readFile(credential), before);
    ASSERT_TRUE(pathExists(tokenFile));
    MailSignIn next(dir.path(), settings);
    EXPECT_EQ(next.tokenFile(), tokenFile);
    EXPECT_EQ(tokenOf(next.accessToken()).rfind("at-", 0), 0u);
    EXPECT_EQ(refreshIndexes(), (std::vector<int>{0, 1}));
}
