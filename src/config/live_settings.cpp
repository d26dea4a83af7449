#include "config/live_settings.h"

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
