#pragma once
// How many control connections at once each server allowed when it last
// refused one more, kept in the state file beside Settings.ini in a table of
// its own (earlier versions of the program leave it alone), so that later
// cycles ask no server for more than it takes. Like the rest of the state it
// is a help, never a need: a state that is odd or in another process's hands
// is left to the rows, which set it aside, and here nothing is known or kept;
// a missing one is made to keep a limit. Nothing here throws.

#include <cstdint>
#include <optional>
#include <string>

struct ServerLimit {
    int allowed = 0;           // connections at once
    std::int64_t learntAt = 0; // seconds since the epoch, when a refusal last showed it
};

class ServerLimits {
public:
    // statePath: the state file (see RowState::fileName).
    explicit ServerLimits(std::string statePath);

    // server: the key connectionLimitKey gives.
    std::optional<ServerLimit> find(const std::string& server) const;
    // False when it could not be kept.
    bool remember(const std::string& server, const ServerLimit& limit);
    bool forget(const std::string& server);

private:
    std::string path_;
};
