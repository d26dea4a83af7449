#include "config/stored_secrets.h"

#include "config/cipher.h"
#include "config/inherited_settings.h"
#include "config/secret_files.h"
#include "config/settings_file.h"
#include "secrets/secret_store.h"

std::string secretName(const SettingsRow& row) {
    return std::string(row.section) + "." + row.key;
}

std::string readSecret(const IniDocument& document, const SettingsRow& row, SecretStore& store) {
    const std::string old = document.value(row.section, row.key).value_or("");
    if (!old.empty())
        return decipherFromHex(old, credentialKey());
    const std::string stored = document.value(secretsSection, secretName(row)).value_or("");
    if (stored.empty())
        return {};
    return store.open(secretName(row), stored);
}

void writeSecret(IniDocument& document, const SettingsRow& row, const std::string& value,
                 SecretStore& store) {
    const std::string name = secretName(row);
    const auto previous = document.value(secretsSection, name);
    // Older versions read an empty password here; they never see the new form.
    document.setValue(row.section, row.key, "");
    if (value.empty()) {
        if (previous) {
            store.drop(*previous);
            document.setValue(secretsSection, name, "");
        }
        return;
    }
    const bool inKeyring = document.value(secretsSection, keyringKey).value_or("") == "Yes";
    document.setValue(secretsSection, name,
                      store.keep(name, value, previous.value_or(""), inKeyring));
}

std::vector<std::string> secretPlaces(const std::string& appFolder) {
    SiteSettingsLayers layers;
    try {
        layers = readSiteSettingsLayers(appFolder);
    } catch (...) {
        // Unreadable: every password reads as not set, as the checker sees it.
    }
    const IniDocument document = layers.merged();
    const SecretStore store = siteSecretStore(appFolder, layers);
    std::vector<std::string> places;
    for (const SettingsRow& row : settingsRows) {
        if (row.form != StoredForm::Secret)
            continue;
        const std::string name = secretName(row);
        std::string place;
        const std::string old = document.value(row.section, row.key).value_or("");
        const std::string stored = document.value(secretsSection, name).value_or("");
        if (!old.empty())
            place = "is kept in the old enciphered form, which whoever reads Settings.ini can "
                    "undo; the next save of the settings moves it";
        else if (!stored.empty())
            place = "is kept " + store.placeOf(stored);
        else
            place = "is not set";
        for (const SecretFileKey& file : secretFileKeys)
            if (file.control == std::string(row.control) &&
                !document.value(file.section, file.key).value_or("").empty())
                place += "; runs of brindlequill-check read it from the file " +
                         std::string(file.section) + "." + file.key + " names instead";
        places.push_back(name + " " + place);
    }
    return places;
}
