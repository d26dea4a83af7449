#include "app/xdg_autostart.h"

#include "base/exceptions.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <unistd.h>

namespace {
const char* const kValueName = "Brindlequill";
}

std::string desktopExecArgument(const std::string& path) {
    // Inside a quoted argument '"', '`', '$' and '\' take a backslash; the value
    // as a whole then goes through the string escapes, which double every
    // backslash again. '%' starts a field code and is written "%%".
    std::string quoted = "\"";
    for (const char c : path) {
        switch (c) {
        case '"':
        case '`':
        case '$':
            quoted += "\\\\";
            quoted += c;
            break;
        case '\\':
            quoted += "\\\\\\\\";
            break;
        case '%':
            quoted += "%%";
            break;
        case '\n':
            quoted += "\\n";
            break;
        case '\t':
            quoted += "\\t";
            break;
        case '\r':
            quoted += "\\r";
            break;
        default:
            quoted += c;
        }
    }
    quoted += '"';
    return quoted;
}

std::string autostartEntryText(const std::string& executablePath) {
    return "[Desktop Entry]\n"
           "Type=Application\n"
           "Name=Brindlequill\n"
           "Exec=" +
           desktopExecArgument(executablePath) +
           "\n"
           "Icon=brindlequill\n"
           "Terminal=false\n"
           "X-GNOME-Autostart-enabled=true\n";
}

XdgAutostart::XdgAutostart(std::string folder, std::string executablePath)
    : folder_(std::move(folder)), executablePath_(std::move(executablePath)) {}

std::string XdgAutostart::entryPath() const {
    return (std::filesystem::path(folder_) / (std::string(kValueName) + ".desktop")).string();
}

std::string XdgAutostart::defaultFolder() {
    const char* config = std::getenv("XDG_CONFIG_HOME");
    if (config && *config == '/')
        return std::string(config) + "/autostart";
    const char* home = std::getenv("HOME");
    return std::string(home ? home : "") + "/.config/autostart";
}

void XdgAutostart::setStartWithWindows(bool enable) {
    const std::string path = entryPath();
    if (!enable) {
        std::error_code ignored;
        std::filesystem::remove(path, ignored);
        return;
    }
    // Written beside the entry and renamed over it, so a failed write never
    // leaves a half entry behind.
    const std::string failure = std::string("Failed to set data for '") + kValueName + "'";
    std::error_code error;
    std::filesystem::create_directories(folder_, error);
    const std::string temporary = path + ".tmp" + std::to_string(getpid());
    {
        std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
        out << autostartEntryText(executablePath_);
        out.close();
        if (!out) {
            std::filesystem::remove(temporary, error);
            throw ERegistryException(failure);
        }
    }
    if (std::rename(temporary.c_str(), path.c_str()) != 0) {
        std::filesystem::remove(temporary, error);
        throw ERegistryException(failure);
    }
}
