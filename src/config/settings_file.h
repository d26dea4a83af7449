#pragma once

#include "config/ini_file.h"

#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <vector>

class SecretStore;

// The window's controls as the settings file sees them, by their control names
// ("Edit1", "CheckBox6", ...). The window implements it; tests use a map.
class SettingsControls {
public:
    virtual ~SettingsControls() = default;
    virtual std::string text(const std::string& controlName) const = 0;
    virtual void setText(const std::string& controlName, const std::string& text) = 0;
    virtual bool checked(const std::string& controlName) const = 0;
    // Sets a check box. When its state changes, the box's click handler runs,
    // as for a user's click; the handler may throw, which ends a load.
    virtual void setChecked(const std::string& controlName, bool checked) = 0;
};

// The rows a load did not read (the row it stopped at and every later one),
// each with what its control showed right after that load. A save leaves such a
// key in the file as it stands unless the control shows something else by then,
// so values the user stored are never replaced by ones they never saw. Empty
// when the load read every row or found no file.
// A password whose kept value cannot be opened (its key file refused, the
// desktop's keyring out of reach) is such a row too, and the load goes on.
struct UnreadSettings {
    struct Row {
        std::size_t index; // into settingsRows
        std::string shown; // the control's text, or "Yes" or "No" for a check box
    };
    std::vector<Row> rows;
    // The passwords that could not be opened, each with the sentence saying
    // why ("The password FTP.Pass cannot be opened: ..."); each is in rows.
    struct Problem {
        std::size_t index;
        std::string text;
    };
    std::vector<Problem> problems;
    // Why the fleet's defaults.ini could not be read (the controls then show
    // the window's defaults where the site holds nothing); empty when it was.
    std::string defaultsProblem;
};

// Fills the controls from appFolder + "Settings.ini" when the file exists.
// Every failure is swallowed; a failure stops the load at that key, except a
// password that cannot be opened (see UnreadSettings). Returns the rows it did
// not read.
UnreadSettings loadSettings(const std::string& appFolder, SettingsControls& controls);

// Writes all eighteen keys (and the log filter, config/log_filter_setting.h)
// from the controls to appFolder + "Settings.ini" in
// one replace of the whole file, except keys the last load left unread and the
// user has not changed since (see UnreadSettings). Returns nullopt, or the
// message of the failure ("Unable to write to <full path>", or why a password
// cannot be kept); the file then keeps its previous content whole. Passwords
// are kept as stored_secrets.h says, never in the enciphered form.
std::optional<std::string> saveSettings(const std::string& appFolder,
                                        const SettingsControls& controls,
                                        const UnreadSettings& unread = {});

// How a control is kept in the file.
enum class StoredForm {
    Enciphered, // encipherToHex under credentialKey; an empty text stays empty
    Secret,     // a password: the key stays empty, [SECRETS] names where it is
                // kept (stored_secrets.h); the enciphered form of older versions is read
    Plain,      // the text as it stands
    Flag        // "Yes" or "No"; only the exact "Yes" ticks the box
};

struct SettingsRow {
    const char* section;
    const char* key;
    const char* control;
    StoredForm form;
};

// The eighteen keys in the order they are written and read.
extern const std::array<SettingsRow, 18> settingsRows;

// Fills the controls from a parsed file, row by row; throws at the first value
// that cannot be read (or when a check box's click handler throws), leaving that
// control and every later one as they were. Passwords are opened through secrets.
void applySettings(const IniDocument& document, SettingsControls& controls, SecretStore& secrets);

// The document with every row set from the controls in table order (rows of
// unread the user has not changed keep their stored value), the passwords
// kept through secrets. Throws ESecretError when one cannot be kept.
IniDocument updatedSettings(IniDocument document, const SettingsControls& controls,
                            const UnreadSettings& unread, SecretStore& secrets);
