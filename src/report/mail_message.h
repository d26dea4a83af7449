#pragma once

#include "report/recipient_list.h"

#include <chrono>
#include <ctime>
#include <string>
#include <vector>

// One report as it goes into SMTP DATA.
struct MailMessage {
    std::string from;
    std::vector<Recipient> recipients;
    std::string subject;
    std::string date; // RFC 5322 form, see rfc5322Date
    std::string body;
};

// Header lines (From, To with every recipient, Subject, Date, MIME-Version,
// Content-Type, Content-Transfer-Encoding), an empty line, then the body, with
// CR LF line ends. Header values must hold no control characters (the caller
// refuses such addresses); control characters in the subject become blanks and
// a subject with non-ASCII bytes is sent as one UTF-8 encoded word.
std::string composeMessage(const MailMessage& message);

// "Tue, 15 Dec 2026 23:09:15 +0000": English names whatever the locale.
std::string formatRfc5322Date(const std::tm& local, long utcOffsetSeconds);

// The given moment in the local time zone, in the form above.
std::string rfc5322Date(std::chrono::system_clock::time_point moment);
