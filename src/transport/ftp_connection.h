#pragma once

#include "transport/ftp_timings.h"
#include "transport/peer_trust.h"

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <tuple>

class FtpSession;
class Logs;
class OwnFolder;

// The sentinel's FTP connection: one login per check cycle (connectFtp and
// closeFtp on the interface thread), transfers from the cycle's worker.
//
// closeFtp may come while the worker is transferring: it cancels the transfer,
// waits for the worker's call to let go of the connection and only then frees
// it. The cancelled call and every later one fail without a line: the stop
// that closed the connection is no finding.
//
// A connection that is lost mid-cycle (time-out, reset, closed) is taken up
// again once by keepConnected, which the walk calls before each row.
class FtpConnection {
public:
    // appFolder holds the trust files and the settings with the SFTP key;
    // empty: the system's certificates only, and no known host keys.
    explicit FtpConnection(Logs& logs, FtpTimings timings = {}, std::string appFolder = {});
    ~FtpConnection();
    FtpConnection(const FtpConnection&) = delete;
    FtpConnection& operator=(const FtpConnection&) = delete;

    // Logs in at once; true when logged in. Replaces any earlier connection.
    bool connectFtp(const std::string& server, std::int32_t port, const std::string& userName,
                    const std::string& password);
    // After a failed connectFtp: " (reason)" for the end of the error line,
    // the server's refusal ("530 Login incorrect.") or the system's reason
    // (connection refused, timed out, host not found).
    const std::string& connectFailureNote() const { return connectFailureNote_; }
    // The same reason without the brackets.
    const std::string& connectFailure() const { return connectFailure_; }
    // The certificate or host key the last failed connectFtp refused as untrusted.
    const std::optional<UntrustedPeer>& connectUntrusted() const { return connectUntrusted_; }
    // True when closing failed (it never does); false with no connection.
    bool closeFtp();

    // Downloads into localName in the folder, through a hidden temporary file
    // created there, so the target is either the complete file or untouched.
    // False with "Error #01" when the directory could not be set (the line names
    // the cause when it was not the directory itself); false with localError
    // set (nothing logged) when the copy could not be written here (the folder
    // is not open, the target exists with failIfExists, a write failed). Why
    // the transfer failed goes to transferFailure (left empty when it worked or
    // was not tried), and fileMissing says whether the server answered that
    // the file is not there (rather than the transfer breaking).
    bool downloadFile(const std::string& remoteDirectory, const std::string& remoteFileName,
                      const OwnFolder& folder, const std::string& localName, bool failIfExists,
                      int& localError, std::string* transferFailure = nullptr,
                      bool* fileMissing = nullptr);
    // The same into the file at localTarget.
    bool downloadFile(const std::string& remoteDirectory, const std::string& remoteFileName,
                      const std::string& localTarget, bool failIfExists,
                      std::string* transferFailure = nullptr, bool* fileMissing = nullptr);
    // False with "Error #02" when the directory could not be set, and with
    // "Error #07" when the store failed. A server that refuses to rename the
    // uploaded copy over the live file is said so once per connect. A failed
    // store's hidden copy is removed at once while the server still answers,
    // else after the next login or at the file's next download; downloads of
    // files without one send no removal.
    bool uploadFile(const std::string& remoteDirectory, const std::string& localSource,
                    const std::string& remoteFileName);

    // Before the next row: when the last call lost the connection, logs in
    // again and writes one line with the cause. False when the rows must end
    // here: closed, or the connection cannot be had back (one "Error #11").
    // A connection lost again before anything worked on it is not retried.
    bool keepConnected();

    // The logged-in session, for work that follows the rows' transfers and
    // never runs beside them (the folder rows take it as their first, so a
    // cycle logs in once); none when the connection was lost or closed.
    std::shared_ptr<FtpSession> idleSession();

private:
    std::shared_ptr<FtpSession> currentSession();
    bool closedByCaller();
    // Notes whether the session's last operation lost the connection.
    void noteOutcome(const FtpSession& session);
    std::string directoryErrorLine(const std::string& line, const FtpSession& session) const;
    // Removes the hidden copy a failed upload left; true when the server was asked.
    bool removeLeftover(FtpSession& session, const std::string& directory,
                        const std::string& fileName);
    void removeLeftovers(FtpSession& session);

    Logs& logs_;
    const FtpTimings timings_;
    const std::string appFolder_;
    std::string connectFailureNote_;
    std::string connectFailure_;
    std::optional<UntrustedPeer> connectUntrusted_;
    std::mutex sessionMutex_; // guards session_, held only briefly
    std::shared_ptr<FtpSession> session_;
    bool closed_ = false;      // closeFtp took the session since the last connect
    std::mutex transferMutex_; // one call on the connection at a time
    // Guarded by transferMutex_:
    std::string server_;
    bool lost_ = false;
    std::string lostCause_;
    bool mayReconnect_ = true;
    bool renameRefusalTold_ = false;
    // Hidden upload copies failed stores may have left: (server, directory, file).
    std::set<std::tuple<std::string, std::string, std::string>> leftovers_;
};
