#pragma once
// Folders.dat beside Files.dat: one "<local folder>|<remote folder>" line per
// folder row, read and written with the rules of Files.dat (see
// config/file_list_store.h), so Files.dat itself stays as it always was.

#include "config/monitored_list.h"

#include <optional>
#include <string>
#include <vector>

// The folder rows of appFolder + "Folders.dat"; rows whose local folder does
// not exist are dropped, as Files.dat drops rows of missing files, and rows
// holding a control character are refused, why going to refused.
std::vector<MonitoredFile> loadFolderList(const std::string& appFolder,
                                          std::vector<std::string>* refused = nullptr);

// Replaces appFolder + "Folders.dat" whole (a read-only file stays as it is).
// nullopt, or "Unable to write to <full path>".
std::optional<std::string> saveFolderList(const std::string& appFolder,
                                          const std::vector<MonitoredFile>& rows);
