#include "site/folder_list_store.h"

#include "base/file_system.h"
#include "config/file_list_store.h"

namespace {

std::string foldersPath(const std::string& appFolder) {
    return appFolder + "Folders.dat";
}

} // namespace

std::vector<MonitoredFile> loadFolderList(const std::string& appFolder,
                                          std::vector<std::string>* refused) {
    std::vector<std::string> ignored;
    return loadListFile(foldersPath(appFolder), isDirectory, refused ? refused : &ignored);
}

std::optional<std::string> saveFolderList(const std::string& appFolder,
                                          const std::vector<MonitoredFile>& rows) {
    return saveListFile(foldersPath(appFolder), rows);
}
