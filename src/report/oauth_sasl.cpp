#include "report/oauth_sasl.h"

#include "base/base64.h"

#include <algorithm>
#include <nlohmann/json.hpp>

namespace {

constexpr char kvsep = '\x01';

// RFC 5801's saslname: "=" and "," would end the field early.
std::string saslName(const std::string& user) {
    std::string result;
    for (const char c : user) {
        if (c == '=')
            result += "=3D";
        else if (c == ',')
            result += "=2C";
        else
            result += c;
    }
    return result;
}

std::string textField(const nlohmann::json& object, const char* key) {
    const auto found = object.find(key);
    if (found == object.end())
        return "";
    if (found->is_string())
        return found->get<std::string>();
    if (found->is_number_integer())
        return std::to_string(found->get<long long>());
    return found->dump();
}

bool has(const std::vector<std::string>& list, const char* name) {
    return std::find(list.begin(), list.end(), name) != list.end();
}

} // namespace

const char* mechanismName(OAuthMechanism mechanism) {
    return mechanism == OAuthMechanism::XOAuth2 ? "XOAUTH2" : "OAUTHBEARER";
}

std::optional<OAuthMechanism> chooseOAuthMechanism(const std::vector<std::string>& announced,
                                                   bool bearerAllowed) {
    if (bearerAllowed && has(announced, "OAUTHBEARER"))
        return OAuthMechanism::OAuthBearer;
    if (has(announced, "XOAUTH2"))
        return OAuthMechanism::XOAuth2;
    return std::nullopt;
}

std::string oauthClientResponse(OAuthMechanism mechanism, const std::string& user,
                                const std::string& host, int port, const std::string& token) {
    if (mechanism == OAuthMechanism::XOAuth2)
        return "user=" + user + kvsep + "auth=Bearer " + token + kvsep + kvsep;
    return "n,a=" + saslName(user) + "," + kvsep + "host=" + host + kvsep +
           "port=" + std::to_string(port) + kvsep + "auth=Bearer " + token + kvsep + kvsep;
}

std::string oauthChallengeAnswer(OAuthMechanism mechanism) {
    return mechanism == OAuthMechanism::XOAuth2 ? "" : base64Encode(std::string(1, kvsep));
}

std::optional<OAuthChallenge> parseOAuthChallenge(const std::string& base64Text) {
    const std::optional<std::string> json = base64Decode(base64Text);
    if (!json)
        return std::nullopt;
    const nlohmann::json object = nlohmann::json::parse(*json, nullptr, false);
    if (!object.is_object())
        return std::nullopt;
    return OAuthChallenge{textField(object, "status"), textField(object, "schemes"),
                          textField(object, "scope")};
}
