#pragma once
// The files a state is made of, and the checks every opener of one makes: no
// part of it is ever opened through a symbolic link or as anything but a
// regular file, or our tables would be written wherever it points.

#include <optional>
#include <string>

// The parts SQLite may open beside the state itself.
inline constexpr const char* stateParts[] = {"", "-wal", "-shm", "-journal"};

// Why the state at path cannot be opened safely ("it is a symbolic link",
// "its -wal is not a regular file"); nullopt when every part that is there
// is a regular file.
std::optional<std::string> oddStatePart(const std::string& path);

// path within its folder's real path, so that a link among the folders above
// the state (a home reached through one, say) does not keep it from being
// opened with SQLITE_OPEN_NOFOLLOW.
std::string realFolderPath(const std::string& path);
