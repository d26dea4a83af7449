#include "config/live_settings.h"

#include "config/settings_file.h"

void LiveSettings::setLogOnlyModified(bool value) {
    std::lock_guard lock(mutex_);
    logOnlyModified_ = value;
}

bool LiveSettings::logOnlyModified() const {
    std::lock_guard lock(mutex_);
    return logOnlyModified_;
}

void LiveSettings::setEmail(const EmailSettings& email) {
    std::lock_guard lock(mutex_);
    email_ = email;
}

EmailSettings LiveSettings::email() const {
    std::lock_guard lock(mutex_);
    return email_;
}

EmailSettings emailSettingsOf(const SettingsControls& controls) {
    EmailSettings email;
    email.host = controls.text("Edit6");
    email.userName = controls.text("Edit7");
    email.password = controls.text("Edit8");
    email.from = controls.text("Edit12");
    email.to = controls.text("Edit9");
    email.cc = controls.text("Edit11");
    return email;
}
