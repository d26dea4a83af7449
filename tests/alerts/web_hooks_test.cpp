// Heartbeat and webhook through the real cycle, the real HTTP test server and
// the real SMTP test server: what the services receive, and that a failing
// request is one error line that names no secret.
#include "alerts/web_hooks.h"
#include "config/ini_file.h"
#include "support/loopback.h"
#include "support/sentinel_fixture.h"
#include "support/web_hook_requests.h"

#include <gmock/gmock.h>

using testing::ElementsAre;
using testing::HasSubstr;
using testing::IsEmpty;
using testing::SizeIs;

struct WebHooksTest : SentinelWorld {
    TempDir scratch;
    std::string requestFile = scratch.file("requests.jsonl");
    ServerProcess http{"http_server.py", {"--requests", requestFile}};
    WebHooks hooks{app.path(), logs};
    CheckCycle reportingCycle{app.path(),
                              logs,
                              list,
                              ftp,
                              [this](const std::string& body) {
                                  std::string error = mailer.sendReport(body);
                                  hooks.postReport(body);
                                  return error;
                              },
                              std::chrono::milliseconds(0)};

    WebHooksTest() { setenv("no_proxy", "127.0.0.1,localhost", 1); }

    std::string url(const std::string& path, const std::string& credentials = "") const {
        return "http://" + credentials + "127.0.0.1:" + std::to_string(http.port()) + path;
    }
    void setAlerts(const std::string& key, const std::string& value) {
        TIniFile ini(app.file("Settings.ini"));
        IniDocument document = ini.Document();
        document.setValue("ALERTS", key, value);
        ini.WriteDocument(document);
    }
    SentinelOptions unreachable() const {
        SentinelOptions o = options();
        o.port = refusedLoopbackPort();
        return o;
    }
    // One cycle as the window and the checker run it: reports during the
    // cycle, the heartbeat after it.
    void runCycle(const SentinelOptions& o) {
        ASSERT_TRUE(reportingCycle.runCheckCycle(o));
        const CycleCounts counts = reportingCycle.lastCounts();
        if (!counts.stopped)
            hooks.heartbeat(counts.failed());
    }
};

TEST_F(WebHooksTest, NothingIsRequestedWithoutTheSettings) {
    addMaster("m", "index.html", "trusted", "/");
    putLive("index.html", "defaced!");
    runCycle(options());
    EXPECT_THAT(mailBodies(), SizeIs(1));
    EXPECT_THAT(requestLines(requestFile), IsEmpty());
    EXPECT_THAT(errors(), IsEmpty());
}

// "/fail" goes into the path, before the query that often carries a token.
TEST_F(WebHooksTest, HeartbeatAfterACleanCycleAndFailAfterAFailedOne) {
    addMaster("m", "index.html", "trusted", "/");
    putLive("index.html", "trusted");
    setAlerts("HeartbeatUrl", url("/ping/abc-123?rid=7"));

    runCycle(options());
    runCycle(unreachable());
    setAlerts("HeartbeatUrl", url("/ping/abc-123/"));
    runCycle(options());
    runCycle(unreachable());
    EXPECT_THAT(requestLines(requestFile),
                ElementsAre("GET /ping/abc-123?rid=7", "GET /ping/abc-123/fail?rid=7",
                            "GET /ping/abc-123/", "GET /ping/abc-123/fail"));
    EXPECT_THAT(errors(), SizeIs(2)); // the two Error #11 lines, nothing of the heartbeat
}

// The mail's body, with the ">" of its status as Slack's "&gt;".
TEST_F(WebHooksTest, WebhookReceivesEachReportAsJsonWithTheMailsBody) {
    addMaster("m", "index.html", "trusted", "/");
    addMaster("m", "about.html", "about us", "/");
    putLive("index.html", "defaced!");
    putLive("about.html", "defaced too");
    setAlerts("WebhookUrl", url("/hook/T1/B2?token=x"));

    runCycle(options());
    const auto mails = mailBodies();
    ASSERT_THAT(mails, SizeIs(2));
    EXPECT_THAT(mails[0], HasSubstr("index.html"));
    EXPECT_EQ(webhookTexts(requestFile), slackEscaped(mails));
    EXPECT_THAT(requestLines(requestFile),
                ElementsAre("POST /hook/T1/B2?token=x", "POST /hook/T1/B2?token=x"));
    EXPECT_THAT(errors(), IsEmpty());
}

// Quotes, backslashes, control characters and bytes that are not UTF-8 still
// make one valid JSON document.
TEST_F(WebHooksTest, ReportTextIsEscapedForJson) {
    setAlerts("WebhookUrl", url("/hook"));
    const std::string text = "File: \"a\\b\".html\r\n\ttab\x01 bell\x7f caf\xc3\xa9 \xe2\x82\xac";
    ASSERT_TRUE(hooks.postReport(text));
    ASSERT_TRUE(hooks.postReport(std::string("broken \xff\xc3 end \xed\xa0\x80.")));
    EXPECT_THAT(webhookTexts(requestFile),
                ElementsAre(text, "broken \xef\xbf\xbd\xef\xbf\xbd end "
                                  "\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd."));
}

// A failing webhook is one error line per report, the cycle goes on, and the
// mail still goes out; neither the credentials nor the query reach errors.txt.
TEST_F(WebHooksTest, FailingRequestsAreOneErrorLineEachWithoutSecrets) {
    addMaster("m", "index.html", "trusted", "/");
    addMaster("m", "about.html", "about us", "/");
    putLive("index.html", "defaced!");
    putLive("about.html", "about us");
    const int refused = refusedLoopbackPort();
    setAlerts("WebhookUrl", url("/broken/hook?token=s3cr3t-token#frag", "hookuser:hookpass@"));
    setAlerts("HeartbeatUrl",
              "http://pinguser:pingpass@127.0.0.1:" + std::to_string(refused) + "/ping?key=k3y");

    // The webhook's error line makes the cycle a failed one: "/fail".
    runCycle(options());
    EXPECT_THAT(activity(),
                ElementsAre("index.html -> !!!DIFFERENT!!! ==> FIXED !!!", "about.html -> NORMAL"));
    EXPECT_THAT(mailBodies(), SizeIs(1));
    const auto lines = errors();
    ASSERT_THAT(lines, SizeIs(2));
    EXPECT_EQ(lines[0],
              "Error #17 : Webhook to " + url("/broken/hook") + " failed (HTTP status 500)");
    EXPECT_THAT(lines[1], testing::StartsWith("Error #17 : Heartbeat to http://127.0.0.1:" +
                                              std::to_string(refused) + "/ping/fail failed ("));
    const std::string logged = readFile(app.file("errors.txt"));
    for (const char* secret :
         {"hookuser", "hookpass", "s3cr3t", "frag", "pinguser", "pingpass", "k3y", "@"})
        EXPECT_EQ(logged.find(secret), std::string::npos) << secret;
    EXPECT_THAT(requestLines(requestFile), ElementsAre("POST /broken/hook?token=s3cr3t-token"));
}

TEST(WebHookUrls, LoggableFailureAndProblemTexts) {
    struct Case {
        std::string url;
        std::string loggable;
        std::string failure;
    };
    const std::vector<Case> cases = {
        {"https://hc.example/abc", "https://hc.example/abc", "https://hc.example/abc/fail"},
        {"https://u:p@hc.example:8443/a/?t=1#x", "https://hc.example:8443/a/",
         "https://u:p@hc.example:8443/a/fail?t=1#x"},
        {"http://hc.example?k=v", "http://hc.example", "http://hc.example/fail?k=v"},
        {"http://[::1]:81/p", "http://[::1]:81/p", "http://[::1]:81/p/fail"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(loggableUrl(c.url), c.loggable);
        EXPECT_EQ(failureHeartbeatUrl(c.url), c.failure);
        EXPECT_EQ(webHookUrlProblem("heartbeat URL", c.url), "");
    }
    for (const std::string bad :
         {"ftp://x/y", "x.example/hook", "https://", "http://:80/", "https://a b/", "gopher://h/"})
        EXPECT_EQ(webHookUrlProblem("webhook URL", bad),
                  "The webhook URL " + bad + " is not an http:// or https:// address.");
    EXPECT_EQ(webHookUrlProblem("webhook URL", ""), "");
}
