// FtpSession's commands that ask the server about a file without a transfer.
#include "transport/ftp_session.h"

#include <algorithm>

namespace {

// A file name that can go into a command line without adding another one.
bool fitsOnOneLine(const std::string& text) {
    return std::none_of(text.begin(), text.end(),
                        [](char c) { return static_cast<unsigned char>(c) < 0x20; });
}

// Frees the command list with the request.
struct Commands {
    curl_slist* list = nullptr;
    ~Commands() { curl_slist_free_all(list); }
};

} // namespace

bool FtpSession::sendCommands(const std::string& url, const std::vector<std::string>& commands,
                              bool afterCwd, const std::string& awaited) {
    if (!handle_)
        return false;
    Commands quote;
    for (const auto& command : commands)
        if (curl_slist* longer = curl_slist_append(quote.list, command.c_str()))
            quote.list = longer;
    replyLines_.clear();
    awaitedSent_ = false;
    awaited_ = awaited;
    curl_easy_setopt(handle_, CURLOPT_NOBODY, 1L);
    curl_easy_setopt(handle_, CURLOPT_UPLOAD, 0L);
    curl_easy_setopt(handle_, afterCwd ? CURLOPT_POSTQUOTE : CURLOPT_QUOTE, quote.list);
    // Without a directory change: the commands name whole paths.
    if (!afterCwd)
        curl_easy_setopt(handle_, CURLOPT_FTP_FILEMETHOD, static_cast<long>(CURLFTPMETHOD_NOCWD));
    const bool done = perform(url);
    curl_easy_setopt(handle_, afterCwd ? CURLOPT_POSTQUOTE : CURLOPT_QUOTE, nullptr);
    curl_easy_setopt(handle_, CURLOPT_FTP_FILEMETHOD, static_cast<long>(CURLFTPMETHOD_SINGLECWD));
    awaited_.clear();
    collecting_ = false;
    return done;
}

std::optional<std::vector<std::string>> FtpSession::features() {
    if (isSftp() || !sendCommands(baseUrl_ + "/", {"FEAT"}, false, "FEAT"))
        return std::nullopt;
    // "211-Features:", " XMD5", ..., "211 End": the lines between.
    std::vector<std::string> lines;
    for (const auto& line : replyLines_)
        if (!line.starts_with("211"))
            lines.push_back(line);
    return lines;
}

std::optional<std::string> FtpSession::serverFingerprint(const std::string& directory,
                                                         const std::string& fileName,
                                                         FingerprintCommand command) {
    fingerprintReplyFailed_ = false;
    if (isSftp() || command == FingerprintCommand::None || !fitsOnOneLine(fileName) ||
        !fitsOnOneLine(directory)) {
        failureText_ = "no fingerprint command for this file";
        return std::nullopt;
    }
    // An absolute folder goes whole into the command; a relative one is
    // reached by a directory change first, as libcurl's transfers do.
    const bool absolute = !directory.empty() && directory.front() == '/';
    std::string path = fileName;
    if (absolute)
        path = (directory.back() == '/' ? directory : directory + "/") + fileName;
    const bool hash =
        command == FingerprintCommand::HashMd5 || command == FingerprintCommand::HashSha256;
    const std::string request = fingerprintRequest(command, path);
    const std::string awaited = request.substr(0, request.find(' ') + 1);
    for (int attempt = 0; attempt < 2; ++attempt) {
        std::vector<std::string> commands;
        const bool choose = hash && hashChosen_ != command;
        if (choose)
            commands.push_back(command == FingerprintCommand::HashMd5 ? "OPTS HASH MD5"
                                                                      : "OPTS HASH SHA-256");
        commands.push_back(request);
        // A short wait: a server computes a fingerprint at once or never.
        curl_easy_setopt(handle_, CURLOPT_SERVER_RESPONSE_TIMEOUT, fingerprintSeconds_);
        const bool sent = absolute ? sendCommands(baseUrl_ + "/", commands, false, awaited)
                                   : sendCommands(pathUrl(directory, ""), commands, true, awaited);
        curl_easy_setopt(handle_, CURLOPT_SERVER_RESPONSE_TIMEOUT, stallSeconds_);
        if (!sent) {
            if (awaitedSent_ && !cancelled_ && !lastReply_.starts_with("421")) {
                fingerprintReplyFailed_ = true;
                failureText_ = failureCode_ == CURLE_OPERATION_TIMEDOUT
                                   ? "no reply within " + std::to_string(fingerprintSeconds_) + " s"
                                   : "a garbled reply: " + failureText_;
            }
            return std::nullopt;
        }
        // A connection made anew on the way (its greeting forgot the choice)
        // answered in the server's default algorithm: once more, choosing.
        if (hash && !choose && hashChosen_ == FingerprintCommand::None)
            continue;
        if (hash)
            hashChosen_ = command;
        break;
    }
    const std::string reply = replyLines_.empty() ? std::string() : replyLines_.back();
    auto fingerprint = fingerprintInReply(command, reply);
    if (!fingerprint) {
        hashChosen_ = FingerprintCommand::None; // perhaps the choice did not hold
        // A garbled reply may be one vast line: only its start goes into a log line.
        constexpr std::size_t shown = 80;
        failureText_ = reply.empty()           ? "no reply"
                       : reply.size() <= shown ? reply
                                               : reply.substr(0, shown) + "... (a reply line of " +
                                                     std::to_string(reply.size()) + " bytes)";
    }
    return fingerprint;
}
