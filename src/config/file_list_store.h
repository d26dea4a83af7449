#pragma once

#include "config/monitored_list.h"

#include <string>
#include <vector>

// Reads appFolder + "Files.dat": the rows to append to the list, in file order,
// with every reading rule applied (rows whose local file is missing dropped,
// remote directory cut at 180 characters). A missing file or a read failure
// gives the rows read so far. iconIndex is left at -1: icons are the window's.
std::vector<MonitoredFile> loadFileList(const std::string& appFolder);

// Writes every row to appFolder + "Files.dat" ("local|remote" CR LF). The file
// is replaced whole or not at all. Failures are swallowed.
void saveFileList(const std::string& appFolder, const std::vector<MonitoredFile>& rows);
