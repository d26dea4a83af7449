#include "sentinel/ftp_connection.h"

#include "config/own_files.h"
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

std::string folderOf(const std::string& path) {
    const auto slash = path.find_last_of('/');
    if (slash == std::string::npos)
        return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

bool entryExists(int folderFd, const std::string& name) {
    struct stat info {};
    return ::fstatat(folderFd, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0;
}

// Moves the finished download into place within the folder; with
// failIfExists an existing target (even one that appeared during the
// transfer) is never replaced. 0 or the errno value of the failure.
int moveIntoPlace(int folderFd, const std::string& from, const std::string& to, bool failIfExists) {
    if (!failIfExists)
        return ::renameat(folderFd, from.c_str(), folderFd, to.c_str()) == 0 ? 0 : errno;
    if (::renameat2(folderFd, from.c_str(), folderFd, to.c_str(), RENAME_NOREPLACE) == 0)
        return 0;
    if (errno != EINVAL && errno != ENOSYS)
        return errno;
    // File systems without the no-replace rename: link fails on an existing name.
    if (::linkat(folderFd, from.c_str(), folderFd, to.c_str(), 0) != 0)
        return errno;
    ::unlinkat(folderFd, from.c_str(), 0);
    return 0;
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
    const OwnFolder folder = OwnFolder::open(folderOf(localTarget), false);
    int localError = 0;
    return downloadFile(remoteDirectory, remoteFileName, folder,
                        localTarget.substr(localTarget.find_last_of('/') + 1), failIfExists,
                        localError);
}

bool FtpConnection::downloadFile(const std::string& remoteDirectory,
                                 const std::string& remoteFileName, const OwnFolder& folder,
                                 const std::string& localName, bool failIfExists, int& localError) {
    localError = 0;
    std::lock_guard transfer(transferMutex_);
    const auto session = currentSession();
    if (!session) {
        logs_.writeErrorLine(downloadDirectoryError);
        return false;
    }
    // A broken transfer must not leave a partial file under the target's name.
    std::string partial;
    int fd = -1;
    if (!folder.isOpen())
        localError = folder.error();
    else if (failIfExists && entryExists(folder.fd(), localName))
        localError = EEXIST;
    else if ((fd = createTempFileIn(folder.fd(), ".download-", partial)) < 0)
        localError = errno;
    if (fd < 0) {
        // Nothing to receive into; the directory still has to be answered for.
        if (!session->changeDirectory(remoteDirectory))
            logs_.writeErrorLine(downloadDirectoryError);
        return false;
    }
    const bool received = session->retrieve(remoteDirectory, remoteFileName, fd);
    localError = session->localWriteError();
    if (::close(fd) != 0 && received)
        localError = errno;
    if (received && localError == 0)
        localError = moveIntoPlace(folder.fd(), partial, localName, failIfExists);
    if (!received || localError != 0)
        ::unlinkat(folder.fd(), partial.c_str(), 0);
    if (!received && !session->directoryReached()) {
        logs_.writeErrorLine(downloadDirectoryError);
        return false;
    }
    return localError == 0;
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
