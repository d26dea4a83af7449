// A folder's listing asked for over the control connection: "STAT -a <dir>"
// answers with the lines of "LIST -a" inside its reply (vsftpd, ProFTPD,
// Pure-FTPd), one round trip and no data connection.
#include "transport/ftp_session.h"

#include <algorithm>
#include <cctype>
#include <string_view>

namespace {

// Servers read STAT's argument as "ls" does: a blank parts paths (Pure-FTPd),
// "*?[]{}" make a pattern and "~" a home folder; none of those is sent.
constexpr std::string_view notInAStatPath = " *?[]{}~\\\"'";

bool ownsUpToACut(const std::string& reply) {
    std::string lower(reply);
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return lower.find("truncated") != std::string::npos;
}

// "212-Status of /www:" ... "212 End of status": a directory's or a file's
// status (211 to 213).
bool isStatusCode(const std::string& line) {
    return line.size() >= 4 && line[0] == '2' && line[1] == '1' && line[2] >= '1' && line[2] <= '3';
}

} // namespace

bool FtpSession::statFits(const std::string& directory) {
    return directory.starts_with('/') &&
           std::none_of(directory.begin(), directory.end(), [](char c) {
               return static_cast<unsigned char>(c) < 0x20 || c == 0x7f ||
                      notInAStatPath.find(c) != std::string_view::npos;
           });
}

std::optional<std::vector<std::string>> FtpSession::statListing(const std::string& directory,
                                                                std::size_t mostLines) {
    replyOverflow_ = false;
    if (isSftp() || !statFits(directory))
        return std::nullopt;
    rawReply_ = true;
    replyLimit_ = mostLines + 2; // with the reply's first and last lines
    // An absolute URL path ("/%2F/"): libcurl sends no directory change. A
    // refusal ("*") keeps the connection, which libcurl otherwise drops.
    const bool sent = sendCommands(baseUrl_ + "/%2F/", {"*STAT -a " + directory}, false, "STAT ");
    rawReply_ = false;
    replyLimit_ = 0;
    if (!sent || replyOverflow_ || replyLines_.size() < 2)
        return std::nullopt;
    const std::string& first = replyLines_.front();
    const std::string& last = replyLines_.back();
    if (!isStatusCode(first) || first[3] != '-' || !isStatusCode(last) || last[3] != ' ' ||
        first.compare(0, 3, last, 0, 3) != 0 || ownsUpToACut(last))
        return std::nullopt;
    return std::vector<std::string>(replyLines_.begin() + 1, replyLines_.end() - 1);
}
