#pragma once
// One form POST to an OAuth endpoint (token, device authorization) over
// libcurl, with a time-out for the whole exchange, and the reading of its
// JSON answer: the fields a client uses, or the error the server named, or
// why the answer is none (garbage, an HTML page, a cut connection).

#include <chrono>
#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

class StopSignal;

using FormFields = std::vector<std::pair<std::string, std::string>>;

struct EndpointAnswer {
    // Transport failure or an answer that is no JSON object: the reason, for
    // the end of "The sign-in service ... ". Empty when the answer was read.
    std::string failure;
    long status = 0;
    // Top-level string and number fields of the JSON object, numbers as text.
    std::map<std::string, std::string> fields;

    bool has(const std::string& name) const { return fields.count(name) != 0; }
    std::string get(const std::string& name) const {
        const auto found = fields.find(name);
        return found == fields.end() ? std::string() : found->second;
    }
    // A whole number field, or fallback when absent or no number.
    std::int64_t number(const std::string& name, std::int64_t fallback) const;
};

// POSTs fields (form-encoded) to url and reads the answer. Never follows a
// redirect. stop, when given, ends the exchange early.
EndpointAnswer postForm(const std::string& url, const FormFields& fields,
                        std::chrono::seconds timeout, const StopSignal* stop = nullptr);

// "a=b&c=d" with each part percent-encoded (RFC 3986 unreserved kept).
std::string formEncode(const FormFields& fields);
std::string percentEncode(const std::string& text);
// The parameters of a query ("a=b&c=d", "+" as space), decoded; the first of each name.
std::map<std::string, std::string> parseQuery(const std::string& query);
