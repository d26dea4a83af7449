#include "report/mail_message.h"

#include "base/base64.h"
#include "report/quoted_printable.h"

#include <cstdio>
#include <cstdlib>

namespace {

std::string subjectHeaderValue(std::string subject) {
    bool ascii = true;
    for (char& c : subject) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte == 0x7f)
            c = ' ';
        else if (byte >= 0x80)
            ascii = false;
    }
    if (ascii)
        return subject;
    // The date and time follow the user's locale, which may write them in
    // non-ASCII letters; raw 8-bit bytes are not allowed in a header.
    return "=?UTF-8?B?" + base64Encode(subject) + "?=";
}

// The longest line SMTP carries, its CR LF left out (RFC 5321, 4.5.3.1.6).
constexpr std::size_t maxSmtpLineLength = 998;

} // namespace

BodyTransfer chooseBodyTransfer(std::string_view body, bool serverOffers8BitMime) {
    bool eightBit = false;
    std::size_t lineLength = 0;
    for (const char c : body) {
        if (c == '\r' || c == '\n') {
            lineLength = 0;
            continue;
        }
        // NUL is no text, even for 8BITMIME.
        if (++lineLength > maxSmtpLineLength || c == '\0')
            return BodyTransfer::QuotedPrintable;
        eightBit = eightBit || static_cast<unsigned char>(c) >= 0x80;
    }
    if (!eightBit)
        return BodyTransfer::SevenBit;
    return serverOffers8BitMime ? BodyTransfer::EightBit : BodyTransfer::QuotedPrintable;
}

std::string composeMessage(const MailMessage& message) {
    std::string to;
    for (const Recipient& recipient : message.recipients) {
        if (!to.empty())
            to += ", ";
        to += headerForm(recipient);
    }
    std::string text;
    text += "From: " + message.from + "\r\n";
    text += "To: " + to + "\r\n";
    text += "Subject: " + subjectHeaderValue(message.subject) + "\r\n";
    text += "Date: " + message.date + "\r\n";
    if (!message.messageId.empty())
        text += "Message-ID: " + message.messageId + "\r\n";
    text += "MIME-Version: 1.0\r\n";
    text += "Content-Type: text/plain; charset=UTF-8\r\n";
    switch (message.transfer) {
    case BodyTransfer::SevenBit:
        text += "Content-Transfer-Encoding: 7bit\r\n\r\n" + message.body;
        break;
    case BodyTransfer::EightBit:
        text += "Content-Transfer-Encoding: 8bit\r\n\r\n" + message.body;
        break;
    case BodyTransfer::QuotedPrintable:
        text += "Content-Transfer-Encoding: quoted-printable\r\n\r\n" +
                quotedPrintableEncode(message.body);
        break;
    }
    return text;
}

std::string formatRfc5322Date(const std::tm& local, long utcOffsetSeconds) {
    static constexpr const char* days[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
    static constexpr const char* months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                             "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    const long minutes = std::labs(utcOffsetSeconds) / 60;
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%s, %02d %s %04d %02d:%02d:%02d %c%02ld%02ld",
                  days[local.tm_wday % 7], local.tm_mday, months[local.tm_mon % 12],
                  local.tm_year + 1900, local.tm_hour, local.tm_min, local.tm_sec,
                  utcOffsetSeconds < 0 ? '-' : '+', minutes / 60, minutes % 60);
    return buffer;
}

std::string rfc5322Date(std::chrono::system_clock::time_point moment) {
    const std::time_t seconds = std::chrono::system_clock::to_time_t(moment);
    std::tm local{};
    localtime_r(&seconds, &local);
    return formatRfc5322Date(local, local.tm_gmtoff);
}
