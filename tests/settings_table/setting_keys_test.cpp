// The one table of settings against the readers the cycle uses: what the
// table says an absent key reads as is what its reader returns, the same
// value stored reads back the same, and each default passes its own check.
#include "alerts/watch_alerts.h"
#include "alerts/web_hook_formats.h"
#include "config/inherited_settings.h"
#include "config/settings_file.h"
#include "history/history_settings.h"
#include "mailauth/oauth_settings.h"
#include "settings_table/setting_keys.h"
#include "site/site_settings.h"
#include "support/temp_dir.h"

#include <gmock/gmock.h>

#include <functional>
#include <map>

namespace {

std::string yesNo(bool on) {
    return on ? "Yes" : "No";
}

std::string formatText(WebHookFormat format) {
    for (const WebHookFormatName& name : webHookFormatNames())
        if (name.format == format)
            return name.stored;
    return "?";
}

// Each reader as the cycle or the checker calls it, its answer as the file
// would spell it.
const std::map<std::string, std::function<std::string(const std::string&)>>& readers() {
    static const std::map<std::string, std::function<std::string(const std::string&)>> map{
        {"SITE.Connections",
         [](const std::string& f) { return std::to_string(loadSiteSettings(f).connections); }},
        {"SITE.MaxPaths",
         [](const std::string& f) { return std::to_string(loadSiteSettings(f).maxPaths); }},
        {"SITE.VerifyWithin",
         [](const std::string& f) {
             return verifyWithinText(loadSiteSettings(f).verifyWithinHours);
         }},
        {"SITE.Quarantine",
         [](const std::string& f) { return yesNo(loadSiteSettings(f).quarantine); }},
        {"SITE.ServerFingerprints",
         [](const std::string& f) { return yesNo(loadSiteSettings(f).serverFingerprints); }},
        {"ALERTS.RepeatHours",
         [](const std::string& f) { return std::to_string(WatchAlerts::repeatHours(f)); }},
        {"ALERTS.WebhookFormat",
         [](const std::string& f) {
             return formatText(webHookFormatOf(
                 readSiteSettings(f).value("ALERTS", "WebhookFormat").value_or("")));
         }},
        {"ADVANCED.MailDetails",
         [](const std::string& f) { return yesNo(loadHistorySettings(f, false).mailDetails); }},
        {"ADVANCED.Notifications",
         [](const std::string& f) { return yesNo(loadHistorySettings(f, false).notifications); }},
        {"SMTP.Auth", [](const std::string& f) { return mailAuthText(loadOAuthSettings(f).auth); }},
        {"SMTP.OAuthProvider",
         [](const std::string& f) { return providerText(loadOAuthSettings(f).provider); }},
    };
    return map;
}

// A value other than the default that the key's check takes.
const std::map<std::string, std::string> others{
    {"SITE.Connections", "3"},          {"SITE.MaxPaths", "5000"},
    {"SITE.VerifyWithin", "0.5"},       {"SITE.Quarantine", "Yes"},
    {"SITE.ServerFingerprints", "Yes"}, {"ALERTS.RepeatHours", "6"},
    {"ALERTS.WebhookFormat", "json"},   {"ADVANCED.MailDetails", "Yes"},
    {"ADVANCED.Notifications", "No"},   {"SMTP.Auth", "oauth2"},
    {"SMTP.OAuthProvider", "google"},
};

TEST(SettingTable, EachDefaultIsWhatItsReaderReturnsAndEachValueReadsBack) {
    for (const auto& [name, read] : readers()) {
        const auto key = findSettingKey(name);
        ASSERT_TRUE(key) << name;
        TempDir folder;
        writeFile(folder.file("Settings.ini"), "[FTP]\r\nPort=21\r\n");
        EXPECT_EQ(read(folder.path()), key->absent) << name << " absent";
        for (const std::string& stored : {key->absent, others.at(name)}) {
            EXPECT_EQ(checkSettingValue(*key, stored).problem, "") << name << "=" << stored;
            writeFile(folder.file("Settings.ini"),
                      "[" + key->section + "]\r\n" + key->key + "=" + stored + "\r\n");
            EXPECT_EQ(read(folder.path()), stored) << name << "=" << stored;
        }
    }
}

// Every key the checker and the form check has its default pass that check,
// and a yes/no key takes nothing else.
TEST(SettingTable, EveryDefaultPassesItsOwnCheck) {
    for (const SettingKey& key : settingKeys()) {
        if (!key.control.empty() || key.absent.empty())
            continue;
        EXPECT_EQ(checkSettingValue(key, key.absent).problem, "") << key.name();
        if (key.flag()) {
            EXPECT_NE(checkSettingValue(key, "maybe").problem, "") << key.name();
        }
    }
}

} // namespace
