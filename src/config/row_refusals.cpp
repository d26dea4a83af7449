#include "config/row_refusals.h"

#include "config/work_folders.h"

#include <filesystem>
#include <system_error>

namespace {

// Files.dat and Folders.dat keep one row a line with "|" between path and
// directory, and a Ctrl-Z ends them: a path holding any of these could not be
// read back.
bool storablePath(const std::string& path) {
    return path.find_first_of("|\r\n\x1a") == std::string::npos;
}

bool within(const std::filesystem::path& inner, const std::filesystem::path& outer) {
    auto o = outer.begin();
    auto i = inner.begin();
    for (; o != outer.end(); ++o, ++i)
        if (i == inner.end() || *i != *o)
            return false;
    return true;
}

} // namespace

std::optional<std::string> refusalOfMaster(const std::string& appFolder, const std::string& path) {
    if (!storablePath(path))
        return std::string(
            "This file cannot be monitored: its path contains \"|\" or a line break or the "
            "end-of-file character Ctrl-Z, which the list file cannot store. Rename the file or "
            "its folder and add it again.");
    if (liesInWorkFolder(appFolder, path))
        return "This file cannot be monitored: " + path +
               " lies in the program's work folder (TempWork or Different Files), whose files "
               "the sentinel replaces and deletes. Keep the master elsewhere and add it again.";
    return std::nullopt;
}

std::optional<std::string> refusalOfMasterFolder(const std::string& appFolder,
                                                 const std::string& folder) {
    if (!storablePath(folder))
        return std::string("This folder cannot be monitored: its path contains \"|\" or a line "
                           "break or the end-of-file character Ctrl-Z, which the list file "
                           "cannot store. Rename the folder and add it again.");
    std::error_code error;
    const auto chosen = std::filesystem::weakly_canonical(folder, error);
    bool holdsWorkFolder = liesInWorkFolder(appFolder, folder);
    for (const char* name : {"TempWork", "Different Files"}) {
        const auto work = std::filesystem::weakly_canonical(appFolder + name, error);
        if (!error && within(work, chosen))
            holdsWorkFolder = true;
    }
    if (holdsWorkFolder)
        return "This folder cannot be monitored: " + folder +
               " is or holds the program's work folder (TempWork or Different Files), whose "
               "files the sentinel replaces and deletes. Keep the masters elsewhere and add the "
               "folder again.";
    return std::nullopt;
}
