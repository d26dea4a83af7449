#include "config/log_filter_setting.h"

#include "config/ini_file.h"
#include "config/settings_file.h"

void applyLogFilter(const IniDocument& document, SettingsControls& controls) {
    controls.setChecked(logFilterControl,
                        document.value(logFilterSection, logFilterKey).value_or("") == "Yes");
}

void storeLogFilter(IniDocument& document, const SettingsControls& controls) {
    const bool on = controls.checked(logFilterControl);
    if (on || document.value(logFilterSection, logFilterKey))
        document.setValue(logFilterSection, logFilterKey, on ? "Yes" : "No");
}
