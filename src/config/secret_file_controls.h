#pragma once
// The settings a run uses where a window shows them: the shown controls, with
// each password whose "[FTP] PassFile" or "[SMTP] PassFile" is set read from
// its file at that moment, as the checker reads it (secret_files.h). Only this
// view holds a file's password; the shown controls are never written, so a
// window that saves what it shows never stores it.

#include "config/settings_file.h"

#include <map>
#include <optional>
#include <string>
#include <vector>

// A password control that a file provides.
struct PasswordFile {
    std::string control; // "Edit4" or "Edit8"
    std::string setting; // "[FTP] PassFile"
    std::string path;    // the file, as secretFilePath resolves its name
};

// The password files appFolder + "Settings.ini" names; none when the file is
// missing or cannot be read (its rows then load nothing either).
std::vector<PasswordFile> passwordFiles(const std::string& appFolder,
                                        const std::string& credentialsDirectory);

class SecretFileControls final : public SettingsControls {
public:
    // Reads the password files now. When one cannot be used, problem() names
    // it and why, and every password reads as shown.
    SecretFileControls(const SettingsControls& shown, const std::string& appFolder,
                       const std::string& credentialsDirectory);

    const std::optional<std::string>& problem() const { return problem_; }

    std::string text(const std::string& controlName) const override;
    bool checked(const std::string& controlName) const override;
    // Change this view only.
    void setText(const std::string& controlName, const std::string& text) override;
    void setChecked(const std::string& controlName, bool checked) override;

private:
    const SettingsControls& shown_;
    std::map<std::string, std::string> texts_;
    std::map<std::string, bool> checks_;
    std::optional<std::string> problem_;
};
