#pragma once
// The loopback redirect of a browser sign-in (RFC 8252 section 7.3): a
// listener on 127.0.0.1 at a free port that takes one "GET /?..." request,
// answers the browser with a short page, and gives the request's query.

#include <chrono>
#include <optional>
#include <string>
#include <variant>

class StopSignal;

class LoopbackRedirect {
public:
    // Listens on 127.0.0.1:port (0: a free port). Throws std::runtime_error
    // when no socket can be had.
    explicit LoopbackRedirect(int port = 0);
    ~LoopbackRedirect();
    LoopbackRedirect(const LoopbackRedirect&) = delete;
    LoopbackRedirect& operator=(const LoopbackRedirect&) = delete;

    int port() const { return port_; }

    // Waits for the browser's request: its query (the text after "?", without
    // a fragment), or the reason when the time ran out or stop was requested.
    // Requests for other paths (a favicon) are answered 404 and waited past.
    // pastedFrom, when not -1, is a descriptor (a terminal) where the user may
    // paste the address the browser was sent to instead, when the browser runs
    // on another machine and could not reach this one: its line's query counts
    // as the browser's.
    struct Query {
        std::string text;
    };
    std::variant<Query, std::string> wait(std::chrono::seconds timeout,
                                          const StopSignal* stop = nullptr, int pastedFrom = -1);

private:
    int socket_ = -1;
    int port_ = 0;
};
