#include "app/instance_lock.h"

#include "base/exceptions.h"
#include "base/system_error.h"

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

FileInstanceLock::FileInstanceLock(std::string runtimeFolder) : folder_(std::move(runtimeFolder)) {}

FileInstanceLock::~FileInstanceLock() {
    release();
}

std::string FileInstanceLock::defaultRuntimeFolder() {
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    if (runtime && *runtime == '/')
        return runtime;
    const std::string folder = "/tmp/" + std::to_string(getuid());
    mkdir(folder.c_str(), 0700);
    return folder;
}

bool FileInstanceLock::acquire(const std::string& name) {
    release();
    const std::string path = folder_ + "/" + name;
    fd_ = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd_ < 0)
        throw Exception("Cannot open the lock " + path + ": " + systemErrorText(errno));
    const bool first = flock(fd_, LOCK_EX | LOCK_NB) == 0;
    // Keep a shared hold either way, so the name stays taken while any instance runs.
    flock(fd_, LOCK_SH | LOCK_NB);
    return !first;
}

void FileInstanceLock::release() {
    if (fd_ >= 0) {
        close(fd_);
        fd_ = -1;
    }
}
