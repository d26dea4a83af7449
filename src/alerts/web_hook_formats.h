#pragma once
// The shapes a webhook's report can take, chosen by [ALERTS] WebhookFormat in
// Settings.ini: each chat or push service reads a different body. Without the
// key the body stays {"text": ...}, as it always was.

#include "records/outgoing_report.h"

#include <string>
#include <vector>

inline constexpr const char* webhookFormatKey = "WebhookFormat";

enum class WebHookFormat {
    Text,    // Slack, Mattermost: {"text": "<body>"}, Slack's <, > and & escaped
    Discord, // {"content": "<body>"}, cut to Discord's 2000 characters
    Ntfy,    // the body as plain text, the title in a Title header
    Teams,   // a Microsoft Teams workflow's message with an Adaptive Card
    Json,    // the text with the structured findings, for scripts and monitoring
};

struct WebHookFormatName {
    WebHookFormat format;
    const char* stored; // the value in Settings.ini
    const char* label;  // what the Advanced Settings window shows
};

// Every format, the default ({"text"}) first.
const std::vector<WebHookFormatName>& webHookFormatNames();

// The format a stored value names; the default for an empty or unknown one,
// so a hand-edited typo keeps the webhook working as before.
WebHookFormat webHookFormatOf(const std::string& stored);

// What goes over the wire: the body and its content type, and any further
// header lines ("Name: value").
struct WebHookMessage {
    std::string contentType;
    std::vector<std::string> headers;
    std::string body;
};

// Discord refuses a message longer than this many characters.
inline constexpr std::size_t discordContentLimit = 2000;

// The report in the format's shape. Bytes that are not UTF-8 become U+FFFD,
// so every body is valid text. Every text meant to be read has its mentions
// made harmless (an invisible word joiner after an "@" that starts a word),
// and the text format also sends "&", "<" and ">" as Slack's entities; the
// json format's findings keep their paths exactly.
WebHookMessage webHookMessage(WebHookFormat format, const OutgoingReport& report);
