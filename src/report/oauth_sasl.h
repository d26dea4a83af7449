#pragma once
// The two SASL mechanisms that carry an OAuth2 bearer token over SMTP AUTH:
// XOAUTH2 (Google's and Microsoft's) and OAUTHBEARER (RFC 7628).

#include <optional>
#include <string>
#include <vector>

enum class OAuthMechanism { XOAuth2, OAuthBearer };

// The mechanism's name on the AUTH line.
const char* mechanismName(OAuthMechanism mechanism);

// The mechanism for a server announcing these (upper-case) mechanisms:
// OAUTHBEARER when announced and bearerAllowed (the provider takes it), else
// XOAUTH2 when announced; nullopt when neither fits.
std::optional<OAuthMechanism> chooseOAuthMechanism(const std::vector<std::string>& announced,
                                                   bool bearerAllowed);

// The client's response before Base64:
//   XOAUTH2      "user=" user ^A "auth=Bearer " token ^A ^A
//   OAUTHBEARER  "n,a=" user "," ^A "host=" host ^A "port=" port ^A
//                "auth=Bearer " token ^A ^A   (the user escaped as RFC 5801's saslname)
std::string oauthClientResponse(OAuthMechanism mechanism, const std::string& user,
                                const std::string& host, int port, const std::string& token);

// What the client sends to a server's error challenge so that the server
// finishes the exchange: an empty line for XOAUTH2, Base64 of the single byte
// 0x01 for OAUTHBEARER (RFC 7628 3.2.3).
std::string oauthChallengeAnswer(OAuthMechanism mechanism);

// The server's error challenge: Base64 of a JSON object with "status",
// "schemes" and "scope" (each "" when absent).
struct OAuthChallenge {
    std::string status, schemes, scope;
};
// nullopt when the text is no Base64 of a JSON object.
std::optional<OAuthChallenge> parseOAuthChallenge(const std::string& base64Text);
