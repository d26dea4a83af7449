#pragma once

#include "base/line_text.h"

#include <string>
#include <string_view>
#include <vector>

// One addressee of a report: the address as the envelope uses it and the
// display name typed with it (may be empty).
struct Recipient {
    std::string name;
    std::string address;

    bool operator==(const Recipient&) const = default;
};

// Reads a comma-separated recipient text ("Send Email To" + "," + "CC"): splits
// at commas outside double quotes, trims blanks, drops empty pieces, and reads
// each piece as "addr", "Name <addr>" or "addr (Name)". Order is kept.
std::vector<Recipient> parseRecipientList(std::string_view text);

// The recipient as a header shows it: "addr" or "Name <addr>", the name
// quoted when it holds characters that are special in an address header.
std::string headerForm(const Recipient& recipient);

// hasControlCharacter (base/line_text.h): a text holding one must never
// reach an SMTP command or a header line.
