#pragma once
// Why a path or a text cannot go into the list files or Settings.ini: the
// window refuses such rows and fields when they are added or edited, the
// checker's --add-file, --add-folder and --set refuse them with the same
// words, and a row read back holding one is refused, so a list made either
// way holds the same rows and no text can add or cut a line.

#include "config/monitored_list.h"

#include <optional>
#include <string>

// Why path cannot be the master of a file row, or nothing when it can: a
// path the list file cannot store, or one inside the program's work folders.
std::optional<std::string> refusalOfMaster(const std::string& appFolder, const std::string& path);

// Why folder cannot be the master folder of a folder row, or nothing when it
// can: a path the list file cannot store, or one that is or holds a work folder.
std::optional<std::string> refusalOfMasterFolder(const std::string& appFolder,
                                                 const std::string& folder);

// Why remote cannot be the remote folder of a row: a control character,
// which would end the row (a line break, Ctrl-Z) or hide in it (a tab).
std::optional<std::string> refusalOfRemoteFolder(const std::string& remote);

// Why text cannot be stored as what (a setting, "FTP.Server" or "Server
// Address"): a control character; nothing when it can.
std::optional<std::string> refusalOfControlCharacters(const std::string& what,
                                                      const std::string& text);

// The errors.txt line of a row refused as it is read: this, then the refusal.
inline constexpr const char* listRowErrorPrefix = "Error #18 : ";

// Why a row read back from listName ("Files.dat") is not used: a control
// character in its path or its remote folder, which only an edit by hand
// puts there. The row is named with each control character shown as "?".
std::optional<std::string> refusalOfStoredRow(const std::string& listName,
                                              const MonitoredFile& row);
