#include "sentinel/run_lock.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <utility>

namespace {

// The lock file, never through a link. A folder that cannot be written may
// still hold a lock file from before, which locks as well read-only.
int openLockFile(const std::string& path, bool create) {
    constexpr int flags = O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK;
    int fd = ::open(path.c_str(), O_RDWR | (create ? O_CREAT : 0) | flags, 0644);
    if (fd < 0 && (errno == EACCES || errno == EROFS || errno == EPERM)) {
        const int cannotCreate = errno;
        fd = ::open(path.c_str(), O_RDONLY | flags);
        if (fd < 0 && errno == ENOENT)
            errno = cannotCreate; // why there is none is what counts
    }
    if (fd < 0)
        return -1;
    struct stat info {};
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        ::close(fd);
        errno = EINVAL;
        return -1;
    }
    return fd;
}

} // namespace

FolderRunLock FolderRunLock::acquire(const std::string& folder, std::chrono::milliseconds wait,
                                     Creation creation) {
    std::string path = folder;
    if (!path.empty() && path.back() != '/')
        path += '/';
    path += fileName;
    const int fd = openLockFile(path, creation == Creation::Create);
    if (fd < 0 && creation == Creation::ExistingOnly && errno == ENOENT)
        return FolderRunLock(std::move(path), State::Absent, -1, 0);
    if (fd < 0)
        return FolderRunLock(std::move(path), State::Unavailable, -1, errno);
    const auto deadline = std::chrono::steady_clock::now() + wait;
    for (;;) {
        if (::flock(fd, LOCK_EX | LOCK_NB) == 0)
            return FolderRunLock(std::move(path), State::Held, fd, 0);
        const int error = errno;
        if (error == EINTR)
            continue;
        if (error != EWOULDBLOCK) {
            ::close(fd);
            return FolderRunLock(std::move(path), State::Unavailable, -1, error);
        }
        if (std::chrono::steady_clock::now() >= deadline) {
            ::close(fd);
            return FolderRunLock(std::move(path), State::Busy, -1, error);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
}

FolderRunLock::FolderRunLock(FolderRunLock&& other) noexcept
    : path_(std::move(other.path_)), state_(other.state_), fd_(std::exchange(other.fd_, -1)),
      error_(other.error_) {
    other.state_ = State::Unavailable;
}

FolderRunLock& FolderRunLock::operator=(FolderRunLock&& other) noexcept {
    if (this != &other) {
        release();
        path_ = std::move(other.path_);
        state_ = other.state_;
        fd_ = std::exchange(other.fd_, -1);
        error_ = other.error_;
        other.state_ = State::Unavailable;
    }
    return *this;
}

FolderRunLock::~FolderRunLock() {
    release();
}

void FolderRunLock::release() {
    if (fd_ >= 0)
        ::close(fd_); // closing the only descriptor drops the flock
    fd_ = -1;
    if (state_ == State::Held)
        state_ = State::Unavailable;
}
