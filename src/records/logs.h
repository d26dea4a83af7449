#pragma once

#include <atomic>
#include <cstddef>
#include <mutex>
#include <optional>
#include <string>

class Clock;
class LiveSettings;

// A log write that failed: the file and the errno value of the failure.
struct LogWriteFailure {
    std::string path;
    int error = 0;
};

// "Cannot write <path> (<system text>)".
std::string logWriteFailureText(const LogWriteFailure& failure);

// The activity log (logs.txt) and the error log (errors.txt) in the app folder.
// Appends are serialised, so lines written from the worker and the interface
// thread never interleave. A log is never written through a symbolic link. A
// failed write loses its line and goes on; whoever runs the cycle asks
// takeWriteFailure() afterwards and tells the user.
class Logs {
public:
    Logs(std::string appFolder, const Clock& clock, const LiveSettings& live, std::string makerUrl);

    // "<date> <time> -> <message>" appended to errors.txt. Control characters
    // of the message show as "?" (see singleLine), so it stays one line.
    void writeErrorLine(const std::string& message);

    // One record appended to the activity log at logPath (a new file starts
    // with the banner). Skipped for "NORMAL" while the log filter is on. The
    // name and the status are written as singleLine shows them.
    void writeActivityLine(const std::string& logPath, const std::string& fileName,
                           const std::string& status);

    // The first failed write since the last call, if any. A log that keeps
    // failing is reported once, until a write to it succeeds again.
    std::optional<LogWriteFailure> takeWriteFailure();

    // Another record the cycle keeps (the findings journal) joins the same
    // reporting: error 0 for a write that worked, else its errno value.
    void noteJournalWrite(const std::string& path, int error);

    // Error lines asked for since the start, written or not: a cycle counts
    // its errors as the difference across it.
    std::size_t errorLineCount() const { return errorLines_; }

    const std::string& appFolder() const { return appFolder_; }
    std::string errorLogPath() const { return appFolder_ + "errors.txt"; }
    std::string activityLogPath() const { return appFolder_ + "logs.txt"; }
    const Clock& clock() const { return clock_; }

    // The eight banner lines that start a new activity log, each ending in CR LF.
    static std::string banner(const std::string& makerUrl);

private:
    enum LogKind { errorLog, activityLog, journalLog };
    void noteWrite(LogKind kind, const std::string& path, int error);

    std::string appFolder_;
    const Clock& clock_;
    const LiveSettings& live_;
    std::string makerUrl_;
    std::mutex errorMutex_;
    std::mutex activityMutex_;
    std::mutex failureMutex_;
    bool failing_[3] = {false, false, false};
    std::optional<LogWriteFailure> unreported_;
    std::atomic<std::size_t> errorLines_{0};
};
