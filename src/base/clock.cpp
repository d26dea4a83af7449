#include "base/clock.h"

#include <ctime>
#include <utility>

SystemClock::SystemClock(std::string dateFormat, std::string timeFormat, TimeSource source)
    : dateFormat_(std::move(dateFormat)), timeFormat_(std::move(timeFormat)),
      source_(std::move(source)) {}

std::string SystemClock::shortDate() const { return format(dateFormat_); }

std::string SystemClock::longTime() const { return format(timeFormat_); }

std::string SystemClock::format(const std::string& pattern) const {
    const auto now = source_ ? source_() : std::chrono::system_clock::now();
    const std::time_t seconds = std::chrono::system_clock::to_time_t(now);
    std::tm local{};
    localtime_r(&seconds, &local);
    char buffer[128];
    const std::size_t length = std::strftime(buffer, sizeof buffer, pattern.c_str(), &local);
    return std::string(buffer, length);
}
