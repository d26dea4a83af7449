#include "base/line_text.h"

#include <cstdio>

namespace {

bool isControl(char c) {
    return static_cast<unsigned char>(c) < 0x20 || c == 0x7F;
}

} // namespace

std::string singleLine(std::string text) {
    for (char& c : text)
        if (isControl(c))
            c = '?';
    return text;
}

bool hasControlCharacter(std::string_view text) {
    for (const char c : text)
        if (isControl(c))
            return true;
    return false;
}

std::optional<std::string> firstControlCharacter(std::string_view text) {
    for (const char c : text) {
        if (!isControl(c))
            continue;
        switch (c) {
        case '\0':
            return "a NUL character";
        case '\t':
            return "a tab";
        case '\n':
            return "a line feed (LF)";
        case '\r':
            return "a carriage return (CR)";
        case 0x1A:
            return "Ctrl-Z (end of file)";
        default: {
            char code[8];
            std::snprintf(code, sizeof code, "0x%02X", static_cast<unsigned char>(c));
            return std::string("the control character ") + code;
        }
        }
    }
    return std::nullopt;
}
