#include "config/control_values.h"

ControlValues::ControlValues()
    : texts_{{"Edit2", "21"}, {"Edit5", "60"}, {"Edit10", "/"}}, checks_{{"CheckBox1", true},
                                                                         {"CheckBox3", true}} {}

std::string ControlValues::text(const std::string& controlName) const {
    const auto it = texts_.find(controlName);
    return it == texts_.end() ? std::string() : it->second;
}

void ControlValues::setText(const std::string& controlName, const std::string& text) {
    texts_[controlName] = text;
}

bool ControlValues::checked(const std::string& controlName) const {
    const auto it = checks_.find(controlName);
    return it != checks_.end() && it->second;
}

void ControlValues::setChecked(const std::string& controlName, bool checked) {
    // No click handlers here: the start-at-login entry belongs to the desktop program.
    checks_[controlName] = checked;
}
