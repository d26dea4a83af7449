#pragma once

#include <string>
#include <string_view>

// Standard Base64 (RFC 4648, with "=" padding), as SMTP AUTH LOGIN and
// encoded header words use it.
std::string base64Encode(std::string_view bytes);
