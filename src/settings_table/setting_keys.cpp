#include "settings_table/setting_keys.h"

#include "alerts/cycle_metrics.h"
#include "alerts/watch_alerts.h"
#include "alerts/web_hook_formats.h"
#include "alerts/web_hooks.h"
#include "base/int_conversion.h"
#include "base/url_credentials.h"
#include "config/advanced_settings.h"
#include "config/ini_file.h"
#include "config/log_filter_setting.h"
#include "config/row_refusals.h"
#include "config/settings_file.h"
#include "config/stored_secrets.h"
#include "history/history_settings.h"
#include "settings_table/mail_sign_in_keys.h"
#include "site/ignore_patterns.h"
#include "site/site_settings.h"
#include "transport/ftp_address.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <stdexcept>
#include <variant>

namespace {

std::string lowerCase(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

bool decimalNumber(const std::string& text, long long max, long long& number) {
    if (text.empty() || text.size() > 18 ||
        text.find_first_not_of("0123456789") != std::string::npos)
        return false;
    number = std::stoll(text);
    return number <= max;
}

std::string portProblem(const std::string& value) {
    long long port = 0;
    if (decimalNumber(value, 65535, port) && port >= 1)
        return {};
    return "The FTP port " + value + " is not a whole number from 1 to 65535.";
}

std::string serverProblem(const std::string& value) {
    if (value.empty())
        return {};
    const auto address = parseFtpAddress(value, 21);
    if (const auto* problem = std::get_if<std::string>(&address))
        return "The FTP server " + maskedCredentials(value) + " cannot be used: " + *problem;
    return {};
}

// The window refuses to start a timer of 5 minutes or less.
std::string minutesProblem(const std::string& value) {
    long long minutes = 0;
    if (value.empty() || (decimalNumber(value, 2147483647, minutes) && minutes > 5))
        return {};
    return "The minutes between checks " + value + " are not a whole number higher than 5.";
}

std::string ignoreProblem(const std::string& value) {
    for (const std::string& pattern : splitPatternList(value))
        if (std::string problem = ignorePatternProblem(pattern); !problem.empty())
            return problem;
    return {};
}

// The same for the patterns of files verified every cycle, named as such.
std::string alwaysVerifyProblem(const std::string& value) {
    std::string problem = ignoreProblem(value);
    const std::string ignoreName = "The ignore pattern";
    if (problem.starts_with(ignoreName))
        problem.replace(0, ignoreName.size(), "The \"Always verify\" pattern");
    return problem;
}

std::string connectionsProblem(const std::string& value) {
    long long connections = 0;
    if (decimalNumber(value, SiteSettings::maxConnections, connections) && connections >= 1)
        return {};
    return "The number of connections " + value + " is not a whole number from 1 to " +
           std::to_string(SiteSettings::maxConnections) + ".";
}

std::string maxPathsProblem(const std::string& value) {
    long long paths = 0;
    if (decimalNumber(value, 999'999'999'999, paths) && paths >= 1)
        return {};
    return "The most paths of a folder row " + value + " is not a whole number of at least 1.";
}

std::string verifyWithinProblem(const std::string& value) {
    // The window's spin box goes to ten years; so does a value typed here.
    constexpr double mostHours = 87'600;
    char* end = nullptr;
    const double hours = value.empty() ? -1 : std::strtod(value.c_str(), &end);
    if (end && *end == '\0' && std::isfinite(hours) && hours >= 0 && hours <= mostHours &&
        value.find_first_not_of("0123456789.") == std::string::npos)
        return {};
    return "The hours within which every file is verified " + value +
           " are not a number from 0 to 87600.";
}

std::string webhookFormatProblem(const std::string& value) {
    std::string known;
    for (const WebHookFormatName& name : webHookFormatNames()) {
        if (value == name.stored)
            return {};
        known += (known.empty() ? "" : ", ") + std::string(name.stored);
    }
    return "The webhook format " + value + " is not one of " + known + ".";
}

std::string heartbeatProblem(const std::string& value) {
    return webHookUrlProblem("heartbeat URL", value);
}

std::string webhookProblem(const std::string& value) {
    return webHookUrlProblem("webhook URL", value);
}

std::vector<SettingKey> buildKeys() {
    std::vector<SettingKey> keys;
    for (const SettingsRow& row : settingsRows) {
        SettingKey key;
        key.section = row.section;
        key.key = row.key;
        key.control = row.control;
        key.kind = row.form == StoredForm::Flag ? SettingKind::YesNo : SettingKind::Text;
        key.enciphered = row.form == StoredForm::Enciphered || row.form == StoredForm::Secret;
        const std::string name = key.name();
        key.secret = key.secretOnly = name == "FTP.Pass" || name == "SMTP.Pass";
        if (name == "FTP.Server") {
            key.problem = serverProblem;
        } else if (name == "FTP.Port") {
            key.problem = portProblem;
            key.kind = SettingKind::Number;
        } else if (name == "MONITOR.Time") {
            key.problem = minutesProblem;
            key.kind = SettingKind::Number;
        }
        keys.push_back(std::move(key));
    }
    // "Save logs only if file was modified": a box of the window, in a section of its own.
    SettingKey logFilter;
    logFilter.section = logFilterSection;
    logFilter.key = logFilterKey;
    logFilter.control = logFilterControl;
    logFilter.kind = SettingKind::YesNo;
    logFilter.absent = "No";
    keys.push_back(std::move(logFilter));
    // The keys of the Advanced Settings window and the password files.
    const auto add = [&keys](const char* section, const char* name, SettingKind kind,
                             std::string (*problem)(const std::string&), std::string absent) {
        SettingKey key;
        key.section = section;
        key.key = name;
        key.kind = kind;
        key.problem = problem;
        key.absent = std::move(absent);
        keys.push_back(std::move(key));
    };
    using enum SettingKind;
    add("FTP", "PassFile", Path, nullptr, "");
    add("SMTP", "PassFile", Path, nullptr, "");
    add(secretsSection, keyringKey, YesNo, nullptr, "No");
    add(advancedSection, "SftpKey", Path, sftpKeyFileProblem, "");
    add(advancedSection, mailDetailsKey, YesNo, nullptr, "No");
    add(advancedSection, notificationsKey, YesNo, nullptr, "Yes");
    add(siteSection, "Ignore", Text, ignoreProblem, "");
    add(siteSection, "Quarantine", YesNo, nullptr, "No");
    add(siteSection, "Connections", Number, connectionsProblem,
        std::to_string(SiteSettings::defaultConnections));
    add(siteSection, "MaxPaths", Number, maxPathsProblem,
        std::to_string(SiteSettings::defaultMaxPaths));
    add(siteSection, "VerifyWithin", Number, verifyWithinProblem,
        verifyWithinText(SiteSettings::defaultVerifyWithin));
    add(siteSection, "AlwaysVerify", Text, alwaysVerifyProblem, "");
    add(siteSection, "ServerFingerprints", YesNo, nullptr, "No");
    add(alertsSection, "RepeatHours", Number, WatchAlerts::repeatHoursProblem,
        std::to_string(WatchAlerts::defaultRepeatHours));
    add(alertsSection, heartbeatUrlKey, Text, heartbeatProblem, "");
    add(alertsSection, webhookUrlKey, Text, webhookProblem, "");
    add(alertsSection, webhookFormatKey, Text, webhookFormatProblem,
        webHookFormatNames().front().stored);
    add(alertsSection, metricsFileKey, Path, nullptr, "");
    addMailSignInKeys(keys);
    return keys;
}

} // namespace

const std::vector<SettingKey>& settingKeys() {
    static const std::vector<SettingKey> keys = buildKeys();
    return keys;
}

std::optional<SettingKey> findSettingKey(const std::string& name) {
    const std::string wanted = lowerCase(name);
    for (const SettingKey& key : settingKeys())
        if (lowerCase(key.name()) == wanted)
            return key;
    return std::nullopt;
}

const SettingKey& settingKey(const std::string& section, const std::string& key) {
    const std::string wanted = lowerCase(section + "." + key);
    for (const SettingKey& each : settingKeys())
        if (lowerCase(each.name()) == wanted)
            return each;
    throw std::logic_error("no setting " + section + "." + key + " in the table");
}

CheckedValue checkSettingValue(const SettingKey& key, const std::string& typed) {
    CheckedValue checked{typed, {}};
    if (const auto refusal = refusalOfControlCharacters(key.name(), typed)) {
        checked.problem = *refusal;
        return checked;
    }
    if (key.flag()) {
        const std::string answer = lowerCase(typed);
        if (answer != "yes" && answer != "no")
            checked.problem = key.name() + " takes Yes or No, not '" + typed + "'.";
        checked.value = answer == "yes" ? "Yes" : "No";
        return checked;
    }
    if (key.problem)
        checked.problem = key.problem(typed);
    // Enciphered values take two digits a byte.
    if (checked.problem.empty() &&
        typed.size() * (key.enciphered ? 2 : 1) > IniDocument::maxValueLength)
        checked.problem = key.name() + " is longer than Settings.ini can hold.";
    return checked;
}
