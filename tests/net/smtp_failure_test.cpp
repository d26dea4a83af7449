#include "support/loopback.h"
#include "report/system_error.h"
#include "smtp_server_fixture.h"

#include <cerrno>
#include <gtest/gtest.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// A TCP socket on 127.0.0.1 that listens but never accepts or speaks: the
// kernel completes the connection, then nothing arrives.
class SilentListener {
public:
    SilentListener() {
        fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address);
        ::listen(fd_, 4);
        socklen_t length = sizeof address;
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length);
        port_ = ntohs(address.sin_port);
    }
    ~SilentListener() { ::close(fd_); }
    int port() const { return port_; }

private:
    int fd_ = -1;
    int port_ = 0;
};

std::string errorLine(const std::string& message) {
    return "14/12/2009 10:05:33 -> Error #03 : " + message + "\r\n";
}

} // namespace

struct RefusalCase {
    const char* name;
    const char* to;
    const char* password;
    const char* reply;
    const char* lastCommandBeforeQuit;
};

class SmtpRefusals : public testing::TestWithParam<RefusalCase> {};

// The server's reply line is both the returned text and the error line, and
// the connection is still ended with QUIT.
TEST_P(SmtpRefusals, ReplyTextIsTheErrorAndQuitFollows) {
    const RefusalCase& c = GetParam();
    SmtpTestServer server("login");
    ReportSide side(server.port());
    side.change([&](EmailSettings& e) {
        e.to = c.to;
        e.password = c.password;
    });

    EXPECT_EQ(side.report.sendReport("Hello"), c.reply);

    EXPECT_EQ(side.errorLog(), errorLine(c.reply));
    const std::vector<std::string> commands = server.commands();
    ASSERT_GE(commands.size(), 2u);
    EXPECT_EQ(commands.back(), "QUIT");
    EXPECT_EQ(commands[commands.size() - 2], c.lastCommandBeforeQuit);
    EXPECT_FALSE(server.hasMessage(1));
}

INSTANTIATE_TEST_SUITE_P(
    Server, SmtpRefusals,
    testing::Values(
        RefusalCase{"WrongPassword", "admin@example.com", "wrong",
                    "535 5.7.8 Authentication credentials invalid", "d3Jvbmc="},
        RefusalCase{"RefusedRecipient", "admin@example.com, refused@example.com", "secret",
                    "550 5.1.1 <refused@example.com>: Recipient address rejected",
                    "RCPT TO:<refused@example.com>"},
        RefusalCase{"NoRecipientAtAll", " , ", "secret", "503 Error: need RCPT command", "DATA"}),
    [](const testing::TestParamInfo<RefusalCase>& info) { return info.param.name; });

TEST(SmtpNetworkFailure, ConnectionRefusedGivesTheSocketErrorText) {
    ReportSide side(refusedLoopbackPort());

    const std::string error = side.report.sendReport("Hello");

    EXPECT_EQ(error, systemErrorText(ECONNREFUSED));
    EXPECT_EQ(side.errorLog(), errorLine(systemErrorText(ECONNREFUSED)));
}

TEST(SmtpNetworkFailure, UnknownHostGivesTheResolverText) {
    ReportSide side(25);
    side.change([](EmailSettings& e) { e.host = "no-such-host.invalid"; });

    const std::string error = side.report.sendReport("Hello");

    // Which of these the resolver answers depends on the machine's DNS.
    const std::vector<std::string> resolverTexts = {gai_strerror(EAI_NONAME),
                                                    gai_strerror(EAI_AGAIN), gai_strerror(EAI_FAIL),
                                                    gai_strerror(EAI_NODATA)};
    EXPECT_NE(std::find(resolverTexts.begin(), resolverTexts.end(), error), resolverTexts.end())
        << error;
    EXPECT_EQ(side.errorLog(), errorLine(error));
}

TEST(SmtpNetworkFailure, SilentServerEndsTheSendWithATimeOut) {
    SilentListener listener;
    ReportSide side(listener.port(),
                    SmtpTimeouts{std::chrono::milliseconds(2000), std::chrono::milliseconds(200)});

    EXPECT_EQ(side.report.sendReport("Hello"), systemErrorText(ETIMEDOUT));
    EXPECT_EQ(side.errorLog(), errorLine(systemErrorText(ETIMEDOUT)));
}

struct InjectionCase {
    const char* name;
    const char* from;
    const char* to;
    const char* cc;
};

class SmtpAddressInjection : public testing::TestWithParam<InjectionCase> {};

// A line break typed into an address field would become a command or header
// of its own; such a send is refused before any connection is made.
TEST_P(SmtpAddressInjection, RefusesBeforeConnecting) {
    const InjectionCase& c = GetParam();
    SmtpTestServer server("noauth");
    ReportSide side(server.port());
    side.change([&](EmailSettings& e) {
        e.from = c.from;
        e.to = c.to;
        e.cc = c.cc;
    });

    EXPECT_EQ(side.report.sendReport("Hello"), controlCharacterInAddressMessage);

    EXPECT_EQ(side.errorLog(), errorLine(controlCharacterInAddressMessage));
    EXPECT_TRUE(server.log().empty());
}

INSTANTIATE_TEST_SUITE_P(
    Fields, SmtpAddressInjection,
    testing::Values(InjectionCase{"FromWithCrLf",
                                  "sentinel@example.com\r\nRCPT TO:<evil@example.com>",
                                  "admin@example.com", ""},
                    InjectionCase{"ToWithLf", "sentinel@example.com",
                                  "admin@example.com\nBcc: evil@example.com", ""},
                    InjectionCase{"CcNameWithCr", "sentinel@example.com", "admin@example.com",
                                  "Evil\rBcc: x <evil@example.com>"}),
    [](const testing::TestParamInfo<InjectionCase>& info) { return info.param.name; });
