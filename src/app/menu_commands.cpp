#include "app/menu_commands.h"

#include "app/platform_seams.h"
#include "base/file_system.h"

#include <filesystem>
#include <system_error>

namespace fs = std::filesystem;

namespace {

OpenOutcome outcomeOf(bool started) {
    return started ? OpenOutcome::Opened : OpenOutcome::NoProgram;
}

} // namespace

OpenOutcome openLogIfPresent(const std::string& path, DesktopOpener& opener) {
    if (!isRegularFile(path))
        return OpenOutcome::Missing;
    return outcomeOf(opener.openInEditor(path));
}

OpenOutcome openDocumentIfPresent(const std::string& path, DesktopOpener& opener) {
    if (!isRegularFile(path))
        return OpenOutcome::Missing;
    return outcomeOf(opener.openPath(path));
}

OpenOutcome openFolderIfPresent(const std::string& path, DesktopOpener& opener) {
    if (!isDirectory(path))
        return OpenOutcome::Missing;
    return outcomeOf(opener.openPath(path));
}

void deleteFileIfPresent(const std::string& path) {
    if (!isRegularFile(path))
        return;
    std::error_code ignored;
    fs::remove(path, ignored);
}

namespace {

// The read-only attribute of other systems: nobody may write the file.
bool readOnly(const fs::directory_entry& entry) {
    std::error_code error;
    const fs::perms permissions = entry.status(error).permissions();
    if (error)
        return false;
    constexpr fs::perms anyWrite =
        fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write;
    return (permissions & anyWrite) == fs::perms::none;
}

} // namespace

void deleteFilesInFolder(const std::string& folder) {
    if (!isDirectory(folder))
        return;
    std::error_code error;
    fs::directory_iterator entries(folder, error);
    for (const fs::directory_iterator end; !error && entries != end; entries.increment(error)) {
        const fs::directory_entry& entry = *entries;
        std::error_code ignored;
        // A folder, or a link to one, is left with everything in it.
        if (entry.is_directory(ignored) || readOnly(entry))
            continue;
        fs::remove(entry.path(), ignored);
    }
}
