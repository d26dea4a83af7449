#pragma once

#include <array>
#include <string>

class IniDocument;
class TIniFile;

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

// Fills the controls from appFolder + "Settings.ini" when the file exists.
// Every failure is swallowed; a failure stops the load at that key.
void loadSettings(const std::string& appFolder, SettingsControls& controls);

// Writes all eighteen keys from the controls to appFolder + "Settings.ini".
// Failures are swallowed.
void saveSettings(const std::string& appFolder, const SettingsControls& controls);

// How a control is kept in the file.
enum class StoredForm {
    Enciphered, // encipherToHex under credentialKey; an empty text stays empty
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
// control and every later one as they were.
void applySettings(const IniDocument& document, SettingsControls& controls);

// Writes every row to the file in table order; throws at the first failed write.
void storeSettings(TIniFile& ini, const SettingsControls& controls);
