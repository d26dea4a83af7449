#pragma once

#include "mailauth/oauth_settings.h"
#include "report/email_report.h"

#include <optional>
#include <string>
#include <utility>
#include <vector>

// An access-token source for EmailReport that hands out given tokens (the
// second once the server refused the first) and records each ask.
struct ScriptedTokens {
    ScriptedTokens(std::string first, std::string refreshed)
        : first(std::move(first)), refreshed(std::move(refreshed)) {}

    MailTokenSource source() {
        return
            [this](const OAuthSettings&, bool refresh) -> std::variant<std::string, SignInFailure> {
                asks.push_back(refresh);
                if (failure)
                    return *failure;
                return refresh ? refreshed : first;
            };
    }

    std::string first, refreshed;
    std::optional<SignInFailure> failure;
    std::vector<bool> asks; // refresh, per ask
};

// [SMTP] Auth=oauth2 with this provider in appFolder's Settings.ini; "" or the reason.
inline std::string useOAuth(const std::string& appFolder, OAuthProvider provider) {
    OAuthSettings settings = loadOAuthSettings(appFolder);
    settings.auth = MailAuth::OAuth2;
    settings.provider = provider;
    settings.clientId = "test-client";
    return saveOAuthSettings(appFolder, settings);
}
