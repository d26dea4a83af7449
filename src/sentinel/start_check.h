#pragma once

#include "base/exceptions.h"

#include <cstddef>
#include <optional>
#include <string>

// What the start check looks at, read from the window when Start is clicked.
// Texts are taken exactly as typed.
struct StartCheckInput {
    std::size_t fileCount = 0;    // rows of the monitored-file list
    std::string ftpServer;        // Edit1
    std::string ftpPort;          // Edit2
    std::string ftpUserName;      // Edit3
    std::string ftpPassword;      // Edit4
    std::string minutes;          // Edit5
    bool emailEnabled = false;    // CheckBox2
    std::string smtpHost;         // Edit6
    std::string smtpUserName;     // Edit7
    std::string smtpPassword;     // Edit8
    bool smtpTokenSignIn = false; // [SMTP] Auth=oauth2: mail signs in with a token, no password
    std::string sendTo;           // Edit9
    std::string sendFrom;         // Edit12
};

// The warning box that refuses a start.
struct StartRefusal {
    std::string title;
    std::string text;
};

// Who times the checks: the window's own timer reads the minutes box; a run
// started by cron or a systemd timer has its schedule set there.
enum class Schedule { ownTimer, external };

// Runs the checks in their fixed order; the first failure decides. Returns the
// refusal to show, or nothing when the sentinel may start. With the window's
// own timer, a minutes text that is not an integer throws EConvertError (the
// caller's framework error box); an external schedule ignores the minutes.
std::optional<StartRefusal> checkStartSettings(const StartCheckInput& input,
                                               Schedule schedule = Schedule::ownTimer);

class SettingsControls;

// The start check's input as the controls show it, with the list's row count.
StartCheckInput startCheckInputOf(const SettingsControls& controls, std::size_t fileCount);
// The same, with whether appFolder's mail signs in with a token ([SMTP] Auth=oauth2).
StartCheckInput startCheckInputOf(const SettingsControls& controls, std::size_t fileCount,
                                  const std::string& appFolder);
