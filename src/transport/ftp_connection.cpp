#include "transport/ftp_connection.h"

#include "base/system_error.h"
#include "base/url_credentials.h"
#include "config/own_files.h"
#include "records/logs.h"
#include "transport/ftp_session.h"
#include "transport/transport_setup.h"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <utility>
#include <variant>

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

FtpConnection::FtpConnection(Logs& logs, FtpTimings timings, std::string appFolder)
    : logs_(logs), timings_(timings), appFolder_(std::move(appFolder)) {}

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
    {
        std::lock_guard transfer(transferMutex_);
        server_ = server;
        lost_ = false;
        lostCause_.clear();
        mayReconnect_ = true;
        renameRefusalTold_ = false;
    }
    connectFailureNote_.clear();
    connectFailure_.clear();
    connectUntrusted_.reset();
    const auto address = parseFtpAddress(server, port);
    if (const auto* problem = std::get_if<std::string>(&address)) {
        connectFailure_ = *problem;
        connectFailureNote_ = " (" + *problem + ")";
        return false;
    }
    const FtpAddress& where = std::get<FtpAddress>(address);
    auto session = std::make_shared<FtpSession>(where, userName, password, timings_,
                                                transportOptionsFor(appFolder_));
    if (!session->login()) {
        connectFailure_ = session->failureText();
        connectFailureNote_ = " (" + connectFailure_ + ")";
        connectUntrusted_ = session->untrustedPeer();
        return false;
    }
    std::this_thread::sleep_for(timings_.pauseAfterConnect);
    std::lock_guard lock(sessionMutex_);
    session_ = std::move(session);
    closed_ = false;
    return true;
}

bool FtpConnection::closeFtp() {
    std::shared_ptr<FtpSession> session;
    {
        std::lock_guard lock(sessionMutex_);
        session = std::move(session_);
        closed_ = closed_ || session != nullptr;
    }
    if (!session)
        return false;
    session->cancel();
    // The worker's call (if any) ends promptly now; free the handle after it.
    std::lock_guard transfer(transferMutex_);
    session.reset();
    return false;
}

bool FtpConnection::closedByCaller() {
    std::lock_guard lock(sessionMutex_);
    return closed_;
}

void FtpConnection::noteOutcome(const FtpSession& session) {
    if (session.cancelled())
        return;
    if (session.connectionLost()) {
        lost_ = true;
        lostCause_ = session.failureText();
    } else {
        mayReconnect_ = true; // the server answered: worth one more try if it goes
    }
}

// The directory line as it stands when the server refused the directory; with
// the cause added when the directory was never asked about.
std::string FtpConnection::directoryErrorLine(const std::string& line,
                                              const FtpSession& session) const {
    if (session.directoryRefused())
        return line;
    return line + " (" + session.failureText() + ")";
}

bool FtpConnection::removeLeftover(FtpSession& session, const std::string& directory,
                                   const std::string& fileName) {
    // Its absence is no fault: the command ignores the server's refusal.
    const bool asked = session.runCommands(
        directory, {removeIfPresentCommand(session.transport(), directory,
                                           FtpSession::uploadNameFor(fileName))});
    noteOutcome(session);
    if (asked)
        leftovers_.erase({server_, directory, fileName});
    return asked;
}

void FtpConnection::removeLeftovers(FtpSession& session) {
    const auto pending = leftovers_;
    for (const auto& [server, directory, fileName] : pending)
        if (server == server_ && !removeLeftover(session, directory, fileName) &&
            (session.connectionLost() || session.cancelled()))
            return;
}

bool FtpConnection::keepConnected() {
    std::lock_guard transfer(transferMutex_);
    const auto session = currentSession();
    if (!session || session->cancelled())
        return false;
    if (!lost_)
        return true;
    lost_ = false;
    if (mayReconnect_) {
        mayReconnect_ = false;
        if (session->login()) {
            logs_.writeErrorLine(
                "Error #11 : Connection to FTP Address: " + maskedCredentials(server_) + " lost (" +
                lostCause_ + "); connected again");
            removeLeftovers(*session);
            return true;
        }
        if (session->cancelled())
            return false;
        lostCause_ = session->failureText();
    }
    logs_.writeErrorLine("Error #11 : Cannot connect to FTP Address: " +
                         maskedCredentials(server_) + " (" + lostCause_ + ")");
    return false;
}

std::shared_ptr<FtpSession> FtpConnection::idleSession() {
    std::lock_guard transfer(transferMutex_);
    auto session = currentSession();
    if (!session || session->cancelled() || lost_)
        return nullptr;
    return session;
}

bool FtpConnection::downloadFile(const std::string& remoteDirectory,
                                 const std::string& remoteFileName, const std::string& localTarget,
                                 bool failIfExists, std::string* transferFailure,
                                 bool* fileMissing) {
    const OwnFolder folder = OwnFolder::open(folderOf(localTarget), false);
    int localError = 0;
    return downloadFile(remoteDirectory, remoteFileName, folder,
                        localTarget.substr(localTarget.find_last_of('/') + 1), failIfExists,
                        localError, transferFailure, fileMissing);
}

bool FtpConnection::downloadFile(const std::string& remoteDirectory,
                                 const std::string& remoteFileName, const OwnFolder& folder,
                                 const std::string& localName, bool failIfExists, int& localError,
                                 std::string* transferFailure, bool* fileMissing) {
    localError = 0;
    if (fileMissing)
        *fileMissing = false;
    std::lock_guard transfer(transferMutex_);
    const auto session = currentSession();
    if (!session) {
        if (!closedByCaller())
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
        const bool changed = session->changeDirectory(remoteDirectory);
        noteOutcome(*session);
        if (!changed && !session->cancelled())
            logs_.writeErrorLine(directoryErrorLine(downloadDirectoryError, *session));
        return false;
    }
    const bool dropLeftover = leftovers_.count({server_, remoteDirectory, remoteFileName}) != 0;
    const bool received = session->retrieve(remoteDirectory, remoteFileName, fd, dropLeftover);
    noteOutcome(*session);
    if (received && dropLeftover)
        leftovers_.erase({server_, remoteDirectory, remoteFileName});
    localError = session->localWriteError();
    if (::close(fd) != 0 && received)
        localError = errno;
    if (received && localError == 0)
        localError = moveIntoPlace(folder.fd(), partial, localName, failIfExists);
    if (!received || localError != 0)
        ::unlinkat(folder.fd(), partial.c_str(), 0);
    if (session->cancelled())
        return localError == 0 && (received || session->directoryReached());
    if (!received && !session->directoryReached()) {
        logs_.writeErrorLine(directoryErrorLine(downloadDirectoryError, *session));
        return false;
    }
    if (!received && transferFailure)
        *transferFailure = session->failureText();
    if (!received && fileMissing)
        *fileMissing = session->fileMissing();
    return localError == 0;
}

bool FtpConnection::uploadFile(const std::string& remoteDirectory, const std::string& localSource,
                               const std::string& remoteFileName) {
    std::lock_guard transfer(transferMutex_);
    const auto session = currentSession();
    if (!session) {
        if (!closedByCaller())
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
    noteOutcome(*session);
    if (fd >= 0)
        ::close(fd);
    if (stored) // the new copy went under the hidden name and was renamed away
        leftovers_.erase({server_, remoteDirectory, remoteFileName});
    else if (readable && session->uploadLeftBehind())
        leftovers_.insert({server_, remoteDirectory, remoteFileName});
    if (session->cancelled())
        return false;
    if (!directorySet) {
        logs_.writeErrorLine(directoryErrorLine(uploadDirectoryError, *session));
        return false;
    }
    if (readable && !session->renameRefusal().empty() && !renameRefusalTold_) {
        renameRefusalTold_ = true;
        logs_.writeErrorLine("Error #07 : The server refused to rename " +
                             FtpSession::uploadNameFor(remoteFileName) + " over " + remoteFileName +
                             " (" + session->renameRefusal() + "); stored directly");
    }
    if (stored)
        return true;
    logs_.writeErrorLine("Error #07 : Cannot upload " + remoteFileName + " (" + reason + ")");
    if (readable && session->uploadLeftBehind() && !session->connectionLost())
        removeLeftover(*session, remoteDirectory, remoteFileName);
    return false;
}
