#include "sentinel/ftp_connection.h"

#include "report/logs.h"
#include "report/system_error.h"
#include "sentinel/ftp_session.h"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <utility>

namespace {

const std::string downloadDirectoryError = "Error #01 : The program encountered an error when "
                                           "setting the remote directory in the FTP Server.";
const std::string uploadDirectoryError = "Error #02 : The program encountered an error when "
                                         "setting the remote directory in the FTP Server.";

bool pathExists(const std::string& path) {
    struct stat info {};
    return ::lstat(path.c_str(), &info) == 0;
}

std::string folderOf(const std::string& path) {
    const auto slash = path.find_last_of('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

// Moves the finished download into place; with failIfExists an existing target
// (even one that appeared during the transfer) is never replaced.
bool moveIntoPlace(const std::string& from, const std::string& to, bool failIfExists) {
    if (!failIfExists)
        return std::rename(from.c_str(), to.c_str()) == 0;
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0)
        return true;
    if (errno != EINVAL && errno != ENOSYS)
        return false;
    // File systems without the no-replace rename: link fails on an existing name.
    if (::link(from.c_str(), to.c_str()) != 0)
        return false;
    ::unlink(from.c_str());
    return true;
}

} // namespace

FtpConnection::FtpConnection(Logs& logs, FtpTimings timings) : logs_(logs), timings_(timings) {}

FtpConnection::~FtpConnection() {
    closeFtp();
}

std::shared_ptr<FtpSession> FtpConnection::currentSession() {
    std::lock_guard lock(sessionMutex_);
    return session_;
}

bool FtpConnection::connectFtp(const std::string& server, std::int32_t port,
                               const std::string& userName, const std::string& password) {
    closeFtp(); // a connection left from before is not kept alive beside the new one
    auto session = std::make_shared<FtpSession>(server, port, userName, password, timings_);
    if (!session->login())
        return false;
    std::this_thread::sleep_for(timings_.pauseAfterConnect);
    std::lock_guard lock(sessionMutex_);
    session_ = std::move(session);
    return true;
}

bool FtpConnection::closeFtp() {
    std::shared_ptr<FtpSession> session;
    {
        std::lock_guard lock(sessionMutex_);
        session = std::move(session_);
    }
    if (!session)
        return false;
    session->cancel();
    // The worker's call (if any) ends promptly now; free the handle after it.
    std::lock_guard transfer(transferMutex_);
    session.reset();
    return false;
}

bool FtpConnection::downloadFile(const std::string& remoteDirectory,
                                 const std::string& remoteFileName, const std::string& localTarget,
                                 bool failIfExists) {
    std::lock_guard transfer(transferMutex_);
    const auto session = currentSession();
    if (!session) {
        logs_.writeErrorLine(downloadDirectoryError);
        return false;
    }
    // A broken transfer must not leave a partial file under the target's name.
    std::string partial = folderOf(localTarget) + ".download-XXXXXX";
    const int fd =
        failIfExists && pathExists(localTarget) ? -1 : ::mkostemp(partial.data(), O_CLOEXEC);
    if (fd < 0) {
        // Nothing to receive into; the directory still has to be answered for.
        if (!session->changeDirectory(remoteDirectory)) {
            logs_.writeErrorLine(downloadDirectoryError);
            return false;
        }
        return true;
    }
    ::fchmod(fd, 0644);
    const bool received = session->retrieve(remoteDirectory, remoteFileName, fd);
    const bool closed = ::close(fd) == 0;
    if (!(received && closed && moveIntoPlace(partial, localTarget, failIfExists)))
        ::unlink(partial.c_str());
    if (!received && !session->directoryReached()) {
        logs_.writeErrorLine(downloadDirectoryError);
        return false;
    }
    return true;
}

bool FtpConnection::uploadFile(const std::string& remoteDirectory, const std::string& localSource,
                               const std::string& remoteFileName) {
    std::lock_guard transfer(transferMutex_);
    const auto session = currentSession();
    if (!session) {
        logs_.writeErrorLine(uploadDirectoryError);
        return false;
    }
    const int fd = ::open(localSource.c_str(), O_RDONLY | O_CLOEXEC);
    struct stat info {};
    const bool readable = fd >= 0 && ::fstat(fd, &info) == 0;
    const int openError = errno;
    bool stored = false;
    bool directorySet = false;
    std::string reason;
    if (readable) {
        stored = session->store(remoteDirectory, remoteFileName, fd, info.st_size);
        directorySet = stored || session->directoryReached();
        reason = session->failureText();
    } else {
        // Nothing to send; the directory still has to be answered for.
        reason = systemErrorText(openError);
        directorySet = session->changeDirectory(remoteDirectory);
    }
    if (fd >= 0)
        ::close(fd);
    if (!directorySet) {
        logs_.writeErrorLine(uploadDirectoryError);
        return false;
    }
    if (stored)
        return true;
    logs_.writeErrorLine("Error #07 : Cannot upload " + remoteFileName + " (" + reason + ")");
    return false;
}
