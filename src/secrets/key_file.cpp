#include "secrets/key_file.h"

#include "base/file_system.h"
#include "base/int_conversion.h"
#include "base/system_error.h"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <openssl/rand.h>
#include <pwd.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr std::size_t keyTextSize = 64;

std::string modeText(mode_t mode) {
    char text[8];
    std::snprintf(text, sizeof text, "%04o", static_cast<unsigned>(mode & 07777));
    return text;
}

std::string userName(uid_t uid) {
    if (const passwd* entry = ::getpwuid(uid))
        return entry->pw_name;
    return "uid " + std::to_string(uid);
}

std::optional<SealKey> keyOfText(std::string text) {
    if (!text.empty() && text.back() == '\n')
        text.pop_back();
    if (text.size() != keyTextSize)
        return std::nullopt;
    SealKey key{};
    for (std::size_t i = 0; i < key.size(); ++i) {
        const int high = hexDigitValue(text[2 * i]);
        const int low = hexDigitValue(text[2 * i + 1]);
        if (high < 0 || low < 0)
            return std::nullopt;
        key[i] = static_cast<unsigned char>(high * 16 + low);
    }
    return key;
}

std::string textOfKey(const SealKey& key) {
    static const char digits[] = "0123456789abcdef";
    std::string text;
    for (unsigned char byte : key) {
        text += digits[byte >> 4];
        text += digits[byte & 0x0F];
    }
    return text + "\n";
}

std::string folderOf(const std::string& path) {
    const auto slash = path.find_last_of('/');
    if (slash == std::string::npos)
        return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

// Makes the key file; 0 when it is there now (made by us or by a save that
// came first), else the errno value of the step that failed.
int makeKeyFile(const std::string& path) {
    SealKey key{};
    if (RAND_bytes(key.data(), static_cast<int>(key.size())) != 1)
        return EIO;
    std::string temporary = path + ".tmp-XXXXXX";
    // mkostemp makes the file 0600 whatever the umask.
    const int fd = ::mkostemp(temporary.data(), O_CLOEXEC);
    if (fd < 0)
        return errno;
    int error = writeAll(fd, textOfKey(key));
    if (error == 0 && ::fsync(fd) != 0)
        error = errno;
    ::close(fd);
    if (error == 0 && ::link(temporary.c_str(), path.c_str()) != 0 && errno != EEXIST)
        error = errno;
    ::unlink(temporary.c_str());
    if (error == 0) {
        const int folder = ::open(folderOf(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (folder >= 0) {
            ::fsync(folder);
            ::close(folder);
        }
    }
    return error;
}

} // namespace

KeyFileRead readKeyFile(const std::string& path) {
    KeyFileRead read;
    // O_NOFOLLOW refuses a link in the last place; O_NONBLOCK keeps a pipe
    // put there from holding the run.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) {
        const int error = errno;
        if (error == ENOENT) {
            read.missing = true;
            return read;
        }
        read.problem = error == ELOOP ? "is a symbolic link, which is not followed"
                                      : "cannot be read (" + systemErrorText(error) + ")";
        return read;
    }
    struct stat status {};
    std::string content;
    if (::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) {
        read.problem = "is not a file";
    } else if (status.st_uid != ::geteuid()) {
        // Whoever made it knows the key: a file planted by another user is no key of ours.
        read.problem = "belongs to " + userName(status.st_uid) + ", not to " +
                       userName(::geteuid()) + " who runs this program";
    } else if ((status.st_mode & 077) != 0) {
        read.problem = "can be used by others (mode " + modeText(status.st_mode) +
                       "); it must be readable by its owner only: chmod 600 " + path;
    } else if (const int error = readAll(fd, content); error != 0) {
        read.problem = "cannot be read (" + systemErrorText(error) + ")";
    } else if (!(read.key = keyOfText(content))) {
        read.problem = "does not hold a key of this program (one line of 64 hexadecimal digits)";
    }
    ::close(fd);
    return read;
}

KeyFileRead readOrMakeKeyFile(const std::string& path) {
    KeyFileRead read = readKeyFile(path);
    if (!read.missing)
        return read;
    if (const int error = makeKeyFile(path); error != 0) {
        read.problem = "cannot be made (" + systemErrorText(error) + ")";
        return read;
    }
    return readKeyFile(path);
}
