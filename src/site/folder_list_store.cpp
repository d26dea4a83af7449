#include "site/folder_list_store.h"

#include "base/file_system.h"
#include "config/file_list_store.h"

namespace {

std::string foldersPath(const std::string& appFolder) {
    return appFolder + "Folders.dat";
}

} // namespace

std::vector<MonitoredFile> loadFolderList(const std::string& appFolder) {
    return loadListFile(foldersPath(appFolder), isDirectory);
}

std::optional<std::string> saveFolderList(const std::string& appFolder,
                                          const std::vector<MonitoredFile>& rows) {
    return saveListFile(foldersPath(appFolder), rows);
}
