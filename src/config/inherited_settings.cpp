#include "config/inherited_settings.h"

#include "base/exceptions.h"
#include "base/file_system.h"
#include "base/system_error.h"
#include "config/settings_file.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

// The last name of a path without its trailing "/", and what stands before it.
std::pair<std::string, std::string> splitLast(std::string path) {
    while (path.size() > 1 && path.back() == '/')
        path.pop_back();
    const auto slash = path.rfind('/');
    if (slash == std::string::npos)
        return {"", path};
    return {path.substr(0, slash + 1), path.substr(slash + 1)};
}

bool sameKey(const IniDocument::Name& name, const SettingsRow& row) {
    const auto same = [](std::string_view a, std::string_view b) {
        return a.size() == b.size() &&
               std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
                   return std::tolower(static_cast<unsigned char>(x)) ==
                          std::tolower(static_cast<unsigned char>(y));
               });
    };
    return same(name.section, row.section) && same(name.key, row.key);
}

} // namespace

std::optional<IniDocument> readDefaultsFile(const std::string& path) {
    // No link is followed and a fifo is never waited on.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOFOLLOW);
    if (fd < 0) {
        const int error = errno;
        if (error == ENOENT || error == ENOTDIR)
            return std::nullopt;
        if (error == ELOOP)
            throw EFOpenError("The shared defaults " + path +
                              " are a symbolic link, which is never followed");
        throw EFOpenError("The shared defaults " + path + " cannot be read (" +
                          systemErrorText(error) + ")");
    }
    struct stat info {};
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        ::close(fd);
        throw EFOpenError("The shared defaults " + path + " are not a file");
    }
    std::string text;
    const int error = readAll(fd, text);
    ::close(fd);
    if (error != 0)
        throw EFOpenError("The shared defaults " + path + " cannot be read (" +
                          systemErrorText(error) + ")");
    return IniDocument::parse(text);
}

std::string defaultsFolderOf(const std::string& folder) {
    const auto [parent, name] = splitLast(folder);
    const auto [fleet, sites] = splitLast(parent);
    if (!name.empty() && sites == "sites")
        return fleet.empty() ? std::string("./") : fleet;
    return folder;
}

std::optional<std::string> SiteSettingsLayers::value(std::string_view section,
                                                     std::string_view key) const {
    if (auto mine = own.value(section, key))
        return mine;
    if (defaults)
        return defaults->value(section, key);
    return std::nullopt;
}

bool SiteSettingsLayers::inherits(std::string_view section, std::string_view key) const {
    return defaults && !own.value(section, key) && defaults->value(section, key);
}

IniDocument SiteSettingsLayers::merged() const {
    IniDocument document = own;
    if (!defaults)
        return document;
    for (const IniDocument::Name& name : defaults->names())
        if (!document.value(name.section, name.key))
            document.setValue(name.section, name.key,
                              defaults->value(name.section, name.key).value_or(""));
    return document;
}

IniDocument SiteSettingsLayers::ownAfter(const IniDocument& updated, bool minimal) const {
    if (!defaults && !minimal)
        return updated;
    IniDocument document = own;
    for (const IniDocument::Name& name : updated.names()) {
        const std::string now = updated.value(name.section, name.key).value_or("");
        auto before = own.value(name.section, name.key);
        if (!before && defaults)
            before = defaults->value(name.section, name.key);
        for (const SettingsRow& row : settingsRows)
            if (!before && sameKey(name, row))
                before = row.form == StoredForm::Flag ? "No" : "";
        if (!before || *before != now)
            document.setValue(name.section, name.key, now);
    }
    return document;
}

SiteSettingsLayers readSiteSettingsLayers(const std::string& folder) {
    SiteSettingsLayers layers;
    layers.own = TIniFile(folder + "Settings.ini").Document();
    layers.defaultsFolder = defaultsFolderOf(folder);
    layers.defaults = readDefaultsFile(layers.defaultsFolder + defaultsFileName);
    if (!layers.defaults)
        layers.defaultsFolder.clear();
    return layers;
}

IniDocument readSiteSettings(const std::string& folder) {
    return readSiteSettingsLayers(folder).merged();
}

std::string inheritedDefaultsProblem(const std::string& folder) {
    try {
        readDefaultsFile(defaultsFolderOf(folder) + defaultsFileName);
        return {};
    } catch (const Exception& error) {
        return error.what();
    }
}

SecretStore siteSecretStore(const std::string& folder, const SiteSettingsLayers& layers) {
    SecretStore store(folder);
    if (!layers.defaults)
        return store;
    std::vector<std::string> stored;
    for (const IniDocument::Name& name : layers.defaults->names())
        if (layers.inherits(name.section, name.key))
            stored.push_back(layers.defaults->value(name.section, name.key).value_or(""));
    store.inherit(layers.defaultsFolder, defaultsFileName, stored);
    return store;
}

std::string settingSourceFolder(const std::string& folder, const SiteSettingsLayers& layers,
                                std::string_view section, std::string_view key) {
    return layers.inherits(section, key) ? layers.defaultsFolder : folder;
}
