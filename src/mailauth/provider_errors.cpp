#include "mailauth/provider_errors.h"

#include "base/line_text.h"

#include <cctype>

namespace {

// Microsoft's codes that users meet most, in words (see README, "Mail sign-in").
struct Known {
    const char* code;
    const char* words;
};
const Known knownCodes[] = {
    {"AADSTS700082", "the sign-in expired after 90 days without use"},
    {"AADSTS70008", "the sign-in expired"},
    {"AADSTS70000", "the refresh token was already used or revoked"},
    {"AADSTS50173", "the password changed since the sign-in"},
    {"AADSTS65001",
     "the app was never granted consent in this tenant; an administrator must consent"},
    {"AADSTS50076", "a policy now asks for multi-factor sign-in"},
    {"AADSTS50079", "a policy now asks for multi-factor sign-in"},
    {"AADSTS53003", "a conditional access policy blocked the sign-in"},
    {"AADSTS700016", "the tenant knows no app with this client id"},
    {"AADSTS90002", "the tenant does not exist"},
    {"AADSTS50020", "the account is not in this tenant"},
    {"AADSTS7000218", "the app registration must allow public client flows"},
};

const char* oauthWords(const std::string& error) {
    if (error == "invalid_grant")
        return "the sign-in was refused: it expired, was revoked, or the password changed";
    if (error == "invalid_client" || error == "unauthorized_client")
        return "the provider does not accept this client id for this flow";
    if (error == "invalid_scope")
        return "the provider does not accept the scope";
    if (error == "interaction_required" || error == "consent_required" || error == "login_required")
        return "the provider wants the user to sign in again";
    if (error == "access_denied")
        return "the sign-in was declined";
    return nullptr;
}

} // namespace

ProviderError explainProviderError(const std::string& error, const std::string& description) {
    ProviderError result;
    std::string aadsts;
    if (const std::size_t at = description.find("AADSTS"); at != std::string::npos) {
        std::size_t end = at + 6;
        while (end < description.size() &&
               std::isdigit(static_cast<unsigned char>(description[end])))
            ++end;
        if (end > at + 6)
            aadsts = description.substr(at, end - at);
    }
    const std::string oauth = singleLine(error.substr(0, 64));
    result.code = aadsts.empty() ? oauth : aadsts;
    result.signInNeeded = error == "invalid_grant" || error == "interaction_required" ||
                          error == "consent_required" || error == "login_required";
    // Microsoft's code in words where we know it, else the provider's own
    // description, else what the OAuth error means.
    std::string words;
    for (const Known& known : knownCodes)
        if (aadsts == known.code)
            words = known.words;
    if (words.empty() && !description.empty()) {
        // "AADSTS50058: A silent sign-in..." names its code once, after the error.
        const std::string own = aadsts.empty() || description.rfind(aadsts + ": ", 0) != 0
                                    ? description
                                    : description.substr(aadsts.size() + 2);
        words = singleLine(own.substr(0, 200));
    }
    if (words.empty())
        if (const char* general = oauthWords(error))
            words = general;
    result.words = oauth.empty() ? "no error code" : oauth;
    if (!aadsts.empty())
        result.words += ", " + aadsts;
    if (!words.empty())
        result.words += ": " + words;
    return result;
}
