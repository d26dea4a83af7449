#include "config/row_refusals.h"

#include "base/line_text.h"
#include "config/work_folders.h"

#include <filesystem>
#include <system_error>

namespace {

// Files.dat and Folders.dat keep one row a line with "|" between path and
// directory, and a Ctrl-Z ends them: a path holding any of these could not be
// read back, and no other control character is let in either. What the path
// holds that cannot be stored, or nothing.
std::optional<std::string> unstorableInPath(const std::string& path) {
    if (path.find('|') != std::string::npos)
        return std::string("\"|\"");
    return firstControlCharacter(path);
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
    if (const auto unstorable = unstorableInPath(path))
        return "This file cannot be monitored: its path contains " + *unstorable +
               ", which the list file cannot store: a path there holds no \"|\" and no control "
               "character (a line break, a tab, Ctrl-Z). Rename the file or its folder and add it "
               "again.";
    if (liesInWorkFolder(appFolder, path))
        return "This file cannot be monitored: " + path +
               " lies in the program's work folder (TempWork or Different Files), whose files "
               "the sentinel replaces and deletes. Keep the master elsewhere and add it again.";
    return std::nullopt;
}

std::optional<std::string> refusalOfMasterFolder(const std::string& appFolder,
                                                 const std::string& folder) {
    if (const auto unstorable = unstorableInPath(folder))
        return "This folder cannot be monitored: its path contains " + *unstorable +
               ", which the list file cannot store: a path there holds no \"|\" and no control "
               "character (a line break, a tab, Ctrl-Z). Rename the folder and add it again.";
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

std::optional<std::string> refusalOfRemoteFolder(const std::string& remote) {
    if (const auto character = firstControlCharacter(remote))
        return "The remote folder " + singleLine(remote) + " cannot be monitored: it holds " +
               *character +
               ", which the list file cannot store (nor a line break, Ctrl-Z or any other control "
               "character). Type it again without it.";
    return std::nullopt;
}

std::optional<std::string> refusalOfControlCharacters(const std::string& what,
                                                      const std::string& text) {
    if (const auto character = firstControlCharacter(text))
        return what + " cannot hold " + *character +
               " (nor a line break, Ctrl-Z or any other control character). Type it again "
               "without it.";
    return std::nullopt;
}

std::optional<std::string> refusalOfStoredRow(const std::string& listName,
                                              const MonitoredFile& row) {
    const auto character = firstControlCharacter(row.localPath + row.remoteDirectory);
    if (!character)
        return std::nullopt;
    return "The row " + singleLine(row.localPath) + "|" + singleLine(row.remoteDirectory) + " of " +
           listName + " holds " + *character + " and is not checked; remove it and add the " +
           (listName == "Folders.dat" ? "folder" : "file") + " again";
}
