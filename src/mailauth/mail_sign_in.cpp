#include "mailauth/mail_sign_in.h"

#include "base/line_text.h"
#include "check/stop_signal.h"
#include "config/advanced_settings.h"
#include "config/cipher.h"
#include "mailauth/pkce.h"
#include "mailauth/provider_errors.h"
#include "mailauth/token_endpoint.h"
#include "mailauth/token_file.h"

#include <nlohmann/json.hpp>

#include <ctime>

namespace {

constexpr const char* renewal = "to renew the mail sign-in";
constexpr const char* deviceGrant = "urn:ietf:params:oauth:grant-type:device_code";
// An access token this close to its end is renewed before use.
constexpr std::chrono::seconds renewalMargin(60);

std::int64_t now() {
    return static_cast<std::int64_t>(std::time(nullptr));
}

// The mailbox an OpenID id_token names (email, then preferred_username, then
// upn); only shown, so its signature does not matter here.
std::string addressInIdToken(const std::string& idToken) {
    const std::size_t first = idToken.find('.');
    const std::size_t second = idToken.find('.', first + 1);
    if (first == std::string::npos || second == std::string::npos)
        return {};
    const nlohmann::json claims = nlohmann::json::parse(
        base64UrlDecode(idToken.substr(first + 1, second - first - 1)), nullptr, false);
    if (!claims.is_object())
        return {};
    for (const char* key : {"email", "preferred_username", "upn"})
        if (const auto found = claims.find(key); found != claims.end() && found->is_string()) {
            const std::string address = found->get<std::string>();
            if (!address.empty() && address.size() < 320 && !hasControlCharacter(address))
                return address;
        }
    return {};
}

// [SMTP] User of Settings.ini, the mailbox that signs in.
std::string settingsUser(const std::string& appFolder) {
    const AdvancedValues values =
        loadSettingsValues(appFolder, {AdvancedValue("User", "", "SMTP")});
    if (values[0].value.empty())
        return {};
    try {
        std::string user = decipherFromHex(values[0].value, credentialKey());
        return hasControlCharacter(user) ? std::string() : user;
    } catch (const std::exception&) {
        return {};
    }
}

SignInFailure plainFailure(std::string cause, bool signInNeeded = false) {
    SignInFailure failure;
    failure.cause = std::move(cause);
    failure.signInNeeded = signInNeeded;
    return failure;
}

} // namespace

struct MailSignIn::State {
    std::string appFolder;
    OAuthSettings settings;
    std::chrono::seconds timeout;

    // Serialises the exchanges with the token endpoint, so two senders never
    // spend the same refresh token.
    std::mutex exchange;
    // Guards what follows.
    mutable std::mutex data;
    std::string address;
    std::string accessToken;
    std::chrono::steady_clock::time_point accessExpiry;
    std::string verifier, state, redirectUri;
    std::string deviceCode;
    int deviceInterval = 5;
    std::chrono::steady_clock::time_point deviceDeadline;

    std::string knownAddress() const {
        std::lock_guard lock(data);
        return address;
    }
    std::string who() const {
        const std::string known = knownAddress();
        return known.empty() ? std::string("this mailbox") : known;
    }

    std::string signInAgain() const {
        return "sign in again from Advanced Settings, or run brindlequill-check --sign-in-mail";
    }

    // Saves what a token answer brought (the refresh token first of all) and
    // keeps the access token; the status, or why it could not be saved.
    std::variant<SignInStatus, SignInFailure> keep(const EndpointAnswer& answer,
                                                   const StoredSignIn* previous) {
        const std::string access = answer.get("access_token");
        if (access.empty())
            return plainFailure("The sign-in service answered without an access token.");
        StoredSignIn stored;
        stored.refreshToken = answer.get("refresh_token");
        if (stored.refreshToken.empty() && previous)
            stored.refreshToken = previous->refreshToken;
        if (stored.refreshToken.empty())
            return plainFailure(
                "The sign-in service gave no refresh token, so the sign-in would not "
                "last: check that the scope asks for offline access "
                "(offline_access at Microsoft).",
                true);
        stored.address = addressInIdToken(answer.get("id_token"));
        if (stored.address.empty())
            stored.address =
                previous && !previous->address.empty() ? previous->address : knownAddress();
        stored.renewedAt = now();
        if (const std::int64_t lasts = answer.number("refresh_token_expires_in", -1); lasts >= 0)
            stored.refreshExpiresAt = stored.renewedAt + lasts;
        else if (previous && stored.refreshToken == previous->refreshToken)
            stored.refreshExpiresAt = previous->refreshExpiresAt;
        // The rotated refresh token goes to disk before the access token is used.
        const std::string path = tokenWritePath(appFolder, settings);
        if (std::string problem = writeTokenFile(path, appFolder, stored); !problem.empty()) {
            const bool lost = previous && stored.refreshToken != previous->refreshToken;
            return plainFailure(
                problem + (lost ? "; the renewed sign-in is lost, " + signInAgain() : ""), lost);
        }
        std::lock_guard lock(data);
        if (!stored.address.empty())
            address = stored.address;
        accessToken = access;
        accessExpiry = std::chrono::steady_clock::now() +
                       std::chrono::seconds(answer.number("expires_in", 3600));
        return SignInStatus{stored.address, stored.renewedAt, stored.refreshExpiresAt};
    }

    SignInFailure refused(const EndpointAnswer& answer, const std::string& during) const {
        const ProviderError meaning =
            explainProviderError(answer.get("error"), answer.get("error_description"));
        SignInFailure failure;
        failure.providerCode = meaning.code;
        failure.signInNeeded = meaning.signInNeeded;
        const bool renewing = during == renewal;
        std::string cause = renewing && meaning.signInNeeded
                                ? "The mail sign-in for " + who() + " has expired; " + signInAgain()
                                : "The mail sign-in service refused " + during;
        failure.cause = cause + " (" + meaning.words + ")";
        return failure;
    }

    SignInFailure unreachable(const EndpointAnswer& answer) const {
        return plainFailure("The mail sign-in service " + answer.failure + ".");
    }

    FormFields withClient(FormFields fields) const {
        fields.emplace_back("client_id", settings.clientId);
        if (!settings.clientSecret.empty())
            fields.emplace_back("client_secret", settings.clientSecret);
        return fields;
    }
};

MailSignIn::MailSignIn(std::string appFolder, OAuthSettings settings,
                       std::chrono::seconds httpTimeout)
    : state_(std::make_unique<State>()) {
    state_->appFolder = std::move(appFolder);
    state_->settings = std::move(settings);
    state_->timeout = httpTimeout;
    state_->address = settingsUser(state_->appFolder);
    if (auto stored = readTokenFile(tokenFile(), state_->appFolder);
        std::holds_alternative<StoredSignIn>(stored) &&
        !std::get<StoredSignIn>(stored).address.empty())
        state_->address = std::get<StoredSignIn>(stored).address;
}

MailSignIn::~MailSignIn() = default;

std::string MailSignIn::tokenFile() const {
    return tokenFilePath(state_->appFolder, state_->settings);
}

void MailSignIn::setAddress(std::string address) {
    std::lock_guard lock(state_->data);
    state_->address = std::move(address);
}

std::variant<std::string, SignInFailure> MailSignIn::accessToken(bool refresh) {
    State& s = *state_;
    std::lock_guard exchange(s.exchange);
    {
        std::lock_guard lock(s.data);
        if (refresh)
            s.accessToken.clear();
        if (!s.accessToken.empty() &&
            std::chrono::steady_clock::now() + renewalMargin < s.accessExpiry)
            return s.accessToken;
    }
    const auto endpoints = endpointsOf(s.settings);
    if (const auto* reason = std::get_if<std::string>(&endpoints))
        return plainFailure("The mail sign-in cannot be used: " + *reason);
    const std::string path = tokenFile();
    auto read = readTokenFile(path, s.appFolder);
    if (const auto* problem = std::get_if<TokenFileProblem>(&read))
        return plainFailure(problem->reason + "; " +
                                (problem->missing ? "sign in from Advanced Settings, or run "
                                                    "brindlequill-check --sign-in-mail"
                                                  : s.signInAgain()),
                            true);
    const StoredSignIn& stored = std::get<StoredSignIn>(read);
    if (!stored.address.empty()) {
        std::lock_guard lock(s.data);
        s.address = stored.address;
    }
    const OAuthEndpoints& at = std::get<OAuthEndpoints>(endpoints);
    FormFields fields =
        s.withClient({{"grant_type", "refresh_token"}, {"refresh_token", stored.refreshToken}});
    if (!at.scope.empty())
        fields.emplace_back("scope", at.scope);
    const EndpointAnswer answer = postForm(at.token, fields, s.timeout);
    if (!answer.failure.empty())
        return s.unreachable(answer);
    if (answer.has("error"))
        return s.refused(answer, renewal);
    auto kept = s.keep(answer, &stored);
    if (auto* failure = std::get_if<SignInFailure>(&kept))
        return std::move(*failure);
    std::lock_guard lock(s.data);
    return s.accessToken;
}

std::optional<SignInStatus> MailSignIn::status() const {
    auto read = readTokenFile(tokenFile(), state_->appFolder);
    if (!std::holds_alternative<StoredSignIn>(read))
        return std::nullopt;
    const StoredSignIn& stored = std::get<StoredSignIn>(read);
    return SignInStatus{stored.address.empty() ? state_->who() : stored.address, stored.renewedAt,
                        stored.refreshExpiresAt};
}

std::string MailSignIn::signOut() {
    std::lock_guard exchange(state_->exchange);
    {
        std::lock_guard lock(state_->data);
        state_->accessToken.clear();
    }
    std::string problem = removeTokenFile(tokenWritePath(state_->appFolder, state_->settings));
    if (problem.empty() && tokenFile() != tokenWritePath(state_->appFolder, state_->settings))
        return "The sign-in in " + tokenFile() +
               " is systemd's credential, which only its unit can remove";
    return problem;
}

std::string MailSignIn::browserAddress(int redirectPort) {
    State& s = *state_;
    const auto endpoints = endpointsOf(s.settings);
    if (!std::holds_alternative<OAuthEndpoints>(endpoints) ||
        std::get<OAuthEndpoints>(endpoints).authorize.empty())
        return {};
    const OAuthEndpoints& at = std::get<OAuthEndpoints>(endpoints);
    std::lock_guard lock(s.data);
    s.verifier = makeCodeVerifier();
    s.state = randomUrlText(16);
    s.redirectUri = "http://127.0.0.1:" + std::to_string(redirectPort) + "/";
    FormFields fields = {{"client_id", s.settings.clientId},
                         {"response_type", "code"},
                         {"redirect_uri", s.redirectUri},
                         {"scope", at.scope},
                         {"state", s.state},
                         {"code_challenge", codeChallengeS256(s.verifier)},
                         {"code_challenge_method", "S256"}};
    if (s.settings.provider == OAuthProvider::Google) {
        // Google gives a refresh token only for offline access, and again only with consent.
        fields.emplace_back("access_type", "offline");
        fields.emplace_back("prompt", "consent");
    }
    if (!s.address.empty())
        fields.emplace_back("login_hint", s.address);
    return at.authorize + (at.authorize.find('?') == std::string::npos ? "?" : "&") +
           formEncode(fields);
}

std::variant<SignInStatus, SignInFailure>
MailSignIn::finishBrowser(const std::string& redirectQuery) {
    State& s = *state_;
    std::lock_guard exchange(s.exchange);
    const auto endpoints = endpointsOf(s.settings);
    if (const auto* reason = std::get_if<std::string>(&endpoints))
        return plainFailure("The mail sign-in cannot be used: " + *reason);
    std::string verifier, expectedState, redirectUri;
    {
        std::lock_guard lock(s.data);
        verifier = std::exchange(s.verifier, {});
        expectedState = std::exchange(s.state, {});
        redirectUri = s.redirectUri;
    }
    if (verifier.empty())
        return plainFailure("No browser sign-in was started.");
    const auto query = parseQuery(redirectQuery);
    const auto field = [&query](const char* name) {
        const auto found = query.find(name);
        return found == query.end() ? std::string() : found->second;
    };
    if (field("state") != expectedState)
        return plainFailure("The browser brought an answer that does not belong to this sign-in "
                            "(its state differs); sign in again.");
    if (!field("error").empty()) {
        const ProviderError meaning =
            explainProviderError(field("error"), field("error_description"));
        SignInFailure failure =
            plainFailure("The sign-in in the browser did not succeed (" + meaning.words + ")");
        failure.providerCode = meaning.code;
        return failure;
    }
    if (field("code").empty())
        return plainFailure("The browser brought no authorization code; sign in again.");
    const OAuthEndpoints& at = std::get<OAuthEndpoints>(endpoints);
    const EndpointAnswer answer = postForm(at.token,
                                           s.withClient({{"grant_type", "authorization_code"},
                                                         {"code", field("code")},
                                                         {"redirect_uri", redirectUri},
                                                         {"code_verifier", verifier}}),
                                           s.timeout);
    if (!answer.failure.empty())
        return s.unreachable(answer);
    if (answer.has("error"))
        return s.refused(answer, "the sign-in");
    return s.keep(answer, nullptr);
}

std::variant<DeviceCode, SignInFailure> MailSignIn::startDevice() {
    State& s = *state_;
    const auto endpoints = endpointsOf(s.settings);
    if (const auto* reason = std::get_if<std::string>(&endpoints))
        return plainFailure("The mail sign-in cannot be used: " + *reason);
    const OAuthEndpoints& at = std::get<OAuthEndpoints>(endpoints);
    if (!at.deviceFlowAllowed || at.device.empty())
        return plainFailure(
            "The provider " + providerText(s.settings.provider) +
            " does not allow signing in to mail with a code; sign in with a browser.");
    FormFields fields = {{"client_id", s.settings.clientId}};
    if (!at.scope.empty())
        fields.emplace_back("scope", at.scope);
    const EndpointAnswer answer = postForm(at.device, fields, s.timeout);
    if (!answer.failure.empty())
        return s.unreachable(answer);
    if (answer.has("error"))
        return s.refused(answer, "to start the sign-in");
    DeviceCode code;
    code.verificationUri = answer.has("verification_uri") ? answer.get("verification_uri")
                                                          : answer.get("verification_url");
    code.userCode = answer.get("user_code");
    code.intervalSeconds =
        static_cast<int>(std::clamp<std::int64_t>(answer.number("interval", 5), 1, 60));
    code.expiresInSeconds =
        static_cast<int>(std::clamp<std::int64_t>(answer.number("expires_in", 900), 1, 3600));
    const std::string deviceCode = answer.get("device_code");
    if (deviceCode.empty() || code.userCode.empty() || code.verificationUri.empty() ||
        hasControlCharacter(code.userCode) || hasControlCharacter(code.verificationUri))
        return plainFailure("The mail sign-in service answered without a usable code.");
    std::lock_guard lock(s.data);
    s.deviceCode = deviceCode;
    s.deviceInterval = code.intervalSeconds;
    s.deviceDeadline =
        std::chrono::steady_clock::now() + std::chrono::seconds(code.expiresInSeconds);
    return code;
}

std::variant<SignInStatus, SignInFailure> MailSignIn::pollDevice(const StopSignal* stop) {
    State& s = *state_;
    std::lock_guard exchange(s.exchange);
    const auto endpoints = endpointsOf(s.settings);
    if (const auto* reason = std::get_if<std::string>(&endpoints))
        return plainFailure("The mail sign-in cannot be used: " + *reason);
    const OAuthEndpoints& at = std::get<OAuthEndpoints>(endpoints);
    std::string deviceCode;
    int interval = 5;
    std::chrono::steady_clock::time_point deadline;
    {
        std::lock_guard lock(s.data);
        deviceCode = std::exchange(s.deviceCode, {});
        interval = s.deviceInterval;
        deadline = s.deviceDeadline;
    }
    if (deviceCode.empty())
        return plainFailure("No sign-in with a code was started.");
    // Waiting changes nothing the caller sees; StopSignal::waitFor is only not marked const.
    StopSignal never;
    StopSignal& waiter = stop ? const_cast<StopSignal&>(*stop) : never;
    for (;;) {
        if (waiter.waitFor(std::chrono::seconds(interval)))
            return plainFailure("The sign-in was stopped before it was done.");
        if (std::chrono::steady_clock::now() > deadline)
            return plainFailure("The code expired before the sign-in was done; start again.");
        const EndpointAnswer answer = postForm(
            at.token, s.withClient({{"grant_type", deviceGrant}, {"device_code", deviceCode}}),
            s.timeout, stop);
        if (!answer.failure.empty())
            return s.unreachable(answer);
        const std::string error = answer.get("error");
        if (error == "authorization_pending")
            continue;
        if (error == "slow_down") {
            interval += 5; // RFC 8628 3.5
            continue;
        }
        if (error == "expired_token")
            return plainFailure("The code expired before the sign-in was done; start again.");
        if (error == "access_denied")
            return plainFailure("The sign-in was declined.");
        if (!error.empty())
            return s.refused(answer, "the sign-in");
        return s.keep(answer, nullptr);
    }
}
