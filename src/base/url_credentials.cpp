#include "base/url_credentials.h"

namespace {

constexpr const char* mask = "********";

std::string maskedWord(const std::string& word) {
    const auto scheme = word.find("://");
    const std::size_t start = scheme == std::string::npos ? 0 : scheme + 3;
    const auto end = word.find_first_of("/?#", start);
    const std::string authority =
        word.substr(start, end == std::string::npos ? std::string::npos : end - start);
    const auto at = authority.rfind('@');
    if (at == std::string::npos)
        return word;
    const auto colon = authority.find(':');
    if (colon == std::string::npos || colon > at)
        return word;
    return word.substr(0, start + colon + 1) + mask + word.substr(start + at);
}

} // namespace

std::string maskedCredentials(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    std::size_t i = 0;
    while (i < text.size()) {
        const auto wordEnd = text.find_first_of(" \t\r\n", i);
        const std::size_t end = wordEnd == std::string::npos ? text.size() : wordEnd;
        out += maskedWord(text.substr(i, end - i));
        if (end < text.size())
            out += text[end];
        i = end + 1;
    }
    return out;
}
