#pragma once

#include "config/settings_file.h"

#include <map>
#include <string>

// Settings held as plain values by control name, for callers without a window
// (the headless checker). Starts from the window's defaults.
class ControlValues : public SettingsControls {
public:
    ControlValues();

    std::string text(const std::string& controlName) const override;
    void setText(const std::string& controlName, const std::string& text) override;
    bool checked(const std::string& controlName) const override;
    void setChecked(const std::string& controlName, bool checked) override;

private:
    std::map<std::string, std::string> texts_;
    std::map<std::string, bool> checks_;
};
