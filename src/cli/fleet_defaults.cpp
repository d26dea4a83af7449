#include "cli/fleet_defaults.h"

#include "cli/exit_codes.h"
#include "cli/set_up_command.h"
#include "cli/unattended_options.h"
#include "config/cipher.h"
#include "config/inherited_settings.h"
#include "config/settings_file.h"
#include "config/stored_secrets.h"
#include "fleet/fleet_folder.h"
#include "secrets/secret_store.h"
#include "settings_table/mail_sign_in_keys.h"
#include "settings_table/setting_keys.h"

#include <ostream>

namespace {

const SettingsRow* mainRowOf(const SettingKey& key) {
    for (const SettingsRow& row : settingsRows)
        if (!key.control.empty() && key.control == row.control)
            return &row;
    return nullptr;
}

// Stores one change as a site's file would hold it: credentials enciphered,
// passwords sealed under the fleet's own key file.
void storeChange(IniDocument& document, const SettingKey& key, const std::string& typed,
                 SecretStore& secrets) {
    const std::string value = checkSettingValue(key, typed).value;
    if (const SettingsRow* row = mainRowOf(key)) {
        if (row->form == StoredForm::Secret) {
            writeSecret(document, *row, value, secrets);
            return;
        }
        document.setValue(key.section, key.key,
                          row->form == StoredForm::Enciphered && !value.empty()
                              ? encipherToHex(value, credentialKey())
                              : value);
        return;
    }
    if (key.name() == clientSecretSetting && !value.empty()) {
        document.setValue(key.section, key.key,
                          secrets.keep(clientSecretSetting, value,
                                       document.value(key.section, key.key).value_or(""), false));
        return;
    }
    document.setValue(key.section, key.key, value);
}

// Whether a site's own file holds the key, so it does not follow the defaults.
bool holdsItself(const IniDocument& own, const SettingKey& key) {
    const SettingsRow* row = mainRowOf(key);
    if (row && row->form == StoredForm::Secret)
        return own.value(secretsSection, key.name()).has_value() ||
               !own.value(key.section, key.key).value_or("").empty();
    return own.value(key.section, key.key).has_value();
}

} // namespace

int setFleetDefaults(const std::string& fleet, const std::vector<std::string>& rest,
                     std::ostream& out, std::ostream& err) {
    std::vector<std::string> arguments{"brindlequill-check"};
    arguments.insert(arguments.end(), rest.begin(), rest.end());
    std::vector<char*> pointers;
    for (std::string& argument : arguments)
        pointers.push_back(argument.data());
    const int count = static_cast<int>(pointers.size());
    UnattendedOptions options;
    for (int i = 1; i < count; ++i) {
        const auto taken = options.take(count, pointers.data(), i);
        if (taken && !taken->empty()) {
            err << "brindlequill-check: " << *taken << "\n";
            return exitUsage;
        }
        if (!taken || !options.listChanges.empty() || options.showSettings ||
            options.checkSettings || options.signInMail || options.dryRun || options.verbose ||
            options.quiet) {
            err << "brindlequill-check: with --sites, --set and --set-secret change the shared "
                   "defaults (defaults.ini); every other set-up option takes --site NAME\n";
            return exitUsage;
        }
    }
    std::vector<SettingChange> changes;
    const std::vector<std::string> problems = typedSettingChanges(options, changes);
    if (!problems.empty()) {
        for (const std::string& problem : problems)
            err << "brindlequill-check: " << problem << "\n";
        err << "brindlequill-check: nothing was changed.\n";
        return exitUsage;
    }
    const std::string path = fleet + defaultsFileName;
    IniDocument document;
    try {
        document = readDefaultsFile(path).value_or(IniDocument());
    } catch (const std::exception& error) {
        err << "brindlequill-check: " << error.what() << "; nothing was changed.\n";
        return exitSettingsIncomplete;
    }
    try {
        SecretStore secrets(fleet);
        for (const SettingChange& change : changes)
            storeChange(document, *findSettingKey(change.name), change.value, secrets);
        TIniFile(path).WriteDocument(std::move(document));
        secrets.forgetDropped();
    } catch (const std::exception& error) {
        err << "brindlequill-check: " << error.what() << "\n";
        return exitFailed;
    }
    for (const SettingChange& change : changes)
        out << "set " << findSettingKey(change.name)->name() << " in " << path << "\n";
    for (const FleetSite& site : listFleet(fleet).sites) {
        IniDocument own;
        try {
            own = TIniFile(site.folder + "Settings.ini").Document();
        } catch (const std::exception&) {
            continue; // a fleet run or --status says why
        }
        for (const SettingChange& change : changes) {
            const SettingKey key = *findSettingKey(change.name);
            if (holdsItself(own, key))
                out << "site " << site.name << " does not follow: it sets " << key.name()
                    << " itself\n";
        }
    }
    return exitNormal;
}
