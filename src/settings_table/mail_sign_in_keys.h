#pragma once
// The [SMTP] keys of the mail sign-in that --set and --show-settings know,
// with the checks the window makes of them.

#include "settings_table/setting_keys.h"

#include <vector>

void addMailSignInKeys(std::vector<SettingKey>& keys);

// The field under which OAuthClientSecret is sealed (as mailauth reads it).
inline constexpr const char* clientSecretSetting = "SMTP.OAuthClientSecret";
