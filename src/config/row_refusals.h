#pragma once
// Why a path cannot become a row of the list: the window refuses such rows
// when they are added or edited, and the checker's --add-file and
// --add-folder refuse them with the same words, so a list made either way
// holds the same rows.

#include <optional>
#include <string>

// Why path cannot be the master of a file row, or nothing when it can: a
// path the list file cannot store, or one inside the program's work folders.
std::optional<std::string> refusalOfMaster(const std::string& appFolder, const std::string& path);

// Why folder cannot be the master folder of a folder row, or nothing when it
// can: a path the list file cannot store, or one that is or holds a work folder.
std::optional<std::string> refusalOfMasterFolder(const std::string& appFolder,
                                                 const std::string& folder);
