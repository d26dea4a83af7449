#pragma once
// The checker's side of the mail sign-in (OAuth2): --sign-in-mail, the lines
// --show-settings adds about who is signed in, and the "mail sign-in" step of
// --check-settings. Tokens never reach standard output or error.

#include <chrono>
#include <cstdint>
#include <iosfwd>
#include <string>

class StopSignal;

struct MailSignInWaits {
    // How long the browser may take to come back (the device code's own
    // lifetime bounds the device flow).
    std::chrono::seconds browser = std::chrono::minutes(10);
    std::chrono::seconds http = std::chrono::seconds(30);
};

// --sign-in-mail: the device flow where the provider allows it (the address
// and the code on err, then waiting), else the browser flow with a loopback
// redirect (the address on err; the browser's answer, or the address it was
// sent to pasted on standard input). 0 once signed in, 1 when it was refused,
// timed out or cannot start.
int signInMail(const std::string& appFolder, std::ostream& out, std::ostream& err,
               const StopSignal* stop, const MailSignInWaits& waits = {});

// The --show-settings line of the mail sign-in ("Mail sign-in: signed in as X,
// last renewed ..."), only when [SMTP] Auth=oauth2 or a token file exists.
void showMailSignIn(const std::string& appFolder, std::ostream& out);

// The "mail sign-in" step: renews the sign-in (which writes the rotated
// refresh token to MailToken.dat) and says for whom, or why it cannot.
struct MailSignInCheck {
    bool ok = false;
    std::string text;           // "signed in as X, renewed ..." or the cause
    bool settingsWrong = false; // the settings cannot serve (exit 1 rather than 4)
    std::string accessToken;    // for the mail server's log-in step; never shown
};
MailSignInCheck checkMailSignIn(const std::string& appFolder);

// A time as the lines show it: "2026-12-17 04:50:00 UTC" style, local time with its zone.
std::string signInTimeText(std::int64_t secondsSinceEpoch);
