#include "support/loopback.h"

#include <arpa/inet.h>
#include <cstdint>
#include <netinet/in.h>
#include <random>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// A socket bound to a free port of 127.0.0.1, and that port.
int bindLoopback(int& port) {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 lets the kernel choose a free port, which getsockname then reads back.
    bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    socklen_t length = sizeof address;
    getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    port = ntohs(address.sin_port);
    return fd;
}

} // namespace

int refusedLoopbackPort() {
    int port = 0;
    // Closing at once leaves a port that nothing listens on, so connects to it are refused.
    close(bindLoopback(port));
    return port;
}

int listenOnLoopback(int& port) {
    const int fd = bindLoopback(port);
    listen(fd, 4);
    return fd;
}

namespace {

bool portFree(const char* host, int port) {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    inet_pton(AF_INET, host, &address.sin_addr);
    const bool bound = bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    close(fd);
    return bound;
}

} // namespace

int freePortRun(int count) {
    // Below the system's range for outgoing ports (32768 up), so that no
    // client connection takes one in the meantime.
    std::random_device seed;
    std::mt19937 random(seed());
    // The bound keeps the whole run below 32000; count 16 draws a first port from 20000 to 31984.
    std::uniform_int_distribution<int> base(20000, 32000 - count);
    for (int attempt = 0; attempt < 200; ++attempt) {
        const int first = base(random);
        bool free = true;
        for (int port = first; free && port < first + count; ++port)
            free = portFree("127.0.0.1", port) && portFree("127.0.0.2", port);
        if (free)
            return first;
    }
    // After 200 failed draws, 0 means no run was found.
    return 0;
}
