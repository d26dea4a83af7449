#include "report/logs.h"

#include "config/live_settings.h"
#include "report/clock.h"

#include <cstdio>
#include <sys/stat.h>
#include <utility>

namespace {

bool fileExists(const std::string& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0;
}

// Appends text to a file (creating it), ignoring every failure.
void appendToFile(const std::string& path, const std::string& text) {
    std::FILE* file = std::fopen(path.c_str(), "ab");
    if (!file)
        return;
    std::fwrite(text.data(), 1, text.size(), file);
    std::fclose(file);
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
    : appFolder_(std::move(appFolder)), clock_(clock), live_(live),
      makerUrl_(std::move(makerUrl)) {}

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
    const std::string date = clock_.shortDate();
    const std::string time = clock_.longTime();
    const std::string line = date + " " + time + " -> " + message + "\r\n";
    std::lock_guard lock(errorMutex_);
    appendToFile(errorLogPath(), line);
}

void Logs::writeActivityLine(const std::string& logPath, const std::string& fileName,
                             const std::string& status) {
    if (status == "NORMAL" && live_.logOnlyModified())
        return;
    const std::string date = clock_.shortDate();
    const std::string time = clock_.longTime();
    const std::string record = "Date: " + date + " -> " + " Time: " + time + " -> " +
                               " File: " + fileName + " -> " + " Status: " + status + "\r\n";
    std::lock_guard lock(activityMutex_);
    if (!fileExists(logPath))
        appendToFile(logPath, banner(makerUrl_));
    appendToFile(logPath, record);
}
