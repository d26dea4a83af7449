#pragma once
// Alerts about the mail sign-in (OAuth2). A refresh the provider refuses means
// no mail goes out until someone signs in again, so that alert goes by the
// outputs that need no mail (the webhook, the desktop notification), naming
// the cause and the provider's code, once for each sign-in that is refused
// rather than at every cycle. A sign-in the provider said will expire (Google
// apps in testing: 7 days) is warned about once, a day before. The state lies
// in mailsignin.state beside Settings.ini, so a restart or the next run of the
// checker does not tell it again.

#include "mailauth/mail_sign_in.h"
#include "records/outgoing_report.h"

#include <chrono>
#include <functional>
#include <mutex>
#include <optional>
#include <string>

class Clock;

class MailSignInAlerts { // thread-safe
public:
    // Sends the report by every output that takes it (report.byMail says
    // whether mail is one); "" when it went out, else it is tried again later.
    using Sender = std::function<std::string(const OutgoingReport& report)>;
    using TimeSource = std::function<std::chrono::system_clock::time_point()>;

    static constexpr const char* stateFileName = "mailsignin.state";
    // How long before a known expiry the warning comes.
    static constexpr std::chrono::hours warningAhead{24};

    MailSignInAlerts(
        std::string appFolder, const Clock& clock, Sender send,
        TimeSource now = [] { return std::chrono::system_clock::now(); });

    // A token could not be had. Only a refusal that needs a new sign-in
    // (failure.signInNeeded) alerts, by webhook and notification alone, once
    // for the sign-in refused: signedIn is what the token file holds (nullopt:
    // none). server names the site.
    void refused(const SignInFailure& failure, const std::optional<SignInStatus>& signedIn,
                 const std::string& server);
    // The same with what the folder's token file holds now.
    void refused(const SignInFailure& failure, const std::string& server);

    // After a cycle, with what the token file holds: a renewed or new sign-in
    // ends a refusal already told (the next one is told again), and a sign-in
    // that expires within warningAhead is warned about, by mail as well when
    // byMail, since mail still goes.
    void afterCycle(const std::optional<SignInStatus>& signedIn, const std::string& server,
                    bool byMail = true);
    // The same for the folder's own sign-in, read from its files; nothing
    // unless [SMTP] Auth=oauth2.
    void afterCycle(const std::string& server, bool byMail = true);

private:
    struct State {
        bool refusedTold = false;
        std::int64_t refusedSignIn = 0; // the renewal time of the sign-in refused
        std::int64_t warnedExpiry = 0;  // the expiry already warned about
    };
    State load() const;
    void store(const State& state) const;
    std::int64_t nowSeconds() const;
    // What the folder's token file holds, for its stored settings; nothing
    // when mail signs in with a password.
    std::optional<SignInStatus> storedSignIn(bool& oauth) const;

    std::string appFolder_;
    const Clock& clock_;
    Sender send_;
    TimeSource now_;
    // Sends of one cycle may fail on several threads at once: one tells.
    std::mutex mutex_;
};
