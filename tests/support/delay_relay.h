#pragma once

#include "support/server_process.h"

#include <string>

// tests/servers/delay_relay.py: listens on 127.0.0.2 at the ports given
// ("21000,21001-21015") and forwards each to the same port of 127.0.0.1,
// holding every chunk delayMs in each direction (a round trip of 2 x delayMs).
class DelayRelay {
public:
    // With bytesLog, the relay keeps there "down=N up=M": the bytes it
    // carried from and to the server so far, as of the last connection closed.
    // With commandLog, the first word of each command a client sent to the
    // first port, one a line.
    DelayRelay(const std::string& ports, int delayMs, const std::string& bytesLog = {},
               const std::string& commandLog = {})
        : process_("delay_relay.py", arguments(ports, delayMs, bytesLog, commandLog)) {}
    static std::string host() { return "127.0.0.2"; }

private:
    static std::vector<std::string> arguments(const std::string& ports, int delayMs,
                                              const std::string& bytesLog,
                                              const std::string& commandLog) {
        std::vector<std::string> result{"--ports", ports, "--delay", std::to_string(delayMs)};
        if (!bytesLog.empty())
            result.insert(result.end(), {"--bytes-log", bytesLog});
        if (!commandLog.empty())
            result.insert(result.end(), {"--command-log", commandLog});
        return result;
    }

    ServerProcess process_;
};
