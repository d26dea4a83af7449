#pragma once
// Both sides of a folder row as flat trees of relative paths, and the walk of
// the local master folder.

#include "site/ignore_patterns.h"

#include <cstddef>
#include <cstdint>
#include <limits>
#include <map>
#include <set>
#include <string>
#include <vector>

// Folders nested deeper than this below a folder row stop the row.
inline constexpr int maxSiteDepth = 64;

struct SiteEntry {
    enum class Kind { File, Folder, Link };
    Kind kind = Kind::File;
    std::int64_t size = -1; // -1 when unknown
    // A remote file's modification time as its listing wrote it, empty when
    // the listing gave none.
    std::string time;
    // A master file's modification time and inode, which tell whether it
    // changed since its fingerprint was taken.
    std::int64_t mtimeNs = 0;
    std::uint64_t inode = 0;
};

struct SiteTree {
    // Relative path ("a/b.html", folders without a trailing "/") to entry.
    std::map<std::string, SiteEntry> entries;
    // Folders whose content could not be read ("" is the row's folder itself):
    // nothing below them is compared, restored or quarantined.
    std::set<std::string> unreadFolders;
    // Folders whose listing held lines not understood: what it shows may be
    // wrong, so nothing in them is quarantined.
    std::set<std::string> doubtfulFolders;
    // Master paths that the server's listings hide (names beginning with
    // ".") and that it does not give by name either: nothing is known of
    // them, so they are neither compared nor restored.
    std::set<std::string> unseenPaths;
    // Messages for errors.txt, without their "Error #nn : " prefix.
    std::vector<std::string> errors;
    // Set when the walk had to stop (too deep, the folder itself unreadable).
    bool stopped = false;
};

// The path's folder part ("" for a path in the row's folder itself).
std::string parentPath(const std::string& relativePath);
// "a" + "b" = "a/b"; "" + "b" = "b".
std::string childPath(const std::string& parent, const std::string& name);

// Walks the folder at root without ever following a symbolic link: links are
// entries of kind Link. Paths the patterns leave out are not entered. More
// than maxPaths entries stop the walk.
SiteTree walkLocalFolder(const std::string& root, const IgnorePatterns& ignore,
                         std::size_t maxPaths = std::numeric_limits<std::size_t>::max());
