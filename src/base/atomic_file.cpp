#include "base/atomic_file.h"
#include "base/file_system.h"
#include "base/system_error.h"

#include <cerrno>
#include <cstdio>
#include <dirent.h>
#include <fcntl.h>
#include <optional>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

const std::string temporaryMark = ".tmp-";
constexpr std::size_t temporaryNameLength = 6; // mkostemp's XXXXXX

std::string folderOf(const std::string& path) {
    const auto slash = path.find_last_of('/');
    if (slash == std::string::npos)
        return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

std::string nameOf(const std::string& path) {
    const auto slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

bool isAsciiAlphanumeric(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

// "<name>.tmp-" and six letters or digits, as mkostemp names them.
bool isTemporaryNameOf(const std::string& entry, const std::string& name) {
    const std::string prefix = name + temporaryMark;
    if (entry.size() != prefix.size() + temporaryNameLength ||
        entry.compare(0, prefix.size(), prefix) != 0)
        return false;
    for (std::size_t i = prefix.size(); i < entry.size(); ++i)
        if (!isAsciiAlphanumeric(entry[i]))
            return false;
    return true;
}

// A save holds a lock on its temporary file until the rename; one nobody holds
// was left by a save that died. Links and anything but regular files stay.
void removeStaleTemporaryFiles(const std::string& path) {
    const std::string name = nameOf(path);
    const int folder = ::open(folderOf(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folder < 0)
        return;
    DIR* entries = ::fdopendir(folder);
    if (!entries) {
        ::close(folder);
        return;
    }
    while (const dirent* entry = ::readdir(entries)) {
        const std::string entryName = entry->d_name;
        if (!isTemporaryNameOf(entryName, name))
            continue;
        const int fd = ::openat(folder, entryName.c_str(),
                                O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
        if (fd < 0)
            continue;
        struct stat opened {};
        struct stat named {};
        if (::fstat(fd, &opened) == 0 && S_ISREG(opened.st_mode) &&
            ::flock(fd, LOCK_EX | LOCK_NB) == 0 &&
            ::fstatat(folder, entryName.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 &&
            named.st_dev == opened.st_dev && named.st_ino == opened.st_ino)
            ::unlinkat(folder, entryName.c_str(), 0);
        ::close(fd);
    }
    ::closedir(entries);
}

// What a save refuses to replace, as the errno value it fails with.
int refusalOf(mode_t mode) {
    if (S_ISREG(mode))
        return 0;
    if (S_ISLNK(mode))
        return ELOOP;
    return S_ISDIR(mode) ? EISDIR : EINVAL;
}

// The owner and mode the replacement must keep, or nullopt for a new file.
// Fails with EACCES for a file the caller may not write, and for a file without
// any write bit, which stands for a read-only file even where root could write it.
// The rename would put the new file in place of a link or a device node
// rather than write through it: those are refused, as a folder is.
int existingTarget(const std::string& path, std::optional<struct stat>& existing) {
    struct stat info {};
    if (::lstat(path.c_str(), &info) != 0)
        return errno == ENOENT ? 0 : errno;
    if (const int refusal = refusalOf(info.st_mode))
        return refusal;
    if ((info.st_mode & 0222) == 0)
        return EACCES;
    if (::faccessat(AT_FDCWD, path.c_str(), W_OK, AT_EACCESS) != 0)
        return errno;
    existing = info;
    return 0;
}

int takeOwnerAndMode(int fd, const std::optional<struct stat>& existing, mode_t newFileMode,
                     mode_t keptModeBits) {
    if (!existing)
        return ::fchmod(fd, newFileMode) == 0 ? 0 : errno;
    struct stat made {};
    if (::fstat(fd, &made) != 0)
        return errno;
    if ((made.st_uid != existing->st_uid || made.st_gid != existing->st_gid) &&
        ::fchown(fd, existing->st_uid, existing->st_gid) != 0)
        return errno;
    return ::fchmod(fd, existing->st_mode & keptModeBits & 07777) == 0 ? 0 : errno;
}

} // namespace

int replaceFileAtomically(const std::string& path, const std::string& content, mode_t newFileMode,
                          mode_t keptModeBits) {
    removeStaleTemporaryFiles(path);

    std::optional<struct stat> existing;
    if (const int error = existingTarget(path, existing); error != 0)
        return error;

    std::string temporary = path + temporaryMark + "XXXXXX";
    const int fd = ::mkostemp(temporary.data(), O_CLOEXEC);
    if (fd < 0)
        return errno;

    // Held until the rename, so another save does not take the file for a stale one.
    int error = ::flock(fd, LOCK_EX) == 0 ? 0 : errno;
    if (error == 0)
        error = takeOwnerAndMode(fd, existing, newFileMode, keptModeBits);
    if (error == 0)
        error = writeAll(fd, content);
    if (error == 0 && ::fsync(fd) != 0)
        error = errno;
    if (error == 0 && ::rename(temporary.c_str(), path.c_str()) != 0)
        error = errno;
    // fsync has reported any write-back failure; close has nothing left to tell.
    ::close(fd);
    if (error != 0) {
        ::unlink(temporary.c_str());
        return error;
    }

    // Make the rename itself durable; the file is already whole either way.
    // (A link or node put in place between the check and the rename is
    // replaced: rename has no form that refuses one.)
    const int folder = ::open(folderOf(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folder >= 0) {
        ::fsync(folder);
        ::close(folder);
    }
    return 0;
}

std::string replaceFailureText(const std::string& path, int error) {
    struct stat info {};
    if (::lstat(path.c_str(), &info) == 0 && refusalOf(info.st_mode) != 0) {
        const char* kind = S_ISLNK(info.st_mode)    ? "a symbolic link"
                           : S_ISDIR(info.st_mode)  ? "a folder"
                           : S_ISCHR(info.st_mode)  ? "a character device"
                           : S_ISBLK(info.st_mode)  ? "a block device"
                           : S_ISFIFO(info.st_mode) ? "a fifo"
                           : S_ISSOCK(info.st_mode) ? "a socket"
                                                    : "a special file";
        return std::string("it is ") + kind + ", not a regular file; it was left as it is";
    }
    return systemErrorText(error);
}
