#pragma once
// What the File, Help and Resources menus do with the program's files. Each
// command checks that its target exists, then opens or deletes it; none asks.
// An open tells whether a program took the target, for the window to say so.

#include <string>

class DesktopOpener;

enum class OpenOutcome {
    Missing,  // no such target: nothing was tried
    Opened,   // a program was started for it
    NoProgram // it is there, but no program could be started for it
};

// The log at path in the fixed text editor; nothing when it is no file.
OpenOutcome openLogIfPresent(const std::string& path, DesktopOpener& opener);
// The document at path in the desktop's program for its type.
OpenOutcome openDocumentIfPresent(const std::string& path, DesktopOpener& opener);
// The folder in the desktop's file window; nothing when it is no folder.
OpenOutcome openFolderIfPresent(const std::string& path, DesktopOpener& opener);
// Deletes the file; nothing when it is no file, and a failure is ignored.
void deleteFileIfPresent(const std::string& path);
// Deletes every file directly in the folder, hidden ones included, and leaves
// its sub-folders with their contents and the folder itself. A file that
// cannot be deleted stays and the others still go. A file nobody may write
// (no write permission at all) counts as read-only and stays.
void deleteFilesInFolder(const std::string& folder);
