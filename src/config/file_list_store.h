#pragma once

#include "config/monitored_list.h"

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// Reads appFolder + "Files.dat": the rows to append to the list, in file order,
// with every reading rule applied (rows whose local file is missing dropped,
// remote directory cut at 180 characters, rows holding a control character
// refused: why goes to refused, for errors.txt). A missing file or a read
// failure gives the rows read so far. iconIndex is left at -1: icons are the
// window's.
std::vector<MonitoredFile> loadFileList(const std::string& appFolder,
                                        std::vector<std::string>* refused = nullptr);

// Writes every row to appFolder + "Files.dat" ("local|remote" CR LF). The file
// is replaced whole or not at all; a new file is readable by everyone, a
// replaced one keeps its owner and mode, and a read-only one stays as it is.
// Returns nullopt, or the message of the failure ("Unable to write to <full path>").
std::optional<std::string> saveFileList(const std::string& appFolder,
                                        const std::vector<MonitoredFile>& rows);

// The longest remote directory kept from a line.
inline constexpr std::size_t maxRemoteDirectoryLength = 180;

// The rows of a Files.dat text before the existence check: lines end in LF,
// CR LF or CR; a byte 26 ends the text; the first "|" splits a line into local
// path and remote directory (cut to 180 bytes, never inside a UTF-8 sequence);
// a line without "|", or with nothing before it, gives no row.
std::vector<MonitoredFile> parseFileList(std::string_view text);

// A list file with the Files.dat rules, for Files.dat and the other lists kept
// the same way: the rows whose local path keepRow accepts, and the atomic save
// that reports "Unable to write to <path>". With refused, a row holding a
// control character is left out and refused says why (see refusalOfStoredRow);
// without, every row stays as it stands, as an edit of the list keeps it.
std::vector<MonitoredFile> loadListFile(const std::string& path,
                                        bool (*keepRow)(const std::string& localPath),
                                        std::vector<std::string>* refused = nullptr);
std::optional<std::string> saveListFile(const std::string& path,
                                        const std::vector<MonitoredFile>& rows);

// The Files.dat text of the rows: "local|remote" CR LF each.
std::string formatFileList(const std::vector<MonitoredFile>& rows);
