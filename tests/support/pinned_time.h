#pragma once

#include <chrono>
#include <ctime>

// 14 December 2009, 10:05:33 local time: the moment the tests pin the clock to.
inline std::chrono::system_clock::time_point pinnedReportTime() {
    std::tm local{};
    local.tm_year = 2009 - 1900;
    local.tm_mon = 11;
    local.tm_mday = 14;
    local.tm_hour = 10;
    local.tm_min = 5;
    local.tm_sec = 33;
    local.tm_isdst = -1;
    return std::chrono::system_clock::from_time_t(std::mktime(&local));
}
