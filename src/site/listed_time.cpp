#include "site/listed_time.h"

#include <array>
#include <cctype>
#include <chrono>
#include <string>
#include <vector>

namespace {

using namespace std::chrono;

constexpr std::int64_t minute = 60;
constexpr std::int64_t day = 24 * 3600;

// A number of least to most digits (at most nine, so it fits an int).
std::optional<int> digits(std::string_view text, std::size_t least, std::size_t most) {
    if (text.size() < least || text.size() > most || text.size() > 9)
        return std::nullopt;
    int value = 0;
    for (const char c : text) {
        if (c < '0' || c > '9')
            return std::nullopt;
        value = value * 10 + (c - '0');
    }
    return value;
}

// Seconds since the epoch of a date and time read as UTC; nullopt for a
// date that does not exist (30 February) or a time out of range.
std::optional<std::int64_t> utcSeconds(int year, int month, int dayOfMonth, int hour = 0,
                                       int minutes = 0, int seconds = 0) {
    const year_month_day date{std::chrono::year{year}, std::chrono::month{unsigned(month)},
                              std::chrono::day{unsigned(dayOfMonth)}};
    if (!date.ok() || hour > 23 || minutes > 59 || seconds > 60)
        return std::nullopt;
    return sys_days{date}.time_since_epoch().count() * day + hour * 3600 + minutes * 60 + seconds;
}

int yearOf(std::int64_t epochSeconds) {
    const auto days = sys_days{std::chrono::days{epochSeconds / day - (epochSeconds % day < 0)}};
    return int(year_month_day{days}.year());
}

std::optional<int> monthNumber(std::string_view name) {
    static constexpr std::array<std::string_view, 12> months = {
        "jan", "feb", "mar", "apr", "may", "jun", "jul", "aug", "sep", "oct", "nov", "dec"};
    if (name.size() != 3)
        return std::nullopt;
    std::string low;
    for (const char c : name)
        low += char(std::tolower(static_cast<unsigned char>(c)));
    for (std::size_t i = 0; i < months.size(); ++i)
        if (months[i] == low)
            return int(i) + 1;
    return std::nullopt;
}

// "HH:MM" with an hour of one or two digits.
bool clockTime(std::string_view text, int& hour, int& minutes) {
    const auto colon = text.find(':');
    if (colon == std::string_view::npos)
        return false;
    const auto h = digits(text.substr(0, colon), 1, 2);
    const auto m = digits(text.substr(colon + 1), 2, 2);
    if (!h || !m)
        return false;
    hour = *h;
    minutes = *m;
    return true;
}

std::vector<std::string_view> words(std::string_view text) {
    std::vector<std::string_view> result;
    std::size_t i = 0;
    while (i < text.size()) {
        while (i < text.size() && text[i] == ' ')
            ++i;
        const std::size_t start = i;
        while (i < text.size() && text[i] != ' ')
            ++i;
        if (i > start)
            result.push_back(text.substr(start, i - start));
    }
    return result;
}

// MLSD "modify": YYYYMMDDHHMMSS, maybe with a fraction, always UTC.
std::optional<ListedTick> mlsdTick(std::string_view text) {
    const auto dot = text.find('.');
    if (dot != std::string_view::npos && !digits(text.substr(dot + 1), 1, 9))
        return std::nullopt;
    const std::string_view whole = text.substr(0, dot);
    if (whole.size() != 14)
        return std::nullopt;
    const auto year = digits(whole.substr(0, 4), 4, 4);
    const auto month = digits(whole.substr(4, 2), 2, 2);
    const auto dayOfMonth = digits(whole.substr(6, 2), 2, 2);
    const auto hour = digits(whole.substr(8, 2), 2, 2);
    const auto minutes = digits(whole.substr(10, 2), 2, 2);
    const auto seconds = digits(whole.substr(12, 2), 2, 2);
    if (!year || !month || !dayOfMonth || !hour || !minutes || !seconds)
        return std::nullopt;
    const auto at = utcSeconds(*year, *month, *dayOfMonth, *hour, *minutes, *seconds);
    if (!at)
        return std::nullopt;
    return ListedTick{1, *at + 1 + serverClockAllowance};
}

ListedTick localTick(std::int64_t start, std::int64_t length) {
    return {length, start + length + zoneLagAllowance + serverClockAllowance};
}

// LIST's "Mon DD HH:MM" (the last half year, no year given) or "Mon DD YYYY".
std::optional<ListedTick> unixTick(const std::vector<std::string_view>& parts, std::int64_t now) {
    const auto month = monthNumber(parts[0]);
    const auto dayOfMonth = digits(parts[1], 1, 2);
    if (!month || !dayOfMonth)
        return std::nullopt;
    int hour = 0;
    int minutes = 0;
    if (clockTime(parts[2], hour, minutes)) {
        // The latest reading that is not ahead of now by more than the
        // eastmost zone and a clock a little fast: the conservative one.
        const int thisYear = yearOf(now);
        for (int year = thisYear + 1; year >= thisYear - 1; --year) {
            const auto at = utcSeconds(year, *month, *dayOfMonth, hour, minutes);
            if (at && *at <= now + day)
                return localTick(*at, minute);
        }
        return std::nullopt;
    }
    const auto year = digits(parts[2], 4, 4);
    if (!year)
        return std::nullopt;
    const auto at = utcSeconds(*year, *month, *dayOfMonth);
    if (!at)
        return std::nullopt;
    return localTick(*at, day);
}

// DOS: "MM-DD-YY HH:MMAM" (or a four-digit year, or a 24-hour time).
std::optional<ListedTick> dosTick(const std::vector<std::string_view>& parts) {
    const std::string_view date = parts[0];
    if (date.size() < 8 || date[2] != '-' || date[5] != '-')
        return std::nullopt;
    const auto month = digits(date.substr(0, 2), 2, 2);
    const auto dayOfMonth = digits(date.substr(3, 2), 2, 2);
    auto year = digits(date.substr(6), 2, 4);
    if (!month || !dayOfMonth || !year || date.size() == 9)
        return std::nullopt;
    if (date.size() == 8)
        *year += *year < 70 ? 2000 : 1900;
    std::string_view time = parts[1];
    int shift = -1; // -1: a 24-hour time
    if (time.size() > 2) {
        std::string half{time.substr(time.size() - 2)};
        for (char& c : half)
            c = char(std::toupper(static_cast<unsigned char>(c)));
        if (half == "AM" || half == "PM") {
            shift = half == "PM" ? 12 : 0;
            time.remove_suffix(2);
        }
    }
    int hour = 0;
    int minutes = 0;
    if (!clockTime(time, hour, minutes))
        return std::nullopt;
    if (shift >= 0) {
        if (hour < 1 || hour > 12)
            return std::nullopt;
        hour = hour % 12 + shift;
    }
    const auto at = utcSeconds(*year, *month, *dayOfMonth, hour, minutes);
    if (!at)
        return std::nullopt;
    return localTick(*at, minute);
}

} // namespace

std::optional<ListedTick> listedTick(std::string_view text, std::int64_t now) {
    const auto parts = words(text);
    if (parts.size() == 1)
        return mlsdTick(parts[0]);
    if (parts.size() == 3)
        return unixTick(parts, now);
    if (parts.size() == 2)
        return dosTick(parts);
    return std::nullopt;
}
