#pragma once
// How the program signs in to the mail server: with the [SMTP] password (the
// default) or with an OAuth2 bearer token from the user's own app
// registration at Microsoft, Google or another authorization server. The keys
// live in [SMTP] of Settings.ini and are written only when set, so an old
// Settings.ini loads and sends exactly as before.

#include <string>
#include <variant>

enum class MailAuth { Password, OAuth2 };
enum class OAuthProvider { Microsoft, Google, Custom };

struct OAuthSettings {                                 // [SMTP] keys, written only when set
    MailAuth auth = MailAuth::Password;                // Auth=password|oauth2
    OAuthProvider provider = OAuthProvider::Microsoft; // OAuthProvider=microsoft|google|custom
    std::string clientId;                              // OAuthClientId= (no built-in id or secret)
    std::string tenant; // OAuthTenant= (Microsoft; empty: "organizations")
    std::string scope;  // OAuthScope= (empty: the provider's)
    std::string authorizeUrl, tokenUrl, deviceUrl; // custom: OAuthAuthorizeUrl/TokenUrl/DeviceUrl
    std::string tokenFile;                         // TokenFile= (empty: see tokenFilePath)
    // OAuthClientSecret= (sealed as the passwords are): Google's desktop clients
    // have one, which Google sends along with the id and does not treat as secret.
    std::string clientSecret;
};

// The [SMTP] keys as Settings.ini spells them.
inline constexpr const char* oauthSection = "SMTP";

// The settings in appFolder's Settings.ini (appFolder ends in "/"); absent or
// unknown values read as the defaults.
OAuthSettings loadOAuthSettings(const std::string& appFolder);
// Writes the keys that differ from the defaults (and those the file already has); "" or the reason.
std::string saveOAuthSettings(const std::string& appFolder, const OAuthSettings& settings);

// The texts Settings.ini uses ("password", "oauth2"; "microsoft", "google", "custom").
std::string mailAuthText(MailAuth auth);
std::string providerText(OAuthProvider provider);
// false when text names none (case does not matter); the value then stays.
bool parseMailAuth(const std::string& text, MailAuth& auth);
bool parseProvider(const std::string& text, OAuthProvider& provider);

// Why value cannot be an OAuth endpoint ("" when it can): not an https://
// address, or an http:// one whose host is not a loopback address, or a
// control character.
std::string endpointProblem(const std::string& value);

// Why tenant cannot be a Microsoft tenant (a name such as contoso.onmicrosoft.com,
// an id, "organizations", "common" or "consumers"); "" when it can.
std::string tenantProblem(const std::string& tenant);

struct OAuthEndpoints {
    std::string authorize, token, device /* empty: no device flow */, scope;
    bool deviceFlowAllowed = false;
};
// The provider's endpoints; a reason when they cannot be used (no client id; an http:// endpoint
// not on a loopback address; a control character).
std::variant<OAuthEndpoints, std::string> endpointsOf(const OAuthSettings& settings);

// TokenFile= when set; else $CREDENTIALS_DIRECTORY/MailToken.dat when that variable names a
// folder holding it and appFolder holds none (systemd's credentials are read-only, so a
// rotated token goes to appFolder + "MailToken.dat", which wins from then on); else
// appFolder + "MailToken.dat".
std::string tokenFilePath(const std::string& appFolder, const OAuthSettings& settings);
// Where a renewed token is written: TokenFile= when set, else appFolder + "MailToken.dat".
std::string tokenWritePath(const std::string& appFolder, const OAuthSettings& settings);

inline constexpr const char* mailTokenFileName = "MailToken.dat";
