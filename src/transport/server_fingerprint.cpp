#include "transport/server_fingerprint.h"

#include <algorithm>
#include <cctype>
#include <sstream>

namespace {

std::string upper(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    return text;
}

std::vector<std::string> words(const std::string& line) {
    std::istringstream in(line);
    std::vector<std::string> result;
    for (std::string word; in >> word;)
        result.push_back(word);
    return result;
}

bool isHex(const std::string& text, std::size_t length) {
    return text.size() == length && std::all_of(text.begin(), text.end(), [](unsigned char c) {
               return std::isxdigit(c) != 0;
           });
}

std::string lower(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

} // namespace

FingerprintCommand fingerprintCommandOf(const std::vector<std::string>& featureLines) {
    bool xmd5 = false, hashMd5 = false, xsha256 = false, hashSha256 = false;
    for (const auto& line : featureLines) {
        const auto parts = words(line);
        if (parts.empty())
            continue;
        const std::string name = upper(parts[0]);
        if (name == "XMD5")
            xmd5 = true;
        else if (name == "XSHA256")
            xsha256 = true;
        else if (name == "HASH" && parts.size() > 1) {
            std::istringstream list(upper(parts[1]));
            for (std::string algorithm; std::getline(list, algorithm, ';');) {
                if (!algorithm.empty() && algorithm.back() == '*')
                    algorithm.pop_back();
                hashMd5 = hashMd5 || algorithm == "MD5";
                hashSha256 = hashSha256 || algorithm == "SHA-256";
            }
        }
    }
    if (xmd5)
        return FingerprintCommand::Xmd5;
    if (hashMd5)
        return FingerprintCommand::HashMd5;
    if (xsha256)
        return FingerprintCommand::Xsha256;
    if (hashSha256)
        return FingerprintCommand::HashSha256;
    return FingerprintCommand::None;
}

bool isSha256(FingerprintCommand command) {
    return command == FingerprintCommand::Xsha256 || command == FingerprintCommand::HashSha256;
}

std::string commandName(FingerprintCommand command) {
    switch (command) {
    case FingerprintCommand::Xmd5:
        return "XMD5";
    case FingerprintCommand::HashMd5:
        return "HASH (MD5)";
    case FingerprintCommand::Xsha256:
        return "XSHA256";
    case FingerprintCommand::HashSha256:
        return "HASH (SHA-256)";
    case FingerprintCommand::None:
        break;
    }
    return "none";
}

std::string fingerprintRequest(FingerprintCommand command, const std::string& path) {
    switch (command) {
    case FingerprintCommand::Xmd5:
        return "XMD5 " + path;
    case FingerprintCommand::Xsha256:
        return "XSHA256 " + path;
    default:
        return "HASH " + path;
    }
}

std::optional<std::string> fingerprintInReply(FingerprintCommand command,
                                              const std::string& reply) {
    const auto parts = words(reply);
    if (parts.size() < 2 || parts[0].size() != 3 || parts[0][0] != '2')
        return std::nullopt;
    const std::size_t length = isSha256(command) ? 64 : 32;
    if (command == FingerprintCommand::HashMd5 || command == FingerprintCommand::HashSha256) {
        // "213 <algorithm> <start>-<end> <fingerprint> <path>"
        const char* algorithm = command == FingerprintCommand::HashMd5 ? "MD5" : "SHA-256";
        if (parts.size() < 4 || upper(parts[1]) != algorithm || !isHex(parts[3], length))
            return std::nullopt;
        return lower(parts[3]);
    }
    // "250 <fingerprint>", some servers add the path after it.
    if (!isHex(parts[1], length))
        return std::nullopt;
    return lower(parts[1]);
}
