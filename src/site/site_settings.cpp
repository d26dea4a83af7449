#include "site/site_settings.h"

#include "config/inherited_settings.h"
#include "site/ignore_patterns.h"

#include <algorithm>
#include <charconv>

namespace {

constexpr const char* section = siteSection;

std::string joined(const std::vector<std::string>& patterns) {
    std::string text;
    for (const auto& pattern : patterns) {
        if (!text.empty())
            text += ";";
        text += pattern;
    }
    return text;
}

} // namespace

SiteSettings siteSettingsOf(const IniDocument& document) {
    SiteSettings settings;
    settings.ignore = splitPatternList(document.value(section, "Ignore").value_or(""));
    settings.quarantine = document.value(section, "Quarantine").value_or("No") == "Yes";
    settings.connections = siteConnectionsOf(document.value(section, "Connections").value_or(""));
    settings.maxPaths = siteMaxPathsOf(document.value(section, "MaxPaths").value_or(""));
    settings.verifyWithinHours =
        siteVerifyWithinOf(document.value(section, "VerifyWithin").value_or(""));
    settings.alwaysVerify = splitPatternList(document.value(section, "AlwaysVerify").value_or(""));
    settings.serverFingerprints =
        document.value(section, "ServerFingerprints").value_or("No") == "Yes";
    return settings;
}

int siteConnectionsOf(const std::string& count) {
    int value = 0;
    const auto [end, error] = std::from_chars(count.data(), count.data() + count.size(), value);
    if (!count.empty() && error == std::errc() && end == count.data() + count.size())
        return std::clamp(value, 1, SiteSettings::maxConnections);
    return SiteSettings::defaultConnections;
}

std::size_t siteMaxPathsOf(const std::string& stored) {
    std::size_t value = 0;
    const auto [end, error] = std::from_chars(stored.data(), stored.data() + stored.size(), value);
    if (!stored.empty() && error == std::errc() && end == stored.data() + stored.size() &&
        value > 0)
        return value;
    return SiteSettings::defaultMaxPaths;
}

double siteVerifyWithinOf(const std::string& stored) {
    double value = 0;
    const auto [end, error] = std::from_chars(stored.data(), stored.data() + stored.size(), value);
    // Past ten years the window means "never": kept there so that seconds stay whole numbers.
    if (!stored.empty() && error == std::errc() && end == stored.data() + stored.size() &&
        value >= 0 && value <= 24.0 * 366 * 10)
        return value;
    return SiteSettings::defaultVerifyWithin;
}

std::string verifyWithinText(double hours) {
    char text[64];
    const auto [end, error] = std::to_chars(text, text + sizeof text, hours);
    return error == std::errc() ? std::string(text, end) : "24";
}

void setSiteSettings(IniDocument& document, const SiteSettings& settings) {
    document.setValue(section, "Ignore", joined(settings.ignore));
    document.setValue(section, "Quarantine", settings.quarantine ? "Yes" : "No");
    document.setValue(
        section, "Connections",
        std::to_string(std::clamp(settings.connections, 1, SiteSettings::maxConnections)));
    if (settings.maxPaths != SiteSettings::defaultMaxPaths || document.value(section, "MaxPaths"))
        document.setValue(section, "MaxPaths",
                          std::to_string(std::max<std::size_t>(settings.maxPaths, 1)));
    if (settings.verifyWithinHours != SiteSettings::defaultVerifyWithin ||
        document.value(section, "VerifyWithin"))
        document.setValue(section, "VerifyWithin", verifyWithinText(settings.verifyWithinHours));
    if (!settings.alwaysVerify.empty() || document.value(section, "AlwaysVerify"))
        document.setValue(section, "AlwaysVerify", joined(settings.alwaysVerify));
    if (settings.serverFingerprints || document.value(section, "ServerFingerprints"))
        document.setValue(section, "ServerFingerprints",
                          settings.serverFingerprints ? "Yes" : "No");
}

SiteSettings loadSiteSettings(const std::string& appFolder) {
    try {
        return siteSettingsOf(readSiteSettings(appFolder));
    } catch (...) {
        return {};
    }
}

std::optional<std::string> saveSiteSettings(const std::string& appFolder,
                                            const SiteSettings& settings) {
    try {
        TIniFile file(appFolder + "Settings.ini");
        const SiteSettingsLayers layers = readSiteSettingsLayers(appFolder);
        IniDocument document = layers.merged();
        setSiteSettings(document, settings);
        file.WriteDocument(layers.ownAfter(document));
        return std::nullopt;
    } catch (const std::exception& error) {
        return std::string(error.what());
    }
}
