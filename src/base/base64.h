#pragma once

#include <optional>
#include <string>
#include <string_view>

// Standard Base64 (RFC 4648, with "=" padding), as SMTP AUTH LOGIN and
// encoded header words use it.
std::string base64Encode(std::string_view bytes);

// The bytes of standard Base64 text with its padding, nothing else: nullopt
// for an empty text, a blank or other character outside the alphabet, a length
// that is no multiple of four, or misplaced padding.
std::optional<std::string> base64Decode(std::string_view text);

// The value of one character of the standard alphabet, or -1.
int base64DigitValue(char c);
