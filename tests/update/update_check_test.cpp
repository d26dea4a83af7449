#include "support/loopback.h"
#include "support/server_process.h"
#include "support/temp_dir.h"
#include "update/update_answer.h"
#include "update/update_check.h"

#include <arpa/inet.h>
#include <chrono>
#include <cstdlib>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sstream>
#include <stdexcept>
#include <sys/socket.h>
#include <system_error>
#include <thread>
#include <unistd.h>
#include <vector>

using namespace std::chrono_literals;
using Kind = UpdateCheckAnswer::Kind;

namespace {

// Loopback requests must never go through a proxy configured on the machine.
// Set once before any test runs, while no worker thread exists.
class NoProxyForLoopback : public testing::Environment {
public:
    void SetUp() override { setenv("no_proxy", "127.0.0.1,localhost", 1); }
};
[[maybe_unused]] testing::Environment* const noProxy =
    testing::AddGlobalTestEnvironment(new NoProxyForLoopback);

double secondsSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

struct UpdateCheckTest : testing::Test {
    TempDir dir;
    std::string requestLog = dir.file("requests.log");
    ServerProcess server{"http_server.py", {"--log", requestLog}};

    std::string url(const std::string& path) const {
        return "http://127.0.0.1:" + std::to_string(server.port()) + path;
    }
    std::string silentUrl() const {
        return "http://127.0.0.1:" + server.value("silent") + "/updates/brindlequill/version.ini";
    }
    // Requests the server saw: path, agent, Cache-Control, Pragma.
    std::vector<std::vector<std::string>> requests() const {
        std::vector<std::vector<std::string>> result;
        std::istringstream lines(pathExists(requestLog) ? readFile(requestLog) : "");
        for (std::string line; std::getline(lines, line);) {
            std::vector<std::string> fields;
            std::istringstream parts(line);
            for (std::string field; std::getline(parts, field, '\t');)
                fields.push_back(field);
            result.push_back(fields);
        }
        return result;
    }
};

} // namespace

TEST_F(UpdateCheckTest, EveryAnswerOfTheServerGivesItsOutcome) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"/same", ""},
        {"/newer", "y"},
        {"/older", "y"},     // only difference counts
        {"/nokey", ""},      // no "Version=" at all
        {"/long", "y"},      // the key lies beyond the first 1024 bytes
        {"/long-same", ""},  // ... and is read there, not guessed
        {"/nul", ""},        // the text ends at the first NUL byte
        {"/short", "y"},     // fewer than seven characters
        {"/linebreak", "y"}, // a line break within the seven characters
        {"/lowercase", ""},  // the key is case-sensitive
        {"/missing", "error2"},
        {"/broken", "error2"},
        {"/moved", "error2"}, // redirections are not followed
        // A body that breaks off is a failed transfer, unless the version
        // had fully arrived before the break.
        {"/cut-before-key", "error"},
        {"/cut-in-version", "error"},
        {"/cut-after-newer", "y"},
        {"/cut-after-same", ""},
    };
    for (const auto& [path, outcome] : cases) {
        SCOPED_TRACE(path);
        UpdateCheck check(url(path), {5000ms, 100ms});
        const auto answer = check.checkForUpdates();
        EXPECT_EQ(answer.kind, Kind::Finished);
        EXPECT_EQ(answer.outcome, outcome);
        EXPECT_FALSE(check.busy());
    }
}

TEST_F(UpdateCheckTest, RequestCarriesTheAgentAndBypassesCachesAndIsNotRedirected) {
    UpdateCheck check(url("/moved"), {5000ms, 100ms});
    ASSERT_EQ(check.checkForUpdates().outcome, "error2");
    const auto seen = requests();
    ASSERT_EQ(seen.size(), 1u); // "/newer", the redirection's target, was never asked
    ASSERT_EQ(seen[0].size(), 4u);
    EXPECT_EQ(seen[0][0], "/moved");
    EXPECT_EQ(seen[0][1], "Oskelund Update Check");
    EXPECT_EQ(seen[0][2], "no-cache");
    EXPECT_EQ(seen[0][3], "no-cache");
}

TEST(UpdateCheckWorker, RefusedConnectionIsAnError) {
    const std::string address = "http://127.0.0.1:" + std::to_string(refusedLoopbackPort()) +
                                "/updates/brindlequill/version.ini";
    EXPECT_EQ(updateCheckWorker(address, "2.2.0.0"), "error");
    UpdateCheck check(address, {5000ms, 100ms});
    EXPECT_EQ(check.checkForUpdates().outcome, "error");
}

// ".invalid" never resolves; the limits only bound a slow resolver.
TEST(UpdateCheckWorker, UnresolvedServerNameIsAnError) {
    EXPECT_EQ(updateCheckWorker("http://downloads.brindlequill.invalid/updates/brindlequill/"
                                "version.ini",
                                "2.2.0.0", {3000ms, 3000ms}),
              "error");
}

TEST_F(UpdateCheckTest, WorkerEndsOnItsOwnAgainstASilentServer) {
    EXPECT_EQ(updateCheckWorker(silentUrl(), "2.2.0.0", {1000ms, 1500ms}), "error");
}

// The real wait limit: a server that never answers costs about eight seconds,
// the caller's events keep being handled, and a second check meanwhile is
// ignored at once.
TEST_F(UpdateCheckTest, SilentServerEndsTheWaitAfterTheLimitWithNoNewVersion) {
    UpdateCheck check(silentUrl());
    int pumps = 0;
    std::vector<UpdateCheckAnswer> nested;
    double longestNested = 0;
    auto lastPump = std::chrono::steady_clock::now();
    double longestGap = 0;
    const auto start = std::chrono::steady_clock::now();
    const auto answer = check.checkForUpdates([&] {
        longestGap = std::max(longestGap, secondsSince(lastPump));
        lastPump = std::chrono::steady_clock::now();
        if (++pumps % 20 == 1) {
            const auto nestedStart = std::chrono::steady_clock::now();
            nested.push_back(check.checkForUpdates());
            longestNested = std::max(longestNested, secondsSince(nestedStart));
        }
    });
    const double elapsed = secondsSince(start);

    EXPECT_EQ(answer.kind, Kind::Finished);
    EXPECT_EQ(answer.outcome, "");
    EXPECT_GT(elapsed, 7.0);
    EXPECT_LT(elapsed, 12.0);
    EXPECT_GE(pumps, 40);
    EXPECT_LT(longestGap, 1.0); // the caller is never held for long
    ASSERT_FALSE(nested.empty());
    for (const auto& ignored : nested)
        EXPECT_EQ(ignored.kind, Kind::Ignored);
    EXPECT_LT(longestNested, 0.5);
    EXPECT_FALSE(check.busy());
    EXPECT_EQ(updateAnswerBox(nested.front()), std::nullopt);
}

TEST_F(UpdateCheckTest, WaitEndsWhenTheWorkerAnswersAndPumpRunsMeanwhile) {
    UpdateCheck check(url("/slow/700"), {8000ms, 100ms});
    int pumps = 0;
    const auto start = std::chrono::steady_clock::now();
    const auto answer = check.checkForUpdates([&] { ++pumps; });
    EXPECT_EQ(answer.outcome, "y");
    EXPECT_GE(pumps, 3);
    EXPECT_LT(secondsSince(start), 6.0);
}

// The first check gives up before its worker answers "y"; that late answer
// arrives while the second check waits and must not be taken for its own.
TEST_F(UpdateCheckTest, LateWorkerNeverAnswersForALaterCheck) {
    UpdateCheck check(url("/sequence"), {700ms, 100ms});
    const auto first = check.checkForUpdates();
    EXPECT_EQ(first.kind, Kind::Finished);
    EXPECT_EQ(first.outcome, "");
    const auto second = check.checkForUpdates();
    EXPECT_EQ(second.kind, Kind::Finished);
    EXPECT_EQ(second.outcome, "");
    // Both workers did reach the server.
    std::this_thread::sleep_for(1500ms);
    EXPECT_EQ(requests().size(), 2u);
}

// Workers hold only shared state, so the object may go while one still runs.
TEST_F(UpdateCheckTest, ObjectMayGoWhileItsWorkerStillRuns) {
    {
        UpdateCheck check(url("/slow/800"), {100ms, 50ms});
        EXPECT_EQ(check.checkForUpdates().outcome, "");
    }
    std::this_thread::sleep_for(1500ms); // the worker publishes into nothing
    UpdateCheck again(url("/newer"), {5000ms, 100ms});
    EXPECT_EQ(again.checkForUpdates().outcome, "y");
}

TEST_F(UpdateCheckTest, ThreadThatCannotBeStartedIsReportedAndLeavesTheCheckIdle) {
    bool refuse = true;
    UpdateCheck check(url("/newer"), {5000ms, 100ms}, [&](std::function<void()> work) {
        if (refuse)
            throw std::system_error(
                std::make_error_code(std::errc::resource_unavailable_try_again));
        UpdateCheck::startDetachedThread(std::move(work));
    });
    const auto refused = check.checkForUpdates();
    EXPECT_EQ(refused.kind, Kind::CannotCreateThread);
    EXPECT_FALSE(check.busy());
    const auto box = updateAnswerBox(refused);
    ASSERT_TRUE(box.has_value());
    EXPECT_EQ(box->text, "ERROR #6 : Cannot create thread.");
    EXPECT_EQ(box->title, "Warning");

    refuse = false;
    EXPECT_EQ(check.checkForUpdates().outcome, "y");
}

TEST(UpdateAnswerBox, EachOutcomeHasItsBox) {
    using Icon = UpdateAnswerBox::Icon;
    struct Case {
        std::string outcome, text, title;
        Icon icon;
        bool yesNo;
    };
    const std::vector<Case> cases = {
        {"y",
         "A new version of Brindlequill is available for download.\r\nDo you want to visit the "
         "homepage to download the new version ?",
         "Info", Icon::Information, true},
        {"", "No new version available.", "Info", Icon::Information, false},
        {"error", "Error downloading data... Please check you are connected to Internet.", "Error",
         Icon::Warning, false},
        {"error2", "Error downloading data... Please retry later.", "Error", Icon::Warning, false},
    };
    for (const auto& c : cases) {
        const auto box = updateAnswerBox({Kind::Finished, c.outcome});
        ASSERT_TRUE(box.has_value());
        EXPECT_EQ(box->text, c.text);
        EXPECT_EQ(box->title, c.title);
        EXPECT_EQ(box->icon, c.icon);
        EXPECT_EQ(box->yesNo, c.yesNo);
    }
}

TEST(UpdateVersionFileUrl, IsPlainHttpOnTheDownloadHost) {
    const std::string address = updateVersionFileUrl();
    EXPECT_EQ(address.rfind("http://", 0), 0u);
    EXPECT_NE(address.find("/updates/brindlequill/version.ini"), std::string::npos);
}
