#pragma once
// What the fleet's run and status print: a site's outcome in words, the
// worst of the sites' exit statuses, JSON texts and times.

#include <cstdint>
#include <string>

// The outcome of a run that exited with code: "normal", "found", "failed",
// "settings problem", "locked" (another run held the site), ...
std::string outcomeOfExit(int code);
// Which of two exit statuses a fleet reports: the worst in the order 4, 1,
// 3, 5, 0 (any other status counts as 4).
int worseExit(int a, int b);

// text as a JSON string, quotes included.
std::string jsonString(const std::string& text);
// Seconds since the epoch as "2026-12-17T04:46:27Z", and in local time for
// the table ("2026-12-17 05:46").
std::string utcTimeText(std::int64_t seconds);
std::string localTimeText(std::int64_t seconds);
// Text shown on a terminal: control characters as blanks.
std::string shownText(std::string text);
