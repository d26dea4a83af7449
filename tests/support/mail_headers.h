#pragma once
// A header of a delivered message, as a test reads it back.

#include <string>

// The value of the header name in message (lines end in "\n"), or "<missing>".
inline std::string header(const std::string& message, const std::string& name) {
    const std::string text = "\n" + message.substr(0, message.find("\n\n") + 1);
    const auto start = text.find("\n" + name + ": ");
    if (start == std::string::npos)
        return "<missing>";
    const auto value = start + name.size() + 3;
    return text.substr(value, text.find('\n', value) - value);
}
