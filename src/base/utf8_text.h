#pragma once

#include <string_view>

// Whether text is well-formed UTF-8: no overlong forms, no surrogates,
// nothing past U+10FFFF. File names and pages on Linux are bytes; JSON and
// the diff view need to know which of them are text.
bool isValidUtf8(std::string_view text);
