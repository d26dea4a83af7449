#pragma once
// Every key of Settings.ini (and of a fleet's defaults.ini, which holds the
// same keys), named once: its section and key ("FTP.Server", "SITE.Ignore"),
// the kind of value, what an absent key reads as, whether it is a secret, how
// it is stored and why a value is refused. The checker's --set,
// --set-secret and --show-settings, and the window's Advanced Settings form,
// take their defaults and checks from here, so a folder set up from the
// command line holds only what the window could have saved.

#include <optional>
#include <string>
#include <vector>

enum class SettingKind {
    YesNo,  // stored as "Yes" or "No"
    Number, // a whole or decimal number, as its check says
    Text,
    Path, // a file's path
};

struct SettingKey {
    std::string section;
    std::string key;
    // The control of the main window's settings ("Edit4"); empty for the keys
    // of the Advanced Settings window and for the secret-file names.
    std::string control;
    SettingKind kind = SettingKind::Text;
    bool enciphered = false; // stored enciphered or sealed: up to two characters a byte
    bool secret = false;     // a password: never on the command line, masked when shown
    // Why value cannot be stored, as a sentence; empty when it can. Flags
    // are checked before this, and control characters for every key.
    std::string (*problem)(const std::string& value) = nullptr;
    bool secretOnly = false; // set with --set-secret only
    // What the checker reads when the key is absent, as --show-settings shows it.
    std::string absent;

    std::string name() const { return section + "." + key; }
    bool flag() const { return kind == SettingKind::YesNo; }
};

// Every key in the order --show-settings prints them.
const std::vector<SettingKey>& settingKeys();

// The key of that name (sections and keys match without regard to case).
std::optional<SettingKey> findSettingKey(const std::string& name);
// The same by its section and key; the key must be in the table.
const SettingKey& settingKey(const std::string& section, const std::string& key);

// The value to store for a typed one, or the sentence saying why the window
// would refuse it. A flag takes yes or no in any case and is stored as
// "Yes" or "No".
struct CheckedValue {
    std::string value;
    std::string problem;
};
CheckedValue checkSettingValue(const SettingKey& key, const std::string& typed);
