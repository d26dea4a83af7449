#include "site/connection_limit_memory.h"

#include "rowstate/row_state.h"
#include "rowstate/server_limits.h"
#include "transport/ftp_address.h"

#include <algorithm>
#include <cctype>
#include <variant>

std::string connectionLimitKey(const std::string& server, std::int32_t port) {
    const auto address = parseFtpAddress(server, port);
    const auto* parsed = std::get_if<FtpAddress>(&address);
    if (!parsed)
        return {};
    std::string host = parsed->host;
    std::transform(host.begin(), host.end(), host.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return host + ":" + std::to_string(parsed->port);
}

ConnectionLimitMemory::ConnectionLimitMemory(const std::string& appFolder,
                                             const SentinelOptions& options, std::int64_t now)
    : statePath_(appFolder + RowState::fileName),
      server_(connectionLimitKey(options.server, options.port)), now_(now) {
    if (server_.empty())
        return;
    if (const auto limit = ServerLimits(statePath_).find(server_)) {
        known_.allowed = limit->allowed;
        known_.tryOneMore = now_ - limit->learntAt >= askAgainAfterSeconds;
    }
}

void ConnectionLimitMemory::learn(const SiteWorkers& workers) {
    if (server_.empty())
        return;
    ServerLimits limits(statePath_);
    if (const auto refused = workers.refusedAt())
        limits.remember(server_, ServerLimit{*refused, now_});
    else if (known_.allowed > 0 && workers.mostOpen() > known_.allowed)
        limits.forget(server_);
}
