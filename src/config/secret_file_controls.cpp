#include "config/secret_file_controls.h"

#include "base/file_system.h"
#include "config/inherited_settings.h"
#include "config/ini_file.h"
#include "config/secret_files.h"

std::vector<PasswordFile> passwordFiles(const std::string& appFolder,
                                        const std::string& credentialsDirectory) {
    const std::string settings = appFolder + "Settings.ini";
    std::vector<PasswordFile> files;
    if (!isRegularFile(settings))
        return files;
    SiteSettingsLayers layers;
    try {
        layers = readSiteSettingsLayers(appFolder);
    } catch (...) {
        return files;
    }
    const IniDocument document = layers.merged();
    for (const SecretFileKey& entry : secretFileKeys) {
        const std::string name = document.value(entry.section, entry.key).value_or("");
        if (!name.empty())
            files.push_back(
                {entry.control, "[" + std::string(entry.section) + "] " + entry.key,
                 secretFilePath(name,
                                settingSourceFolder(appFolder, layers, entry.section, entry.key),
                                credentialsDirectory)});
    }
    return files;
}

SecretFileControls::SecretFileControls(const SettingsControls& shown, const std::string& appFolder,
                                       const std::string& credentialsDirectory)
    : shown_(shown) {
    std::map<std::string, std::string> secrets;
    for (const PasswordFile& file : passwordFiles(appFolder, credentialsDirectory)) {
        SecretRead read = readSecretFile(file.path);
        if (!read.problem.empty()) {
            // Said as the checker says it.
            problem_ = "The file of " + file.setting + ", " + file.path + ", " + read.problem;
            return;
        }
        secrets[file.control] = std::move(read.secret);
    }
    texts_ = std::move(secrets);
}

std::string SecretFileControls::text(const std::string& controlName) const {
    const auto it = texts_.find(controlName);
    return it == texts_.end() ? shown_.text(controlName) : it->second;
}

bool SecretFileControls::checked(const std::string& controlName) const {
    const auto it = checks_.find(controlName);
    return it == checks_.end() ? shown_.checked(controlName) : it->second;
}

void SecretFileControls::setText(const std::string& controlName, const std::string& text) {
    texts_[controlName] = text;
}

void SecretFileControls::setChecked(const std::string& controlName, bool checked) {
    checks_[controlName] = checked;
}
