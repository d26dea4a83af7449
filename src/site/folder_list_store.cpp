#include "site/folder_list_store.h"

#include "config/atomic_file.h"
#include "config/file_list_store.h"
#include "config/file_system.h"

namespace {

std::string foldersPath(const std::string& appFolder) {
    return appFolder + "Folders.dat";
}

} // namespace

std::vector<MonitoredFile> loadFolderList(const std::string& appFolder) {
    std::vector<MonitoredFile> rows;
    try {
        std::string text;
        if (readWholeFile(foldersPath(appFolder), text) != 0) {
            const auto lastLineEnd = text.find_last_of("\r\n");
            text.resize(lastLineEnd == std::string::npos ? 0 : lastLineEnd + 1);
        }
        for (MonitoredFile& row : parseFileList(text))
            if (isDirectory(row.localPath))
                rows.push_back(std::move(row));
    } catch (...) {
        // Loading stays silent; rows found so far stay.
    }
    return rows;
}

std::optional<std::string> saveFolderList(const std::string& appFolder,
                                          const std::vector<MonitoredFile>& rows) {
    const std::string path = foldersPath(appFolder);
    try {
        if (replaceFileAtomically(path, formatFileList(rows), 0644) == 0)
            return std::nullopt;
    } catch (...) {
        // Out of memory while building the text: the previous file stays whole.
    }
    return "Unable to write to " + path;
}
