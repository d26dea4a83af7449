#pragma once

#include <string>
#include <string_view>
#include <vector>

// Glob patterns that leave paths of a folder row out of the check, on both
// sides. Paths are relative to the row's folder, with "/" between parts.
//   "*.tmp"      a pattern without "/" matches the last part at any depth;
//   ".git/"      a trailing "/" matches folders only;
//   "cache/**"   a pattern with "/" is anchored at the row's folder ("/" at
//                its start anchors too); "**" stands for any number of parts.
// "*", "?" and "[...]" never match a "/". A folder that is left out takes
// everything below it along.
class IgnorePatterns {
public:
    IgnorePatterns() = default;
    explicit IgnorePatterns(const std::vector<std::string>& patterns);

    bool ignores(std::string_view relativePath, bool isFolder) const;
    bool empty() const { return patterns_.empty(); }

private:
    struct Pattern {
        std::vector<std::string> parts;
        bool anchored = false;
        bool foldersOnly = false;
    };
    std::vector<Pattern> patterns_;
};

// The patterns of a ";"-separated text, blanks around each trimmed, empty ones dropped.
std::vector<std::string> splitPatternList(std::string_view text);

// Why a pattern can never match anything, as a sentence naming it, or empty:
// it names no path (only "/"), holds a "." or ".." part (paths have none),
// or opens a "[" it never closes.
std::string ignorePatternProblem(std::string_view pattern);
