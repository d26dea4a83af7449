#include "config/secret_files.h"

#include "base/file_system.h"
#include "base/system_error.h"
#include "config/ini_file.h"
#include "config/settings_file.h"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

const std::vector<SecretFileKey> secretFileKeys = {
    {"FTP", "PassFile", "Edit4"},
    {"SMTP", "PassFile", "Edit8"},
};

std::string secretFilePath(const std::string& name, const std::string& appFolder,
                           const std::string& credentialsDirectory) {
    if (!name.empty() && name.front() == '/')
        return name;
    std::string folder = credentialsDirectory.empty() ? appFolder : credentialsDirectory;
    if (!folder.empty() && folder.back() != '/')
        folder += '/';
    return folder + name;
}

std::string withoutTrailingLineEnd(std::string text) {
    if (!text.empty() && text.back() == '\n') {
        text.pop_back();
        if (!text.empty() && text.back() == '\r')
            text.pop_back();
    }
    return text;
}

SecretRead readSecretFile(const std::string& path) {
    SecretRead read;
    // O_NOFOLLOW refuses a link in the last place; O_NONBLOCK keeps a pipe
    // put there from holding the run.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (fd < 0) {
        const int error = errno;
        read.problem = error == ELOOP ? "is a symbolic link, which is not followed"
                                      : "cannot be read (" + systemErrorText(error) + ")";
        return read;
    }
    struct stat status {};
    if (::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) {
        ::close(fd);
        read.problem = "is not a file";
        return read;
    }
    std::string content;
    const int error = readAll(fd, content);
    ::close(fd);
    if (error != 0) {
        read.problem = "cannot be read (" + systemErrorText(error) + ")";
        return read;
    }
    read.secret = withoutTrailingLineEnd(std::move(content));
    return read;
}

std::optional<std::string> applySecretFiles(const std::string& appFolder,
                                            const std::string& credentialsDirectory,
                                            SettingsControls& controls,
                                            const UnreadSettings& loaded) {
    const std::string settings = appFolder + "Settings.ini";
    if (!isRegularFile(settings))
        return std::nullopt;
    IniDocument document;
    try {
        document = TIniFile(settings).Document();
    } catch (const std::exception& error) {
        return std::string(error.what());
    }
    std::vector<std::pair<const char*, std::string>> secrets;
    for (const SecretFileKey& entry : secretFileKeys) {
        const std::string name = document.value(entry.section, entry.key).value_or("");
        if (name.empty())
            continue;
        const std::string path = secretFilePath(name, appFolder, credentialsDirectory);
        SecretRead read = readSecretFile(path);
        if (!read.problem.empty())
            return "The file of [" + std::string(entry.section) + "] " + entry.key + ", " + path +
                   ", " + read.problem;
        secrets.emplace_back(entry.control, std::move(read.secret));
    }
    for (const UnreadSettings::Problem& problem : loaded.problems) {
        const SettingsRow& row = settingsRows[problem.index];
        const bool replaced = std::any_of(secrets.begin(), secrets.end(), [&](const auto& secret) {
            return secret.first == std::string(row.control);
        });
        if (!replaced)
            return problem.text + "; store it again (--set-secret " + row.section + "." + row.key +
                   "), or name a file that holds it (" + row.section + ".PassFile)";
    }
    for (auto& [control, secret] : secrets)
        controls.setText(control, secret);
    return std::nullopt;
}
