#pragma once
// The checker's exit statuses: schedulers and monitoring read what a run
// found from them. The table is printed by --help and kept in the man page.

inline constexpr int exitNormal = 0;
inline constexpr int exitSettingsIncomplete = 1;
inline constexpr int exitUsage = 2;
inline constexpr int exitFound = 3;
inline constexpr int exitFailed = 4;
inline constexpr int exitFolderBusy = 5;
