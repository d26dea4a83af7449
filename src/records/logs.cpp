#include "records/logs.h"
#include "base/file_system.h"

#include "base/clock.h"
#include "base/line_text.h"
#include "base/system_error.h"
#include "config/live_settings.h"

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>
#include <utility>

namespace {

// Appends text to the log at path; a new log starts with header. Never
// through a link (O_EXCL and O_NOFOLLOW), never waiting on a FIFO. Returns 0
// or the errno value of the failure.
int appendToLog(const std::string& path, const std::string& header, const std::string& text) {
    constexpr int flags = O_WRONLY | O_APPEND | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC;
    int fd = ::open(path.c_str(), flags | O_CREAT | O_EXCL, 0666);
    const bool created = fd >= 0;
    if (!created && errno == EEXIST)
        fd = ::open(path.c_str(), flags);
    if (fd < 0)
        return errno;
    int error = writeAll(fd, created ? header + text : text);
    if (::close(fd) != 0 && error == 0)
        error = errno;
    return error;
}

std::string padded(std::string line) {
    // Fixed width of 45: blanks up to the closing "=".
    if (line.size() < 44)
        line.append(44 - line.size(), ' ');
    return line + "=";
}

} // namespace

Logs::Logs(std::string appFolder, const Clock& clock, const LiveSettings& live,
           std::string makerUrl)
    : appFolder_(std::move(appFolder)), clock_(clock), live_(live), makerUrl_(std::move(makerUrl)) {
}

std::string Logs::banner(const std::string& makerUrl) {
    std::string text;
    text += std::string(45, '=') + "\r\n";
    text += "= Brindlequill - Automatic File Vazudavurez =\r\n";
    text += padded("= Version 2.2.0.0") + "\r\n";
    text += padded("= " + makerUrl) + "\r\n";
    text += std::string(44, '=') + "\r\n";
    text += "\r\n";
    text += "LOGS:\r\n";
    text += "\r\n";
    return text;
}

void Logs::writeErrorLine(const std::string& message) {
    ++errorLines_;
    const std::string date = clock_.shortDate();
    const std::string time = clock_.longTime();
    // One message, one line, whatever names or server texts it quotes.
    const std::string line = date + " " + time + " -> " + singleLine(message) + "\r\n";
    std::lock_guard lock(errorMutex_);
    noteWrite(errorLog, errorLogPath(), appendToLog(errorLogPath(), "", line));
}

void Logs::writeActivityLine(const std::string& logPath, const std::string& fileName,
                             const std::string& status) {
    if (status == "NORMAL" && live_.logOnlyModified())
        return;
    const std::string date = clock_.shortDate();
    const std::string time = clock_.longTime();
    const std::string record = "Date: " + date + " -> " + " Time: " + time + " -> " +
                               " File: " + singleLine(fileName) + " -> " +
                               " Status: " + singleLine(status) + "\r\n";
    std::lock_guard lock(activityMutex_);
    noteWrite(activityLog, logPath, appendToLog(logPath, banner(makerUrl_), record));
}

void Logs::noteWrite(LogKind kind, const std::string& path, int error) {
    std::lock_guard lock(failureMutex_);
    if (error == 0) {
        failing_[kind] = false;
    } else if (!failing_[kind]) {
        failing_[kind] = true;
        if (!unreported_)
            unreported_ = LogWriteFailure{path, error};
    }
}

void Logs::noteJournalWrite(const std::string& path, int error) {
    noteWrite(journalLog, path, error);
}

std::optional<LogWriteFailure> Logs::takeWriteFailure() {
    std::lock_guard lock(failureMutex_);
    return std::exchange(unreported_, std::nullopt);
}

std::string logWriteFailureText(const LogWriteFailure& failure) {
    return "Cannot write " + failure.path + " (" + systemErrorText(failure.error) + ")";
}
