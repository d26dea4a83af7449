#include "history/history_settings.h"

#include "config/advanced_settings.h"

HistorySettings loadHistorySettings(const std::string& appFolder, bool mailDetailsWhenAbsent) {
    // A marker no saved value can be tells an absent key from any value.
    const std::string absent(1, '\0');
    const AdvancedValues values = loadSettingsValues(
        appFolder, {AdvancedValue(mailDetailsKey, "", advancedSection, absent),
                    AdvancedValue(notificationsKey, "", advancedSection, absent)});
    HistorySettings settings;
    const std::string& mailDetails = values[0].value;
    settings.mailDetails = mailDetails == absent ? mailDetailsWhenAbsent : mailDetails == "Yes";
    settings.notifications = values[1].value != "No";
    return settings;
}
