#pragma once

#include <mutex>
#include <string>

class Clock;
class LiveSettings;

// The activity log (logs.txt) and the error log (errors.txt) in the app folder.
// Appends are serialised, so lines written from the worker and the interface
// thread never interleave; every file error is swallowed.
class Logs {
public:
    Logs(std::string appFolder, const Clock& clock, const LiveSettings& live,
         std::string makerUrl);

    // "<date> <time> -> <message>" appended to errors.txt.
    void writeErrorLine(const std::string& message);

    // One record appended to the activity log at logPath (a new file starts
    // with the banner). Skipped for "NORMAL" while the log filter is on.
    void writeActivityLine(const std::string& logPath, const std::string& fileName,
                           const std::string& status);

    const std::string& appFolder() const { return appFolder_; }
    std::string errorLogPath() const { return appFolder_ + "errors.txt"; }
    std::string activityLogPath() const { return appFolder_ + "logs.txt"; }
    const Clock& clock() const { return clock_; }

    // The eight banner lines that start a new activity log, each ending in CR LF.
    static std::string banner(const std::string& makerUrl);

private:
    std::string appFolder_;
    const Clock& clock_;
    const LiveSettings& live_;
    std::string makerUrl_;
    std::mutex errorMutex_;
    std::mutex activityMutex_;
};
