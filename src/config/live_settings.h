#pragma once

#include <mutex>
#include <string>

// What the check cycle's worker reads from the window at the moment of use:
// the log filter box and the e-mail fields. The window writes here on every
// change of those controls; the worker never touches a widget.
struct EmailSettings {
    std::string host;     // Edit6 "SMTP Server"
    std::string userName; // Edit7 "SMTP Username"
    std::string password; // Edit8 "SMTP Password"
    std::string from;     // Edit12 "Send Email From"
    std::string to;       // Edit9 "Send Email To"
    std::string cc;       // Edit11 "CC"
};

class SettingsControls;

// The e-mail fields as the controls show them.
EmailSettings emailSettingsOf(const SettingsControls& controls);

class LiveSettings {
public:
    // CheckBox8 "Save logs only if file was modified".
    void setLogOnlyModified(bool value);
    bool logOnlyModified() const;

    void setEmail(const EmailSettings& email);
    EmailSettings email() const;

private:
    mutable std::mutex mutex_;
    bool logOnlyModified_ = false;
    EmailSettings email_;
};
