#pragma once
// --add-file, --add-folder and --remove: the rows of Files.dat and
// Folders.dat edited without the window, refused for the window's reasons.
// Rows whose master is missing today are kept as they stand: only the
// window's and the checker's reading drops them, never an edit.

#include <optional>
#include <string>
#include <vector>

struct ListChange {
    enum class Kind { AddFile, AddFolder, Remove };
    Kind kind;
    std::string local;  // the master file or folder as typed
    std::string remote; // the remote folder (not for Remove)
};

// The outcome of the edits: what to tell the user, or why nothing was saved.
struct ListEditOutcome {
    std::vector<std::string> notes;    // "added ...", "already listed ..."
    std::vector<std::string> problems; // nothing was written when not empty
    bool writeFailed = false;          // a problem came from writing a list file
};

// Checks every change, then writes each list file that changed in one
// replace. A relative master path is made full against the working folder.
ListEditOutcome applyListChanges(const std::string& appFolder,
                                 const std::vector<ListChange>& changes);
