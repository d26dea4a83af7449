#include "config/file_list_store.h"

#include "base/atomic_file.h"
#include "base/file_system.h"
#include "config/row_refusals.h"

namespace {

constexpr char endOfFile = 26; // Ctrl-Z

std::string filesPath(const std::string& appFolder) {
    return appFolder + "Files.dat";
}

std::string cutRemoteDirectory(std::string_view remote) {
    if (remote.size() <= maxRemoteDirectoryLength)
        return std::string(remote);
    std::size_t cut = maxRemoteDirectoryLength;
    // Do not split a UTF-8 sequence: step back over its continuation bytes.
    while (cut > 0 && (static_cast<unsigned char>(remote[cut]) & 0xC0) == 0x80)
        --cut;
    // The bytes may not be UTF-8 at all; then keep the plain cut.
    if (maxRemoteDirectoryLength - cut > 3)
        cut = maxRemoteDirectoryLength;
    return std::string(remote.substr(0, cut));
}

// Reads the whole file; on a read failure, the text read so far up to its last
// complete line.
std::string readFileText(const std::string& path) {
    std::string content;
    if (readWholeFile(path, content) != 0) {
        const auto lastLineEnd = content.find_last_of("\r\n");
        content.resize(lastLineEnd == std::string::npos ? 0 : lastLineEnd + 1);
    }
    return content;
}

} // namespace

std::vector<MonitoredFile> parseFileList(std::string_view text) {
    if (const auto stop = text.find(endOfFile); stop != std::string_view::npos)
        text = text.substr(0, stop);

    std::vector<MonitoredFile> rows;
    while (!text.empty()) {
        const auto end = text.find_first_of("\r\n");
        const std::string_view line = text.substr(0, end);
        if (end == std::string_view::npos) {
            text = {};
        } else {
            const bool crLf = text[end] == '\r' && end + 1 < text.size() && text[end + 1] == '\n';
            text.remove_prefix(end + (crLf ? 2 : 1));
        }

        const auto bar = line.find('|');
        if (bar == std::string_view::npos || bar == 0)
            continue;
        MonitoredFile row;
        row.localPath = std::string(line.substr(0, bar));
        row.remoteDirectory = cutRemoteDirectory(line.substr(bar + 1));
        rows.push_back(std::move(row));
    }
    return rows;
}

std::string formatFileList(const std::vector<MonitoredFile>& rows) {
    std::string text;
    for (const MonitoredFile& row : rows)
        text += row.localPath + "|" + row.remoteDirectory + "\r\n";
    return text;
}

std::vector<MonitoredFile> loadListFile(const std::string& path,
                                        bool (*keepRow)(const std::string& localPath),
                                        std::vector<std::string>* refused) {
    std::vector<MonitoredFile> rows;
    const std::string listName = path.substr(path.find_last_of('/') + 1);
    try {
        for (MonitoredFile& row : parseFileList(readFileText(path))) {
            if (refused)
                if (auto refusal = refusalOfStoredRow(listName, row)) {
                    refused->push_back(std::move(*refusal));
                    continue;
                }
            if (keepRow(row.localPath))
                rows.push_back(std::move(row));
        }
    } catch (...) {
        // Loading stays silent; rows found so far stay.
    }
    return rows;
}

std::optional<std::string> saveListFile(const std::string& path,
                                        const std::vector<MonitoredFile>& rows) {
    try {
        if (replaceFileAtomically(path, formatFileList(rows), 0644) == 0)
            return std::nullopt;
    } catch (...) {
        // Out of memory while building the text: the previous file stays whole.
    }
    return "Unable to write to " + path;
}

std::vector<MonitoredFile> loadFileList(const std::string& appFolder,
                                        std::vector<std::string>* refused) {
    std::vector<std::string> ignored;
    return loadListFile(filesPath(appFolder), isRegularFile, refused ? refused : &ignored);
}

std::optional<std::string> saveFileList(const std::string& appFolder,
                                        const std::vector<MonitoredFile>& rows) {
    return saveListFile(filesPath(appFolder), rows);
}
