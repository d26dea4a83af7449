#pragma once

#include "app/platform_seams.h"

#include <string>

// Start at login through an XDG autostart entry "Brindlequill.desktop" in the
// given folder (production: $XDG_CONFIG_HOME/autostart, else ~/.config/autostart).
class XdgAutostart : public AutostartSeam {
public:
    XdgAutostart(std::string folder, std::string executablePath);
    void setStartWithWindows(bool enable) override;
    std::string entryPath() const;

    // The folder the desktop reads autostart entries from.
    static std::string defaultFolder();

private:
    std::string folder_;
    std::string executablePath_;
};

// The executable path as one argument of an Exec line: always in double quotes,
// with the characters the desktop entry rules reserve escaped.
std::string desktopExecArgument(const std::string& path);

// The whole entry that starts the executable at login, without arguments.
std::string autostartEntryText(const std::string& executablePath);
