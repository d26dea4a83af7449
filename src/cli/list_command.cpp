#include "cli/list_command.h"

#include "base/file_system.h"
#include "config/file_list_store.h"
#include "config/row_refusals.h"
#include "site/folder_list_store.h"

#include <algorithm>
#include <filesystem>

namespace {

bool keepEveryRow(const std::string&) {
    return true;
}

std::string fullPath(const std::string& typed) {
    std::error_code error;
    const auto full = std::filesystem::absolute(typed, error);
    return error ? typed : full.lexically_normal().string();
}

// Without the trailing "/" that the window shows after a folder row.
std::string withoutMark(std::string path) {
    while (path.size() > 1 && path.back() == '/')
        path.pop_back();
    return path;
}

bool sameRow(const MonitoredFile& a, const MonitoredFile& b) {
    return a.localPath == b.localPath && a.remoteDirectory == b.remoteDirectory;
}

void add(std::vector<MonitoredFile>& rows, const MonitoredFile& row, const char* what,
         ListEditOutcome& outcome, bool& changed) {
    const std::string shown = row.localPath + " -> " + row.remoteDirectory;
    if (std::any_of(rows.begin(), rows.end(), [&](const auto& r) { return sameRow(r, row); })) {
        outcome.notes.push_back(std::string("already listed: ") + what + " " + shown);
        return;
    }
    rows.push_back(row);
    changed = true;
    outcome.notes.push_back(std::string("added ") + what + " " + shown);
}

} // namespace

ListEditOutcome applyListChanges(const std::string& appFolder,
                                 const std::vector<ListChange>& changes) {
    ListEditOutcome outcome;
    std::vector<MonitoredFile> files = loadListFile(appFolder + "Files.dat", keepEveryRow);
    std::vector<MonitoredFile> folders = loadListFile(appFolder + "Folders.dat", keepEveryRow);
    bool filesChanged = false;
    bool foldersChanged = false;
    for (const ListChange& change : changes) {
        switch (change.kind) {
        case ListChange::Kind::AddFile: {
            const std::string master = fullPath(change.local);
            if (!isRegularFile(master)) {
                outcome.problems.push_back("The master " + master + " is not a file.");
            } else if (change.remote.empty()) {
                outcome.problems.push_back("The remote folder of " + master + " is empty.");
            } else if (const auto refusal = refusalOfMaster(appFolder, master)) {
                outcome.problems.push_back(*refusal);
            } else if (const auto remote = refusalOfRemoteFolder(change.remote)) {
                outcome.problems.push_back(*remote);
            } else {
                add(files, {master, change.remote, -1}, "file", outcome, filesChanged);
            }
            break;
        }
        case ListChange::Kind::AddFolder: {
            const std::string master = withoutMark(fullPath(change.local));
            if (!isDirectory(master)) {
                outcome.problems.push_back("The master folder " + master + " is not a folder.");
            } else if (change.remote.empty()) {
                outcome.problems.push_back("The remote folder of " + master + " is empty.");
            } else if (const auto refusal = refusalOfMasterFolder(appFolder, master)) {
                outcome.problems.push_back(*refusal);
            } else if (const auto remote = refusalOfRemoteFolder(change.remote)) {
                outcome.problems.push_back(*remote);
            } else {
                add(folders, {master, change.remote, -1}, "folder", outcome, foldersChanged);
            }
            break;
        }
        case ListChange::Kind::Remove: {
            // The path as it was listed, or made full as --add-file makes it.
            const std::string asTyped = withoutMark(change.local);
            const std::string full = withoutMark(fullPath(change.local));
            const auto matches = [&](const MonitoredFile& row) {
                return row.localPath == asTyped || row.localPath == full;
            };
            const std::size_t fromFiles = std::erase_if(files, matches);
            const std::size_t fromFolders = std::erase_if(folders, matches);
            const std::size_t removed = fromFiles + fromFolders;
            if (removed == 0) {
                outcome.problems.push_back("No row of the list has the master " + full + ".");
            } else {
                filesChanged = filesChanged || fromFiles > 0;
                foldersChanged = foldersChanged || fromFolders > 0;
                outcome.notes.push_back("removed " + std::to_string(removed) +
                                        (removed == 1 ? " row of " : " rows of ") + full);
            }
            break;
        }
        }
    }
    if (!outcome.problems.empty())
        return outcome;
    if (filesChanged)
        if (const auto failure = saveFileList(appFolder, files)) {
            outcome.problems.push_back(*failure);
            outcome.writeFailed = true;
            return outcome;
        }
    if (foldersChanged)
        if (const auto failure = saveFolderList(appFolder, folders)) {
            outcome.problems.push_back(*failure);
            outcome.writeFailed = true;
        }
    return outcome;
}
