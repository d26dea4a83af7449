#include "cli/mail_sign_in_command.h"

#include "cli/exit_codes.h"
#include "mailauth/loopback_redirect.h"
#include "mailauth/mail_sign_in.h"
#include "mailauth/token_file.h"

#include <ctime>
#include <ostream>
#include <sys/stat.h>
#include <unistd.h>

namespace {

std::string signedInText(const SignInStatus& status) {
    std::string text =
        "signed in as " +
        (status.address.empty() ? std::string("(mailbox not named)") : status.address);
    if (status.renewedAt)
        text += ", last renewed " + signInTimeText(status.renewedAt);
    if (status.refreshExpiresAt)
        text += ", the sign-in expires " + signInTimeText(status.refreshExpiresAt);
    return text;
}

int finish(const std::variant<SignInStatus, SignInFailure>& result, std::ostream& out,
           std::ostream& err) {
    if (const auto* failure = std::get_if<SignInFailure>(&result)) {
        err << "brindlequill-check: " << failure->cause << "\n";
        return exitSettingsIncomplete;
    }
    const SignInStatus& status = std::get<SignInStatus>(result);
    out << "Signed in as "
        << (status.address.empty() ? std::string("(mailbox not named)") : status.address) << "\n";
    return exitNormal;
}

} // namespace

std::string signInTimeText(std::int64_t secondsSinceEpoch) {
    const std::time_t when = static_cast<std::time_t>(secondsSinceEpoch);
    std::tm local{};
    localtime_r(&when, &local);
    char text[64];
    if (std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S %Z", &local) == 0)
        return std::to_string(secondsSinceEpoch);
    return text;
}

int signInMail(const std::string& appFolder, std::ostream& out, std::ostream& err,
               const StopSignal* stop, const MailSignInWaits& waits) {
    const OAuthSettings settings = loadOAuthSettings(appFolder);
    const auto endpoints = endpointsOf(settings);
    if (const auto* reason = std::get_if<std::string>(&endpoints)) {
        err << "brindlequill-check: the mail sign-in cannot start: " << *reason << "\n";
        return exitSettingsIncomplete;
    }
    if (settings.auth != MailAuth::OAuth2)
        err << "brindlequill-check: note: SMTP.Auth is password; mail uses this sign-in once "
               "SMTP.Auth=oauth2 is set.\n";
    MailSignIn signIn(appFolder, settings, waits.http);
    const OAuthEndpoints& at = std::get<OAuthEndpoints>(endpoints);
    if (at.deviceFlowAllowed) {
        const auto code = signIn.startDevice();
        if (const auto* failure = std::get_if<SignInFailure>(&code)) {
            err << "brindlequill-check: " << failure->cause << "\n";
            return exitSettingsIncomplete;
        }
        const DeviceCode& device = std::get<DeviceCode>(code);
        err << "To sign in to mail, open " << device.verificationUri
            << " in a browser on any machine and enter the code " << device.userCode << " (within "
            << (device.expiresInSeconds + 59) / 60 << " minutes).\n"
            << "Waiting for the sign-in...\n"
            << std::flush;
        return finish(signIn.pollDevice(stop), out, err);
    }
    LoopbackRedirect redirect;
    const std::string address = signIn.browserAddress(redirect.port());
    const bool terminal = isatty(STDIN_FILENO) == 1;
    err << "The provider signs in to mail only in a browser. Open this address in a browser on "
           "this machine:\n\n"
        << address << "\n\n"
        << "Waiting up to " << waits.browser.count() / 60
        << " minutes for the browser on 127.0.0.1:" << redirect.port() << ".\n"
        << "From a browser on another machine: forward the port first (ssh -L " << redirect.port()
        << ":127.0.0.1:" << redirect.port()
        << " this-host), or, when the browser could not load the page it was sent to, paste that "
           "page's address "
           "(http://127.0.0.1:"
        << redirect.port() << "/?...) here" << (terminal ? "" : " on standard input")
        << ". Or sign in from the window (Advanced Settings, Mail sign-in) on a desktop that uses "
           "this folder: "
           "MailToken.dat is sealed under this folder's Secrets.key, so copy both together.\n"
        << std::flush;
    auto back = redirect.wait(waits.browser, stop, STDIN_FILENO);
    if (const auto* reason = std::get_if<std::string>(&back)) {
        err << "brindlequill-check: " << *reason << "\n";
        return exitSettingsIncomplete;
    }
    return finish(signIn.finishBrowser(std::get<LoopbackRedirect::Query>(back).text), out, err);
}

void showMailSignIn(const std::string& appFolder, std::ostream& out) {
    const OAuthSettings settings = loadOAuthSettings(appFolder);
    const std::string path = tokenFilePath(appFolder, settings);
    struct stat info {};
    if (settings.auth != MailAuth::OAuth2 && lstat(path.c_str(), &info) != 0)
        return;
    const auto read = readTokenFile(path, appFolder);
    if (const auto* problem = std::get_if<TokenFileProblem>(&read)) {
        out << "Mail sign-in: no one is signed in (" << problem->reason << ")\n";
        return;
    }
    MailSignIn signIn(appFolder, settings);
    if (const auto status = signIn.status())
        out << "Mail sign-in: " << signedInText(*status) << " (kept sealed in " << path << ")\n";
}

MailSignInCheck checkMailSignIn(const std::string& appFolder) {
    MailSignInCheck check;
    const OAuthSettings settings = loadOAuthSettings(appFolder);
    if (const auto endpoints = endpointsOf(settings);
        std::holds_alternative<std::string>(endpoints)) {
        check.text = std::get<std::string>(endpoints);
        check.settingsWrong = true;
        return check;
    }
    MailSignIn signIn(appFolder, settings);
    // Renewed even while an access token would last: that is what a run needs.
    auto token = signIn.accessToken(true);
    if (const auto* failure = std::get_if<SignInFailure>(&token)) {
        check.text = failure->cause;
        return check;
    }
    check.ok = true;
    check.accessToken = std::get<std::string>(token);
    if (const auto status = signIn.status())
        check.text = signedInText(*status);
    return check;
}
