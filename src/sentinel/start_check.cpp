#include "sentinel/start_check.h"

#include "config/settings_file.h"
#include "mailauth/oauth_settings.h"

#include "base/int_conversion.h"

std::optional<StartRefusal> checkStartSettings(const StartCheckInput& input, Schedule schedule) {
    if (input.fileCount == 0)
        return StartRefusal{"No files added in the list", "You need to select files to monitor."};
    if (input.ftpServer.empty() || input.ftpPort.empty() || input.ftpUserName.empty() ||
        input.ftpPassword.empty())
        return StartRefusal{"Missing FTP Settings", "You need to write FTP Settings."};
    if (schedule == Schedule::ownTimer && input.minutes.empty())
        return StartRefusal{"No time specified",
                            "You need to write settings on \"Monitor files every ... minutes\""};
    if (schedule == Schedule::ownTimer && strToInt(input.minutes) <= 5)
        return StartRefusal{
            "Minutes are too frequently",
            "You need to set a value higher than 5 on \"Monitor files every ... minutes\""};
    if (input.emailEnabled && (input.smtpHost.empty() || input.smtpUserName.empty() ||
                               (input.smtpPassword.empty() && !input.smtpTokenSignIn) ||
                               input.sendTo.empty() || input.sendFrom.empty()))
        return StartRefusal{"Missing email info",
                            "You enabled Send Email but you have not inserted SMTP or email info. "
                            "Please insert missed info."};
    return std::nullopt;
}

StartCheckInput startCheckInputOf(const SettingsControls& controls, std::size_t fileCount) {
    StartCheckInput input;
    input.fileCount = fileCount;
    input.ftpServer = controls.text("Edit1");
    input.ftpPort = controls.text("Edit2");
    input.ftpUserName = controls.text("Edit3");
    input.ftpPassword = controls.text("Edit4");
    input.minutes = controls.text("Edit5");
    input.emailEnabled = controls.checked("CheckBox2");
    input.smtpHost = controls.text("Edit6");
    input.smtpUserName = controls.text("Edit7");
    input.smtpPassword = controls.text("Edit8");
    input.sendTo = controls.text("Edit9");
    input.sendFrom = controls.text("Edit12");
    return input;
}

StartCheckInput startCheckInputOf(const SettingsControls& controls, std::size_t fileCount,
                                  const std::string& appFolder) {
    StartCheckInput input = startCheckInputOf(controls, fileCount);
    input.smtpTokenSignIn = loadOAuthSettings(appFolder).auth == MailAuth::OAuth2;
    return input;
}
