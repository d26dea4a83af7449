#pragma once
// The custom provider pointed at the authorization server of the tests
// (tests/servers/oauth_server.py) listening on port.

#include "mailauth/oauth_settings.h"

#include <string>

inline OAuthSettings oauthTestSettings(int port) {
    const std::string base = "http://127.0.0.1:" + std::to_string(port);
    OAuthSettings settings;
    settings.auth = MailAuth::OAuth2;
    settings.provider = OAuthProvider::Custom;
    settings.clientId = "test-client";
    settings.authorizeUrl = base + "/authorize";
    settings.tokenUrl = base + "/token";
    settings.deviceUrl = base + "/device";
    return settings;
}
