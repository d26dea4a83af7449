#include "config/live_settings.h"
#include "report/base64.h"
#include "report/email_report.h"
#include "report/mail_message.h"
#include "report/smtp_client.h"

#include <gtest/gtest.h>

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
                                       "Content-Transfer-Encoding: 8bit\r\n"
                                       "\r\n"
                                       "line");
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
