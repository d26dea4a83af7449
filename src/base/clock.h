#pragma once

#include <chrono>
#include <functional>
#include <string>

// Date and time texts as the logs, e-mail subjects and bodies show them: the
// user's short date format and long time format. Each call reads the clock
// afresh, as the records take date and time from separate readings.
class Clock {
public:
    virtual ~Clock() = default;
    virtual std::string shortDate() const = 0;
    virtual std::string longTime() const = 0;
};

// The real clock, formatted with strftime patterns; "%x" and "%X" follow the
// LC_TIME locale of the process (the program sets it from the user's
// environment at start-up).
class SystemClock : public Clock {
public:
    using TimeSource = std::function<std::chrono::system_clock::time_point()>;

    explicit SystemClock(std::string dateFormat = "%x", std::string timeFormat = "%X",
                         TimeSource source = {});
    std::string shortDate() const override;
    std::string longTime() const override;

private:
    std::string format(const std::string& pattern) const;

    std::string dateFormat_;
    std::string timeFormat_;
    TimeSource source_;
};
