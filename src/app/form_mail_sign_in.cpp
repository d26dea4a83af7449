#include "app/form_mail_sign_in.h"

#include "app/background_jobs.h"
#include "app/platform_seams.h"
#include "check/stop_signal.h"
#include "config/row_refusals.h"
#include "mailauth/mail_sign_in.h"

#include <QComboBox>
#include <QDateTime>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include <algorithm>
#include <variant>

namespace {

const char* const kTitle = "Mail sign-in";

std::string trimmed(const QLineEdit* edit) {
    return edit->text().trimmed().toStdString();
}

QString when(std::int64_t seconds) {
    return QDateTime::fromSecsSinceEpoch(seconds).toString("yyyy-MM-dd HH:mm");
}

} // namespace

MailSignInPart::MailSignInPart(std::string appFolder, MessageSeam& messages, DesktopOpener* opener,
                               std::function<void(const std::string&)> showError, QFormLayout* form,
                               QWidget* owner)
    : QObject(owner), appFolder_(std::move(appFolder)), messages_(messages), opener_(opener),
      showError_(std::move(showError)), jobs_(std::make_unique<BackgroundJobs>()) {
    build(form, owner);
    loaded_ = loadOAuthSettings(appFolder_);
    show(loaded_);
    showStatus();
}

MailSignInPart::~MailSignInPart() {
    if (stop_)
        stop_->request();
    jobs_.reset();
}

void MailSignInPart::build(QFormLayout* form, QWidget* owner) {
    const auto addRow = [form, owner](const char* labelName, const char* text, QWidget* field) {
        auto* label = new QLabel(text, owner);
        label->setObjectName(labelName);
        label->setBuddy(field);
        form->addRow(label, field);
    };
    const auto addEdit = [owner, &addRow](const char* name, const char* labelName, const char* text,
                                          const char* placeholder) {
        auto* edit = new QLineEdit(owner);
        edit->setObjectName(name);
        edit->setMinimumWidth(320);
        edit->setPlaceholderText(placeholder);
        addRow(labelName, text, edit);
        return edit;
    };

    method_ = new QComboBox(owner);
    method_->setObjectName("ComboMailAuth");
    method_->addItem("Password (the Notify tab)", mailAuthText(MailAuth::Password).c_str());
    method_->addItem("OAuth2 sign-in", mailAuthText(MailAuth::OAuth2).c_str());
    addRow("LabelMailAuth", "Sign in to the mail server with", method_);

    provider_ = new QComboBox(owner);
    provider_->setObjectName("ComboOAuthProvider");
    provider_->addItem("Microsoft 365 / Outlook.com",
                       providerText(OAuthProvider::Microsoft).c_str());
    provider_->addItem("Google", providerText(OAuthProvider::Google).c_str());
    provider_->addItem("Custom", providerText(OAuthProvider::Custom).c_str());
    addRow("LabelOAuthProvider", "Provider", provider_);

    clientId_ = addEdit("EditOAuthClientId", "LabelOAuthClientId", "Application (client) ID",
                        "from your own app registration");
    clientSecret_ = addEdit("EditOAuthClientSecret", "LabelOAuthClientSecret", "Client secret",
                            "Google's desktop clients have one; Microsoft's none");
    clientSecret_->setEchoMode(QLineEdit::Password);
    tenant_ = addEdit("EditOAuthTenant", "LabelOAuthTenant", "Tenant", "organizations");
    scope_ = addEdit("EditOAuthScope", "LabelOAuthScope", "Scope", "the provider's");
    authorizeUrl_ = addEdit("EditOAuthAuthorizeUrl", "LabelOAuthAuthorizeUrl",
                            "Authorization endpoint", "https://...");
    tokenUrl_ = addEdit("EditOAuthTokenUrl", "LabelOAuthTokenUrl", "Token endpoint", "https://...");
    deviceUrl_ = addEdit("EditOAuthDeviceUrl", "LabelOAuthDeviceUrl", "Device endpoint",
                         "https://... (optional)");

    signInButton_ = new QPushButton("Sign in...", owner);
    signInButton_->setObjectName("ButtonMailSignIn");
    signOutButton_ = new QPushButton("Sign out", owner);
    signOutButton_->setObjectName("ButtonMailSignOut");
    cancelButton_ = new QPushButton("Cancel sign-in", owner);
    cancelButton_->setObjectName("ButtonMailSignInCancel");
    cancelButton_->setVisible(false);
    auto* buttons = new QHBoxLayout;
    buttons->addWidget(signInButton_);
    buttons->addWidget(signOutButton_);
    buttons->addWidget(cancelButton_);
    buttons->addStretch(1);
    form->addRow(buttons);

    status_ = new QLabel(owner);
    status_->setObjectName("LabelMailSignedIn");
    status_->setWordWrap(true);
    status_->setTextFormat(Qt::PlainText);
    form->addRow(status_);

    auto* note = new QLabel(
        "For Microsoft 365 and Gmail, which no longer take passwords. Register an app with "
        "the provider with the redirect address http://127.0.0.1 and put its ID here; the "
        "SMTP user name on the Notify tab is the mailbox that signs in. The sign-in is "
        "kept in MailToken.dat beside Settings.ini; brindlequill-check --sign-in-mail signs "
        "in without a window.",
        owner);
    note->setObjectName("LabelMailSignInNote");
    note->setWordWrap(true);
    form->addRow(note);

    connect(method_, &QComboBox::currentIndexChanged, this, [this] { enableFields(); });
    connect(provider_, &QComboBox::currentIndexChanged, this, [this] { enableFields(); });
    connect(signInButton_, &QPushButton::clicked, this, [this] { SignInClick(); });
    connect(signOutButton_, &QPushButton::clicked, this, [this] { SignOutClick(); });
    connect(cancelButton_, &QPushButton::clicked, this, [this] { CancelSignInClick(); });
}

void MailSignInPart::show(const OAuthSettings& settings) {
    method_->setCurrentIndex(
        std::max(0, method_->findData(QString::fromStdString(mailAuthText(settings.auth)))));
    provider_->setCurrentIndex(
        std::max(0, provider_->findData(QString::fromStdString(providerText(settings.provider)))));
    clientId_->setText(QString::fromStdString(settings.clientId));
    clientSecret_->setText(QString::fromStdString(settings.clientSecret));
    tenant_->setText(QString::fromStdString(settings.tenant));
    scope_->setText(QString::fromStdString(settings.scope));
    authorizeUrl_->setText(QString::fromStdString(settings.authorizeUrl));
    tokenUrl_->setText(QString::fromStdString(settings.tokenUrl));
    deviceUrl_->setText(QString::fromStdString(settings.deviceUrl));
    enableFields();
}

void MailSignInPart::enableFields() {
    const bool oauth = typed().auth == MailAuth::OAuth2;
    const OAuthProvider provider = typed().provider;
    const bool idle = !signingIn();
    for (QWidget* field : {static_cast<QWidget*>(provider_), static_cast<QWidget*>(clientId_),
                           static_cast<QWidget*>(clientSecret_), static_cast<QWidget*>(scope_)})
        field->setEnabled(oauth && idle);
    tenant_->setEnabled(oauth && idle && provider == OAuthProvider::Microsoft);
    for (QLineEdit* endpoint : {authorizeUrl_, tokenUrl_, deviceUrl_})
        endpoint->setEnabled(oauth && idle && provider == OAuthProvider::Custom);
    method_->setEnabled(idle);
    signInButton_->setEnabled(oauth && idle);
}

OAuthSettings MailSignInPart::typed() const {
    OAuthSettings settings = loaded_;
    parseMailAuth(method_->currentData().toString().toStdString(), settings.auth);
    parseProvider(provider_->currentData().toString().toStdString(), settings.provider);
    settings.clientId = trimmed(clientId_);
    settings.clientSecret = trimmed(clientSecret_);
    settings.tenant = trimmed(tenant_);
    settings.scope = trimmed(scope_);
    settings.authorizeUrl = trimmed(authorizeUrl_);
    settings.tokenUrl = trimmed(tokenUrl_);
    settings.deviceUrl = trimmed(deviceUrl_);
    return settings;
}

std::optional<std::string> MailSignInPart::problem() const {
    const OAuthSettings settings = typed();
    const std::pair<const char*, const std::string*> fields[] = {
        {"SMTP.OAuthClientId", &settings.clientId},
        {"SMTP.OAuthClientSecret", &settings.clientSecret},
        {"SMTP.OAuthTenant", &settings.tenant},
        {"SMTP.OAuthScope", &settings.scope},
        {"SMTP.OAuthAuthorizeUrl", &settings.authorizeUrl},
        {"SMTP.OAuthTokenUrl", &settings.tokenUrl},
        {"SMTP.OAuthDeviceUrl", &settings.deviceUrl}};
    for (const auto& [key, value] : fields)
        if (auto refusal = refusalOfControlCharacters(key, *value))
            return refusal;
    // A password sign-in leaves the other fields as they are, ready or not.
    if (settings.auth != MailAuth::OAuth2)
        return std::nullopt;
    const auto endpoints = endpointsOf(settings);
    if (const auto* reason = std::get_if<std::string>(&endpoints))
        return *reason;
    return std::nullopt;
}

std::string MailSignInPart::save() const {
    return saveOAuthSettings(appFolder_, typed());
}

void MailSignInPart::showStatus() {
    if (signingIn())
        return;
    // What the token file holds now, for the settings as stored.
    const std::optional<SignInStatus> status = MailSignIn(appFolder_, loaded_).status();
    signOutButton_->setEnabled(status.has_value());
    if (!status) {
        status_->setText("Not signed in.");
        return;
    }
    QString text = "Signed in as " + QString::fromStdString(status->address);
    if (status->renewedAt > 0)
        text += "; the token was last renewed " + when(status->renewedAt);
    if (status->refreshExpiresAt > 0)
        text += "; the sign-in expires " + when(status->refreshExpiresAt) +
                " unless the provider extends it";
    status_->setText(text + ".");
}

void MailSignInPart::setWaiting(bool waiting, const QString& text) {
    cancelButton_->setVisible(waiting);
    if (!text.isEmpty())
        status_->setText(text);
    enableFields();
    signOutButton_->setEnabled(!waiting && signOutButton_->isEnabled());
}

void MailSignInPart::SignOutClick() {
    if (signingIn())
        return;
    if (const std::string failed = MailSignIn(appFolder_, loaded_).signOut(); !failed.empty())
        messages_.showBox(kTitle, failed, BoxIcon::Warning, BoxButtons::Ok);
    showStatus();
}
