/*
 * Drives whole report sends against the scripted test SMTP server and checks what it received: the
 * command sequence, the envelope, the headers and the body. The helpers split a received message
 * at its first blank line into header block and body, and they pick out single header values or
 * command verbs. ReportSide holds the email settings, and change() edits them between sends, which
 * shows each send reading the fields afresh. Parameterised suites vary the server's mode and
 * options to cover the choice of authentication and of 8-bit transfer.
 */
#include "base/base64.h"
#include "support/smtp_server_fixture.h"

#include <gtest/gtest.h>
#include <regex>

namespace {

// Keeps the headers up to and including the CRLF that ends the last header line. The +2 leaves the
// blank separator line out.
std::string headerBlock(const std::string& content) {
    return content.substr(0, content.find("\r\n\r\n") + 2);
}

// Returns everything after the first blank line; the +4 steps over the CRLF CRLF separator.
std::string bodyOf(const std::string& content) {
    return content.substr(content.find("\r\n\r\n") + 4);
}

// Prefixing a CRLF lets the first header match the same CRLF-name-colon pattern as every later
// one. The trailing CRLF kept by headerBlock gives the last value an end marker too. An absent
// header yields "<missing>", so a test can assert absence with EXPECT_EQ.
std::string headerValue(const std::string& content, const std::string& name) {
    const std::string headers = "\r\n" + headerBlock(content);
    const auto start = headers.find("\r\n" + name + ": ");
    if (start == std::string::npos)
        return "<missing>";
    // Skips the leading CRLF (2 characters), the name, and the colon and space (2 more). For
    // "\r\nTo: x" found at 0, the value starts at 0 + 2 + 4 = 6, where x sits.
    const auto valueStart = start + name.size() + 4;
    return headers.substr(valueStart, headers.find("\r\n", valueStart) - valueStart);
}

// Cuts each command at its first space or colon. "MAIL FROM:<a>" gives "MAIL", while a base64
// credential line, which has neither, stays whole.
std::vector<std::string> verbsOf(const std::vector<std::string>& commands) {
    std::vector<std::string> verbs;
    for (const std::string& command : commands)
        verbs.push_back(command.substr(0, command.find_first_of(" :")));
    return verbs;
}

} // namespace

// The To and Cc fields are merged. Each address gets its own RCPT TO in field order. The To header
// lists all three with display names kept, and no Cc header is written.
TEST(SmtpDialogue, SendsTheWholeDialogueWithOneRcptPerAddressAndAllInTo) {
    SmtpTestServer server("login");
    ReportSide side(server.port());
    side.change([](EmailSettings& e) {
        e.to = "first@example.com, Second Admin <second@example.com>";
        e.cc = "third@example.com (Third)";
    });

    ASSERT_EQ(side.report.sendReport("Hello"), "");

    // RSET follows EHLO before AUTH LOGIN. The two lines after AUTH LOGIN are the base64 forms of
    // the configured user name and password.
    const std::vector<std::string> expected = {"EHLO testhost",
                                               "RSET",
                                               "AUTH LOGIN",
                                               base64Encode("reporter"),
                                               base64Encode("secret"),
                                               "MAIL FROM:<sentinel@example.com>",
                                               "RCPT TO:<first@example.com>",
                                               "RCPT TO:<second@example.com>",
                                               "RCPT TO:<third@example.com>",
                                               "DATA",
                                               "QUIT"};
    EXPECT_EQ(server.commands(), expected);
    EXPECT_EQ(server.envelope(1), "MAIL FROM:<sentinel@example.com>\n"
                                  "RCPT TO:<first@example.com>\n"
                                  "RCPT TO:<second@example.com>\n"
                                  "RCPT TO:<third@example.com>\n");
    const std::string content = server.content(1);
    EXPECT_EQ(headerValue(content, "From"), "sentinel@example.com");
    EXPECT_EQ(headerValue(content, "To"),
              "first@example.com, Second Admin <second@example.com>, Third <third@example.com>");
    EXPECT_EQ(headerValue(content, "Cc"), "<missing>");
    EXPECT_EQ(headerValue(content, "Subject"), "Report from Brindlequill (14/12/2009 10:05:33)");
    // The Date header must have this layout: weekday name, two-digit day, month name, four-digit
    // year, time with seconds, and a signed four-digit zone offset.
    EXPECT_TRUE(std::regex_match(headerValue(content, "Date"),
                                 std::regex(R"((Mon|Tue|Wed|Thu|Fri|Sat|Sun), \d\d )"
                                            R"((Jan|Feb|Mar|Apr|May|Jun|Jul|Aug|Sep|Oct|Nov|Dec) )"
                                            R"(\d{4} \d\d:\d\d:\d\d [+-]\d{4})")))
        << headerValue(content, "Date");
    EXPECT_EQ(bodyOf(content), "Hello\r\n");
    EXPECT_EQ(side.errorLog(), "");
}

// With Cc left empty, the trailing empty piece is dropped. The result is one RCPT TO and a To
// header with no separator.
TEST(SmtpDialogue, EmptyCcGivesExactlyOneRecipient) {
    SmtpTestServer server("login");
    ReportSide side(server.port());

    ASSERT_EQ(side.report.sendReport("Hello"), "");

    EXPECT_EQ(server.envelope(1), "MAIL FROM:<sentinel@example.com>\n"
                                  "RCPT TO:<admin@example.com>\n");
    EXPECT_EQ(headerValue(server.content(1), "To"), "admin@example.com");
}

// 251 ("will forward") is an acceptance like every 2xx reply to RCPT TO.
TEST(SmtpDialogue, ForwardingAnswerToRcptAcceptsTheRecipient) {
    SmtpTestServer server("rcpt-251");
    ReportSide side(server.port());
    side.change([](EmailSettings& e) { e.cc = "second@example.com"; });

    // Success here means the 251 reply to the second RCPT TO counted as acceptance, and the send
    // went on to DATA.
    ASSERT_EQ(side.report.sendReport("Hello"), "");

    EXPECT_EQ(server.envelope(1), "MAIL FROM:<sentinel@example.com>\n"
                                  "RCPT TO:<admin@example.com>\n"
                                  "RCPT TO:<second@example.com>\n");
    EXPECT_EQ(bodyOf(server.content(1)), "Hello\r\n");
    EXPECT_EQ(side.errorLog(), "");
}

// One server mode and the verbs the client is expected to send to it, in order.
struct AuthCase {
    const char* mode;
    std::vector<std::string> verbs;
};

class SmtpAnnouncedMechanisms : public testing::TestWithParam<AuthCase> {};

// LOGIN is used only when an AUTH line names it; otherwise the message goes
// out unauthenticated, and a refused EHLO falls back to HELO.
TEST_P(SmtpAnnouncedMechanisms, AuthenticatesOnlyWhenLoginIsAnnounced) {
    SmtpTestServer server(GetParam().mode);
    ReportSide side(server.port());

    ASSERT_EQ(side.report.sendReport("Hello"), "");

    // Of these rows only login-equals leads to AUTH. The ehlo-error row adds HELO right after the
    // refused EHLO, and every row still delivers a message.
    EXPECT_EQ(verbsOf(server.commands()), GetParam().verbs);
    EXPECT_TRUE(server.hasMessage(1));
    EXPECT_EQ(side.errorLog(), "");
}

INSTANTIATE_TEST_SUITE_P(
    Servers, SmtpAnnouncedMechanisms,
    testing::Values(AuthCase{"noauth", {"EHLO", "RSET", "MAIL", "RCPT", "DATA", "QUIT"}},
                    AuthCase{"other-mechanisms", {"EHLO", "RSET", "MAIL", "RCPT", "DATA", "QUIT"}},
                    AuthCase{"ehlo-error",
                             {"EHLO", "HELO", "RSET", "MAIL", "RCPT", "DATA", "QUIT"}},
                    AuthCase{"login-equals",
                             {"EHLO", "RSET", "AUTH", base64Encode("reporter"),
                              base64Encode("secret"), "MAIL", "RCPT", "DATA", "QUIT"}}),
    [](const testing::TestParamInfo<AuthCase>& info) {
        // gtest parameter names may hold only letters, digits and underscores, so the hyphens are
        // erased; "ehlo-error" becomes "ehloerror".
        std::string name = info.param.mode;
        std::erase(name, '-');
        return name;
    });

TEST(SmtpDialogue, BodyLineBreaksAndDotsArriveAsLinesAndInjectNothing) {
    SmtpTestServer server("noauth");
    ReportSide side(server.port());
    // The body mixes bare LF, bare CR and CRLF with lone dots, a dot-prefixed line and lines that
    // look like commands.
    const std::string body = "first\n.\nRCPT TO:<evil@example.com>\r.\r\n..two\rQUIT\n\n"
                             "\r\n.\r\nMAIL FROM:<evil@example.com>\r\nlast";

    ASSERT_EQ(side.report.sendReport(body), "");

    // Each line break, whether LF, CR or CRLF, arrives as exactly one CRLF, and a final CRLF is
    // added after "last". Lone dots and "..two" arrive as the text lines they were.
    EXPECT_EQ(bodyOf(server.content(1)), "first\r\n.\r\nRCPT TO:<evil@example.com>\r\n.\r\n"
                                         "..two\r\nQUIT\r\n\r\n\r\n.\r\n"
                                         "MAIL FROM:<evil@example.com>\r\nlast\r\n");
    EXPECT_EQ(verbsOf(server.commands()),
              (std::vector<std::string>{"EHLO", "RSET", "MAIL", "RCPT", "DATA", "QUIT"}));
    EXPECT_EQ(server.envelope(1), "MAIL FROM:<sentinel@example.com>\n"
                                  "RCPT TO:<admin@example.com>\n");
    // No second message shows that no dot line ended DATA early and no injected line started
    // another mail.
    EXPECT_FALSE(server.hasMessage(2));
}

// The second send uses the changed From, To and Cc. The third send, with a changed password, is
// refused at AUTH, and nothing is delivered for it.
TEST(SmtpDialogue, ReadsTheFieldsAnewForEverySend) {
    SmtpTestServer server("login");
    ReportSide side(server.port());

    ASSERT_EQ(side.report.sendReport("one"), "");
    side.change([](EmailSettings& e) {
        e.from = "other@example.com";
        e.to = "boss@example.com";
        e.cc = "deputy@example.com";
    });
    ASSERT_EQ(side.report.sendReport("two"), "");
    side.change([](EmailSettings& e) { e.password = "changed"; });
    // The returned error is the server's reply line to the refused authentication.
    EXPECT_EQ(side.report.sendReport("three"), "535 5.7.8 Authentication credentials invalid");

    EXPECT_EQ(server.envelope(1), "MAIL FROM:<sentinel@example.com>\n"
                                  "RCPT TO:<admin@example.com>\n");
    EXPECT_EQ(server.envelope(2), "MAIL FROM:<other@example.com>\n"
                                  "RCPT TO:<boss@example.com>\n"
                                  "RCPT TO:<deputy@example.com>\n");
    EXPECT_EQ(headerValue(server.content(2), "From"), "other@example.com");
    EXPECT_FALSE(server.hasMessage(3));
}

// One transfer row: whether the server offers 8BITMIME, the body, the expected MAIL FROM line and
// the expected Content-Transfer-Encoding value.
struct EightBitCase {
    const char* name;
    bool serverOffers8BitMime;
    std::string body;
    std::string mailFrom;
    std::string transferEncoding;
};

class SmtpBodyTransfer : public testing::TestWithParam<EightBitCase> {};

// An 8-bit body is declared with BODY=8BITMIME where the server offers it and
// goes as quoted-printable where it does not; either way a mail reader shows
// the same text, and a 7-bit body keeps the dialogue as it always was.
TEST_P(SmtpBodyTransfer, DeclaresOrEncodesTheBodyAsTheServerAllows) {
    const EightBitCase& c = GetParam();
    // With no options the server offers 8BITMIME. The --no-8bitmime option is passed only for rows
    // where it must not.
    SmtpTestServer server("noauth", c.serverOffers8BitMime
                                        ? std::vector<std::string>{}
                                        : std::vector<std::string>{"--no-8bitmime"});
    ReportSide side(server.port());

    ASSERT_EQ(side.report.sendReport(c.body), "");

    EXPECT_EQ(server.commands(),
              (std::vector<std::string>{"EHLO testhost", "RSET", c.mailFrom,
                                        "RCPT TO:<admin@example.com>", "DATA", "QUIT"}));
    const std::string content = server.content(1);
    EXPECT_EQ(headerValue(content, "Content-Transfer-Encoding"), c.transferEncoding);
    EXPECT_EQ(headerValue(content, "Content-Type"), "text/plain; charset=UTF-8");
    // Every row compares the decoded body with the original plus the closing CRLF, so either
    // encoding must give back the same text.
    EXPECT_EQ(server.decodedBody(1), c.body + "\r\n");
    // Quoted-printable output must be pure 7-bit, checked byte by byte. Otherwise the raw body
    // must equal the original exactly.
    if (c.transferEncoding == "quoted-printable")
        for (const char byte : bodyOf(content))
            ASSERT_LT(static_cast<unsigned char>(byte), 0x80);
    else
        EXPECT_EQ(bodyOf(content), c.body + "\r\n");
    EXPECT_EQ(side.errorLog(), "");
}

// The report holds high bytes on one line and a line over 120 characters long on another, which
// the transfer must carry intact.
const std::string utf8Report = "Date: 14/12/2009 Time: 10:05:33 Site: 127.0.0.1:21\r\n"
                               "File: /www/caf\xC3\xA9.php Status: !!!UNKNOWN FILE!!!\r\n"
                               "File: /www/" +
                               std::string(120, 'x') + ".html Status: !!!MISSING!!!";

// An all-ASCII body goes as 7bit with no BODY parameter, whether or not the server offers
// 8BITMIME.
INSTANTIATE_TEST_SUITE_P(
    Servers, SmtpBodyTransfer,
    testing::Values(EightBitCase{"Utf8With8BitMime", true, utf8Report,
                                 "MAIL FROM:<sentinel@example.com> BODY=8BITMIME", "8bit"},
                    EightBitCase{"Utf8Without8BitMime", false, utf8Report,
                                 "MAIL FROM:<sentinel@example.com>", "quoted-printable"},
                    EightBitCase{"AsciiWith8BitMime", true,
                                 "Date: x File: index.html Status: FIXED",
                                 "MAIL FROM:<sentinel@example.com>", "7bit"},
                    EightBitCase{"AsciiWithout8BitMime", false,
                                 "Date: x File: index.html Status: FIXED",
                                 "MAIL FROM:<sentinel@example.com>", "7bit"}),
    [](const testing::TestParamInfo<EightBitCase>& info) { return info.param.name; });

// Every mail carries its own Message-ID, the From domain on the right.
TEST(SmtpDialogue, EveryMailHasItsOwnMessageId) {
    SmtpTestServer server("login");
    ReportSide side(server.port());

    ASSERT_EQ(side.report.sendReport("one"), "");
    ASSERT_EQ(side.report.sendReport("two"), "");
    side.change([](EmailSettings& e) { e.from = "watch@site.example.org"; });
    ASSERT_EQ(side.report.sendReport("three"), "");

    // Each Message-ID is 32 lowercase hex digits, then @ and the domain of the From address used
    // for that send. The third send shows the domain following a change of From.
    const std::string first = headerValue(server.content(1), "Message-ID");
    const std::string second = headerValue(server.content(2), "Message-ID");
    const std::string third = headerValue(server.content(3), "Message-ID");
    EXPECT_TRUE(std::regex_match(first, std::regex(R"(<[0-9a-f]{32}@example\.com>)"))) << first;
    EXPECT_TRUE(std::regex_match(second, std::regex(R"(<[0-9a-f]{32}@example\.com>)"))) << second;
    EXPECT_TRUE(std::regex_match(third, std::regex(R"(<[0-9a-f]{32}@site\.example\.org>)")))
        << third;
    // Two consecutive sends with the same settings must not reuse an identifier.
    EXPECT_NE(first, second);
}
