#pragma once
// "Save logs only if file was modified" (CheckBox8) in Settings.ini as
// "[LOGS] OnlyModified=Yes", so the window keeps it across starts and the
// checker follows it. The key is written only once the box has been ticked:
// a Settings.ini from before, where the box always started unticked, loads
// and saves as it did.

#include <string>

class IniDocument;
class SettingsControls;

inline constexpr const char* logFilterSection = "LOGS";
inline constexpr const char* logFilterKey = "OnlyModified";
inline constexpr const char* logFilterControl = "CheckBox8";

// Ticks the box for the exact "Yes", as every flag; unticks it otherwise.
void applyLogFilter(const IniDocument& document, SettingsControls& controls);

// "Yes" when the box is ticked; "No" only where the key is already there.
void storeLogFilter(IniDocument& document, const SettingsControls& controls);
