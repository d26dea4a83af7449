// Feeds arbitrary bytes as a Settings.ini text: the INI store must keep the text
// byte for byte, read back what it writes, and loading the settings from it
// must end in a value or a clean exception, never a crash.

#include "base/exceptions.h"
#include "config/ini_file.h"
#include "config/settings_file.h"
#include "secrets/secret_store.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <string>

namespace {

class MapControls : public SettingsControls {
public:
    std::string text(const std::string& name) const override {
        const auto it = texts_.find(name);
        return it == texts_.end() ? std::string() : it->second;
    }
    void setText(const std::string& name, const std::string& value) override {
        texts_[name] = value;
    }
    bool checked(const std::string& name) const override {
        const auto it = boxes_.find(name);
        return it != boxes_.end() && it->second;
    }
    void setChecked(const std::string& name, bool value) override { boxes_[name] = value; }

private:
    std::map<std::string, std::string> texts_;
    std::map<std::string, bool> boxes_;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    IniDocument document = IniDocument::parse(text);
    if (document.text() != text)
        std::abort();

    MapControls controls;
    // A folder that does not exist: no key file, and the keyring given no time.
    SecretStore secrets("/nonexistent/", DesktopKeyring(std::chrono::milliseconds(1)));
    try {
        applySettings(document, controls, secrets);
    } catch (const Exception&) {
        // A bad enciphered value, or a password that cannot be opened, ends a
        // load; that is the rule, not a fault.
    }

    for (const SettingsRow& row : settingsRows) {
        const auto value = document.value(row.section, row.key);
        if (value && value->size() > IniDocument::maxValueLength)
            std::abort();
    }

    // Writing a plain value must read back as written, whatever surrounds it.
    document.setValue("EMAIL", "From", "someone@example.com");
    if (document.value("email", "FROM") != "someone@example.com")
        std::abort();
    if (IniDocument::parse(document.text()).value("EMAIL", "From") != "someone@example.com")
        std::abort();
    return 0;
}
