#include "config/advanced_settings.h"

#include "base/file_system.h"
#include "base/system_error.h"
#include "config/inherited_settings.h"
#include "config/ini_file.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace {

std::string settingsPath(const std::string& appFolder) {
    return appFolder + "Settings.ini";
}

} // namespace

AdvancedValues loadAdvancedSettings(const std::string& appFolder,
                                    const std::vector<std::string>& keys) {
    AdvancedValues values;
    for (const std::string& key : keys)
        values.emplace_back(key, std::string());
    return loadSettingsValues(appFolder, std::move(values));
}

AdvancedValues loadSettingsValues(const std::string& appFolder, AdvancedValues wanted) {
    for (AdvancedValue& entry : wanted)
        entry.value = entry.absent;
    const std::string path = settingsPath(appFolder);
    if (!isRegularFile(path))
        return wanted;
    try {
        const IniDocument document = readSiteSettings(appFolder);
        for (AdvancedValue& entry : wanted)
            entry.value = document.value(entry.section, entry.key).value_or(entry.absent);
    } catch (...) {
        // Unreadable: the window shows the defaults, as for a missing file.
    }
    return wanted;
}

std::optional<std::string> saveAdvancedSettings(const std::string& appFolder,
                                                const AdvancedValues& values) {
    const std::string path = settingsPath(appFolder);
    try {
        TIniFile ini(path);
        const SiteSettingsLayers layers = readSiteSettingsLayers(appFolder);
        IniDocument document = layers.merged();
        bool changed = false;
        for (const AdvancedValue& entry : values) {
            const auto stored = document.value(entry.section, entry.key);
            if (stored ? *stored == entry.value : entry.value == entry.absent)
                continue;
            document.setValue(entry.section, entry.key, entry.value);
            changed = true;
        }
        if (changed)
            ini.WriteDocument(layers.ownAfter(document));
        return std::nullopt;
    } catch (const std::exception& error) {
        return std::string(error.what());
    } catch (...) {
        return "Unable to write to " + path;
    }
}

std::string sftpKeyFileProblem(const std::string& path) {
    if (path.empty())
        return {};
    if (path.front() != '/')
        return "The SFTP private key " + path + " is not a full path (starting with \"/\").";
    // Non-blocking, so a pipe in the key's place cannot hold the window.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0)
        return "The SFTP private key " + path + " cannot be read (" + systemErrorText(errno) + ").";
    struct stat status {};
    const bool regular = ::fstat(fd, &status) == 0 && S_ISREG(status.st_mode);
    ::close(fd);
    if (!regular)
        return "The SFTP private key " + path + " is not a file.";
    return {};
}
