#pragma once

#include <string>

// The system's message text for an errno value, with trailing blanks, line ends
// and full stops removed, at most 255 characters. Code 0 gives the text for
// "no error".
std::string systemErrorText(int code);
