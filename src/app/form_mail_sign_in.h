#pragma once
// The "Mail sign-in" page of the Advanced Settings window: how the program
// signs in to the mail server (the [SMTP] password or an OAuth2 token from the
// user's own app registration), and the sign-in itself. "Sign in..." opens the
// system browser on the provider's page and waits on a loopback redirect; where
// no browser can be opened, the device code is shown to type in elsewhere.
// Every wait runs on a worker thread and can be cancelled; the window stays
// responsive.

#include "mailauth/oauth_settings.h"

#include <QObject>

#include <functional>
#include <memory>
#include <optional>
#include <string>

class BackgroundJobs;
class DesktopOpener;
class MailSignIn;
class MessageSeam;
class QComboBox;
class QDialog;
class QFormLayout;
class QLabel;
class QLineEdit;
class QPushButton;
class QWidget;
class StopSignal;
struct SignInFailure;
struct SignInStatus;

class MailSignInPart : public QObject {
    Q_OBJECT
public:
    // Adds the controls to form, owned by owner. opener: where the browser is
    // opened (none: only the device code can sign in).
    MailSignInPart(std::string appFolder, MessageSeam& messages, DesktopOpener* opener,
                   std::function<void(const std::string&)> showError, QFormLayout* form,
                   QWidget* owner);
    // Cancels a sign-in in progress and waits for its thread (bounded by the
    // sign-in's time-outs).
    ~MailSignInPart() override;

    // The settings as typed.
    OAuthSettings typed() const;
    // Why the typed settings cannot be saved, as a sentence, or nothing.
    std::optional<std::string> problem() const;
    // Writes the typed settings; "" or the reason.
    std::string save() const;

    void SignInClick();
    void SignOutClick();
    // Ends the wait for the browser or the device code; nothing is kept.
    void CancelSignInClick();
    bool signingIn() const { return signIn_ != nullptr; }

private:
    void build(QFormLayout* form, QWidget* owner);
    void show(const OAuthSettings& settings);
    void enableFields();
    void showStatus();
    // The provider's page in the browser, the answer on the loopback port.
    bool startBrowser(const std::shared_ptr<MailSignIn>& signIn);
    void startDevice(const std::shared_ptr<MailSignIn>& signIn);
    void showDeviceCode(const std::string& address, const std::string& code);
    void finish(const SignInStatus* status, const SignInFailure* failure);
    void setWaiting(bool waiting, const QString& text = {});

    std::string appFolder_;
    MessageSeam& messages_;
    DesktopOpener* opener_;
    std::function<void(const std::string&)> showError_;
    OAuthSettings loaded_; // keeps what the page has no control for (TokenFile)

    QComboBox* method_ = nullptr;
    QComboBox* provider_ = nullptr;
    QLineEdit* clientId_ = nullptr;
    QLineEdit* clientSecret_ = nullptr;
    QLineEdit* tenant_ = nullptr;
    QLineEdit* scope_ = nullptr;
    QLineEdit* authorizeUrl_ = nullptr;
    QLineEdit* tokenUrl_ = nullptr;
    QLineEdit* deviceUrl_ = nullptr;
    QPushButton* signInButton_ = nullptr;
    QPushButton* signOutButton_ = nullptr;
    QPushButton* cancelButton_ = nullptr;
    QLabel* status_ = nullptr;
    QDialog* deviceDialog_ = nullptr;

    // The sign-in under way (none when idle), what it was typed with, and its stop.
    std::shared_ptr<MailSignIn> signIn_;
    OAuthSettings signingWith_;
    std::shared_ptr<StopSignal> stop_;
    bool cancelled_ = false;
    std::unique_ptr<BackgroundJobs> jobs_; // last: joined first
};
