#include "mailauth/token_file.h"

#include "base/atomic_file.h"
#include "base/file_system.h"
#include "base/system_error.h"
#include "secrets/key_file.h"
#include "secrets/sealed_value.h"
#include "secrets/secret_error.h"

#include <nlohmann/json.hpp>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr const char* refreshField = "SMTP.OAuthRefreshToken";
constexpr int formatVersion = 1;

std::string named(const std::string& path) {
    return "The mail sign-in file " + path;
}

} // namespace

std::variant<StoredSignIn, TokenFileProblem> readTokenFile(const std::string& path,
                                                           const std::string& appFolder) {
    const int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        const int error = errno;
        if (error == ENOENT)
            return TokenFileProblem{named(path) + " is missing: no one is signed in", true};
        if (error == ELOOP)
            return TokenFileProblem{named(path) + " is a symbolic link, which is not followed"};
        return TokenFileProblem{named(path) + " cannot be read: " + systemErrorText(error)};
    }
    struct stat info {};
    std::string content;
    int error = fstat(fd, &info) != 0 ? errno : 0;
    if (error == 0 && !S_ISREG(info.st_mode)) {
        close(fd);
        return TokenFileProblem{named(path) + " is not a regular file"};
    }
    if (error == 0)
        error = readAll(fd, content);
    close(fd);
    if (error != 0)
        return TokenFileProblem{named(path) + " cannot be read: " + systemErrorText(error)};
    if (content.empty())
        return TokenFileProblem{named(path) + " is empty"};
    const nlohmann::json json = nlohmann::json::parse(content, nullptr, false);
    const auto text = [&json](const char* key) {
        const auto found = json.find(key);
        return found != json.end() && found->is_string() ? found->get<std::string>()
                                                         : std::string();
    };
    const auto number = [&json](const char* key) -> std::int64_t {
        const auto found = json.find(key);
        return found != json.end() && found->is_number_integer() ? found->get<std::int64_t>() : 0;
    };
    if (json.is_discarded() || !json.is_object() || text("refreshToken").rfind("sealed:", 0) != 0)
        return TokenFileProblem{named(path) + " is damaged (it holds no sealed sign-in)"};
    StoredSignIn signIn;
    signIn.address = text("address");
    signIn.renewedAt = number("renewedAt");
    signIn.refreshExpiresAt = number("refreshExpiresAt");
    const std::string keyPath = appFolder + secretKeyFileName;
    const KeyFileRead key = readKeyFile(keyPath);
    if (!key.key)
        return TokenFileProblem{named(path) + " cannot be opened: the key file " + keyPath + " " +
                                (key.missing ? std::string("is missing") : key.problem)};
    auto opened = openSealedValue(*key.key, refreshField, text("refreshToken").substr(7));
    if (!opened)
        return TokenFileProblem{named(path) +
                                " cannot be opened: it was changed, or sealed under "
                                "another key than the one in " +
                                keyPath};
    signIn.refreshToken = std::move(*opened);
    if (signIn.refreshToken.empty())
        return TokenFileProblem{named(path) + " holds an empty sign-in"};
    return signIn;
}

std::string writeTokenFile(const std::string& path, const std::string& appFolder,
                           const StoredSignIn& signIn) {
    nlohmann::json json;
    json["format"] = formatVersion;
    json["address"] = signIn.address;
    json["renewedAt"] = signIn.renewedAt;
    json["refreshExpiresAt"] = signIn.refreshExpiresAt;
    const std::string keyPath = appFolder + secretKeyFileName;
    const KeyFileRead key = readOrMakeKeyFile(keyPath);
    if (!key.key)
        return named(path) + " was not written: the key file " + keyPath + " " + key.problem;
    try {
        json["refreshToken"] = "sealed:" + sealValue(*key.key, refreshField, signIn.refreshToken);
    } catch (const ESecretError& failure) {
        return named(path) + " was not written: the sign-in cannot be sealed: " + failure.what();
    }
    // Only the owner's read and write bits survive a replace, whatever the old file had.
    if (const int error = replaceFileAtomically(path, json.dump() + "\n", 0600, 0600); error != 0)
        return named(path) + " was not written: " + replaceFailureText(path, error);
    return {};
}

std::string removeTokenFile(const std::string& path) {
    struct stat info {};
    if (lstat(path.c_str(), &info) != 0)
        return errno == ENOENT ? std::string()
                               : named(path) + " cannot be removed: " + systemErrorText(errno);
    if (!S_ISREG(info.st_mode))
        return named(path) + " is not a regular file" +
               (S_ISLNK(info.st_mode) ? std::string(" (a symbolic link)") : std::string()) +
               " and is left as it is";
    if (unlink(path.c_str()) != 0)
        return named(path) + " cannot be removed: " + systemErrorText(errno);
    return {};
}
