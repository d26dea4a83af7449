#pragma once
// The settings --set, --set-secret and --show-settings know, named as in
// Settings.ini ("FTP.Server", "SITE.Ignore"), each with how it is stored and
// why the window would refuse a value, so a folder set up from the command
// line holds only what the window could have saved.

#include <optional>
#include <string>
#include <vector>

struct SettingKey {
    std::string section;
    std::string key;
    // The control of the main window's settings ("Edit4"); empty for the keys
    // of the Advanced Settings window and for the secret-file names.
    std::string control;
    bool flag = false;       // stored as "Yes" or "No"
    bool enciphered = false; // stored enciphered or sealed: up to two characters a byte
    bool secret = false;     // a password: never on the command line, masked when shown
    // Why value cannot be stored, as a sentence; empty when it can. Flags
    // are checked before this, and control characters for every key.
    std::string (*problem)(const std::string& value) = nullptr;
    bool secretOnly = false; // set with --set-secret only
    // What the checker reads when the key is absent, as --show-settings shows it.
    std::string absent;

    std::string name() const { return section + "." + key; }
};

// Every key in the order --show-settings prints them.
const std::vector<SettingKey>& settingKeys();

// The key of that name (sections and keys match without regard to case).
std::optional<SettingKey> findSettingKey(const std::string& name);

// The value to store for a typed one, or the sentence saying why the window
// would refuse it. A flag takes yes or no in any case and is stored as
// "Yes" or "No".
struct CheckedValue {
    std::string value;
    std::string problem;
};
CheckedValue checkSettingValue(const SettingKey& key, const std::string& typed);
