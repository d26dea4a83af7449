#include "config/own_files.h"

#include <cerrno>
#include <cstddef>
#include <dirent.h>
#include <fcntl.h>
#include <random>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace {

constexpr std::size_t randomPartLength = 6;
constexpr char nameLetters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";

bool isNameLetter(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
}

bool isTempName(const std::string& name, const std::string& prefix) {
    if (name.size() != prefix.size() + randomPartLength || name.compare(0, prefix.size(), prefix))
        return false;
    for (std::size_t i = prefix.size(); i < name.size(); ++i)
        if (!isNameLetter(name[i]))
            return false;
    return true;
}

} // namespace

OwnFolder::~OwnFolder() {
    if (fd_ >= 0)
        ::close(fd_);
}

OwnFolder::OwnFolder(OwnFolder&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), error_(other.error_) {}

OwnFolder& OwnFolder::operator=(OwnFolder&& other) noexcept {
    if (this != &other) {
        if (fd_ >= 0)
            ::close(fd_);
        fd_ = std::exchange(other.fd_, -1);
        error_ = other.error_;
    }
    return *this;
}

OwnFolder OwnFolder::open(const std::string& givenPath, bool create) {
    // A trailing "/" would make the system follow a link in the last part.
    std::string path = givenPath;
    while (path.size() > 1 && path.back() == '/')
        path.pop_back();
    OwnFolder folder;
    // mkdir never follows a link in the last part: a link there is EEXIST.
    if (create && ::mkdir(path.c_str(), 0777) != 0 && errno != EEXIST) {
        folder.error_ = errno;
        return folder;
    }
    folder.fd_ = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (folder.fd_ < 0)
        folder.error_ = errno;
    return folder;
}

bool OwnFolder::notARealFolder() const {
    return error_ == ELOOP || error_ == ENOTDIR;
}

int createTempFileIn(int folderFd, const std::string& prefix, std::string& name) {
    static thread_local std::mt19937 random{std::random_device{}()};
    std::uniform_int_distribution<std::size_t> pick(0, sizeof nameLetters - 2);
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::string candidate = prefix;
        for (std::size_t i = 0; i < randomPartLength; ++i)
            candidate += nameLetters[pick(random)];
        const int fd = ::openat(folderFd, candidate.c_str(),
                                O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
        if (fd >= 0) {
            name = std::move(candidate);
            return fd;
        }
        if (errno != EEXIST)
            return -1;
    }
    errno = EEXIST;
    return -1;
}

int removeEntry(int folderFd, const std::string& name) {
    struct stat info {};
    if (::fstatat(folderFd, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0)
        return errno == ENOENT ? 0 : errno;
    if (S_ISDIR(info.st_mode))
        return EISDIR;
    return ::unlinkat(folderFd, name.c_str(), 0) == 0 || errno == ENOENT ? 0 : errno;
}

int removeStaleTempFiles(int folderFd, const std::string& prefix, std::chrono::seconds minimumAge) {
    const auto now = std::chrono::system_clock::now();
    const int listFd = ::openat(folderFd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (listFd < 0)
        return 0;
    DIR* listing = ::fdopendir(listFd);
    if (!listing) {
        ::close(listFd);
        return 0;
    }
    int removed = 0;
    while (const dirent* entry = ::readdir(listing)) {
        const std::string name = entry->d_name;
        if (!isTempName(name, prefix))
            continue;
        struct stat info {};
        if (::fstatat(folderFd, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0 ||
            !S_ISREG(info.st_mode))
            continue;
        const auto written = std::chrono::system_clock::from_time_t(info.st_mtim.tv_sec);
        if (now - written >= minimumAge && ::unlinkat(folderFd, name.c_str(), 0) == 0)
            ++removed;
    }
    ::closedir(listing);
    return removed;
}
