#include "report/quoted_printable.h"
#include "support/mail_headers.h"
#include "support/smtp_server_fixture.h"

#include <chrono>
#include <filesystem>
#include <gtest/gtest.h>
#include <regex>
#include <thread>
#include <unistd.h>

namespace {

// tests/servers/postfix_server.py: Debian's Postfix in the foreground, its
// deliveries in a Maildir. Root only (Postfix's own folders and users).
struct PostfixServer {
    explicit PostfixServer(bool offers8BitMime)
        : process_("postfix_server.py",
                   offers8BitMime ? std::vector<std::string>{records_.path()}
                                  : std::vector<std::string>{records_.path(), "--no-8bitmime"},
                   90000) {}

    int port() const { return process_.port(); }

    // The first delivered message, as Postfix wrote it (LF line ends);
    // waits for the queue to deliver it.
    std::string firstDelivery() const {
        const std::string folder = records_.path() + "maildir/new";
        for (int i = 0; i < 600; ++i) {
            if (std::filesystem::is_directory(folder))
                for (const auto& entry : std::filesystem::directory_iterator(folder))
                    return readFile(entry.path().string());
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        return "";
    }

private:
    TempDir records_;
    ServerProcess process_;
};

bool canRunPostfix() {
    return ::geteuid() == 0 && std::filesystem::exists("/usr/sbin/postfix");
}

std::string withLf(std::string text) {
    std::string result;
    for (std::size_t i = 0; i < text.size(); ++i)
        if (!(text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n'))
            result += text[i];
    return result;
}

} // namespace

class PostfixDelivery : public testing::TestWithParam<bool> {};

// Through a real mail server: the report arrives with its Message-ID, its
// 8-bit body as sent where 8BITMIME is offered and as quoted-printable where
// it is not, and a reader decoding it gets the same text.
TEST_P(PostfixDelivery, AReportWithAUtf8NameArrivesWithItsMessageIdAndEncoding) {
    if (!canRunPostfix())
        GTEST_SKIP() << "needs root and Debian's postfix";
    const bool offers8BitMime = GetParam();
    PostfixServer server(offers8BitMime);
    ReportSide side(server.port());
    const std::string body = "Date: 14/12/2009 Time: 10:05:33 File: caf\xC3\xA9.php Status: "
                             "!!!UNKNOWN FILE!!!\r\n" +
                             std::string(100, 'x') + " = end";

    ASSERT_EQ(side.report.sendReport(body), "");

    const std::string delivered = server.firstDelivery();
    ASSERT_FALSE(delivered.empty()) << "nothing delivered";
    EXPECT_TRUE(std::regex_match(header(delivered, "Message-ID"),
                                 std::regex(R"(<[0-9a-f]{32}@example\.com>)")))
        << header(delivered, "Message-ID");
    EXPECT_EQ(header(delivered, "Subject"), "Report from Brindlequill (14/12/2009 10:05:33)");
    const std::string deliveredBody = delivered.substr(delivered.find("\n\n") + 2);
    if (offers8BitMime) {
        EXPECT_EQ(header(delivered, "Content-Transfer-Encoding"), "8bit");
        EXPECT_EQ(deliveredBody, withLf(body) + "\n");
    } else {
        EXPECT_EQ(header(delivered, "Content-Transfer-Encoding"), "quoted-printable");
        EXPECT_EQ(deliveredBody, withLf(quotedPrintableEncode(body)) + "\n");
    }
    EXPECT_EQ(side.errorLog(), "");
}

INSTANTIATE_TEST_SUITE_P(Servers, PostfixDelivery, testing::Bool(),
                         [](const testing::TestParamInfo<bool>& info) {
                             return info.param ? "With8BitMime" : "Without8BitMime";
                         });
