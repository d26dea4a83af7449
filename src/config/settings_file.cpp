#include "config/settings_file.h"

#include "base/file_system.h"

#include "config/cipher.h"
#include "config/inherited_settings.h"
#include "config/ini_file.h"
#include "config/log_filter_setting.h"
#include "config/stored_secrets.h"
#include "secrets/secret_error.h"
#include "secrets/secret_store.h"

const std::array<SettingsRow, 18> settingsRows = {{
    {"FTP", "Server", "Edit1", StoredForm::Enciphered},
    {"FTP", "Port", "Edit2", StoredForm::Plain},
    {"FTP", "User", "Edit3", StoredForm::Enciphered},
    {"FTP", "Pass", "Edit4", StoredForm::Secret},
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
    {"SMTP", "Pass", "Edit8", StoredForm::Secret},
    {"EMAIL", "From", "Edit12", StoredForm::Plain},
    {"EMAIL", "To", "Edit9", StoredForm::Plain},
    {"EMAIL", "CC", "Edit11", StoredForm::Plain},
}};

namespace {

std::string settingsPath(const std::string& appFolder) {
    return appFolder + "Settings.ini";
}

} // namespace

namespace {

// Reads one row into its control; throws when its value cannot be read.
void applyRow(const IniDocument& document, const SettingsRow& row, SettingsControls& controls,
              SecretStore& secrets) {
    const std::string stored = document.value(row.section, row.key).value_or("");
    switch (row.form) {
    case StoredForm::Secret:
        controls.setText(row.control, readSecret(document, row, secrets));
        break;
    case StoredForm::Enciphered:
        controls.setText(row.control,
                         stored.empty() ? std::string() : decipherFromHex(stored, credentialKey()));
        break;
    case StoredForm::Plain:
        controls.setText(row.control, stored);
        break;
    case StoredForm::Flag:
        controls.setChecked(row.control, stored == "Yes");
        break;
    }
}

// What the row's control shows: its text, or "Yes" or "No" for a check box.
std::string shownValue(const SettingsRow& row, const SettingsControls& controls) {
    if (row.form == StoredForm::Flag)
        return controls.checked(row.control) ? "Yes" : "No";
    return controls.text(row.control);
}

std::string storedValue(const SettingsRow& row, const SettingsControls& controls) {
    const std::string shown = shownValue(row, controls);
    if (row.form == StoredForm::Enciphered && !shown.empty())
        return encipherToHex(shown, credentialKey());
    return shown;
}

std::string unopenedSentence(const SettingsRow& row, const ESecretError& error) {
    return "The password " + secretName(row) + " cannot be opened: " + error.what();
}

// Whether the file's value of the row is to stay: the load never reached it and
// the control still shows what it showed then.
bool keepsStoredValue(std::size_t index, const SettingsControls& controls,
                      const UnreadSettings& unread) {
    for (const UnreadSettings::Row& row : unread.rows)
        if (row.index == index)
            return shownValue(settingsRows[index], controls) == row.shown;
    return false;
}

} // namespace

void applySettings(const IniDocument& document, SettingsControls& controls, SecretStore& secrets) {
    applyLogFilter(document, controls);
    for (const SettingsRow& row : settingsRows)
        applyRow(document, row, controls, secrets);
}

IniDocument updatedSettings(IniDocument document, const SettingsControls& controls,
                            const UnreadSettings& unread, SecretStore& secrets) {
    // The passwords last, so a new file has the sections in the old order
    // and [SECRETS] after them.
    for (const bool passwords : {false, true}) {
        for (std::size_t i = 0; i < settingsRows.size(); ++i) {
            const SettingsRow& row = settingsRows[i];
            if ((row.form == StoredForm::Secret) != passwords ||
                keepsStoredValue(i, controls, unread))
                continue;
            if (!passwords) {
                document.setValue(row.section, row.key, storedValue(row, controls));
                continue;
            }
            try {
                writeSecret(document, row, shownValue(row, controls), secrets);
            } catch (const ESecretError& error) {
                throw ESecretError("The password " + secretName(row) +
                                   " cannot be kept: " + error.what());
            }
        }
    }
    storeLogFilter(document, controls);
    return document;
}

UnreadSettings loadSettings(const std::string& appFolder, SettingsControls& controls) {
    const std::string path = settingsPath(appFolder);
    // A folder of that name is no settings file. A site of a fleet not set
    // up yet still reads what it inherits.
    const bool ownFile = isRegularFile(path);
    UnreadSettings unread;
    unread.defaultsProblem = inheritedDefaultsProblem(appFolder);
    if (!ownFile && !isRegularFile(defaultsFolderOf(appFolder) + defaultsFileName))
        return unread;
    std::size_t rowsRead = 0;
    try {
        // Defaults that cannot be read leave the site's own keys to show.
        SiteSettingsLayers layers;
        if (unread.defaultsProblem.empty())
            layers = readSiteSettingsLayers(appFolder);
        else
            layers.own = TIniFile(path).Document();
        const IniDocument document = layers.merged();
        // A key of its own, read whatever becomes of the rows.
        applyLogFilter(document, controls);
        SecretStore secrets = siteSecretStore(appFolder, layers);
        for (; rowsRead < settingsRows.size(); ++rowsRead) {
            const SettingsRow& row = settingsRows[rowsRead];
            // Without a file of its own, the window's defaults stand where
            // nothing is inherited.
            if (!ownFile && !document.value(row.section, row.key) &&
                !document.value(secretsSection, secretName(row)))
                continue;
            try {
                applyRow(document, row, controls, secrets);
            } catch (const ESecretError& error) {
                // The control keeps what it showed, and a save keeps the
                // stored password unless the user types another.
                unread.problems.push_back({rowsRead, unopenedSentence(row, error)});
                unread.rows.push_back({rowsRead, shownValue(row, controls)});
            }
        }
    } catch (...) {
        // Loading stays silent; what was loaded before the failure stays.
    }
    try {
        for (std::size_t i = rowsRead; i < settingsRows.size(); ++i)
            unread.rows.push_back({i, shownValue(settingsRows[i], controls)});
    } catch (...) {
        // A control that cannot be read is saved from what it shows, as before.
    }
    return unread;
}

std::optional<std::string> saveSettings(const std::string& appFolder,
                                        const SettingsControls& controls,
                                        const UnreadSettings& unread) {
    const std::string path = settingsPath(appFolder);
    try {
        TIniFile ini(path);
        const SiteSettingsLayers layers = readSiteSettingsLayers(appFolder);
        SecretStore secrets = siteSecretStore(appFolder, layers);
        // One replace of the whole file: a failed or interrupted save leaves the
        // previous generation whole, never new keys beside old ones.
        ini.WriteDocument(
            layers.ownAfter(updatedSettings(layers.merged(), controls, unread, secrets)));
        secrets.forgetDropped();
        return std::nullopt;
    } catch (const std::exception& error) {
        return std::string(error.what());
    } catch (...) {
        return "Unable to write to " + path;
    }
}
