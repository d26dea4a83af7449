#include "support/smtp_server_fixture.h"

#include <gtest/gtest.h>
#include <thread>

// The worker and the interface thread may send at the same moment: the second
// send waits until the first has disconnected, and both arrive.
TEST(SmtpConcurrency, SendsFromTwoThreadsAreSerialisedAndBothDelivered) {
    SmtpTestServer server("login");
    ReportSide side(server.port());

    std::string first = "unset";
    std::string second = "unset";
    std::thread worker([&] { first = side.report.sendReport("from the worker"); });
    std::thread window([&] { second = side.report.sendReport("from the window"); });
    worker.join();
    window.join();

    EXPECT_EQ(first, "");
    EXPECT_EQ(second, "");
    ASSERT_TRUE(server.hasMessage(1));
    ASSERT_TRUE(server.hasMessage(2));
    EXPECT_FALSE(server.hasMessage(3));
    std::vector<std::string> bodies;
    for (int n : {1, 2}) {
        const std::string content = server.content(n);
        bodies.push_back(content.substr(content.find("\r\n\r\n") + 4));
    }
    std::sort(bodies.begin(), bodies.end());
    EXPECT_EQ(bodies, (std::vector<std::string>{"from the window\r\n", "from the worker\r\n"}));

    // Every line of the first connection comes before the second one opens,
    // and the first ended with QUIT.
    const std::vector<std::string> log = server.log();
    const auto opened = std::find(log.begin(), log.end(), "2 CONNECT");
    ASSERT_NE(opened, log.end());
    EXPECT_EQ(*(opened - 1), "1 QUIT");
    for (auto line = log.begin(); line != log.end(); ++line)
        EXPECT_EQ(line->front(), line < opened ? '1' : '2') << *line;
}
