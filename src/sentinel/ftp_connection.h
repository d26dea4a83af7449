#pragma once

#include "sentinel/ftp_timings.h"

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

class FtpSession;
class Logs;
class OwnFolder;

// The sentinel's FTP connection: one login per check cycle (connectFtp and
// closeFtp on the interface thread), transfers from the cycle's worker.
//
// closeFtp may come while the worker is transferring: it cancels the transfer,
// waits for the worker's call to let go of the connection and only then frees
// it. Every later transfer finds no connection and fails at its directory
// change.
class FtpConnection {
public:
    explicit FtpConnection(Logs& logs, FtpTimings timings = {});
    ~FtpConnection();
    FtpConnection(const FtpConnection&) = delete;
    FtpConnection& operator=(const FtpConnection&) = delete;

    // Logs in at once; true when logged in. Replaces any earlier connection.
    bool connectFtp(const std::string& server, std::int32_t port, const std::string& userName,
                    const std::string& password);
    // True when closing failed (it never does); false with no connection.
    bool closeFtp();

    // Downloads into localName in the folder, through a hidden temporary file
    // created there, so the target is either the complete file or untouched.
    // False with "Error #01" when the directory could not be set; false with
    // localError set (nothing logged) when the copy could not be written here
    // (the folder is not open, the target exists with failIfExists, a write
    // failed). A transfer that failed on the network's side shows only in
    // the missing target.
    bool downloadFile(const std::string& remoteDirectory, const std::string& remoteFileName,
                      const OwnFolder& folder, const std::string& localName, bool failIfExists,
                      int& localError);
    // The same into the file at localTarget.
    bool downloadFile(const std::string& remoteDirectory, const std::string& remoteFileName,
                      const std::string& localTarget, bool failIfExists);
    // False with "Error #02" when the directory could not be set, and with
    // "Error #07" when the store failed.
    bool uploadFile(const std::string& remoteDirectory, const std::string& localSource,
                    const std::string& remoteFileName);

private:
    std::shared_ptr<FtpSession> currentSession();

    Logs& logs_;
    const FtpTimings timings_;
    std::mutex sessionMutex_; // guards session_, held only briefly
    std::shared_ptr<FtpSession> session_;
    std::mutex transferMutex_; // one call on the connection at a time
};
