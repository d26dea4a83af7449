#include "cli/fleet_table.h"

#include "cli/exit_codes.h"

#include <cstdio>
#include <ctime>

namespace {

int rank(int code) {
    switch (code) {
    case exitNormal:
        return 0;
    case exitFolderBusy:
        return 1;
    case exitFound:
        return 2;
    case exitSettingsIncomplete:
        return 3;
    default:
        return 4;
    }
}

} // namespace

std::string outcomeOfExit(int code) {
    switch (code) {
    case exitNormal:
        return "normal";
    case exitFound:
        return "found";
    case exitSettingsIncomplete:
        return "settings problem";
    case exitFolderBusy:
        return "locked";
    default:
        return "failed";
    }
}

int worseExit(int a, int b) {
    const int worst = rank(a) >= rank(b) ? a : b;
    return rank(worst) == 4 ? exitFailed : worst;
}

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
