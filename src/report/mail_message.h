#pragma once

#include "report/recipient_list.h"

#include <chrono>
#include <ctime>
#include <string>
#include <string_view>
#include <vector>

// How the body travels: as it is when it is 7-bit ASCII in lines of at most
// 998 bytes; as it is, declared with BODY=8BITMIME, when it holds other bytes
// and the server offers 8BITMIME; else quoted-printable, which every server
// carries.
enum class BodyTransfer { SevenBit, EightBit, QuotedPrintable };

BodyTransfer chooseBodyTransfer(std::string_view body, bool serverOffers8BitMime);

// One report as it goes into SMTP DATA.
struct MailMessage {
    std::string from;
    std::vector<Recipient> recipients;
    std::string subject;
    std::string date;      // RFC 5322 form, see rfc5322Date
    std::string messageId; // "<...@...>", see newMessageId; no header when empty
    std::string body;
    BodyTransfer transfer = BodyTransfer::SevenBit;
};

// Header lines (From, To with every recipient, Subject, Date, Message-ID,
// MIME-Version, Content-Type, Content-Transfer-Encoding of the transfer), an
// empty line, then the body in that transfer's form, with CR LF line ends.
// Header values must hold no control characters (the caller refuses such
// addresses); control characters in the subject become blanks and a subject
// with non-ASCII bytes is sent as one UTF-8 encoded word.
std::string composeMessage(const MailMessage& message);

// "Tue, 15 Dec 2026 23:09:15 +0000": English names whatever the locale.
std::string formatRfc5322Date(const std::tm& local, long utcOffsetSeconds);

// The given moment in the local time zone, in the form above.
std::string rfc5322Date(std::chrono::system_clock::time_point moment);
