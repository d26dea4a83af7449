#pragma once
// The mail sign-in with OAuth2: the refresh token kept sealed in MailToken.dat,
// access tokens in memory only, and the two ways to sign in (the browser with
// a loopback redirect and PKCE, RFC 8252 and 7636; the device code, RFC 8628).
// Tokens never leave this room except as the access token handed to SMTP.

#include "mailauth/oauth_settings.h"

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <variant>

class StopSignal;

struct SignInFailure {
    std::string cause; // words for the user, e.g. "The mail sign-in for reports@example.com has
                       // expired; sign in again from Advanced Settings, or run
                       // brindlequill-check --sign-in-mail"
    std::string providerCode;  // "invalid_grant", "AADSTS700082", "" when none
    bool signInNeeded = false; // the refresh token is refused, missing or unreadable
};

struct SignInStatus {
    std::string address;
    std::int64_t renewedAt = 0;        // seconds since the epoch
    std::int64_t refreshExpiresAt = 0; // 0: not known to expire
};

struct DeviceCode {
    std::string verificationUri, userCode;
    int intervalSeconds = 5;
    int expiresInSeconds = 900;
};

class MailSignIn { // thread-safe
public:
    // appFolder ends in "/". The mailbox shown as "Signed in as" is the one the
    // provider names, else [SMTP] User of appFolder's Settings.ini (setAddress).
    MailSignIn(std::string appFolder, OAuthSettings settings,
               std::chrono::seconds httpTimeout = std::chrono::seconds(30));
    ~MailSignIn();
    MailSignIn(const MailSignIn&) = delete;
    MailSignIn& operator=(const MailSignIn&) = delete;

    // An access token for SMTP: the one in memory while it lasts, else refreshed (refresh=true
    // forces it, after the server refused the last). A rotated refresh token is written (one
    // atomic replace) before the answer is used any further.
    std::variant<std::string, SignInFailure> accessToken(bool refresh = false);
    std::optional<SignInStatus> status() const; // nullopt: not signed in
    std::string signOut();                      // removes the token file; "" or the reason

    // Browser flow (RFC 8252 + PKCE S256): the address to open, for a redirect to
    // http://127.0.0.1:<port>/ ; then finish with what the redirect brought.
    std::string browserAddress(int redirectPort);
    std::variant<SignInStatus, SignInFailure> finishBrowser(const std::string& redirectQuery);

    // Device flow (RFC 8628).
    std::variant<DeviceCode, SignInFailure> startDevice();
    std::variant<SignInStatus, SignInFailure> pollDevice(const StopSignal* stop = nullptr);

    // The token file this sign-in reads and writes.
    std::string tokenFile() const;
    // Sets the mailbox named when the provider's answer names none ([SMTP] User).
    void setAddress(std::string address);

private:
    struct State;
    std::unique_ptr<State> state_;
};
