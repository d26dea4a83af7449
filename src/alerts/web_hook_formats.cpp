#include "alerts/web_hook_formats.h"

#include "alerts/web_hooks.h"
#include "base/base64.h"
#include "base/utf8_text.h"

#include <nlohmann/json.hpp>

using nlohmann::json;
using nlohmann::ordered_json;

namespace {

constexpr const char* jsonType = "application/json; charset=utf-8";

// The expected length of the UTF-8 sequence a lead byte starts, or 0.
std::size_t sequenceLength(unsigned char lead) {
    if (lead >= 0xC2 && lead <= 0xDF)
        return 2;
    if (lead >= 0xE0 && lead <= 0xEF)
        return 3;
    if (lead >= 0xF0 && lead <= 0xF4)
        return 4;
    return 0;
}

// The text with every byte that is not part of valid UTF-8 replaced by U+FFFD.
std::string validText(const std::string& text) {
    if (isValidUtf8(text))
        return text;
    std::string out;
    out.reserve(text.size() + 16);
    for (std::size_t i = 0; i < text.size();) {
        const auto lead = static_cast<unsigned char>(text[i]);
        if (lead < 0x80) {
            out += text[i++];
            continue;
        }
        const std::size_t length = sequenceLength(lead);
        if (length != 0 && i + length <= text.size() &&
            isValidUtf8(std::string_view(text).substr(i, length))) {
            out.append(text, i, length);
            i += length;
        } else {
            out += "\xEF\xBF\xBD";
            ++i;
        }
    }
    return out;
}

// Chat services break lines at "\n"; a mail's "\r\n" would show stray marks.
std::string chatText(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i)
        if (!(text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n'))
            out += text[i];
    return out;
}

// Characters as Discord counts them (UTF-16 units: a character beyond the
// basic plane counts twice), so a cut text never goes over the limit.
std::size_t utf16Units(const std::string& text) {
    std::size_t units = 0;
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if ((byte & 0xC0u) != 0x80u)
            units += byte >= 0xF0 ? 2 : 1;
    }
    return units;
}

// The valid text cut at a character boundary to at most limit UTF-16 units.
std::string firstUnits(const std::string& text, std::size_t limit) {
    std::size_t units = 0;
    std::size_t i = 0;
    while (i < text.size()) {
        const auto lead = static_cast<unsigned char>(text[i]);
        const std::size_t length = lead < 0x80 ? 1 : sequenceLength(lead);
        const std::size_t cost = lead >= 0xF0 ? 2 : 1;
        if (units + cost > limit)
            break;
        units += cost;
        i += length == 0 ? 1 : length;
    }
    return text.substr(0, i);
}

std::string discordContent(const std::string& text) {
    if (utf16Units(text) <= discordContentLimit)
        return text;
    const std::string note = "\n\xE2\x80\xA6 (cut to Discord's 2000 characters; the mail has all)";
    return firstUnits(text, discordContentLimit - utf16Units(note)) + note;
}

// A header value may hold only ASCII: ntfy reads RFC 2047 for the rest.
std::string headerText(const std::string& text) {
    for (const char c : text)
        if (static_cast<unsigned char>(c) >= 0x80)
            return "=?UTF-8?B?" + base64Encode(text) + "?=";
    return text;
}

bool insideAWord(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
           c == '_' || c == '%' || c == '+' || c == '-';
}

// Names on the server come from whoever wrote there: "@here.html" must not
// notify a channel. An "@" that starts a word ("@here", "@channel", "@all",
// "@everyone", "@alice", and "<@U123>") gets an invisible word joiner
// (U+2060) after it, which no service reads as a mention; an "@" inside a
// word, as in an address, stays as it is.
std::string withoutMentions(const std::string& text) {
    std::string out;
    out.reserve(text.size() + 16);
    for (std::size_t i = 0; i < text.size(); ++i) {
        out += text[i];
        if (text[i] == '@' && (i == 0 || !insideAWord(text[i - 1])))
            out += "\xE2\x81\xA0";
    }
    return out;
}

// Slack (and Mattermost, which reads Slack's text) takes "<...>" as a
// control sequence: <!channel>, <!here>, <!everyone>, <@U123>, <#C123>, or
// a link with any label. Its documentation asks for "&", "<" and ">" as
// "&amp;", "&lt;" and "&gt;" wherever they are not meant as one.
std::string slackText(const std::string& text) {
    std::string out;
    out.reserve(text.size() + 16);
    for (const char c : withoutMentions(text)) {
        if (c == '&')
            out += "&amp;";
        else if (c == '<')
            out += "&lt;";
        else if (c == '>')
            out += "&gt;";
        else
            out += c;
    }
    return out;
}

std::string dumped(const ordered_json& document) {
    return document.dump(-1, ' ', false, json::error_handler_t::replace);
}

// Teams shows a TextBlock's single line breaks run together: each line of
// the report gets a block of its own, up to a size Teams takes.
ordered_json teamsCard(const std::string& title, const std::string& text) {
    constexpr std::size_t linesShown = 60;
    ordered_json body = ordered_json::array();
    body.push_back({{"type", "TextBlock"},
                    {"text", title},
                    {"weight", "Bolder"},
                    {"size", "Medium"},
                    {"wrap", true}});
    std::size_t start = 0;
    std::size_t shown = 0;
    std::size_t left = 0;
    while (start <= text.size()) {
        auto end = text.find('\n', start);
        if (end == std::string::npos)
            end = text.size();
        const std::string line = text.substr(start, end - start);
        start = end + 1;
        if (line.empty())
            continue;
        if (shown == linesShown) {
            ++left;
            continue;
        }
        body.push_back(
            {{"type", "TextBlock"}, {"text", line}, {"wrap", true}, {"spacing", "None"}});
        ++shown;
    }
    if (left > 0)
        body.push_back({{"type", "TextBlock"},
                        {"text", "\xE2\x80\xA6 " + std::to_string(left) +
                                     " more lines; the mail has them all."},
                        {"wrap", true},
                        {"isSubtle", true}});
    ordered_json card = {{"$schema", "http://adaptivecards.io/schemas/adaptive-card.json"},
                         {"type", "AdaptiveCard"},
                         {"version", "1.4"},
                         {"body", body}};
    return {{"type", "message"},
            {"attachments",
             ordered_json::array({{{"contentType", "application/vnd.microsoft.card.adaptive"},
                                   {"contentUrl", nullptr},
                                   {"content", card}}})}};
}

ordered_json findingJson(const FindingRecord& record) {
    ordered_json finding = {
        {"row", record.row == FindingRecord::Row::Folder ? "folder" : "file"},
        {"status", validText(record.status)},
        {"path", validText(record.file)},
        {"remoteFolder", validText(record.remoteFolder)},
        {"remotePath", validText(record.remotePath)},
        {"localPath", validText(record.localPath)},
        {"masterMd5", record.masterFingerprint},
        {"foreignMd5", record.foreignFingerprint},
    };
    if (record.foreignSize >= 0)
        finding["foreignSize"] = record.foreignSize;
    if (!record.keptCopy.empty())
        finding["keptCopy"] = validText(record.keptCopy);
    if (!record.time.empty())
        finding["time"] = record.time;
    return finding;
}

} // namespace

const std::vector<WebHookFormatName>& webHookFormatNames() {
    static const std::vector<WebHookFormatName> names = {
        {WebHookFormat::Text, "text", "Slack, Mattermost ({\"text\": ...})"},
        {WebHookFormat::Discord, "discord", "Discord ({\"content\": ...})"},
        {WebHookFormat::Ntfy, "ntfy", "ntfy (plain text with a title)"},
        {WebHookFormat::Teams, "teams", "Microsoft Teams workflow (Adaptive Card)"},
        {WebHookFormat::Json, "json", "JSON with the findings"},
    };
    return names;
}

WebHookFormat webHookFormatOf(const std::string& stored) {
    for (const auto& name : webHookFormatNames())
        if (stored == name.stored)
            return name.format;
    return WebHookFormat::Text;
}

WebHookMessage webHookMessage(WebHookFormat format, const OutgoingReport& report) {
    const std::string title = validText(reportTitle(report));
    WebHookMessage message;
    message.contentType = jsonType;
    switch (format) {
    case WebHookFormat::Text:
        // As it always was, but for the mentions and Slack's three characters.
        message.body = webhookJson(slackText(report.body));
        break;
    case WebHookFormat::Discord:
        // A file name such as "@everyone.html" must not ping a whole server:
        // no mention is allowed, and none is left in the text either.
        message.body =
            dumped({{"content", discordContent(withoutMentions(chatText(validText(report.body))))},
                    {"allowed_mentions", {{"parse", ordered_json::array()}}}});
        break;
    case WebHookFormat::Ntfy:
        // ntfy has no mentions, but the text may be passed on to a service that has.
        message.contentType = "text/plain; charset=utf-8";
        message.headers.push_back("Title: " + headerText(title));
        if (report.kind == ReportKind::Alert)
            message.headers.push_back("Priority: high");
        message.body = withoutMentions(chatText(validText(report.body)));
        break;
    case WebHookFormat::Teams:
        // A Teams mention needs an entity the card never holds; the text is
        // made safe all the same.
        message.body = dumped(teamsCard(title, withoutMentions(chatText(validText(report.body)))));
        break;
    case WebHookFormat::Json: {
        // The text is for people and may be posted on to a chat; the findings
        // are data for scripts and keep every path exactly.
        ordered_json findings = ordered_json::array();
        for (const FindingRecord& record : report.findings)
            findings.push_back(findingJson(record));
        message.body = dumped({{"title", title},
                               {"kind", reportKindName(report.kind)},
                               {"site", validText(siteForTitle(report.site))},
                               {"text", withoutMentions(validText(report.body))},
                               {"findings", findings}});
        break;
    }
    }
    return message;
}
