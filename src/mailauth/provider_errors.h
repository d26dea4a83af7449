#pragma once
// What an OAuth error from the token endpoint means for the user: the code to
// quote (Microsoft's AADSTS number where the description has one, else the
// OAuth error), a few words, and whether only a new sign-in helps.

#include <string>

struct ProviderError {
    std::string code;
    std::string words; // "invalid_grant, AADSTS700082: the refresh token has expired ..."
    bool signInNeeded = false;
};

ProviderError explainProviderError(const std::string& error, const std::string& description);
