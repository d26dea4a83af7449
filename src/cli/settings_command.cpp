#include "cli/settings_command.h"

#include "base/file_system.h"
#include "base/url_credentials.h"
#include "config/advanced_settings.h"
#include "config/control_values.h"
#include "config/inherited_settings.h"
#include "config/ini_file.h"
#include "config/secret_files.h"
#include "config/settings_file.h"
#include "config/stored_secrets.h"
#include "history/history_settings.h"
#include "secrets/secret_store.h"
#include "settings_table/mail_sign_in_keys.h"
#include "settings_table/setting_keys.h"

#include <iostream>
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

namespace {

// Sets a main window setting's control as the window would hold it; false
// for a key without a control.
bool setControl(ControlValues& controls, const SettingKey& key, const std::string& typed) {
    if (key.control.empty())
        return false;
    const std::string value = checkSettingValue(key, typed).value;
    if (key.flag())
        controls.setChecked(key.control, value == "Yes");
    else
        controls.setText(key.control, value);
    return true;
}

} // namespace

std::optional<std::string> mailSetUpProblem(const std::string& appFolder,
                                            const std::vector<SettingChange>& changes) {
    // The fields the window's start refuses to leave empty with mail on; the
    // password comes apart (--set-secret, SMTP.PassFile), so it may follow.
    struct Needed {
        const char* name;
        const char* control;
    };
    static constexpr Needed needed[] = {{"SMTP.Host", "Edit6"},
                                        {"SMTP.User", "Edit7"},
                                        {"EMAIL.From", "Edit12"},
                                        {"EMAIL.To", "Edit9"}};
    ControlValues controls;
    loadSettings(appFolder, controls);
    bool touched = false;
    for (const SettingChange& change : changes) {
        const auto key = findSettingKey(change.name);
        if (!key || !setControl(controls, *key, change.value))
            continue;
        for (const Needed& field : needed)
            touched = touched || key->control == field.control;
        touched = touched || key->control == "CheckBox2";
    }
    if (!touched || !controls.checked("CheckBox2"))
        return std::nullopt;
    std::string empty;
    for (const Needed& field : needed)
        if (controls.text(field.control).empty())
            empty += (empty.empty() ? "" : ", ") + std::string(field.name);
    if (empty.empty())
        return std::nullopt;
    return "E-mail notification is on (NOTIFY.EnableEmail=Yes) but " + empty +
           " would be empty, which the window refuses (\"Missing email info\"): give " +
           (empty.find(',') == std::string::npos ? "it" : "them") +
           " in the same command, or turn mail off.";
}

std::optional<std::string> writeSettingChanges(const std::string& appFolder,
                                               const std::vector<SettingChange>& changes,
                                               bool newSite) {
    const std::string path = appFolder + "Settings.ini";
    try {
        // A folder set up from nothing is a new set-up, as the window's first
        // save makes one: report mails carry their details.
        const bool fresh = !isRegularFile(path);
        TIniFile ini(path);
        // The changes are made on what the site reads, and only what then
        // differs from its inherited defaults goes into its own file.
        const SiteSettingsLayers layers = readSiteSettingsLayers(appFolder);
        IniDocument document = layers.merged();
        ControlValues controls;
        const UnreadSettings unread = loadSettings(appFolder, controls);
        bool mainSettings = false;
        SecretStore secrets = siteSecretStore(appFolder, layers);
        for (const SettingChange& change : changes) {
            const SettingKey key = *findSettingKey(change.name);
            if (setControl(controls, key, change.value)) {
                mainSettings = true;
                continue;
            }
            std::string value = checkSettingValue(key, change.value).value;
            // The client secret is sealed as the passwords are.
            if (key.name() == clientSecretSetting && !value.empty())
                value = secrets.keep(clientSecretSetting, value,
                                     document.value(key.section, key.key).value_or(""), false);
            document.setValue(key.section, key.key, value);
            // Where the passwords go changes with it, at once.
            mainSettings = mainSettings || key.section == secretsSection;
        }
        if (fresh && !document.value(advancedSection, mailDetailsKey))
            document.setValue(advancedSection, mailDetailsKey, "Yes");
        if (mainSettings)
            document = updatedSettings(std::move(document), controls, unread, secrets);
        ini.WriteDocument(layers.ownAfter(document, fresh && newSite));
        secrets.forgetDropped();
        return std::nullopt;
    } catch (const std::exception& error) {
        return std::string(error.what());
    }
}

void showSettings(const std::string& appFolder, std::ostream& out) {
    ControlValues controls;
    loadSettings(appFolder, controls);
    SiteSettingsLayers layers;
    try {
        layers = readSiteSettingsLayers(appFolder);
    } catch (...) {
        // Unreadable: shown as the checker would read it, empty.
    }
    const IniDocument document = layers.merged();
    for (const SettingKey& key : settingKeys()) {
        std::string value;
        if (key.control.empty())
            value = document.value(key.section, key.key).value_or(key.absent);
        else if (key.flag())
            value = controls.checked(key.control) ? "Yes" : "No";
        else
            value = controls.text(key.control);
        if (key.secret && !value.empty())
            value = "********";
        // A password inside an address (a heartbeat URL's "user:pass@") is masked too.
        value = maskedCredentials(value);
        // A password the site inherits is named under [SECRETS].
        const bool inherited = key.secret && !key.control.empty()
                                   ? layers.inherits(secretsSection, key.name()) &&
                                         layers.own.value(key.section, key.key).value_or("").empty()
                                   : layers.inherits(key.section, key.key);
        out << key.name() << "=" << value << (inherited ? "  (from defaults.ini)" : "") << "\n";
    }
}

SecretRead readSecretInput(const std::string& name) {
    SecretRead read;
    const bool terminal = ::isatty(STDIN_FILENO) == 1;
    termios saved{};
    if (terminal && ::tcgetattr(STDIN_FILENO, &saved) == 0) {
        std::cerr << name << ": " << std::flush;
        termios quiet = saved;
        quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
        ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &quiet);
        // A terminal hands over one line at a time, each at most a few KiB.
        std::string line;
        const bool got = static_cast<bool>(std::getline(std::cin, line));
        ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &saved);
        std::cerr << "\n";
        if (!got)
            read.problem = "cannot be read";
        else if (line.size() > maxSecretBytes)
            read.problem = "is larger than " + std::to_string(maxSecretBytes / 1024) + " KiB";
        else
            read.secret = std::move(line);
    } else {
        read = readSecretFrom(STDIN_FILENO);
    }
    if (!read.problem.empty())
        read.problem = "The secret of " + name + " on standard input " + read.problem + ".";
    return read;
}
