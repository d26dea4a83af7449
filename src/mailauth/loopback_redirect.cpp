#include "mailauth/loopback_redirect.h"

#include "base/file_system.h"
#include "base/system_error.h"
#include "check/stop_signal.h"
#include "tls/socket_wait.h"

#include <arpa/inet.h>
#include <cerrno>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <stdexcept>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// How often a wait looks at its stop signal.
constexpr std::chrono::milliseconds stopSlice(200);
// The longest a connected browser may take to send its request line.
constexpr std::chrono::seconds requestTime(10);
constexpr std::size_t maxRequest = 16 * 1024;

const char* const donePage =
    "<!DOCTYPE html><html><head><meta charset=\"utf-8\"><title>Brindlequill</title></head>"
    "<body><p>The mail sign-in has reached Brindlequill. You can close this "
    "window.</p></body></html>";

void answer(int client, const char* status, const std::string& body) {
    const std::string reply =
        std::string("HTTP/1.1 ") + status +
        "\r\nContent-Type: text/html; charset=utf-8\r\nCache-Control: no-store\r\n"
        "Connection: close\r\nContent-Length: " +
        std::to_string(body.size()) + "\r\n\r\n" + body;
    writeAll(client, reply);
}

// The request's head, up to its blank line; empty when it did not come in time.
std::string readHead(int client) {
    const auto deadline = SteadyClock::now() + requestTime;
    std::string head;
    char buffer[2048];
    while (head.find("\r\n\r\n") == std::string::npos && head.size() < maxRequest) {
        if (!waitForSocket(client, POLLIN, deadline))
            return {};
        const ssize_t got = recv(client, buffer, sizeof buffer, 0);
        if (got <= 0)
            break;
        head.append(buffer, static_cast<std::size_t>(got));
    }
    return head;
}

} // namespace

LoopbackRedirect::LoopbackRedirect(int port) {
    socket_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (socket_ < 0)
        throw std::runtime_error("no socket for the sign-in's redirect: " + systemErrorText(errno));
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<uint16_t>(port));
    socklen_t length = sizeof address;
    if (bind(socket_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        listen(socket_, 8) != 0 ||
        getsockname(socket_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        const int error = errno;
        close(socket_);
        throw std::runtime_error("the sign-in's redirect cannot listen on 127.0.0.1: " +
                                 systemErrorText(error));
    }
    port_ = ntohs(address.sin_port);
}

LoopbackRedirect::~LoopbackRedirect() {
    if (socket_ >= 0)
        close(socket_);
}

std::variant<LoopbackRedirect::Query, std::string>
LoopbackRedirect::wait(std::chrono::seconds timeout, const StopSignal* stop, int pastedFrom) {
    const auto deadline = SteadyClock::now() + timeout;
    std::string pasted;
    for (;;) {
        if (stop && stop->requested())
            return std::string("The sign-in was stopped before the browser came back.");
        if (SteadyClock::now() >= deadline)
            return "The browser did not come back within " + std::to_string(timeout.count()) +
                   " seconds; sign in again.";
        pollfd waits[2] = {{socket_, POLLIN, 0}, {pastedFrom, POLLIN, 0}};
        const int slice =
            static_cast<int>(std::min<std::int64_t>(stopSlice.count(), millisecondsLeft(deadline)));
        if (poll(waits, pastedFrom >= 0 ? 2 : 1, slice) <= 0)
            continue;
        if (pastedFrom >= 0 && waits[1].revents != 0) {
            char buffer[1024];
            const ssize_t got = read(pastedFrom, buffer, sizeof buffer);
            if (got <= 0) {
                pastedFrom = -1; // nothing more will come from there
                continue;
            }
            pasted.append(buffer, static_cast<std::size_t>(got));
            if (pasted.size() > maxRequest)
                pasted.clear();
            const std::size_t end = pasted.find('\n');
            if (end == std::string::npos)
                continue;
            std::string line = pasted.substr(0, end);
            pasted.erase(0, end + 1);
            while (!line.empty() && (line.back() == '\r' || line.back() == ' '))
                line.pop_back();
            if (const std::size_t mark = line.find('?'); mark != std::string::npos) {
                const std::string query = line.substr(mark + 1);
                return Query{query.substr(0, query.find('#'))};
            }
            continue;
        }
        if (waits[0].revents == 0)
            continue;
        const int client = accept4(socket_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (client < 0)
            continue;
        const std::string head = readHead(client);
        // "GET /?code=...&state=... HTTP/1.1"
        const std::size_t lineEnd = head.find("\r\n");
        const std::string line = head.substr(0, lineEnd);
        const std::size_t space = line.find(' ');
        const std::size_t secondSpace = line.find(' ', space + 1);
        std::string target;
        if (line.rfind("GET ", 0) == 0 && secondSpace != std::string::npos)
            target = line.substr(space + 1, secondSpace - space - 1);
        if (target == "/" || target.rfind("/?", 0) == 0) {
            answer(client, "200 OK", donePage);
            close(client);
            std::string query = target.size() > 2 ? target.substr(2) : std::string();
            return Query{query.substr(0, query.find('#'))};
        }
        answer(client, "404 Not Found", "<!DOCTYPE html><html><body>Not found.</body></html>");
        close(client);
    }
}
