#pragma once

#include "site/site_workers.h"

#include <cstdint>
#include <optional>
#include <string>

// What the folder rows remember of a server's limit on connections at once,
// kept in the state beside Settings.ini (see ServerLimits). A cycle opens no
// more than an earlier one was allowed, so a refusal at that limit is the
// server as known rather than a failure; once a week one more is asked for,
// in case the host raised it.
class ConnectionLimitMemory {
public:
    static constexpr std::int64_t askAgainAfterSeconds = 7 * 24 * 60 * 60;

    // now: seconds since the epoch.
    ConnectionLimitMemory(const std::string& appFolder, const SentinelOptions& options,
                          std::int64_t now);

    KnownConnectionLimit known() const { return known_; }
    // After the rows: a refusal keeps the limit it showed; more sessions than
    // the known limit, all logged in, forget it.
    void learn(const SiteWorkers& workers);

private:
    std::string statePath_;
    std::string server_; // empty when the address cannot be used
    std::int64_t now_;
    KnownConnectionLimit known_;
};

// The server's key in that memory: its host, in lower case, and port.
std::string connectionLimitKey(const std::string& server, std::int32_t port);
