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
    DelayRelay(const std::string& ports, int delayMs, const std::string& bytesLog = {})
        : process_(
              "delay_relay.py",
              bytesLog.empty()
                  ? std::vector<std::string>{"--ports", ports, "--delay", std::to_string(delayMs)}
                  : std::vector<std::string>{"--ports", ports, "--delay", std::to_string(delayMs),
                                             "--bytes-log", bytesLog}) {}
    static std::string host() { return "127.0.0.2"; }

private:
    ServerProcess process_;
};
