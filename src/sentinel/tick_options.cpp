#include "sentinel/tick_options.h"

#include "base/int_conversion.h"
#include "config/settings_file.h"

void copyTickOptions(const SettingsControls& controls, SentinelOptions& options) {
    options.autoRepair = controls.checked("CheckBox1");
    options.sendMail = controls.checked("CheckBox2");
    options.saveDifferent = controls.checked("CheckBox9");
    options.server = controls.text("Edit1");
    options.port = strToInt(controls.text("Edit2"));
    options.userName = controls.text("Edit3");
    options.password = controls.text("Edit4");
}
