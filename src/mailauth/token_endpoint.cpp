#include "mailauth/token_endpoint.h"

#include "base/int_conversion.h"
#include "check/stop_signal.h"

#include <curl/curl.h>
#include <nlohmann/json.hpp>

#include <cctype>
#include <memory>

namespace {

// Answers larger than this are no token answer; the rest is not read.
constexpr std::size_t maxAnswerBytes = 256 * 1024;

struct Transfer {
    std::string body;
    const StopSignal* stop = nullptr;
};

size_t collect(char* data, size_t size, size_t count, void* user) {
    auto* transfer = static_cast<Transfer*>(user);
    const size_t bytes = size * count;
    if (transfer->body.size() + bytes > maxAnswerBytes)
        return 0;
    transfer->body.append(data, bytes);
    return bytes;
}

int progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    const auto* transfer = static_cast<const Transfer*>(user);
    return transfer->stop && transfer->stop->requested() ? 1 : 0;
}

std::string percentDecode(const std::string& text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '+')
            out += ' ';
        else if (text[i] == '%' && i + 2 < text.size() && hexDigitValue(text[i + 1]) >= 0 &&
                 hexDigitValue(text[i + 2]) >= 0) {
            out += static_cast<char>(hexDigitValue(text[i + 1]) * 16 + hexDigitValue(text[i + 2]));
            i += 2;
        } else
            out += text[i];
    }
    return out;
}

} // namespace

std::int64_t EndpointAnswer::number(const std::string& name, std::int64_t fallback) const {
    const std::string text = get(name);
    if (text.empty() || text.size() > 15)
        return fallback;
    std::int64_t value = 0;
    for (const char c : text) {
        if (!std::isdigit(static_cast<unsigned char>(c)))
            return fallback;
        value = value * 10 + (c - '0');
    }
    return value;
}

std::string percentEncode(const std::string& text) {
    static const char* digits = "0123456789ABCDEF";
    std::string out;
    for (const unsigned char c : text) {
        if (std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~')
            out += static_cast<char>(c);
        else {
            out += '%';
            out += digits[c >> 4];
            out += digits[c & 15];
        }
    }
    return out;
}

std::string formEncode(const FormFields& fields) {
    std::string out;
    for (const auto& [name, value] : fields) {
        if (!out.empty())
            out += '&';
        out += percentEncode(name) + '=' + percentEncode(value);
    }
    return out;
}

std::map<std::string, std::string> parseQuery(const std::string& query) {
    std::map<std::string, std::string> out;
    std::size_t start = 0;
    while (start < query.size()) {
        const std::size_t end = std::min(query.find('&', start), query.size());
        const std::string part = query.substr(start, end - start);
        const std::size_t equals = part.find('=');
        const std::string name = percentDecode(part.substr(0, equals));
        const std::string value =
            equals == std::string::npos ? "" : percentDecode(part.substr(equals + 1));
        if (!name.empty())
            out.emplace(name, value);
        start = end + 1;
    }
    return out;
}

EndpointAnswer postForm(const std::string& url, const FormFields& fields,
                        std::chrono::seconds timeout, const StopSignal* stop) {
    EndpointAnswer answer;
    std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl(curl_easy_init(), curl_easy_cleanup);
    if (!curl) {
        answer.failure = "could not be asked (libcurl did not start)";
        return answer;
    }
    Transfer transfer;
    transfer.stop = stop;
    const std::string body = formEncode(fields);
    std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)> headers(
        curl_slist_append(nullptr, "Accept: application/json"), curl_slist_free_all);
    CURL* handle = curl.get();
    curl_easy_setopt(handle, CURLOPT_URL, url.c_str());
    curl_easy_setopt(handle, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(handle, CURLOPT_POSTFIELDS, body.c_str());
    curl_easy_setopt(handle, CURLOPT_POSTFIELDSIZE, static_cast<long>(body.size()));
    curl_easy_setopt(handle, CURLOPT_HTTPHEADER, headers.get());
    curl_easy_setopt(handle, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(handle, CURLOPT_TIMEOUT_MS, static_cast<long>(timeout.count() * 1000));
    curl_easy_setopt(handle, CURLOPT_CONNECTTIMEOUT_MS,
                     static_cast<long>(std::min<std::int64_t>(timeout.count(), 15) * 1000));
    curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, collect);
    curl_easy_setopt(handle, CURLOPT_WRITEDATA, &transfer);
    curl_easy_setopt(handle, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(handle, CURLOPT_XFERINFOFUNCTION, progress);
    curl_easy_setopt(handle, CURLOPT_XFERINFODATA, &transfer);
    curl_easy_setopt(handle, CURLOPT_USERAGENT, "Brindlequill");
    const CURLcode result = curl_easy_perform(handle);
    curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &answer.status);
    if (result == CURLE_OPERATION_TIMEDOUT) {
        answer.failure = "did not answer within " + std::to_string(timeout.count()) + " seconds";
        return answer;
    }
    if (result == CURLE_ABORTED_BY_CALLBACK) {
        answer.failure = "was not waited for any longer (stopped)";
        return answer;
    }
    if (result == CURLE_WRITE_ERROR) {
        answer.failure = "sent an answer too large to be a token answer";
        return answer;
    }
    if (result != CURLE_OK) {
        answer.failure = std::string("could not be reached: ") + curl_easy_strerror(result);
        return answer;
    }
    const std::string& text = transfer.body;
    const std::size_t first = text.find_first_not_of(" \t\r\n");
    if (first != std::string::npos && text[first] == '<') {
        answer.failure = "answered with a web page (HTTP " + std::to_string(answer.status) +
                         ") instead of a token answer; check the endpoint addresses";
        return answer;
    }
    const nlohmann::json json = nlohmann::json::parse(text, nullptr, false);
    if (json.is_discarded() || !json.is_object()) {
        answer.failure = "answered with something that is no token answer (HTTP " +
                         std::to_string(answer.status) + ", " + std::to_string(text.size()) +
                         " bytes)";
        return answer;
    }
    for (const auto& [name, value] : json.items()) {
        if (value.is_string())
            answer.fields[name] = value.get<std::string>();
        else if (value.is_number_integer())
            answer.fields[name] = std::to_string(value.get<std::int64_t>());
        else if (value.is_number())
            answer.fields[name] = std::to_string(static_cast<std::int64_t>(value.get<double>()));
    }
    return answer;
}
