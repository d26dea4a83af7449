#include "cli/settings_command.h"

#include "base/url_credentials.h"
#include "cli/setting_keys.h"
#include "config/control_values.h"
#include "config/ini_file.h"
#include "config/secret_files.h"
#include "config/settings_file.h"
#include "config/stored_secrets.h"
#include "secrets/secret_store.h"

#include <iostream>
#include <iterator>
#include <termios.h>
#include <unistd.h>

std::optional<SettingChange> parseSettingAssignment(const std::string& text) {
    const auto equals = text.find('=');
    if (equals == std::string::npos || equals == 0)
        return std::nullopt;
    return SettingChange{text.substr(0, equals), text.substr(equals + 1)};
}

std::vector<std::string> settingChangeProblems(const std::vector<SettingChange>& changes,
                                               bool fromSecretInput) {
    std::vector<std::string> problems;
    for (const SettingChange& change : changes) {
        const auto key = findSettingKey(change.name);
        if (!key) {
            problems.push_back("There is no setting " + change.name +
                               " (--show-settings lists them).");
            continue;
        }
        if (key->secretOnly && !fromSecretInput) {
            problems.push_back(key->name() + " is a password: give it with --set-secret " +
                               key->name() + " on standard input, never on the command line.");
            continue;
        }
        if (const CheckedValue checked = checkSettingValue(*key, change.value);
            !checked.problem.empty())
            problems.push_back(checked.problem);
    }
    return problems;
}

std::optional<std::string> writeSettingChanges(const std::string& appFolder,
                                               const std::vector<SettingChange>& changes) {
    const std::string path = appFolder + "Settings.ini";
    try {
        TIniFile ini(path);
        IniDocument document = ini.Document();
        ControlValues controls;
        const UnreadSettings unread = loadSettings(appFolder, controls);
        bool mainSettings = false;
        for (const SettingChange& change : changes) {
            const SettingKey key = *findSettingKey(change.name);
            const std::string value = checkSettingValue(key, change.value).value;
            if (key.control.empty()) {
                document.setValue(key.section, key.key, value);
                // Where the passwords go changes with it, at once.
                mainSettings = mainSettings || key.section == secretsSection;
                continue;
            }
            mainSettings = true;
            if (key.flag)
                controls.setChecked(key.control, value == "Yes");
            else
                controls.setText(key.control, value);
        }
        SecretStore secrets(appFolder);
        if (mainSettings)
            document = updatedSettings(std::move(document), controls, unread, secrets);
        ini.WriteDocument(std::move(document));
        secrets.forgetDropped();
        return std::nullopt;
    } catch (const std::exception& error) {
        return std::string(error.what());
    }
}

void showSettings(const std::string& appFolder, std::ostream& out) {
    ControlValues controls;
    loadSettings(appFolder, controls);
    IniDocument document;
    try {
        document = TIniFile(appFolder + "Settings.ini").Document();
    } catch (...) {
        // Unreadable: shown as the checker would read it, empty.
    }
    for (const SettingKey& key : settingKeys()) {
        std::string value;
        if (key.control.empty())
            value = document.value(key.section, key.key).value_or(key.absent);
        else if (key.flag)
            value = controls.checked(key.control) ? "Yes" : "No";
        else
            value = controls.text(key.control);
        if (key.secret && !value.empty())
            value = "********";
        // A password inside an address (a heartbeat URL's "user:pass@") is masked too.
        value = maskedCredentials(value);
        out << key.name() << "=" << value << "\n";
    }
}

std::optional<std::string> readSecretInput(const std::string& name) {
    const bool terminal = ::isatty(STDIN_FILENO) == 1;
    termios saved{};
    if (terminal && ::tcgetattr(STDIN_FILENO, &saved) == 0) {
        std::cerr << name << ": " << std::flush;
        termios quiet = saved;
        quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
        ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &quiet);
        std::string line;
        const bool read = static_cast<bool>(std::getline(std::cin, line));
        ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &saved);
        std::cerr << "\n";
        if (!read)
            return std::nullopt;
        return line;
    }
    std::string all{std::istreambuf_iterator<char>(std::cin), std::istreambuf_iterator<char>()};
    if (std::cin.bad())
        return std::nullopt;
    return withoutTrailingLineEnd(std::move(all));
}
