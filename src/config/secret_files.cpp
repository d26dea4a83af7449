#include "config/secret_files.h"

#include "base/file_system.h"
#include "base/system_error.h"
#include "config/inherited_settings.h"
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
    read = readSecretFrom(fd);
    ::close(fd);
    return read;
}

SecretRead readSecretFrom(int fd) {
    SecretRead read;
    std::string content;
    // One byte past the limit tells a secret that fits from one that does not.
    char buffer[4096];
    while (content.size() <= maxSecretBytes) {
        const std::size_t wanted = std::min(sizeof buffer, maxSecretBytes + 1 - content.size());
        const ssize_t n = ::read(fd, buffer, wanted);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            read.problem = "cannot be read (" + systemErrorText(errno) + ")";
            return read;
        }
        if (n == 0)
            break;
        content.append(buffer, static_cast<std::size_t>(n));
    }
    if (content.size() > maxSecretBytes)
        read.problem = "is larger than " + std::to_string(maxSecretBytes / 1024) +
                       " KiB, more than any password";
    else if (content.find('\0') != std::string::npos)
        read.problem = "holds a NUL byte, which would cut the password short";
    else
        read.secret = withoutTrailingLineEnd(std::move(content));
    return read;
}

namespace {

// Each key's file read: the secrets of those that serve, and the problems.
std::vector<SecretFileProblem>
readSecretFiles(const std::string& appFolder, const std::string& credentialsDirectory,
                const UnreadSettings& loaded,
                std::vector<std::pair<const char*, std::string>>& secrets) {
    const std::string settings = appFolder + "Settings.ini";
    if (!isRegularFile(settings))
        return {};
    SiteSettingsLayers layers;
    try {
        layers = readSiteSettingsLayers(appFolder);
    } catch (const std::exception& error) {
        return {{nullptr, error.what()}};
    }
    const IniDocument document = layers.merged();
    std::vector<SecretFileProblem> problems;
    for (const SecretFileKey& entry : secretFileKeys) {
        const std::string name = document.value(entry.section, entry.key).value_or("");
        if (name.empty())
            continue;
        // A name the site inherits is taken from beside defaults.ini.
        const std::string path =
            secretFilePath(name, settingSourceFolder(appFolder, layers, entry.section, entry.key),
                           credentialsDirectory);
        SecretRead read = readSecretFile(path);
        if (!read.problem.empty())
            problems.push_back({&entry, "The file of [" + std::string(entry.section) + "] " +
                                            entry.key + ", " + path + ", " + read.problem});
        else
            secrets.emplace_back(entry.control, std::move(read.secret));
    }
    // A stored password that cannot be opened stops the run unless its file
    // stands in for it.
    for (const UnreadSettings::Problem& problem : loaded.problems) {
        const SettingsRow& row = settingsRows[problem.index];
        const bool replaced = std::any_of(secrets.begin(), secrets.end(), [&](const auto& secret) {
            return secret.first == std::string(row.control);
        });
        if (replaced)
            continue;
        const auto key = std::find_if(
            secretFileKeys.begin(), secretFileKeys.end(),
            [&](const SecretFileKey& entry) { return entry.control == std::string(row.control); });
        problems.push_back({key == secretFileKeys.end() ? nullptr : &*key,
                            problem.text + "; store it again (--set-secret " + row.section + "." +
                                row.key + "), or name a file that holds it (" + row.section +
                                ".PassFile)"});
    }
    return problems;
}

} // namespace

std::optional<std::string> applySecretFiles(const std::string& appFolder,
                                            const std::string& credentialsDirectory,
                                            SettingsControls& controls,
                                            const UnreadSettings& loaded) {
    std::vector<std::pair<const char*, std::string>> secrets;
    const auto problems = readSecretFiles(appFolder, credentialsDirectory, loaded, secrets);
    if (!problems.empty())
        return problems.front().text;
    for (auto& [control, secret] : secrets)
        controls.setText(control, secret);
    return std::nullopt;
}

std::vector<SecretFileProblem> applyServingSecretFiles(const std::string& appFolder,
                                                       const std::string& credentialsDirectory,
                                                       SettingsControls& controls,
                                                       const UnreadSettings& loaded) {
    std::vector<std::pair<const char*, std::string>> secrets;
    auto problems = readSecretFiles(appFolder, credentialsDirectory, loaded, secrets);
    for (auto& [control, secret] : secrets)
        controls.setText(control, secret);
    return problems;
}
