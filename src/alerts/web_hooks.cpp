#include "alerts/web_hooks.h"

#include "alerts/web_hook_formats.h"

#include "base/file_system.h"
#include "base/url_credentials.h"
#include "config/build_settings.h"
#include "config/inherited_settings.h"
#include "config/ini_file.h"
#include "records/logs.h"

#include <curl/curl.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <mutex>
#include <utility>

namespace {

void initialiseCurlOnce() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

std::string lowered(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

// The parts of an absolute URL that matter here.
struct UrlParts {
    std::string scheme;    // as written
    std::string authority; // userinfo@host:port
    std::string path;      // from the first "/" up to "?" or "#"
    std::string rest;      // "?query#fragment"
};

bool splitUrl(const std::string& url, UrlParts& parts) {
    const auto schemeEnd = url.find("://");
    if (schemeEnd == std::string::npos || schemeEnd == 0)
        return false;
    parts.scheme = url.substr(0, schemeEnd);
    const auto authorityStart = schemeEnd + 3;
    const auto authorityEnd = url.find_first_of("/?#", authorityStart);
    parts.authority = url.substr(authorityStart, authorityEnd == std::string::npos
                                                     ? std::string::npos
                                                     : authorityEnd - authorityStart);
    if (authorityEnd == std::string::npos)
        return true;
    const auto pathEnd = url.find_first_of("?#", authorityEnd);
    parts.path = url.substr(authorityEnd, pathEnd == std::string::npos ? std::string::npos
                                                                       : pathEnd - authorityEnd);
    if (pathEnd != std::string::npos)
        parts.rest = url.substr(pathEnd);
    return true;
}

std::string hostAndPort(const std::string& authority) {
    const auto at = authority.rfind('@');
    return at == std::string::npos ? authority : authority.substr(at + 1);
}

std::size_t discardBody(char*, std::size_t size, std::size_t count, void*) {
    return size * count;
}

struct EasyHandle {
    CURL* handle = curl_easy_init();
    curl_slist* headers = nullptr;
    ~EasyHandle() {
        if (handle)
            curl_easy_cleanup(handle);
        curl_slist_free_all(headers);
    }
};

// One request; returns "" on a 2xx answer, else why it failed. The proxy is
// the environment's (http_proxy, https_proxy, no_proxy), as curl itself
// takes it.
std::string request(const std::string& url, const WebHookMessage* post,
                    const WebHookTimeouts& timeouts) {
    initialiseCurlOnce();
    EasyHandle easy;
    if (!easy.handle)
        return "cannot start a request";
    CURL* curl = easy.handle;
    char errorText[CURL_ERROR_SIZE] = {};
    const std::string agent = std::string("Brindlequill/") + bq::build::version;
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, errorText);
    curl_easy_setopt(curl, CURLOPT_USERAGENT, agent.c_str());
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(curl, CURLOPT_MAXREDIRS, 5L);
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(timeouts.connect.count()));
    curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, static_cast<long>(timeouts.total.count()));
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L); // required on worker threads
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, discardBody);
    if (post) {
        const std::string contentType = "Content-Type: " + post->contentType;
        easy.headers = curl_slist_append(easy.headers, contentType.c_str());
        for (const std::string& header : post->headers)
            easy.headers = curl_slist_append(easy.headers, header.c_str());
        curl_easy_setopt(curl, CURLOPT_HTTPHEADER, easy.headers);
        curl_easy_setopt(curl, CURLOPT_POSTFIELDS, post->body.c_str());
        curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE,
                         static_cast<curl_off_t>(post->body.size()));
    } else {
        curl_easy_setopt(curl, CURLOPT_HTTPGET, 1L);
    }
    const CURLcode transfer = curl_easy_perform(curl);
    if (transfer != CURLE_OK)
        return errorText[0] != '\0' ? std::string(errorText) : curl_easy_strerror(transfer);
    long status = 0;
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
    if (status < 200 || status > 299)
        return "HTTP status " + std::to_string(status);
    return {};
}

// The length of the valid UTF-8 sequence at text[i], or 0 when it is not one.
std::size_t utf8Length(const std::string& text, std::size_t i) {
    const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
    const unsigned char lead = byte(i);
    std::size_t length = 0;
    unsigned minimum = 0;
    unsigned code = 0;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2, code = lead & 0x1Fu, minimum = 0x80;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3, code = lead & 0x0Fu, minimum = 0x800;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4, code = lead & 0x07u, minimum = 0x10000;
    } else {
        return 0;
    }
    if (i + length > text.size())
        return 0;
    for (std::size_t k = 1; k < length; ++k) {
        if ((byte(i + k) & 0xC0u) != 0x80u)
            return 0;
        code = (code << 6) | (byte(i + k) & 0x3Fu);
    }
    const bool surrogate = code >= 0xD800 && code <= 0xDFFF;
    return code >= minimum && code <= 0x10FFFF && !surrogate ? length : 0;
}

// A key of [ALERTS] in the folder's Settings.ini; "" when absent or unreadable.
std::string alertsSetting(const std::string& appFolder, const char* key) {
    const std::string path = appFolder + "Settings.ini";
    if (!isRegularFile(path))
        return {};
    try {
        return readSiteSettings(appFolder).value(alertsSection, key).value_or("");
    } catch (...) {
        return {};
    }
}

} // namespace

WebHooks::WebHooks(std::string appFolder, Logs& logs, WebHookTimeouts timeouts)
    : appFolder_(std::move(appFolder)), logs_(logs), timeouts_(timeouts) {}

std::string WebHooks::setting(const char* key) const {
    return alertsSetting(appFolder_, key);
}

bool webhookConfigured(const std::string& appFolder) {
    return !alertsSetting(appFolder, webhookUrlKey).empty();
}

std::string WebHooks::deliver(const OutgoingReport& report, const MailSender& mail) {
    std::string outcome = report.byMail && mail ? mail(report) : std::string();
    if (!report.byMail && setting(webhookUrlKey).empty())
        return "no output takes reports"; // mail off and no webhook: nobody was told
    const bool posted = postReport(report);
    if (!report.byMail && !posted)
        outcome = "the webhook did not take the report";
    return outcome;
}

bool WebHooks::heartbeat(bool cycleFailed) {
    const std::string url = setting(heartbeatUrlKey);
    if (url.empty())
        return true;
    const std::string target = cycleFailed ? failureHeartbeatUrl(url) : url;
    std::string failure = webHookUrlProblem("heartbeat URL", url).empty()
                              ? request(target, nullptr, timeouts_)
                              : "not an http:// or https:// address";
    if (failure.empty())
        return true;
    logs_.writeErrorLine("Error #17 : Heartbeat to " + loggableUrl(target) + " failed (" + failure +
                         ")");
    return false;
}

bool WebHooks::postReport(const OutgoingReport& report) {
    const std::string url = setting(webhookUrlKey);
    if (url.empty())
        return true;
    const WebHookMessage message =
        webHookMessage(webHookFormatOf(setting(webhookFormatKey)), report);
    std::string failure = webHookUrlProblem("webhook URL", url).empty()
                              ? request(url, &message, timeouts_)
                              : "not an http:// or https:// address";
    if (failure.empty())
        return true;
    logs_.writeErrorLine("Error #17 : Webhook to " + loggableUrl(url) + " failed (" + failure +
                         ")");
    return false;
}

std::string loggableUrl(const std::string& url) {
    UrlParts parts;
    if (!splitUrl(url, parts)) {
        // Not a URL at all: show no more than its start, which cannot hold a
        // token's query.
        return url.substr(0, url.find_first_of("?#@"));
    }
    return parts.scheme + "://" + hostAndPort(parts.authority) + parts.path;
}

std::string failureHeartbeatUrl(const std::string& url) {
    UrlParts parts;
    if (!splitUrl(url, parts))
        return url + "/fail";
    std::string path = parts.path;
    if (path.empty() || path.back() != '/')
        path += '/';
    return parts.scheme + "://" + parts.authority + path + "fail" + parts.rest;
}

std::string webhookJson(const std::string& text) {
    std::string json = "{\"text\":\"";
    json.reserve(text.size() + 16);
    for (std::size_t i = 0; i < text.size();) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c >= 0x80) {
            const std::size_t length = utf8Length(text, i);
            if (length == 0) {
                json += "\\ufffd";
                ++i;
            } else {
                json.append(text, i, length);
                i += length;
            }
            continue;
        }
        switch (c) {
        case '"':
            json += "\\\"";
            break;
        case '\\':
            json += "\\\\";
            break;
        case '\n':
            json += "\\n";
            break;
        case '\r':
            json += "\\r";
            break;
        case '\t':
            json += "\\t";
            break;
        case '\b':
            json += "\\b";
            break;
        case '\f':
            json += "\\f";
            break;
        default:
            if (c < 0x20) {
                char escaped[8];
                std::snprintf(escaped, sizeof escaped, "\\u%04x", c);
                json += escaped;
            } else {
                json += static_cast<char>(c);
            }
        }
        ++i;
    }
    json += "\"}";
    return json;
}

std::string webHookUrlProblem(const std::string& what, const std::string& url) {
    if (url.empty())
        return {};
    UrlParts parts;
    const bool web = splitUrl(url, parts) &&
                     (lowered(parts.scheme) == "http" || lowered(parts.scheme) == "https");
    std::string host = web ? hostAndPort(parts.authority) : std::string();
    if (!host.empty() && host.front() != '[')
        host = host.substr(0, host.find(':'));
    const bool blank = url.find_first_of(" \t\r\n") != std::string::npos;
    if (!web || host.empty() || blank)
        return "The " + what + " " + maskedCredentials(url) +
               " is not an http:// or https:// address.";
    return {};
}
