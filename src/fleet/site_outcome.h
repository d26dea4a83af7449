#pragma once
// How a site's check ended, as the checker's exit status says it: schedulers
// and monitoring read what a run found from it, the fleet's table and the
// window's Sites window show it in words. The table is printed by --help and
// kept in the man page.

#include <string>

inline constexpr int exitNormal = 0;
inline constexpr int exitSettingsIncomplete = 1;
inline constexpr int exitUsage = 2;
inline constexpr int exitFound = 3;
inline constexpr int exitFailed = 4;
inline constexpr int exitFolderBusy = 5;

// The outcome of a run that exited with code: "normal", "found", "failed",
// "settings problem", "locked" (another run held the site), ...
std::string outcomeOfExit(int code);
// Which of two exit statuses a fleet reports: the worst in the order 4, 1,
// 3, 5, 0 (any other status counts as 4).
int worseExit(int a, int b);
