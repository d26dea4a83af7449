// Signing in against the authorization server of the tests: the browser flow
// (PKCE S256 checked by the server, the loopback redirect) and the device
// flow polled at the server's interval.

#include "check/stop_signal.h"
#include "mailauth/token_endpoint.h"
#include "support/oauth_fixture.h"

#include <cstdlib>

using namespace std::chrono_literals;
using oauth_test::OAuthServerTest;

namespace {

std::string causeOf(const std::variant<SignInStatus, SignInFailure>& result) {
    if (const auto* failure = std::get_if<SignInFailure>(&result))
        return failure->cause;
    return {};
}

} // namespace

TEST_F(OAuthServerTest, TheBrowserSignInSendsAVerifierTheServerChecksAndKeepsTheMailbox) {
    ServerProcess server("oauth_server.py", serverArguments({"--user", "ops@example.org"}));
    MailSignIn signIn(dir.path(), settingsFor(server));

    LoopbackRedirect redirect;
    const std::string address = signIn.browserAddress(redirect.port());
    const auto query = parseQuery(address.substr(address.find('?') + 1));
    EXPECT_EQ(query.at("code_challenge_method"), "S256");
    EXPECT_EQ(query.at("redirect_uri"),
              "http://127.0.0.1:" + std::to_string(redirect.port()) + "/");
    EXPECT_EQ(query.at("code_challenge").size(), 43u);
    EXPECT_EQ(query.count("code_verifier"), 0u);
    std::thread browser([address] { EXPECT_EQ(oauth_test::browse(address), 200); });
    auto back = redirect.wait(20s);
    browser.join();
    ASSERT_TRUE(std::holds_alternative<LoopbackRedirect::Query>(back));
    const auto result = signIn.finishBrowser(std::get<LoopbackRedirect::Query>(back).text);
    ASSERT_TRUE(std::holds_alternative<SignInStatus>(result)) << causeOf(result);
    EXPECT_EQ(std::get<SignInStatus>(result).address, "ops@example.org");

    const auto exchanges = tokenRequests("authorization_code");
    ASSERT_EQ(exchanges.size(), 1u);
    EXPECT_EQ(exchanges[0].value("pkce", ""), "ok");
    ASSERT_TRUE(signIn.status());
    EXPECT_EQ(signIn.status()->address, "ops@example.org");
    EXPECT_EQ(std::get<std::string>(signIn.accessToken()).rfind("at-", 0), 0u);
}

TEST_F(OAuthServerTest, ABrowserAnswerThatIsNotThisSignInsIsRefused) {
    ServerProcess server("oauth_server.py", serverArguments());
    struct Case {
        std::string name, query, words;
    };
    for (const Case& c : {Case{"other state", "code=abc&state=forged", "its state differs"},
                          Case{"no state", "code=abc", "its state differs"}}) {
        SCOPED_TRACE(c.name);
        MailSignIn signIn(dir.path(), settingsFor(server));
        ASSERT_FALSE(signIn.browserAddress(5555).empty());
        const auto result = signIn.finishBrowser(c.query);
        EXPECT_NE(causeOf(result).find(c.words), std::string::npos) << causeOf(result);
    }
    // A verifier that is not the one of the challenge: the server refuses the code.
    MailSignIn first(dir.path(), settingsFor(server));
    MailSignIn second(dir.path(), settingsFor(server));
    LoopbackRedirect redirect;
    const std::string address = first.browserAddress(redirect.port());
    second.browserAddress(redirect.port());
    std::thread browser([address] { oauth_test::browse(address); });
    auto back = redirect.wait(20s);
    browser.join();
    ASSERT_TRUE(std::holds_alternative<LoopbackRedirect::Query>(back));
    // The second sign-in takes the first's answer under its own state: swap in its state.
    const std::string secondAddress = second.browserAddress(redirect.port());
    const std::string secondState =
        parseQuery(secondAddress.substr(secondAddress.find('?') + 1)).at("state");
    auto answer = parseQuery(std::get<LoopbackRedirect::Query>(back).text);
    const auto result = second.finishBrowser("code=" + answer.at("code") + "&state=" + secondState);
    const auto& failure = std::get<SignInFailure>(result);
    EXPECT_NE(failure.cause.find("PKCE verification failed"), std::string::npos) << failure.cause;
    EXPECT_EQ(failure.providerCode, "invalid_grant");
    EXPECT_FALSE(pathExists(dir.file("MailToken.dat")));
}

TEST_F(OAuthServerTest, ASignInDeclinedInTheBrowserSaysSo) {
    ServerProcess server("oauth_server.py", serverArguments({"--deny"}));
    MailSignIn signIn(dir.path(), settingsFor(server));
    const auto result = signInWithBrowser(signIn);
    EXPECT_NE(causeOf(result).find("did not succeed (access_denied: The user declined.)"),
              std::string::npos)
        << causeOf(result);
    EXPECT_EQ(std::get<SignInFailure>(result).providerCode, "access_denied");
    EXPECT_FALSE(pathExists(dir.file("MailToken.dat")));
}

TEST_F(OAuthServerTest, TheRedirectListenerEndsAtItsTimeOutOrStop) {
    LoopbackRedirect redirect;
    auto timedOut = redirect.wait(1s);
    ASSERT_TRUE(std::holds_alternative<std::string>(timedOut));
    EXPECT_NE(std::get<std::string>(timedOut).find("did not come back within 1 seconds"),
              std::string::npos);
    StopSignal stop;
    std::thread stopper([&stop] { stop.request(); });
    auto stopped = redirect.wait(600s, &stop);
    stopper.join();
    ASSERT_TRUE(std::holds_alternative<std::string>(stopped));
    EXPECT_NE(std::get<std::string>(stopped).find("stopped"), std::string::npos);
}

TEST_F(OAuthServerTest, TheDeviceSignInPollsAtTheServersInterval) {
    ServerProcess server("oauth_server.py", serverArguments({"--approve-after-polls", "2"}));
    MailSignIn signIn(dir.path(), settingsFor(server));
    const auto code = signIn.startDevice();
    ASSERT_TRUE(std::holds_alternative<DeviceCode>(code));
    EXPECT_EQ(std::get<DeviceCode>(code).intervalSeconds, 1);
    EXPECT_EQ(std::get<DeviceCode>(code).verificationUri,
              "http://127.0.0.1:" + std::to_string(server.port()) + "/verify");
    const auto result = signIn.pollDevice();
    ASSERT_TRUE(std::holds_alternative<SignInStatus>(result)) << causeOf(result);
    EXPECT_EQ(std::get<SignInStatus>(result).address, "reports@example.com");

    // Two pending answers, then the token; never polled too soon (slow_down).
    std::vector<std::string> results;
    std::vector<double> times;
    for (const auto& entry : tokenRequests("urn:ietf:params:oauth:grant-type:device_code")) {
        results.push_back(entry.value("result", ""));
        times.push_back(entry.value("time", 0.0));
    }
    EXPECT_EQ(results,
              (std::vector<std::string>{"authorization_pending", "authorization_pending", "ok"}));
    for (std::size_t i = 1; i < times.size(); ++i)
        EXPECT_GE(times[i] - times[i - 1], 0.9);
    EXPECT_TRUE(signIn.status());
}

TEST_F(OAuthServerTest, ADeviceSignInThatIsDeclinedExpiresOrIsStoppedEndsWithAReason) {
    struct Case {
        std::string name;
        std::vector<std::string> arguments;
        std::string words;
        bool stop = false;
    };
    const std::vector<Case> cases = {
        {"declined", {"--approve-after-polls", "0", "--deny-device"}, "The sign-in was declined."},
        {"expired", {"--device-expires-in", "1"}, "The code expired before the sign-in was done"},
        {"stopped", {}, "stopped", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ServerProcess server("oauth_server.py", serverArguments(c.arguments));
        MailSignIn signIn(dir.path(), settingsFor(server));
        ASSERT_TRUE(std::holds_alternative<DeviceCode>(signIn.startDevice()));
        StopSignal stop;
        if (c.stop)
            stop.request();
        const auto result = signIn.pollDevice(&stop);
        EXPECT_NE(causeOf(result).find(c.words), std::string::npos) << causeOf(result);
        EXPECT_FALSE(pathExists(dir.file("MailToken.dat")));
    }
}

TEST_F(OAuthServerTest, GoogleAllowsNoDeviceSignInForMail) {
    OAuthSettings settings;
    settings.auth = MailAuth::OAuth2;
    settings.provider = OAuthProvider::Google;
    settings.clientId = "id.apps.googleusercontent.com";
    MailSignIn signIn(dir.path(), settings);
    const auto code = signIn.startDevice();
    ASSERT_TRUE(std::holds_alternative<SignInFailure>(code));
    EXPECT_NE(std::get<SignInFailure>(code).cause.find("sign in with a browser"),
              std::string::npos);
    const std::string address = signIn.browserAddress(4321);
    EXPECT_EQ(address.rfind("https://accounts.google.com/o/oauth2/v2/auth?", 0), 0u) << address;
    const auto query = parseQuery(address.substr(address.find('?') + 1));
    EXPECT_EQ(query.at("scope"), "https://mail.google.com/");
    EXPECT_EQ(query.at("access_type"), "offline");
}
