#include "alerts/mail_sign_in_alerts.h"

#include "base/atomic_file.h"
#include "base/clock.h"

#include <cstdio>
#include <ctime>
#include <fstream>
#include <utility>

namespace {

constexpr const char* kSignInAgain =
    "sign in again from Advanced Settings, or run brindlequill-check --sign-in-mail";

std::string localTime(std::int64_t seconds) {
    const std::time_t time = static_cast<std::time_t>(seconds);
    std::tm parts{};
    char text[32] = {};
    if (!localtime_r(&time, &parts) ||
        std::strftime(text, sizeof text, "%Y-%m-%d %H:%M", &parts) == 0)
        return std::to_string(seconds);
    return text;
}

std::string mailbox(const std::optional<SignInStatus>& signedIn) {
    return signedIn && !signedIn->address.empty() ? signedIn->address : "the mail server";
}

std::int64_t numberOf(const std::string& text) {
    try {
        return std::stoll(text);
    } catch (...) {
        return 0; // unreadable: told again, never lost
    }
}

} // namespace

MailSignInAlerts::MailSignInAlerts(std::string appFolder, const Clock& clock, Sender send,
                                   TimeSource now)
    : appFolder_(std::move(appFolder)), clock_(clock), send_(std::move(send)),
      now_(std::move(now)) {}

std::int64_t MailSignInAlerts::nowSeconds() const {
    return std::chrono::duration_cast<std::chrono::seconds>(now_().time_since_epoch()).count();
}

MailSignInAlerts::State MailSignInAlerts::load() const {
    State state;
    std::ifstream in(appFolder_ + stateFileName);
    for (std::string line; std::getline(in, line);) {
        const auto equals = line.find('=');
        if (equals == std::string::npos)
            continue;
        const std::string key = line.substr(0, equals);
        const std::string value = line.substr(equals + 1);
        if (key == "refused-sign-in") {
            state.refusedTold = true;
            state.refusedSignIn = numberOf(value);
        } else if (key == "warned-expiry") {
            state.warnedExpiry = numberOf(value);
        }
    }
    return state;
}

void MailSignInAlerts::store(const State& state) const {
    const std::string path = appFolder_ + stateFileName;
    if (!state.refusedTold && state.warnedExpiry == 0) {
        std::remove(path.c_str());
        return;
    }
    std::string content;
    if (state.refusedTold)
        content += "refused-sign-in=" + std::to_string(state.refusedSignIn) + "\n";
    if (state.warnedExpiry != 0)
        content += "warned-expiry=" + std::to_string(state.warnedExpiry) + "\n";
    // A state that cannot be written only makes the alert come again.
    replaceFileAtomically(path, content, 0600);
}

void MailSignInAlerts::refused(const SignInFailure& failure,
                               const std::optional<SignInStatus>& signedIn,
                               const std::string& server) {
    if (!failure.signInNeeded || !send_)
        return;
    std::lock_guard lock(mutex_);
    State state = load();
    const std::int64_t signIn = signedIn ? signedIn->renewedAt : 0;
    if (state.refusedTold && state.refusedSignIn == signIn)
        return;
    std::string cause = failure.cause.empty() ? "The mail sign-in for " + mailbox(signedIn) +
                                                    " has expired; " + kSignInAgain
                                              : failure.cause;
    if (cause.back() == '.')
        cause.pop_back();
    const std::string body =
        "Date: " + clock_.shortDate() + " Time: " + clock_.longTime() + " ALERT: " + cause +
        (failure.providerCode.empty() ? std::string()
                                      : " (the provider's code: " + failure.providerCode + ")") +
        ". No mail can be sent until then; this alert comes by the other outputs only.";
    OutgoingReport report(ReportKind::Alert, body, server);
    report.byMail = false; // the mail would need the very sign-in that was refused
    if (!send_(report).empty())
        return;
    state.refusedTold = true;
    state.refusedSignIn = signIn;
    store(state);
}

std::optional<SignInStatus> MailSignInAlerts::storedSignIn(bool& oauth) const {
    const OAuthSettings settings = loadOAuthSettings(appFolder_);
    oauth = settings.auth == MailAuth::OAuth2;
    if (!oauth)
        return std::nullopt;
    return MailSignIn(appFolder_, settings).status();
}

void MailSignInAlerts::refused(const SignInFailure& failure, const std::string& server) {
    if (!failure.signInNeeded)
        return;
    bool oauth = false;
    const auto signedIn = storedSignIn(oauth);
    refused(failure, signedIn, server);
}

void MailSignInAlerts::afterCycle(const std::string& server, bool byMail) {
    bool oauth = false;
    const auto signedIn = storedSignIn(oauth);
    if (oauth)
        afterCycle(signedIn, server, byMail);
}

void MailSignInAlerts::afterCycle(const std::optional<SignInStatus>& signedIn,
                                  const std::string& server, bool byMail) {
    std::lock_guard lock(mutex_);
    State state = load();
    const State before = state;
    // A sign-in renewed or made since the refusal was told: the next refusal is news.
    if (state.refusedTold && signedIn && signedIn->renewedAt != state.refusedSignIn)
        state.refusedTold = false;
    const std::int64_t expires = signedIn ? signedIn->refreshExpiresAt : 0;
    const std::int64_t now = nowSeconds();
    const std::int64_t ahead =
        std::chrono::duration_cast<std::chrono::seconds>(warningAhead).count();
    if (send_ && expires > 0 && state.warnedExpiry != expires && now >= expires - ahead &&
        now < expires) {
        OutgoingReport report(ReportKind::Alert,
                              "Date: " + clock_.shortDate() + " Time: " + clock_.longTime() +
                                  " WARNING: The mail sign-in for " + mailbox(signedIn) +
                                  " expires " + localTime(expires) + "; " + kSignInAgain +
                                  " before then, or mail stops.",
                              server);
        report.byMail = byMail;
        if (send_(report).empty())
            state.warnedExpiry = expires;
    }
    if (state.refusedTold != before.refusedTold || state.warnedExpiry != before.warnedExpiry)
        store(state);
}
