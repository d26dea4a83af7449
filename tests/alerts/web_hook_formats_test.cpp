// Each webhook format as a real HTTP server receives it from the real cycle,
// read back with a JSON parser: the shape each service takes, the findings
// the generic JSON carries, and bodies that stay valid whatever the report.
#include "alerts/web_hook_formats.h"
#include "alerts/web_hooks.h"
#include "base/fingerprint.h"
#include "check/statuses.h"
#include "config/ini_file.h"
#include "site/site_check.h"
#include "site/site_statuses.h"
#include "support/sentinel_fixture.h"

#include <gmock/gmock.h>
#include <nlohmann/json.hpp>

#include <cctype>
#include <filesystem>
#include <fstream>
#include <functional>

using nlohmann::json;
using testing::HasSubstr;
using testing::SizeIs;

namespace {

std::string md5Of(const std::string& content) {
    TMD5 md5;
    md5.Update(content.data(), static_cast<std::uint32_t>(content.size()));
    return md5.DigestText();
}

// Characters as Discord counts them: UTF-16 units.
std::size_t utf16Units(const std::string& text) {
    std::size_t units = 0;
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if ((byte & 0xC0u) != 0x80u)
            units += byte >= 0xF0 ? 2 : 1;
    }
    return units;
}

const std::string wordJoiner = "\xE2\x81\xA0";

// An "@" that starts a word and is not followed by the word joiner: what
// Slack (with names linked), Mattermost, Discord and others read as a mention.
bool holdsALiveMention(const std::string& text) {
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '@')
            continue;
        const bool startsAWord = i == 0 || !std::isalnum(static_cast<unsigned char>(text[i - 1]));
        if (startsAWord && text.compare(i + 1, wordJoiner.size(), wordJoiner) != 0)
            return true;
    }
    return false;
}

std::string withoutJoiners(std::string text) {
    for (auto at = text.find(wordJoiner); at != std::string::npos; at = text.find(wordJoiner))
        text.erase(at, wordJoiner.size());
    return text;
}

std::string slackDecoded(std::string text) {
    for (const auto& [entity, character] :
         {std::pair<std::string, std::string>{"&lt;", "<"}, {"&gt;", ">"}, {"&amp;", "&"}})
        for (auto at = text.find(entity); at != std::string::npos; at = text.find(entity, at + 1))
            text.replace(at, entity.size(), character);
    return text;
}

} // namespace

struct WebHookFormatsTest : SentinelWorld {
    TempDir scratch;
    std::string requestFile = scratch.file("requests.jsonl");
    ServerProcess http{"http_server.py", {"--requests", requestFile}};
    WebHooks hooks{app.path(), logs};
    MonitoredFileList folders;
    std::vector<OutgoingReport> reports; // every report the cycles sent
    FileCheck::ReportSender send = [this](const OutgoingReport& report) {
        reports.push_back(report);
        std::string error = mailer.sendReport(report);
        hooks.postReport(report);
        return error;
    };
    SiteCheck siteCheck{app.path(), logs, folders, send, quickTimings()};
    CheckCycle reportingCycle{app.path(), logs, list, ftp, send, std::chrono::milliseconds(0),
                              &siteCheck};

    WebHookFormatsTest() { setenv("no_proxy", "127.0.0.1,localhost", 1); }

    void useWebhook(const std::string& format) {
        TIniFile ini(app.file("Settings.ini"));
        IniDocument document = ini.Document();
        document.setValue("ALERTS", webhookUrlKey,
                          "http://127.0.0.1:" + std::to_string(http.port()) + "/hook/abc");
        document.setValue("ALERTS", webhookFormatKey, format);
        ini.WriteDocument(document);
    }
    // Every POST the server recorded: method, path, content type, title and body.
    std::vector<json> posts() const {
        std::vector<json> result;
        std::ifstream in(requestFile);
        for (std::string line; std::getline(in, line);) {
            json request = json::parse(line);
            if (request["method"] == "POST")
                result.push_back(std::move(request));
        }
        return result;
    }
};

struct FormatCase {
    const char* format;
    const char* contentType;
    // Checks what the server received for a report on index.html, defaced.
    std::function<void(const json& request, const std::string& mailBody)> check;
};

TEST_F(WebHookFormatsTest, EachFormatReachesTheServerInItsServicesShape) {
    const std::string jsonType = "application/json; charset=utf-8";
    const FormatCase cases[] = {
        // As it always was, with Slack's "&", "<" and ">" as entities.
        {"", jsonType.c_str(),
         [](const json& request, const std::string& mail) {
             const json body = json::parse(request["body"].get<std::string>());
             ASSERT_EQ(body.size(), 1u);
             EXPECT_THAT(body["text"].get<std::string>(), HasSubstr("==&gt; FIXED"));
             EXPECT_EQ(slackDecoded(body["text"]), mail);
         }},
        {"text", jsonType.c_str(),
         [](const json& request, const std::string& mail) {
             const json body = json::parse(request["body"].get<std::string>());
             ASSERT_EQ(body.size(), 1u);
             EXPECT_EQ(slackDecoded(body["text"]), mail);
         }},
        {"discord", jsonType.c_str(),
         [](const json& request, const std::string&) {
             const json body = json::parse(request["body"].get<std::string>());
             EXPECT_THAT(body["content"].get<std::string>(),
                         HasSubstr("File: index.html Status: " + statusFixed));
             EXPECT_EQ(body["content"].get<std::string>().find('\r'), std::string::npos);
             EXPECT_EQ(body["allowed_mentions"], json({{"parse", json::array()}}));
             EXPECT_FALSE(body.contains("text"));
         }},
        {"ntfy", "text/plain; charset=utf-8",
         [](const json& request, const std::string& mail) {
             EXPECT_EQ(request["title"], "Report from Brindlequill");
             std::string lines = mail;
             std::erase(lines, '\r');
             EXPECT_EQ(request["body"], lines);
         }},
        {"teams", jsonType.c_str(),
         [](const json& request, const std::string&) {
             const json body = json::parse(request["body"].get<std::string>());
             EXPECT_EQ(body["type"], "message");
             ASSERT_EQ(body["attachments"].size(), 1u);
             const json& attachment = body["attachments"][0];
             EXPECT_EQ(attachment["contentType"], "application/vnd.microsoft.card.adaptive");
             const json& card = attachment["content"];
             EXPECT_EQ(card["$schema"], "http://adaptivecards.io/schemas/adaptive-card.json");
             EXPECT_EQ(card["type"], "AdaptiveCard");
             EXPECT_EQ(card["version"], "1.4");
             ASSERT_TRUE(card["body"].is_array());
             EXPECT_EQ(card["body"][0]["text"], "Report from Brindlequill");
             bool tellsTheFile = false;
             for (const json& block : card["body"]) {
                 EXPECT_EQ(block["type"], "TextBlock");
                 tellsTheFile = tellsTheFile ||
                                block["text"].get<std::string>().find(
                                    "File: index.html Status: " + statusFixed) != std::string::npos;
             }
             EXPECT_TRUE(tellsTheFile);
         }},
        {"json", jsonType.c_str(),
         [](const json& request, const std::string& mail) {
             const json body = json::parse(request["body"].get<std::string>());
             EXPECT_EQ(body["text"], mail);
             EXPECT_EQ(body["kind"], "file-report");
             EXPECT_EQ(body["title"], "Report from Brindlequill");
             EXPECT_EQ(body["site"], "127.0.0.1");
             ASSERT_EQ(body["findings"].size(), 1u);
             const json& finding = body["findings"][0];
             EXPECT_EQ(finding["row"], "file");
             EXPECT_EQ(finding["status"], statusFixed);
             EXPECT_EQ(finding["path"], "index.html");
             EXPECT_EQ(finding["remoteFolder"], "/");
             EXPECT_EQ(finding["remotePath"], "/index.html");
             EXPECT_EQ(finding["masterMd5"], md5Of("trusted"));
             EXPECT_EQ(finding["foreignMd5"], md5Of("defaced!"));
             EXPECT_EQ(finding["foreignSize"], 8);
         }},
    };
    addMaster("m", "index.html", "trusted", "/");
    std::size_t seen = 0;
    for (const FormatCase& c : cases) {
        SCOPED_TRACE(std::string("format '") + c.format + "'");
        useWebhook(c.format);
        putLive("index.html", "defaced!");
        ASSERT_TRUE(reportingCycle.runCheckCycle(options()));
        const auto received = posts();
        ASSERT_THAT(received, SizeIs(seen + 1));
        const json& request = received.back();
        EXPECT_EQ(request["path"], "/hook/abc");
        EXPECT_EQ(request["content_type"], c.contentType);
        c.check(request, mailBodies().back());
        seen = received.size();
    }
    EXPECT_THAT(errors(), testing::IsEmpty());
}

// The folder rows' report in the generic JSON: each finding with its row,
// status, paths and fingerprints; an alert through ntfy asks for attention.
TEST_F(WebHookFormatsTest, FolderFindingsAndAlertsCarryTheirKind) {
    std::filesystem::create_directories(masters.path() + "www/css");
    writeFile(masters.path() + "www/css/site.css", "body{}");
    folders.add({masters.path() + "www", "/www", -1});
    putLive("www/css/site.css", "body{x}");
    putLive("www/planted.php", "<?php evil();");
    useWebhook("json");
    ASSERT_TRUE(reportingCycle.runCheckCycle(options()));

    auto received = posts();
    ASSERT_THAT(received, SizeIs(1));
    const json body = json::parse(received[0]["body"].get<std::string>());
    EXPECT_EQ(body["kind"], "folder-report");
    EXPECT_EQ(body["title"], "Folder report from Brindlequill for 127.0.0.1");
    ASSERT_EQ(body["findings"].size(), 2u);
    json byPath;
    for (const json& finding : body["findings"])
        byPath[finding["path"].get<std::string>()] = finding;
    const json& changed = byPath["css/site.css"];
    EXPECT_EQ(changed["row"], "folder");
    EXPECT_EQ(changed["status"], statusFixed);
    EXPECT_EQ(byPath["planted.php"]["status"], site_detail::statusUnknown);
    EXPECT_EQ(changed["remoteFolder"], "/www/css");
    EXPECT_EQ(changed["remotePath"], "/www/css/site.css");
    EXPECT_EQ(changed["masterMd5"], md5Of("body{}"));
    EXPECT_EQ(changed["foreignMd5"], md5Of("body{x}"));
    EXPECT_EQ(byPath["planted.php"]["row"], "folder");
    EXPECT_EQ(byPath["planted.php"]["remotePath"], "/www/planted.php");

    useWebhook("ntfy");
    hooks.postReport(OutgoingReport(ReportKind::Alert, "ALERT: cannot watch", "127.0.0.1"));
    received = posts();
    ASSERT_THAT(received, SizeIs(2));
    EXPECT_EQ(received[1]["title"], "Alert from Brindlequill for 127.0.0.1");
    EXPECT_EQ(received[1]["priority"], "high");
    EXPECT_EQ(received[1]["body"], "ALERT: cannot watch");
}

// Files planted on the server with names that are broadcast mentions reach
// every format's text harmless: no "@" that starts a word is left bare, the
// text format sends Slack's <, > and & as entities (so <!channel>, <@U123>
// and <#C123> are no control sequences), and every name still reads as it
// is. The json format's findings keep the names exactly, for scripts.
TEST_F(WebHookFormatsTest, MentionsInServerNamesNotifyNobodyInAnyFormat) {
    const std::vector<std::string> names = {
        "<!channel>.html", "<!here>.html",  "<!everyone>.html", "<@U123>.html",   "<#C123>.html",
        "@here.html",      "@channel.html", "@all.html",        "@everyone.html", "a&b<i>.html"};
    std::filesystem::create_directories(masters.path() + "www");
    writeFile(masters.path() + "www/index.html", "trusted");
    putLive("www/index.html", "trusted");
    for (const std::string& name : names)
        putLive("www/" + name, "planted");
    folders.add({masters.path() + "www", "/www", -1});

    struct Case {
        const char* format;
        std::function<std::string(const json& request)> text; // what people read
    };
    const auto field = [](const char* name) {
        return [name](const json& request) {
            return json::parse(request["body"].get<std::string>())[name].get<std::string>();
        };
    };
    const Case cases[] = {
        {"text", field("text")},
        {"discord", field("content")},
        {"ntfy", [](const json& request) { return request["body"].get<std::string>(); }},
        {"teams",
         [](const json& request) {
             std::string text;
             const json body = json::parse(request["body"].get<std::string>());
             for (const json& block : body["attachments"][0]["content"]["body"])
                 text += block["text"].get<std::string>() + "\n";
             return text;
         }},
        {"json", field("text")},
    };
    // One cycle finds the names; its report then goes out in every format.
    useWebhook("text");
    ASSERT_TRUE(reportingCycle.runCheckCycle(options()));
    ASSERT_THAT(reports, SizeIs(1));
    std::size_t seen = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.format);
        useWebhook(c.format);
        if (seen > 0) {
            ASSERT_TRUE(hooks.postReport(reports.front()));
        }
        const auto received = posts();
        ASSERT_THAT(received, SizeIs(seen + 1));
        seen = received.size();
        const std::string text = c.text(received.back());
        EXPECT_FALSE(holdsALiveMention(text)) << text;
        std::string readable = withoutJoiners(text);
        if (std::string(c.format) == "text") {
            EXPECT_EQ(text.find_first_of("<>"), std::string::npos) << text;
            readable = slackDecoded(readable);
        }
        for (const std::string& name : names)
            EXPECT_THAT(readable, HasSubstr(name));
        if (std::string(c.format) == "json") {
            std::vector<std::string> paths;
            const json body = json::parse(received.back()["body"].get<std::string>());
            for (const json& finding : body["findings"])
                paths.push_back(finding["path"]);
            EXPECT_THAT(paths, testing::IsSupersetOf(names));
        }
    }
    // The mail itself keeps the names as they are.
    EXPECT_THAT(mailBodies().back(), HasSubstr("<!channel>.html"));
    EXPECT_THAT(errors(), testing::IsEmpty());
}

// Whatever a report holds (bytes that are not UTF-8, a body far over
// Discord's limit, characters beyond the basic plane), every format's body is
// valid and Discord's content stays within its 2000 characters.
TEST(WebHookFormatBodies, StayValidAndWithinDiscordsLimit) {
    std::string text = "File: bad\xFF\xFEname.html Status: FIXED\r\n";
    while (text.size() < 9000)
        text += "caf\xC3\xA9 \xF0\x9F\x9B\xA1 line with a shield\r\n";
    const OutgoingReport report(ReportKind::FolderRow, text,
                                "\xC3\xBC"
                                "ber.example");
    for (const WebHookFormatName& name : webHookFormatNames()) {
        SCOPED_TRACE(name.stored);
        const WebHookMessage message = webHookMessage(name.format, report);
        if (name.format == WebHookFormat::Ntfy) {
            EXPECT_EQ(
                message.headers.front(),
                "Title: "
                "=?UTF-8?B?Rm9sZGVyIHJlcG9ydCBmcm9tIEJyaW5kbGVxdWlsbCBmb3Igw7xiZXIuZXhhbXBsZQ==?=");
            EXPECT_THAT(message.body, HasSubstr("bad\xEF\xBF\xBD\xEF\xBF\xBDname.html"));
            continue;
        }
        const json body = json::parse(message.body); // throws on an invalid document
        if (name.format == WebHookFormat::Discord) {
            const std::string content = body["content"];
            EXPECT_LE(utf16Units(content), discordContentLimit);
            EXPECT_GT(utf16Units(content), discordContentLimit - 80);
            EXPECT_THAT(content, HasSubstr("cut to Discord's 2000 characters"));
            EXPECT_THAT(content, HasSubstr("bad\xEF\xBF\xBD\xEF\xBF\xBDname.html"));
        }
    }
}
