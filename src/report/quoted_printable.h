#pragma once

#include <string>
#include <string_view>

// Quoted-printable (RFC 2045, 6.7) for a text body: every line break of the
// text (CR LF, bare CR, bare LF) becomes a CR LF line break of the result;
// bytes outside printable ASCII, "=", and a blank or tab ending a line are
// written "=XX"; lines longer than 76 characters are split with soft breaks
// ("=" at the end). The result is plain 7-bit ASCII.
std::string quotedPrintableEncode(std::string_view text);
