#include "base/base64.h"
#include "config/live_settings.h"
#include "report/email_report.h"
#include "report/mail_message.h"
#include "report/message_id.h"
#include "report/quoted_printable.h"
#include "report/smtp_client.h"

#include <gtest/gtest.h>
#include <regex>
#include <set>

TEST(Base64, EncodesTheStandardVectors) {
    const std::vector<std::pair<std::string, std::string>> vectors = {
        {"", ""},
        {"f", "Zg=="},
        {"fo", "Zm8="},
        {"foo", "Zm9v"},
        {"foob", "Zm9vYg=="},
        {"fooba", "Zm9vYmE="},
        {"foobar", "Zm9vYmFy"},
        {std::string("\xff\xfe\x00", 3), "//4A"}};
    for (const auto& [plain, encoded] : vectors)
        EXPECT_EQ(base64Encode(plain), encoded) << plain;
    EXPECT_EQ(base64Encode(std::string("\0\0\0", 3)), "AAAA");
}

TEST(Rfc5322Date, UsesEnglishNamesAndTheSignedOffset) {
    std::tm local{};
    local.tm_year = 2026 - 1900;
    local.tm_mon = 11;
    local.tm_mday = 15;
    local.tm_wday = 2;
    local.tm_hour = 23;
    local.tm_min = 9;
    local.tm_sec = 15;
    EXPECT_EQ(formatRfc5322Date(local, 0), "Tue, 15 Dec 2026 23:09:15 +0000");
    EXPECT_EQ(formatRfc5322Date(local, 5 * 3600 + 30 * 60), "Tue, 15 Dec 2026 23:09:15 +0530");
    EXPECT_EQ(formatRfc5322Date(local, -(3 * 3600 + 30 * 60)), "Tue, 15 Dec 2026 23:09:15 -0330");
    local.tm_mon = 0;
    local.tm_mday = 4;
    local.tm_wday = 0;
    EXPECT_EQ(formatRfc5322Date(local, 3600), "Sun, 04 Jan 2026 23:09:15 +0100");
}

TEST(ComposeMessage, HeadersThenEmptyLineThenBody) {
    MailMessage message;
    message.from = "sentinel@example.com";
    message.recipients = {{"", "a@example.com"}, {"Doe, John", "j@example.com"}};
    message.subject = "Report from Brindlequill (14/12/2009 10:05:33)";
    message.date = "Mon, 14 Dec 2009 10:05:33 +0000";
    message.body = "line";
    EXPECT_EQ(composeMessage(message), "From: sentinel@example.com\r\n"
                                       "To: a@example.com, \"Doe, John\" <j@example.com>\r\n"
                                       "Subject: Report from Brindlequill (14/12/2009 10:05:33)\r\n"
                                       "Date: Mon, 14 Dec 2009 10:05:33 +0000\r\n"
                                       "MIME-Version: 1.0\r\n"
                                       "Content-Type: text/plain; charset=UTF-8\r\n"
                                       "Content-Transfer-Encoding: 7bit\r\n"
                                       "\r\n"
                                       "line");
}

// The encoding header always matches the body as it is sent, and the
// Message-ID goes right after the Date.
TEST(ComposeMessage, EachTransferLabelsAndEncodesTheBodyAsSent) {
    MailMessage message;
    message.from = "sentinel@example.com";
    message.date = "Mon, 14 Dec 2009 10:05:33 +0000";
    message.messageId = "<0123@example.com>";
    message.body = "File: caf\xC3\xA9.php";
    const std::string tail = "Date: Mon, 14 Dec 2009 10:05:33 +0000\r\n"
                             "Message-ID: <0123@example.com>\r\n"
                             "MIME-Version: 1.0\r\n"
                             "Content-Type: text/plain; charset=UTF-8\r\n";
    const std::pair<BodyTransfer, std::string> cases[] = {
        {BodyTransfer::EightBit, "Content-Transfer-Encoding: 8bit\r\n\r\nFile: caf\xC3\xA9.php"},
        {BodyTransfer::QuotedPrintable,
         "Content-Transfer-Encoding: quoted-printable\r\n\r\nFile: caf=C3=A9.php"},
    };
    for (const auto& [transfer, end] : cases) {
        message.transfer = transfer;
        const std::string text = composeMessage(message);
        EXPECT_NE(text.find("\r\n" + tail + end), std::string::npos) << text;
        EXPECT_EQ(text.substr(text.size() - end.size()), end);
    }
}

TEST(BodyTransfer, SevenBitUnlessTheBodyNeedsMore) {
    const std::string longLine(999, 'a');
    const struct {
        std::string body;
        BodyTransfer with8BitMime;
        BodyTransfer without;
    } cases[] = {
        {"Date: x File: index.html Status: FIXED\r\n", BodyTransfer::SevenBit,
         BodyTransfer::SevenBit},
        {"File: caf\xC3\xA9.php", BodyTransfer::EightBit, BodyTransfer::QuotedPrintable},
        {std::string(998, 'a') + "\r\n" + std::string(998, 'b'), BodyTransfer::SevenBit,
         BodyTransfer::SevenBit},
        // Longer than SMTP carries, or holding NUL: only quoted-printable is safe.
        {longLine, BodyTransfer::QuotedPrintable, BodyTransfer::QuotedPrintable},
        {std::string("a\0b", 3), BodyTransfer::QuotedPrintable, BodyTransfer::QuotedPrintable},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.body.substr(0, 40));
        EXPECT_EQ(chooseBodyTransfer(c.body, true), c.with8BitMime);
        EXPECT_EQ(chooseBodyTransfer(c.body, false), c.without);
    }
}

TEST(QuotedPrintable, EncodesBytesLineEndsAndLongLinesAsRfc2045Says) {
    const std::pair<std::string, std::string> cases[] = {
        {"plain text", "plain text"},
        {"caf\xC3\xA9 = 1", "caf=C3=A9 =3D 1"},
        // Every line break form becomes CR LF; a blank or tab ending a line is encoded.
        {"a \r\nb\t\nc\rd ", "a=20\r\nb=09\r\nc\r\nd=20"},
        {"\x01\x7F", "=01=7F"},
        {"", ""},
        {"\r\n", "\r\n"},
        // Soft breaks keep each line at 76 characters at most.
        {std::string(76, 'x'), std::string(76, 'x')},
        {std::string(77, 'x'), std::string(75, 'x') + "=\r\n" + "xx"},
        {std::string(74, 'x') + "\xC3\xA9", std::string(74, 'x') + "=\r\n=C3=A9"},
    };
    for (const auto& [plain, encoded] : cases) {
        SCOPED_TRACE(plain.substr(0, 20));
        EXPECT_EQ(quotedPrintableEncode(plain), encoded);
    }
    // Whatever the input, the output is 7-bit ASCII in lines of at most 76.
    std::string all;
    for (int byte = 0; byte < 256; ++byte)
        all += std::string(3, static_cast<char>(byte));
    const std::string encoded = quotedPrintableEncode(all + all);
    std::size_t lineLength = 0;
    for (std::size_t i = 0; i < encoded.size(); ++i) {
        const auto byte = static_cast<unsigned char>(encoded[i]);
        ASSERT_LT(byte, 0x80);
        if (encoded.compare(i, 2, "\r\n") == 0) {
            lineLength = 0;
            ++i;
            continue;
        }
        ASSERT_NE(byte, '\r');
        ASSERT_NE(byte, '\n');
        ASSERT_LE(++lineLength, 76u);
    }
}

TEST(MessageId, UniqueWithTheFromDomainElseTheHostName) {
    std::set<std::string> seen;
    const std::regex form(R"(<[0-9a-f]{32}@example\.com>)");
    for (int i = 0; i < 1000; ++i) {
        const std::string id = newMessageId("sentinel@example.com", "testhost");
        ASSERT_TRUE(std::regex_match(id, form)) << id;
        seen.insert(id);
    }
    EXPECT_EQ(seen.size(), 1000u);
    const auto domainOf = [](const std::string& from, const std::string& host) {
        const std::string id = newMessageId(from, host);
        return id.substr(id.find('@') + 1);
    };
    EXPECT_EQ(domainOf("sentinel@mail.example.org", "box"), "mail.example.org>");
    EXPECT_EQ(domainOf("no-domain", "box.lan"), "box.lan>");
    EXPECT_EQ(domainOf("odd@[192.0.2.1]", "box.lan"), "box.lan>");
    EXPECT_EQ(domainOf("odd@exa mple.com>", "bad host"), "localhost>");
    EXPECT_EQ(domainOf("", ""), "localhost>");
}

// A locale may write the date or time in non-ASCII letters, and a clock text
// must never break the header line.
TEST(ComposeMessage, SubjectStaysOneAsciiHeaderLine) {
    MailMessage message;
    message.subject = "Report (14.12.2009 10\xe6\x99\x82)";
    const std::string encoded = composeMessage(message);
    EXPECT_NE(encoded.find("\r\nSubject: =?UTF-8?B?" + base64Encode(message.subject) + "?=\r\n"),
              std::string::npos);

    message.subject = "Report (14/12/2009\r\nBcc: evil@example.com)";
    EXPECT_NE(
        composeMessage(message).find("\r\nSubject: Report (14/12/2009  Bcc: evil@example.com)\r\n"),
        std::string::npos);
}

TEST(SmtpReplyText, JoinsLinesOnOneLineWithoutControls) {
    EXPECT_EQ((SmtpReply{535, {"535 5.7.8 Authentication credentials invalid"}}.text()),
              "535 5.7.8 Authentication credentials invalid");
    EXPECT_EQ((SmtpReply{550, {"550-Relaying denied", "550 Ask your admin"}}.text()),
              "550-Relaying denied 550 Ask your admin");
    EXPECT_EQ((SmtpReply{550, {"550 bad\rtext\x01"}}.text()), "550 bad text ");
}

TEST(EmailFieldsComplete, NeedsAllButCc) {
    EmailSettings full;
    full.host = "smtp.example.com";
    full.userName = "user";
    full.password = "pass";
    full.from = "from@example.com";
    full.to = "to@example.com";
    EXPECT_TRUE(emailFieldsComplete(full));
    for (std::string EmailSettings::*field :
         {&EmailSettings::host, &EmailSettings::userName, &EmailSettings::password,
          &EmailSettings::from, &EmailSettings::to}) {
        EmailSettings missing = full;
        missing.*field = "";
        EXPECT_FALSE(emailFieldsComplete(missing));
    }
}
