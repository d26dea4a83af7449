#pragma once
// A mail sign-in against the authorization server of the tests
// (tests/servers/oauth_server.py) on loopback: a temporary app folder, the
// custom provider pointed at the server, a test browser that follows the
// authorization redirect to the loopback listener, and the server's log.

#include "mailauth/loopback_redirect.h"
#include "mailauth/mail_sign_in.h"
#include "support/oauth_test_settings.h"
#include "support/server_process.h"
#include "support/temp_dir.h"

#include <curl/curl.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstdlib>
#include <sstream>
#include <thread>
#include <vector>

namespace oauth_test {

// The servers of these tests are on loopback: a proxy set for the machine
// must not stand between (libcurl reads no_proxy).
class NoProxyForLoopback : public testing::Environment {
public:
    void SetUp() override { setenv("no_proxy", "127.0.0.1,localhost", 1); }
};
inline testing::Environment* const noProxyForLoopback =
    testing::AddGlobalTestEnvironment(new NoProxyForLoopback);

// Opens address as a browser would, following redirects; the final HTTP status.
inline long browse(const std::string& address) {
    CURL* curl = curl_easy_init();
    curl_easy_setopt(curl, CURLOPT_URL, address.c_str());
    curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(curl, CURLOPT_TIMEOUT, 20L);
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(
        curl, CURLOPT_WRITEFUNCTION,
        +[](char*, size_t size, size_t count, void*) { return size * count; });
    long status = 0;
    if (curl_easy_perform(curl) == CURLE_OK)
        curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
    curl_easy_cleanup(curl);
    return status;
}

struct OAuthServerTest : testing::Test {
    TempDir dir;
    std::string log = dir.file("oauth.log");
    std::string modeFile = dir.file("mode");

    std::vector<std::string> serverArguments(std::vector<std::string> extra = {}) const {
        std::vector<std::string> arguments = {"--log", log, "--mode-file", modeFile};
        arguments.insert(arguments.end(), extra.begin(), extra.end());
        return arguments;
    }

    static OAuthSettings settingsFor(const ServerProcess& server) {
        OAuthSettings settings = oauthTestSettings(server.port());
        settings.scope = "mail.send offline";
        return settings;
    }

    void setMode(const std::string& mode) { writeFile(modeFile, mode); }

    // The server's log, one JSON object per request.
    std::vector<nlohmann::json> requests() const {
        std::vector<nlohmann::json> entries;
        std::istringstream lines(pathExists(log) ? readFile(log) : "");
        for (std::string line; std::getline(lines, line);)
            entries.push_back(nlohmann::json::parse(line));
        return entries;
    }
    std::vector<nlohmann::json> tokenRequests(const std::string& grant) const {
        std::vector<nlohmann::json> found;
        for (const auto& entry : requests())
            if (entry.value("endpoint", "") == "token" && entry.value("grant_type", "") == grant)
                found.push_back(entry);
        return found;
    }

    // Signs in through the browser flow: the test browser opens the address,
    // the server redirects it to the loopback listener.
    static std::variant<SignInStatus, SignInFailure> signInWithBrowser(MailSignIn& signIn) {
        LoopbackRedirect redirect;
        const std::string address = signIn.browserAddress(redirect.port());
        std::thread browser([address] { browse(address); });
        auto query = redirect.wait(std::chrono::seconds(20));
        browser.join();
        if (auto* reason = std::get_if<std::string>(&query))
            return SignInFailure{*reason, "", false};
        return signIn.finishBrowser(std::get<LoopbackRedirect::Query>(query).text);
    }
};

} // namespace oauth_test
