#include "config/work_folders.h"

#include <algorithm>
#include <filesystem>
#include <system_error>

namespace fs = std::filesystem;

namespace {

// The path with links, "." and ".." resolved as far as it exists; the rest
// taken as written, made lexically normal.
fs::path canonicalForm(const fs::path& path) {
    std::error_code error;
    fs::path result = fs::weakly_canonical(fs::absolute(path, error), error);
    if (error)
        result = fs::absolute(path, error).lexically_normal();
    return result;
}

bool inside(const fs::path& path, const fs::path& folder) {
    auto folderEnd = folder.end();
    // A trailing separator leaves an empty last element: not a name to match.
    if (!folder.has_filename() && folderEnd != folder.begin())
        --folderEnd;
    return std::mismatch(folder.begin(), folderEnd, path.begin(), path.end()).first == folderEnd;
}

} // namespace

bool liesInWorkFolder(const std::string& appFolder, const std::string& path) {
    if (path.empty() || path.find('\0') != std::string::npos)
        return false;
    const fs::path target = canonicalForm(path);
    for (const char* name : {"TempWork", "Different Files"})
        if (inside(target, canonicalForm(fs::path(appFolder) / name)))
            return true;
    return false;
}
