/*
 * Covers sends that fail: server refusals, network errors, time-outs and line breaks typed into
 * address fields. Two local servers are defined here. One completes connections but never speaks;
 * the other answers correctly but slowly. The other cases use the shared test server or no server
 * at all. Each case checks both the text sendReport returns and the single line it appends to the
 * error log, as built by errorLine.
 */
#include "base/system_error.h"
#include "support/loopback.h"
#include "support/smtp_server_fixture.h"

#include <cerrno>
#include <gtest/gtest.h>
#include <netdb.h>
#include <netinet/in.h>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace {

// A TCP socket on 127.0.0.1 that listens but never accepts or speaks: the
// kernel completes the connection, then nothing arrives.
class SilentListener {
public:
    SilentListener() { fd_ = listenOnLoopback(port_); }
    ~SilentListener() { ::close(fd_); }
    int port() const { return port_; }

private:
    int fd_ = -1;
    int port_ = 0;
};

// An SMTP server on 127.0.0.1 that answers every line correctly but only after
// a pause: each reply comes well within a reply time-out, the whole dialogue
// does not. It serves one connection.
class DawdlingSmtpServer {
public:
    // The socket is listening before the thread starts, so port() is usable as soon as the
    // constructor returns.
    explicit DawdlingSmtpServer(std::chrono::milliseconds pause) : pause_(pause) {
        fd_ = listenOnLoopback(port_);
        thread_ = std::thread([this] { serve(); });
    }
    // Shutdown comes before join so that a thread still blocked in accept is ended. The descriptor
    // is closed only after join, so the thread never uses a closed descriptor.
    ~DawdlingSmtpServer() {
        ::shutdown(fd_, SHUT_RDWR);
        thread_.join();
        ::close(fd_);
    }
    int port() const { return port_; }

private:
    void serve() {
        // Only one client is served. A failed accept, as after the destructor's shutdown, ends the
        // thread at once.
        const int client = ::accept(fd_, nullptr, nullptr);
        if (client < 0)
            return;
        bool inData = false;
        std::string pending;
        reply(client, "220 dawdling ready");
        char buffer[1024];
        // Received bytes wait in pending until a CRLF arrives, because one recv may hold part of a
        // line or several lines.
        for (;;) {
            const ssize_t n = ::recv(client, buffer, sizeof buffer, 0);
            // Zero means the client closed the connection. A negative value ends the loop as well.
            if (n <= 0)
                break;
            pending.append(buffer, static_cast<std::size_t>(n));
            std::size_t end;
            while ((end = pending.find("\r\n")) != std::string::npos) {
                const std::string line = pending.substr(0, end);
                pending.erase(0, end + 2);
                // Inside DATA only the lone dot gets a reply, 250 queued, which ends the data
                // phase. Message lines get no answer.
                if (inData) {
                    if (line == ".") {
                        inData = false;
                        reply(client, "250 queued");
                    }
                } else if (line == "DATA") {
                    inData = true;
                    reply(client, "354 go ahead");
                } else {
                    // Every other command gets 250, except QUIT, which gets 221.
                    reply(client, line == "QUIT" ? "221 bye" : "250 ok");
                }
            }
        }
        ::close(client);
    }
    void reply(int client, const std::string& text) {
        // The pause comes before every reply, the greeting included, so each step of the dialogue
        // costs one pause.
        std::this_thread::sleep_for(pause_);
        const std::string line = text + "\r\n";
        ::send(client, line.data(), line.size(), MSG_NOSIGNAL);
    }

    std::chrono::milliseconds pause_;
    int fd_ = -1;
    int port_ = 0;
    std::thread thread_;
};

// Builds the exact line the report side is expected to append for one failure, with the fixed
// timestamp and error-number prefix the tests use.
std::string errorLine(const std::string& message) {
    return "14/12/2009 10:05:33 -> Error #03 : " + message + "\r\n";
}

} // namespace

// One refusal row: the To field, the password, the expected reply text, and the command sent just
// before QUIT.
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
    // There must be at least the last command before QUIT and QUIT itself.
    ASSERT_GE(commands.size(), 2u);
    EXPECT_EQ(commands.back(), "QUIT");
    EXPECT_EQ(commands[commands.size() - 2], c.lastCommandBeforeQuit);
    EXPECT_FALSE(server.hasMessage(1));
}

// In NoRecipientAtAll, a To of blanks and commas parses to no recipients. The send still reaches
// DATA, and the server's 503 becomes the error.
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
    // Connecting to this port is refused, and the result must be the system text for ECONNREFUSED.
    ReportSide side(refusedLoopbackPort());

    const std::string error = side.report.sendReport("Hello");

    EXPECT_EQ(error, systemErrorText(ECONNREFUSED));
    EXPECT_EQ(side.errorLog(), errorLine(systemErrorText(ECONNREFUSED)));
}

TEST(SmtpNetworkFailure, UnknownHostGivesTheResolverText) {
    // Resolving the host fails before any port is used, so the 25 here is never reached.
    ReportSide side(25);
    side.change([](EmailSettings& e) { e.host = "no-such-host.invalid"; });

    const std::string error = side.report.sendReport("Hello");

    // Which of these the resolver answers depends on the machine's DNS.
    const std::vector<std::string> resolverTexts = {gai_strerror(EAI_NONAME),
                                                    gai_strerror(EAI_AGAIN), gai_strerror(EAI_FAIL),
                                                    gai_strerror(EAI_NODATA)};
    // Passes if the text equals any of the accepted resolver messages.
    EXPECT_NE(std::find(resolverTexts.begin(), resolverTexts.end(), error), resolverTexts.end())
        << error;
    EXPECT_EQ(side.errorLog(), errorLine(error));
}

// The TCP connection succeeds, so only a reply time-out can end the send while it waits for a
// greeting that never comes.
TEST(SmtpNetworkFailure, SilentServerEndsTheSendWithATimeOut) {
    SilentListener listener;
    ReportSide side(listener.port(),
                    SmtpTimeouts{std::chrono::milliseconds(2000), std::chrono::milliseconds(200)});

    EXPECT_EQ(side.report.sendReport("Hello"), systemErrorText(ETIMEDOUT));
    EXPECT_EQ(side.errorLog(), errorLine(systemErrorText(ETIMEDOUT)));
}

TEST(SmtpNetworkFailure, SilentServerEndsATlsHandshakeWithATimeOut) {
    SilentListener listener;
    ReportSide side(25,
                    SmtpTimeouts{std::chrono::milliseconds(2000), std::chrono::milliseconds(200)});
    side.change(
        [&](EmailSettings& e) { e.host = "smtps://127.0.0.1:" + std::to_string(listener.port()); });

    EXPECT_EQ(side.report.sendReport("Hello"), systemErrorText(ETIMEDOUT));
    EXPECT_EQ(side.errorLog(), errorLine(systemErrorText(ETIMEDOUT)));
}

// The dialogue needs 7 × 300 ms = 2100 ms. No single wait gets near 1000 ms, but the time-out must
// still end the send well before the dot is answered.
TEST(SmtpNetworkFailure, ServerAnsweringEachStepJustInTimeIsCutOffByTheSendDeadline) {
    // Seven replies of 300 ms each: every one is in time, the send is not.
    DawdlingSmtpServer server(std::chrono::milliseconds(300));
    ReportSide side(server.port(),
                    SmtpTimeouts{std::chrono::milliseconds(2000), std::chrono::milliseconds(1000),
                                 std::chrono::milliseconds(1000)});

    EXPECT_EQ(side.report.sendReport("Hello"), systemErrorText(ETIMEDOUT));
    EXPECT_EQ(side.errorLog(), errorLine(systemErrorText(ETIMEDOUT)));
}

// Each row puts a line break in one field: CRLF in From, LF in To, and CR inside a Cc display
// name.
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

    // The refusal text is the shared controlCharacterInAddressMessage. The empty server log below
    // shows that no connection was opened.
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
