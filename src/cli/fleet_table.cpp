#include "cli/fleet_table.h"

#include <cstdio>
#include <ctime>

std::string jsonString(const std::string& text) {
    std::string json = "\"";
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (c == '"' || c == '\\') {
            json += '\\';
            json += c;
        } else if (byte < 0x20 || byte == 0x7f) {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\u%04x", byte);
            json += escaped;
        } else {
            json += c;
        }
    }
    return json + "\"";
}

// The time in UTC or the local zone, in format (strftime's).
std::string timeText(std::int64_t seconds, bool utc, const char* format) {
    const std::time_t time = static_cast<std::time_t>(seconds);
    std::tm parts{};
    if (utc)
        ::gmtime_r(&time, &parts);
    else
        ::localtime_r(&time, &parts);
    char text[32];
    std::strftime(text, sizeof text, format, &parts);
    return text;
}

std::string utcTimeText(std::int64_t seconds) {
    return timeText(seconds, true, "%Y-%m-%dT%H:%M:%SZ");
}

std::string localTimeText(std::int64_t seconds) {
    return timeText(seconds, false, "%Y-%m-%d %H:%M");
}

std::string shownText(std::string text) {
    for (char& c : text)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f)
            c = ' ';
    return text;
}
