#pragma once

#include <string>

// A new Message-ID header value, "<32 hex digits@domain>": 128 random bits
// on the left, on the right the domain of the From address when it is a
// plain domain name, else the host name, else "localhost". Throws
// Exception when the system has no randomness to give.
std::string newMessageId(const std::string& fromAddress, const std::string& hostName);

// True for a name fit for the right of a Message-ID's "@": letters, digits,
// "-" and "." in labels that are not empty.
bool isPlainDomain(const std::string& name);
