// The checker's mail sign-in against the authorization server of the tests:
// --sign-in-mail (the device code; the browser with its loopback redirect or
// the address pasted back), --show-settings naming who is signed in, and
// --set of the [SMTP] sign-in keys with their checks.

#include "cli/command_runner.h"
#include "support/server_process.h"

#include <curl/curl.h>
#include <fcntl.h>
#include <gmock/gmock.h>
#include <regex>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

using testing::HasSubstr;
using testing::Not;

namespace {

// The checker and the test browser must reach loopback without a proxy.
const std::map<std::string, std::string> loopbackEnvironment = {
    {"no_proxy", "127.0.0.1,localhost"}};

// The address a stream printed (the first "http://..." up to a blank), waiting for it to appear.
std::string waitForAddress(const std::string& path, const std::string& start) {
    for (int i = 0; i < 1000; ++i) {
        const std::string text = pathExists(path) ? readFile(path) : "";
        if (const auto at = text.find(start); at != std::string::npos) {
            const auto end = text.find_first_of(" \n", at);
            if (end != std::string::npos)
                return text.substr(at, end - at);
        }
        usleep(20000);
    }
    return {};
}

// GETs address; the Location it redirects to (follow=false) or the final status (follow=true).
std::string fetch(const std::string& address, bool follow) {
    CURL* curl = curl_easy_init();
    curl_easy_setopt(curl, CURLOPT_URL, address.c_str());
    curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, follow ? 1L : 0L);
    curl_easy_setopt(curl, CURLOPT_NOPROXY, "127.0.0.1");
    curl_easy_setopt(curl, CURLOPT_TIMEOUT, 20L);
    curl_easy_setopt(
        curl, CURLOPT_WRITEFUNCTION,
        +[](char*, size_t size, size_t count, void*) { return size * count; });
    std::string result;
    if (curl_easy_perform(curl) == CURLE_OK) {
        char* location = nullptr;
        long status = 0;
        curl_easy_getinfo(curl, CURLINFO_REDIRECT_URL, &location);
        curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
        result = follow ? std::to_string(status) : (location ? location : "");
    }
    curl_easy_cleanup(curl);
    return result;
}

struct MailSignInCommand : testing::Test {
    TempDir app, scratch, records;
    std::string base;

    CheckerResult run(std::vector<std::string> arguments, const std::string& inputFrom = {}) {
        CheckerRun checker;
        checker.arguments = {"--folder", app.path()};
        checker.arguments.insert(checker.arguments.end(), arguments.begin(), arguments.end());
        checker.environment = loopbackEnvironment;
        checker.inputFrom = inputFrom;
        return runChecker(checker, scratch);
    }

    // The custom provider pointed at server, set with the checker's own --set.
    void setUpProvider(const ServerProcess& server, bool device = true) {
        base = "http://127.0.0.1:" + std::to_string(server.port());
        std::vector<std::string> sets = {"SMTP.Auth=oauth2",
                                         "SMTP.OAuthProvider=custom",
                                         "SMTP.OAuthClientId=test-client",
                                         "SMTP.OAuthScope=mail.send",
                                         "SMTP.OAuthAuthorizeUrl=" + base + "/authorize",
                                         "SMTP.OAuthTokenUrl=" + base + "/token"};
        if (device)
            sets.push_back("SMTP.OAuthDeviceUrl=" + base + "/device");
        std::vector<std::string> arguments;
        for (const std::string& set : sets) {
            arguments.push_back("--set");
            arguments.push_back(set);
        }
        const CheckerResult result = run(arguments);
        ASSERT_EQ(result.exitCode, 0) << result.err;
    }

    void expectNoTokenIn(const std::string& text) {
        // The server's refresh tokens start "rt<n>-", its access tokens "at-".
        EXPECT_FALSE(std::regex_search(text, std::regex("rt[0-9]+-"))) << text;
        EXPECT_THAT(text, Not(HasSubstr("at-")));
    }
};

} // namespace

TEST_F(MailSignInCommand, TheDeviceSignInPrintsTheCodeWaitsAndKeepsTheSignIn) {
    ServerProcess server("oauth_server.py",
                         {"--approve-after-polls", "1", "--user", "ops@example.org", "--log",
                          records.file("oauth.log")});
    setUpProvider(server);
    const CheckerResult result = run({"--sign-in-mail"});
    EXPECT_EQ(result.exitCode, 0) << result.err;
    EXPECT_THAT(result.err, testing::ContainsRegex("open " + base +
                                                   "/verify in a browser on any machine and "
                                                   "enter the code [0-9]{4}-[0-9]{4}"));
    EXPECT_EQ(result.out, "Signed in as ops@example.org\n");
    struct stat info {};
    ASSERT_EQ(stat(app.file("MailToken.dat").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0600u);
    expectNoTokenIn(result.out + result.err + readFile(app.file("MailToken.dat")));

    const CheckerResult shown = run({"--show-settings"});
    EXPECT_EQ(shown.exitCode, 0);
    EXPECT_THAT(shown.out, HasSubstr("SMTP.Auth=oauth2\n"));
    EXPECT_THAT(shown.out,
                testing::ContainsRegex("Mail sign-in: signed in as ops@example.org, last renewed "
                                       "20[0-9]{2}-[0-9]{2}-[0-9]{2} [0-9:]{8} "));
    EXPECT_THAT(shown.out, HasSubstr("(kept sealed in " + app.file("MailToken.dat") + ")"));
    expectNoTokenIn(shown.out);
}

TEST_F(MailSignInCommand, ADeviceSignInThatIsRefusedOrTimesOutExitsOne) {
    struct Case {
        const char* name;
        std::vector<std::string> arguments;
        const char* words;
    };
    for (const Case& c : {Case{"declined",
                               {"--approve-after-polls", "0", "--deny-device"},
                               "The sign-in was declined."},
                          Case{"expired",
                               {"--device-expires-in", "1"},
                               "The code expired before the sign-in was done"}}) {
        SCOPED_TRACE(c.name);
        ServerProcess server("oauth_server.py", c.arguments);
        setUpProvider(server);
        const auto before = snapshotTree(app.path());
        const CheckerResult result = run({"--sign-in-mail"});
        EXPECT_EQ(result.exitCode, 1);
        EXPECT_THAT(result.err, HasSubstr(c.words));
        EXPECT_EQ(result.out, "");
        EXPECT_EQ(snapshotTree(app.path()), before);
    }
}

TEST_F(MailSignInCommand, WithoutADeviceFlowTheBrowserSignsInThroughTheLoopbackPort) {
    ServerProcess server("oauth_server.py", {"--log", records.file("oauth.log")});
    setUpProvider(server, false);
    CheckerResult result;
    std::thread checker([&] { result = run({"--sign-in-mail"}); });
    const std::string address =
        waitForAddress(scratch.file("checker-stderr"), base + "/authorize?");
    ASSERT_FALSE(address.empty());
    EXPECT_EQ(fetch(address, true), "200"); // the checker's page after the redirect
    checker.join();
    EXPECT_EQ(result.exitCode, 0) << result.err;
    EXPECT_EQ(result.out, "Signed in as reports@example.com\n");
    EXPECT_THAT(result.err, HasSubstr("ssh -L "));
    EXPECT_THAT(readFile(records.file("oauth.log")), HasSubstr("\"pkce\": \"ok\""));
}

TEST_F(MailSignInCommand, TheAddressTheBrowserWasSentToCanBePastedBack) {
    ServerProcess server("oauth_server.py", {});
    setUpProvider(server, false);
    const std::string pipe = scratch.file("typed");
    ASSERT_EQ(mkfifo(pipe.c_str(), 0600), 0);
    CheckerResult result;
    std::thread checker([&] { result = run({"--sign-in-mail"}, pipe); });
    const int typing = open(pipe.c_str(), O_WRONLY);
    ASSERT_GE(typing, 0);
    const std::string address =
        waitForAddress(scratch.file("checker-stderr"), base + "/authorize?");
    ASSERT_FALSE(address.empty());
    // A browser on another machine lands on a page it cannot load; its address is pasted.
    const std::string landed = fetch(address, false);
    ASSERT_EQ(landed.rfind("http://127.0.0.1:", 0), 0u) << landed;
    const std::string line = "  " + landed + "\n";
    ASSERT_EQ(write(typing, line.data(), line.size()), static_cast<ssize_t>(line.size()));
    checker.join();
    close(typing);
    EXPECT_EQ(result.exitCode, 0) << result.err;
    EXPECT_EQ(result.out, "Signed in as reports@example.com\n");
}

TEST_F(MailSignInCommand, SignInSettingsTheWindowWouldRefuseAreRefusedAndNothingIsWritten) {
    writeFile(app.file("Settings.ini"), "[SMTP]\r\nHost=\r\n");
    const auto before = snapshotTree(app.path());
    struct Case {
        std::string set, words;
    };
    for (const Case& c :
         {Case{"SMTP.OAuthTokenUrl=http://login.example.com/token",
               "SMTP.OAuthTokenUrl is refused: an http:// address "
               "is only taken on a loopback address"},
          Case{"SMTP.OAuthDeviceUrl=file:///etc/passwd",
               "SMTP.OAuthDeviceUrl is refused: it is not an https:// address"},
          Case{"SMTP.Auth=kerberos", "SMTP.Auth takes password or oauth2, not 'kerberos'."},
          Case{"SMTP.OAuthProvider=yahoo", "SMTP.OAuthProvider takes microsoft, google or custom"},
          Case{"SMTP.OAuthTenant=a/b", "is no tenant name or id"},
          Case{"SMTP.TokenFile=MailToken.dat", "SMTP.TokenFile takes a full path"},
          Case{"SMTP.OAuthClientSecret=GOCSPX-x",
               "give it with --set-secret SMTP.OAuthClientSecret"}}) {
        SCOPED_TRACE(c.set);
        const CheckerResult result = run({"--set", "SMTP.Auth=oauth2", "--set", c.set});
        EXPECT_EQ(result.exitCode, 2);
        EXPECT_THAT(result.err, HasSubstr(c.words));
        EXPECT_THAT(result.err, HasSubstr("nothing was changed"));
        EXPECT_EQ(snapshotTree(app.path()), before);
    }
}

TEST_F(MailSignInCommand, TheClientSecretIsSealedAndMasked) {
    CheckerRun checker;
    checker.arguments = {"--folder", app.path(), "--set-secret", "SMTP.OAuthClientSecret"};
    checker.input = "GOCSPX-secret-value\n";
    const CheckerResult set = runChecker(checker, scratch);
    ASSERT_EQ(set.exitCode, 0) << set.err;
    EXPECT_THAT(readFile(app.file("Settings.ini")), HasSubstr("OAuthClientSecret=sealed:"));
    EXPECT_THAT(readFile(app.file("Settings.ini")), Not(HasSubstr("GOCSPX")));
    const CheckerResult shown = run({"--show-settings"});
    EXPECT_THAT(shown.out, HasSubstr("SMTP.OAuthClientSecret=********\n"));
    EXPECT_THAT(shown.out, HasSubstr("SMTP.Auth=password\n"));
    // No sign-in line while mail signs in with its password and none was made.
    EXPECT_THAT(shown.out, Not(HasSubstr("Mail sign-in")));
}

TEST_F(MailSignInCommand, ASignInThatCannotStartSaysWhyAndExitsOne) {
    writeFile(app.file("Settings.ini"), "[SMTP]\r\nAuth=oauth2\r\n");
    const CheckerResult result = run({"--sign-in-mail"});
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_THAT(result.err, HasSubstr("No client id is set for the mail sign-in"));
    const CheckerResult shown = run({"--show-settings"});
    EXPECT_THAT(shown.out,
                HasSubstr("Mail sign-in: no one is signed in (The mail sign-in file " +
                          app.file("MailToken.dat") + " is missing: no one is signed in)"));
}
