#pragma once
// Heartbeat and webhook: two optional URLs in [ALERTS] of Settings.ini. The
// heartbeat URL is requested after every cycle (with "/fail" added to its
// path after a failed one), as dead-man's-switch services expect; the webhook
// URL receives every report as a JSON POST {"text": "<the mail's body>"}, as
// chat services with incoming webhooks take it (mentions made harmless and
// Slack's "&", "<" and ">" escaped), or in the shape that
// WebhookFormat names (web_hook_formats.h). Both are empty by default,
// and then nothing is sent. A failed request is one line in errors.txt,
// never a stop.

#include "records/outgoing_report.h"

#include <chrono>
#include <functional>
#include <string>

class Logs;

inline constexpr const char* alertsSection = "ALERTS";
inline constexpr const char* heartbeatUrlKey = "HeartbeatUrl";
inline constexpr const char* webhookUrlKey = "WebhookUrl";

struct WebHookTimeouts {
    std::chrono::milliseconds connect{10000};
    std::chrono::milliseconds total{30000};
};

class WebHooks {
public:
    WebHooks(std::string appFolder, Logs& logs, WebHookTimeouts timeouts = {});

    // After a cycle that was not stopped: GET the heartbeat URL, with "/fail"
    // after a cycle that could not connect or wrote error lines. Returns
    // false when the request failed (and its error line was written).
    bool heartbeat(bool cycleFailed);
    // POSTs the report to the webhook URL in the chosen format. Returns false
    // when the request failed (and its error line was written).
    bool postReport(const OutgoingReport& report);

    using MailSender = std::function<std::string(const OutgoingReport& report)>;
    // The report to each output that takes it, whatever the other does: the
    // mail when report.byMail, the webhook when its URL is set. The outcome,
    // "" when the report went out, is the mail's; without mail, the
    // webhook's ("" when it took the report).
    std::string deliver(const OutgoingReport& report, const MailSender& mail);

private:
    std::string setting(const char* key) const;

    std::string appFolder_;
    Logs& logs_;
    WebHookTimeouts timeouts_;
};

// Whether [ALERTS] WebhookUrl of appFolder + "Settings.ini" names an
// address: reports are then made for it, e-mail notification on or off.
bool webhookConfigured(const std::string& appFolder);

// The URL as it may be logged: scheme, host, port and path, without the user
// name, password, query and fragment, where tokens often live.
std::string loggableUrl(const std::string& url);

// The heartbeat URL for a failed cycle: "/fail" added to the path, before any
// query.
std::string failureHeartbeatUrl(const std::string& url);

// {"text":"<text>"}, the text escaped for JSON; bytes that are not UTF-8
// become U+FFFD, so the document is always valid.
std::string webhookJson(const std::string& text);

// Why url cannot serve as the heartbeat or webhook URL (what names it, e.g.
// "heartbeat URL"), as a sentence naming it, or empty when it can (an empty
// URL sends nothing). Only http:// and https:// addresses with a host are
// taken.
std::string webHookUrlProblem(const std::string& what, const std::string& url);
