#include "config/settings_file.h"

#include "config/file_system.h"

#include "config/cipher.h"
#include "config/ini_file.h"

const std::array<SettingsRow, 18> settingsRows = {{
    {"FTP", "Server", "Edit1", StoredForm::Enciphered},
    {"FTP", "Port", "Edit2", StoredForm::Plain},
    {"FTP", "User", "Edit3", StoredForm::Enciphered},
    {"FTP", "Pass", "Edit4", StoredForm::Enciphered},
    {"MONITOR", "Time", "Edit5", StoredForm::Plain},
    {"REPAIR", "Auto", "CheckBox1", StoredForm::Flag},
    {"SAVE", "Different", "CheckBox9", StoredForm::Flag},
    {"INSTANCE", "Single", "CheckBox5", StoredForm::Flag},
    {"MEMORY", "Reduce", "CheckBox4", StoredForm::Flag},
    {"STARTUP", "START", "CheckBox6", StoredForm::Flag},
    {"STARTUP", "SENTINEL", "CheckBox7", StoredForm::Flag},
    {"NOTIFY", "EnableEmail", "CheckBox2", StoredForm::Flag},
    {"SMTP", "Host", "Edit6", StoredForm::Enciphered},
    {"SMTP", "User", "Edit7", StoredForm::Enciphered},
    {"SMTP", "Pass", "Edit8", StoredForm::Enciphered},
    {"EMAIL", "From", "Edit12", StoredForm::Plain},
    {"EMAIL", "To", "Edit9", StoredForm::Plain},
    {"EMAIL", "CC", "Edit11", StoredForm::Plain},
}};

namespace {

std::string settingsPath(const std::string& appFolder) {
    return appFolder + "Settings.ini";
}

} // namespace

void applySettings(const IniDocument& document, SettingsControls& controls) {
    for (const SettingsRow& row : settingsRows) {
        const std::string stored = document.value(row.section, row.key).value_or("");
        switch (row.form) {
        case StoredForm::Enciphered:
            controls.setText(row.control, stored.empty()
                                              ? std::string()
                                              : decipherFromHex(stored, credentialKey()));
            break;
        case StoredForm::Plain:
            controls.setText(row.control, stored);
            break;
        case StoredForm::Flag:
            controls.setChecked(row.control, stored == "Yes");
            break;
        }
    }
}

void storeSettings(TIniFile& ini, const SettingsControls& controls) {
    for (const SettingsRow& row : settingsRows) {
        switch (row.form) {
        case StoredForm::Enciphered: {
            const std::string text = controls.text(row.control);
            ini.WriteString(row.section, row.key,
                            text.empty() ? std::string() : encipherToHex(text, credentialKey()));
            break;
        }
        case StoredForm::Plain:
            ini.WriteString(row.section, row.key, controls.text(row.control));
            break;
        case StoredForm::Flag:
            ini.WriteString(row.section, row.key, controls.checked(row.control) ? "Yes" : "No");
            break;
        }
    }
}

void loadSettings(const std::string& appFolder, SettingsControls& controls) {
    const std::string path = settingsPath(appFolder);
    // A folder of that name is no settings file.
    if (!isRegularFile(path))
        return;
    try {
        const TIniFile ini(path);
        applySettings(ini.Document(), controls);
    } catch (...) {
        // Loading stays silent; what was loaded before the failure stays.
    }
}

void saveSettings(const std::string& appFolder, const SettingsControls& controls) {
    try {
        TIniFile ini(settingsPath(appFolder));
        try {
            storeSettings(ini, controls);
        } catch (...) {
            // The keys written before the failure stay written.
        }
    } catch (...) {
    }
}
