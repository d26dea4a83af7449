// The relay the tests and the benchmark use to put a distance between client
// and server: a check of the fixture itself.
#include "support/delay_relay.h"
#include "support/loopback.h"
#include "support/server_process.h"
#include "support/temp_dir.h"
#include "transport/ftp_session.h"

#include <arpa/inet.h>
#include <chrono>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sstream>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int delayMs = 40;

// Every exchange through the relay takes at least a round trip of two
// delays, each way held apart, and arrives whole and in order.
TEST(DelayRelay, HoldsEachDirectionAndKeepsTheBytesInOrder) {
    int port = 0;
    const int listener = listenOnLoopback(port);
    DelayRelay relay(std::to_string(port), delayMs);
    std::thread echo([listener] {
        const int peer = ::accept(listener, nullptr, nullptr);
        char buffer[4096];
        for (ssize_t n; (n = ::read(peer, buffer, sizeof buffer)) > 0;)
            (void)::write(peer, buffer, static_cast<std::size_t>(n));
        ::close(peer);
    });

    const int client = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    inet_pton(AF_INET, DelayRelay::host().c_str(), &address.sin_addr);
    ASSERT_EQ(::connect(client, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    for (int round = 0; round < 3; ++round) {
        const std::string sent = "round " + std::to_string(round) + std::string(20000, 'x');
        const auto start = Clock::now();
        ASSERT_EQ(::write(client, sent.data(), sent.size()), static_cast<ssize_t>(sent.size()));
        std::string back;
        char buffer[4096];
        while (back.size() < sent.size()) {
            const ssize_t n = ::read(client, buffer, sizeof buffer);
            ASSERT_GT(n, 0);
            back.append(buffer, static_cast<std::size_t>(n));
        }
        EXPECT_GE(Clock::now() - start, std::chrono::milliseconds(2 * delayMs));
        EXPECT_EQ(back, sent);
    }
    ::shutdown(client, SHUT_WR);
    char end = 0;
    EXPECT_EQ(::read(client, &end, 1), 0); // the close came through too
    ::close(client);
    echo.join();
    ::close(listener);
}

// FTP through the relay: the control port and the server's passive ports
// are relayed, and libcurl reaches the data port at the relay's address.
TEST(DelayRelay, CarriesFtpControlAndDataConnections) {
    TempDir home;
    writeFile(home.file("page.html"), std::string(100000, 'p'));
    const int first = freePortRun(5);
    ASSERT_GT(first, 0);
    ServerProcess server{"ftp_server.py",
                         {"--home", home.path(), "--user", "walker", "--password", "Wk-5Rt!",
                          "--passive-ports",
                          std::to_string(first) + "-" + std::to_string(first + 4)}};
    std::ostringstream ports;
    ports << server.port() << "," << first << "-" << first + 4;
    DelayRelay relay(ports.str(), delayMs);
    FtpTimings timings;
    timings.connectTimeout = 10s;
    timings.stallTimeout = 10s;
    FtpSession session{FtpAddress{FtpTransport::Plain, DelayRelay::host(), server.port()}, "walker",
                       "Wk-5Rt!", timings};
    ASSERT_TRUE(session.login()) << session.failureText();
    std::string received;
    ASSERT_TRUE(session.retrieveByPath("", "page.html", [&](const char* data, std::size_t size) {
        received.append(data, size);
        return 0;
    })) << session.failureText();
    EXPECT_EQ(received, std::string(100000, 'p'));
}

} // namespace
