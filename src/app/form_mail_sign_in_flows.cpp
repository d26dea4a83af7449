#include "app/form_mail_sign_in.h"

#include "app/background_jobs.h"
#include "app/form_mail_device_code.h"
#include "app/platform_seams.h"
#include "check/stop_signal.h"
#include "mailauth/loopback_redirect.h"
#include "mailauth/mail_sign_in.h"

#include <QLabel>
#include <QPushButton>

#include <chrono>
#include <variant>

// The sign-in itself: the browser with the loopback redirect, else the
// device code, each waited on by a worker thread.

namespace {

const char* const kTitle = "Mail sign-in";

// How long the browser may take: long enough to type a password and a second
// factor, not so long that a forgotten tab holds the port for ever.
constexpr std::chrono::seconds kBrowserWait{600};

using Outcome = std::variant<SignInStatus, SignInFailure>;

std::string failureText(const SignInFailure& failure) {
    std::string text = failure.cause.empty() ? "The sign-in failed." : failure.cause;
    if (!text.empty() && text.back() != '.')
        text += '.';
    if (!failure.providerCode.empty())
        text += " The provider's code: " + failure.providerCode + ".";
    return text;
}

} // namespace

void MailSignInPart::SignInClick() {
    if (signingIn())
        return;
    if (const auto refusal = problem()) {
        messages_.showBox(kTitle, *refusal, BoxIcon::Warning, BoxButtons::Ok);
        return;
    }
    signingWith_ = typed();
    const auto endpoints = endpointsOf(signingWith_);
    if (const auto* reason = std::get_if<std::string>(&endpoints)) {
        messages_.showBox(kTitle, *reason, BoxIcon::Warning, BoxButtons::Ok);
        return;
    }
    const auto& found = std::get<OAuthEndpoints>(endpoints);
    auto signIn = std::make_shared<MailSignIn>(appFolder_, signingWith_);
    stop_ = std::make_shared<StopSignal>();
    cancelled_ = false;
    try {
        if (opener_ && startBrowser(signIn))
            return;
    } catch (const std::exception& error) {
        stop_.reset();
        messages_.showBox(kTitle, std::string("The sign-in cannot start: ") + error.what(),
                          BoxIcon::Warning, BoxButtons::Ok);
        return;
    }
    if (found.deviceFlowAllowed && !found.device.empty()) {
        startDevice(signIn);
        return;
    }
    stop_.reset();
    messages_.showBox(kTitle,
                      "No browser could be opened on this computer, and this provider offers no "
                      "sign-in with a code typed elsewhere. Sign in from a desktop with a browser "
                      "and copy MailToken.dat beside Settings.ini here.",
                      BoxIcon::Warning, BoxButtons::Ok);
}

bool MailSignInPart::startBrowser(const std::shared_ptr<MailSignIn>& signIn) {
    std::shared_ptr<LoopbackRedirect> redirect;
    try {
        redirect = std::make_shared<LoopbackRedirect>();
    } catch (const std::exception& error) {
        messages_.showBox(kTitle,
                          std::string("No port on 127.0.0.1 can take the browser's answer (") +
                              error.what() + ").",
                          BoxIcon::Warning, BoxButtons::Ok);
        stop_.reset();
        return true; // told: no other way is tried
    }
    if (!opener_->openUrl(signIn->browserAddress(redirect->port())))
        return false;
    auto outcome = std::make_shared<Outcome>();
    auto work = [signIn, redirect, outcome, stop = stop_] {
        const auto query = redirect->wait(kBrowserWait, stop.get());
        if (const auto* reason = std::get_if<std::string>(&query))
            *outcome = SignInFailure{*reason, {}, false};
        else
            *outcome = signIn->finishBrowser(std::get<LoopbackRedirect::Query>(query).text);
    };
    signIn_ = signIn;
    setWaiting(true, "Waiting for the sign-in in the browser...");
    if (!jobs_->start(std::move(work), [this, outcome] {
            finish(std::get_if<SignInStatus>(outcome.get()),
                   std::get_if<SignInFailure>(outcome.get()));
        })) {
        const SignInFailure failure{
            "No thread could be started to wait for the browser.", {}, false};
        finish(nullptr, &failure);
    }
    return true;
}

void MailSignInPart::startDevice(const std::shared_ptr<MailSignIn>& signIn) {
    auto code = std::make_shared<std::variant<DeviceCode, SignInFailure>>();
    auto outcome = std::make_shared<Outcome>();
    signIn_ = signIn;
    setWaiting(true, "Asking the provider for a code to type...");
    // First the code, then the polling, each on a worker thread.
    auto poll = [this, signIn, outcome] {
        return jobs_->start(
            [signIn, outcome, stop = stop_] { *outcome = signIn->pollDevice(stop.get()); },
            [this, outcome] {
                finish(std::get_if<SignInStatus>(outcome.get()),
                       std::get_if<SignInFailure>(outcome.get()));
            });
    };
    const bool started = jobs_->start(
        [signIn, code] { *code = signIn->startDevice(); },
        [this, code, poll] {
            if (const auto* failure = std::get_if<SignInFailure>(code.get())) {
                finish(nullptr, failure);
                return;
            }
            if (cancelled_) {
                finish(nullptr, nullptr);
                return;
            }
            const auto& device = std::get<DeviceCode>(*code);
            showDeviceCode(device.verificationUri, device.userCode);
            setWaiting(true, "Waiting for the code to be typed...");
            if (!poll()) {
                const SignInFailure failure{"No thread could be started to wait for the "
                                            "sign-in.",
                                            {},
                                            false};
                finish(nullptr, &failure);
            }
        });
    if (!started) {
        const SignInFailure failure{"No thread could be started to ask for a code.", {}, false};
        finish(nullptr, &failure);
    }
}

void MailSignInPart::showDeviceCode(const std::string& address, const std::string& code) {
    auto* owner = qobject_cast<QWidget*>(parent());
    deviceDialog_ = new MailDeviceCodeDialog(address, code, owner);
    deviceDialog_->setAttribute(Qt::WA_DeleteOnClose);
    // Closed by the user: the polling ends; closed by finish(): nothing left to end.
    connect(deviceDialog_, &QDialog::rejected, this, [this] { CancelSignInClick(); });
    connect(deviceDialog_, &QObject::destroyed, this, [this] { deviceDialog_ = nullptr; });
    deviceDialog_->open();
}

void MailSignInPart::CancelSignInClick() {
    if (!signingIn())
        return;
    cancelled_ = true;
    if (stop_)
        stop_->request();
    status_->setText("Cancelling the sign-in...");
}

void MailSignInPart::finish(const SignInStatus* status, const SignInFailure* failure) {
    const bool cancelled = cancelled_;
    signIn_.reset();
    stop_.reset();
    cancelled_ = false;
    if (deviceDialog_) {
        QDialog* dialog = deviceDialog_;
        deviceDialog_ = nullptr;
        dialog->disconnect(this);
        dialog->close();
    }
    setWaiting(false);
    if (status) {
        // The token belongs to the client it was issued to: the settings it was
        // made with are kept with it, so the cycle and the checker refresh it.
        loaded_ = signingWith_;
        if (const std::string failed = saveOAuthSettings(appFolder_, signingWith_); !failed.empty())
            showError_(failed);
        showStatus();
        return;
    }
    showStatus();
    if (failure && !cancelled)
        messages_.showBox(kTitle, failureText(*failure), BoxIcon::Warning, BoxButtons::Ok);
}
