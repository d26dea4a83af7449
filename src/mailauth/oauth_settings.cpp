#include "mailauth/oauth_settings.h"

#include "base/file_system.h"
#include "base/line_text.h"
#include "config/advanced_settings.h"
#include "config/inherited_settings.h"
#include "secrets/secret_error.h"
#include "secrets/secret_store.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <sys/stat.h>
#include <vector>

namespace {

constexpr const char* clientSecretField = "SMTP.OAuthClientSecret";

std::string lower(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

// The keys in the order the file gets them, with the text a default reads as.
struct Key {
    const char* name;
    std::string OAuthSettings::*field; // null for the two choices and the secret
    const char* absent;
};
const Key keys[] = {
    {"Auth", nullptr, "password"},
    {"OAuthProvider", nullptr, "microsoft"},
    {"OAuthClientId", &OAuthSettings::clientId, ""},
    {"OAuthClientSecret", nullptr, ""},
    {"OAuthTenant", &OAuthSettings::tenant, ""},
    {"OAuthScope", &OAuthSettings::scope, ""},
    {"OAuthAuthorizeUrl", &OAuthSettings::authorizeUrl, ""},
    {"OAuthTokenUrl", &OAuthSettings::tokenUrl, ""},
    {"OAuthDeviceUrl", &OAuthSettings::deviceUrl, ""},
    {"TokenFile", &OAuthSettings::tokenFile, ""},
};

bool isLoopbackHost(const std::string& host) {
    if (host == "localhost" || host == "[::1]")
        return true;
    // 127.0.0.0/8 written as four decimal numbers.
    if (host.rfind("127.", 0) != 0)
        return false;
    int parts = 0;
    std::size_t start = 0;
    while (start <= host.size()) {
        const std::size_t dot = std::min(host.find('.', start), host.size());
        const std::string part = host.substr(start, dot - start);
        if (part.empty() || part.size() > 3 ||
            !std::all_of(part.begin(), part.end(),
                         [](unsigned char c) { return std::isdigit(c); }) ||
            std::stoi(part) > 255)
            return false;
        ++parts;
        start = dot + 1;
    }
    return parts == 4;
}

// The host of an http(s) address: between "//" and the first "/", "?" or "#",
// without a port or user information.
std::string hostOf(const std::string& url, std::size_t afterScheme) {
    std::string authority =
        url.substr(afterScheme, url.find_first_of("/?#", afterScheme) - afterScheme);
    if (const auto at = authority.rfind('@'); at != std::string::npos)
        authority.erase(0, at + 1);
    if (!authority.empty() && authority.front() == '[')
        return lower(authority.substr(0, authority.find(']') + 1));
    return lower(authority.substr(0, authority.find(':')));
}

bool tenantFits(const std::string& tenant) {
    return !tenant.empty() && tenant.size() <= 100 &&
           std::all_of(tenant.begin(), tenant.end(), [](unsigned char c) {
               return std::isalnum(c) || c == '-' || c == '.' || c == '_';
           });
}

} // namespace

std::string mailAuthText(MailAuth auth) {
    return auth == MailAuth::OAuth2 ? "oauth2" : "password";
}

std::string providerText(OAuthProvider provider) {
    switch (provider) {
    case OAuthProvider::Google:
        return "google";
    case OAuthProvider::Custom:
        return "custom";
    case OAuthProvider::Microsoft:
        break;
    }
    return "microsoft";
}

bool parseMailAuth(const std::string& text, MailAuth& auth) {
    const std::string word = lower(text);
    if (word != "password" && word != "oauth2")
        return false;
    auth = word == "oauth2" ? MailAuth::OAuth2 : MailAuth::Password;
    return true;
}

bool parseProvider(const std::string& text, OAuthProvider& provider) {
    const std::string word = lower(text);
    for (const OAuthProvider each :
         {OAuthProvider::Microsoft, OAuthProvider::Google, OAuthProvider::Custom})
        if (providerText(each) == word) {
            provider = each;
            return true;
        }
    return false;
}

OAuthSettings loadOAuthSettings(const std::string& appFolder) {
    AdvancedValues wanted;
    for (const Key& key : keys)
        wanted.emplace_back(key.name, "", oauthSection, key.absent);
    const AdvancedValues values = loadSettingsValues(appFolder, wanted);
    OAuthSettings settings;
    parseMailAuth(values[0].value, settings.auth);
    parseProvider(values[1].value, settings.provider);
    for (std::size_t i = 0; i < values.size(); ++i)
        if (keys[i].field)
            settings.*keys[i].field = values[i].value;
    if (!values[3].value.empty()) {
        // A secret that no longer opens reads as none: the provider then says so.
        try {
            SecretStore store = siteSecretStore(appFolder, readSiteSettingsLayers(appFolder));
            settings.clientSecret = store.open(clientSecretField, values[3].value);
        } catch (const Exception&) {
        }
    }
    return settings;
}

std::string saveOAuthSettings(const std::string& appFolder, const OAuthSettings& settings) {
    AdvancedValues values;
    AdvancedValues wanted;
    for (const Key& key : keys)
        wanted.emplace_back(key.name, "", oauthSection, key.absent);
    const AdvancedValues old = loadSettingsValues(appFolder, wanted);
    for (std::size_t i = 0; i < std::size(keys); ++i) {
        std::string value;
        if (i == 0)
            value = mailAuthText(settings.auth);
        else if (i == 1)
            value = providerText(settings.provider);
        else if (keys[i].field)
            value = settings.*keys[i].field;
        else if (!settings.clientSecret.empty()) {
            try {
                SecretStore store = siteSecretStore(appFolder, readSiteSettingsLayers(appFolder));
                value = store.keep(clientSecretField, settings.clientSecret, old[i].value, false);
            } catch (const Exception& error) {
                return "The client secret cannot be sealed: " + std::string(error.what());
            }
        }
        if (auto bad = firstControlCharacter(value))
            return std::string("[SMTP] ") + keys[i].name + " holds " + *bad + ".";
        values.emplace_back(keys[i].name, value, oauthSection, keys[i].absent);
    }
    if (auto failure = saveAdvancedSettings(appFolder, values))
        return *failure;
    return {};
}

std::string tenantProblem(const std::string& tenant) {
    return tenantFits(tenant)
               ? std::string()
               : "The tenant \"" + tenant + "\" is no tenant name or id (OAuthTenant).";
}

std::string endpointProblem(const std::string& value) {
    if (auto bad = firstControlCharacter(value))
        return "it holds " + *bad;
    const std::string start = lower(value.substr(0, 8));
    std::size_t afterScheme = 0;
    bool plain = false;
    if (start.rfind("https://", 0) == 0)
        afterScheme = 8;
    else if (start.rfind("http://", 0) == 0) {
        afterScheme = 7;
        plain = true;
    } else
        return "it is not an https:// address";
    const std::string host = hostOf(value, afterScheme);
    if (host.empty())
        return "it names no host";
    if (value.find_first_of(" \"<>\\^`{|}") != std::string::npos)
        return "it holds a character an address cannot hold";
    if (plain && !isLoopbackHost(host))
        return "an http:// address is only taken on a loopback address (127.0.0.1, [::1], "
               "localhost); use https://";
    return {};
}

std::variant<OAuthEndpoints, std::string> endpointsOf(const OAuthSettings& settings) {
    for (const std::string* field : {&settings.clientId, &settings.tenant, &settings.scope,
                                     &settings.clientSecret, &settings.tokenFile})
        if (auto bad = firstControlCharacter(*field))
            return "A mail sign-in setting holds " + *bad + ".";
    if (settings.clientId.empty())
        return std::string(
            "No client id is set for the mail sign-in: register the program with the "
            "provider and enter its application (client) id (OAuthClientId).");
    OAuthEndpoints endpoints;
    switch (settings.provider) {
    case OAuthProvider::Microsoft: {
        const std::string tenant = settings.tenant.empty() ? "organizations" : settings.tenant;
        if (std::string problem = tenantProblem(tenant); !problem.empty())
            return problem;
        const std::string base = "https://login.microsoftonline.com/" + tenant + "/oauth2/v2.0/";
        endpoints = {base + "authorize", base + "token", base + "devicecode",
                     "https://outlook.office.com/SMTP.Send offline_access", true};
        break;
    }
    case OAuthProvider::Google:
        // Google refuses Gmail's scope in the device flow: the browser only.
        endpoints = {"https://accounts.google.com/o/oauth2/v2/auth",
                     "https://oauth2.googleapis.com/token", "", "https://mail.google.com/", false};
        break;
    case OAuthProvider::Custom: {
        const std::pair<const char*, const std::string*> urls[] = {
            {"OAuthAuthorizeUrl", &settings.authorizeUrl},
            {"OAuthTokenUrl", &settings.tokenUrl},
            {"OAuthDeviceUrl", &settings.deviceUrl}};
        for (const auto& [name, url] : urls) {
            if (url->empty() && std::string(name) != "OAuthDeviceUrl" &&
                !(std::string(name) == "OAuthAuthorizeUrl" && !settings.deviceUrl.empty()))
                return std::string("The custom provider needs ") + name + ".";
            if (!url->empty())
                if (std::string problem = endpointProblem(*url); !problem.empty())
                    return std::string(name) + " is refused: " + problem + ".";
        }
        endpoints = {settings.authorizeUrl, settings.tokenUrl, settings.deviceUrl, "",
                     !settings.deviceUrl.empty()};
        break;
    }
    }
    if (!settings.scope.empty())
        endpoints.scope = settings.scope;
    return endpoints;
}

std::string tokenWritePath(const std::string& appFolder, const OAuthSettings& settings) {
    return settings.tokenFile.empty() ? appFolder + mailTokenFileName : settings.tokenFile;
}

std::string tokenFilePath(const std::string& appFolder, const OAuthSettings& settings) {
    if (!settings.tokenFile.empty())
        return settings.tokenFile;
    const std::string own = appFolder + mailTokenFileName;
    struct stat unused {};
    if (lstat(own.c_str(), &unused) == 0)
        return own;
    if (const char* credentials = std::getenv("CREDENTIALS_DIRECTORY");
        credentials && *credentials) {
        std::string folder = credentials;
        if (folder.back() != '/')
            folder += '/';
        if (lstat((folder + mailTokenFileName).c_str(), &unused) == 0)
            return folder + mailTokenFileName;
    }
    return own;
}
