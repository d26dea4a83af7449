#include "settings_table/mail_sign_in_keys.h"

#include "mailauth/oauth_settings.h"

namespace {

std::string authProblem(const std::string& value) {
    MailAuth auth{};
    return parseMailAuth(value, auth) ? std::string()
                                      : "SMTP.Auth takes password or oauth2, not '" + value + "'.";
}

std::string providerProblem(const std::string& value) {
    OAuthProvider provider{};
    return parseProvider(value, provider)
               ? std::string()
               : "SMTP.OAuthProvider takes microsoft, google or custom, not '" + value + "'.";
}

std::string tenantValueProblem(const std::string& value) {
    return value.empty() ? std::string() : tenantProblem(value);
}

template <const char* name> std::string urlProblem(const std::string& value) {
    if (value.empty())
        return {};
    const std::string problem = endpointProblem(value);
    return problem.empty() ? problem
                           : std::string("SMTP.") + name + " is refused: " + problem + ".";
}
constexpr char authorizeName[] = "OAuthAuthorizeUrl";
constexpr char tokenName[] = "OAuthTokenUrl";
constexpr char deviceName[] = "OAuthDeviceUrl";

// The checker and the window run in different folders: only a full path means one file.
std::string tokenFileProblem(const std::string& value) {
    if (value.empty() || value.front() == '/')
        return {};
    return "SMTP.TokenFile takes a full path (starting with /), not '" + value + "'.";
}

} // namespace

void addMailSignInKeys(std::vector<SettingKey>& keys) {
    const auto add = [&keys](const char* name, std::string (*problem)(const std::string&),
                             std::string absent, bool secret = false,
                             SettingKind kind = SettingKind::Text) {
        SettingKey key;
        key.kind = kind;
        key.section = oauthSection;
        key.key = name;
        key.problem = problem;
        key.absent = std::move(absent);
        key.secret = key.secretOnly = key.enciphered = secret;
        keys.push_back(std::move(key));
    };
    add("Auth", authProblem, "password");
    add("OAuthProvider", providerProblem, "microsoft");
    add("OAuthClientId", nullptr, "");
    add("OAuthClientSecret", nullptr, "", true);
    add("OAuthTenant", tenantValueProblem, "");
    add("OAuthScope", nullptr, "");
    add("OAuthAuthorizeUrl", urlProblem<authorizeName>, "");
    add("OAuthTokenUrl", urlProblem<tokenName>, "");
    add("OAuthDeviceUrl", urlProblem<deviceName>, "");
    add("TokenFile", tokenFileProblem, "", false, SettingKind::Path);
}
