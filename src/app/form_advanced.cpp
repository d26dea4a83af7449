#include "app/form_advanced.h"

#include "alerts/cycle_metrics.h"
#include "alerts/finding_reminders.h"
#include "alerts/web_hook_formats.h"
#include "alerts/web_hooks.h"
#include "app/form_mail_sign_in.h"
#include "app/platform_seams.h"
#include "config/advanced_settings.h"
#include "config/row_refusals.h"
#include "config/stored_secrets.h"
#include "history/history_settings.h"
#include "settings_table/setting_keys.h"
#include "site/server_fingerprints.h"
#include "site/site_settings.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QDoubleSpinBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QSpinBox>
#include <QStyle>
#include <QTabBar>
#include <QTabWidget>
#include <QVBoxLayout>

#include <algorithm>

namespace {

const char* const kTitle = "Advanced Settings";

std::string trimmed(const QString& text) {
    return text.trimmed().toStdString();
}

// Each field's check and what its key reads as when absent come from the
// one table of settings, as the checker's --set takes them.
std::function<std::string(const std::string&)> checkOf(const char* section, const char* key) {
    return settingKey(section, key).problem;
}

std::string absentOf(const char* section, const char* key) {
    return settingKey(section, key).absent;
}

} // namespace

TFormAdvanced::TFormAdvanced(std::string appFolder, MessageSeam& messages,
                             std::function<void(const std::string&)> showError, QWidget* parent,
                             bool mailDetailsWhenAbsent, DesktopOpener* opener)
    : QDialog(parent), appFolder_(std::move(appFolder)), messages_(messages),
      showError_(std::move(showError)) {
    setObjectName("FormAdvanced");
    setWindowTitle(kTitle);
    setModal(true);
    auto* layout = new QVBoxLayout(this);
    layout->setObjectName("AdvancedLayout");

    // One page a group: the window stays the height of its tallest group
    // rather than of all of them, which no longer fit a small screen. Each
    // page scrolls on its own should even one group not fit.
    tabs_ = new QTabWidget(this);
    tabs_->setObjectName("AdvancedTabs");
    layout->addWidget(tabs_, 1);

    buildConnectionsGroup();
    buildSiteGroup();
    buildAlertsGroup();
    buildHistoryGroup(mailDetailsWhenAbsent);
    buildMailSignInGroup(opener);

    auto* buttons = new QDialogButtonBox(this);
    buttons->setObjectName("AdvancedButtons");
    QPushButton* ok = buttons->addButton(QDialogButtonBox::Ok);
    ok->setObjectName("AdvancedOk");
    QPushButton* cancel = buttons->addButton(QDialogButtonBox::Cancel);
    cancel->setObjectName("AdvancedCancel");
    connect(ok, &QPushButton::clicked, this, [this] { OkClick(); });
    connect(cancel, &QPushButton::clicked, this, [this] { CancelClick(); });
    layout->addWidget(buttons);

    // Only now, with every row in, do the pages take their groups: a page
    // measures its content as it was when set.
    for (const Page& page : pages_)
        page.area->setWidget(page.content);
    loadFields();
    chooseSize();
}

void TFormAdvanced::chooseSize() {
    // As wide as the widest page wants; then as high as the tallest page
    // needs at that width, with its wrapped texts whole.
    int contentWidth = 0;
    for (const Page& page : pages_)
        contentWidth = std::max(contentWidth, page.content->sizeHint().width());
    int contentHeight = 0;
    for (const Page& page : pages_) {
        const QWidget* content = page.content;
        contentHeight = std::max(contentHeight, content->hasHeightForWidth()
                                                    ? content->heightForWidth(contentWidth)
                                                    : content->sizeHint().height());
    }
    const QMargins margins = layout()->contentsMargins();
    const int buttonsHeight = findChild<QDialogButtonBox*>("AdvancedButtons")->sizeHint().height();
    const int scrollBar = pages_.front().area->verticalScrollBar()->sizeHint().width();
    // The tab bar and the frame of the pages.
    const int tabBar = tabs_->tabBar()->sizeHint().height();
    const int frame =
        2 * tabs_->style()->pixelMetric(QStyle::PM_DefaultFrameWidth, nullptr, tabs_) +
        2 * tabs_->style()->pixelMetric(QStyle::PM_LayoutLeftMargin, nullptr, tabs_);
    int width = contentWidth + frame + margins.left() + margins.right();
    int height = tabBar + frame + contentHeight + layout()->spacing() + buttonsHeight +
                 margins.top() + margins.bottom();
    if (const QScreen* shown = screen()) {
        // Leave room for the title bar and a panel; past that, scroll.
        const QRect room = shown->availableGeometry();
        if (height > room.height() * 9 / 10) {
            height = room.height() * 9 / 10;
            width += scrollBar;
        }
        width = std::min(width, room.width());
    }
    resize(width, height);
}

QFormLayout* TFormAdvanced::addGroup(const char* name, const char* title) {
    auto* page = new QScrollArea(tabs_);
    page->setObjectName(QString::fromUtf8(name) + "Page");
    page->setWidgetResizable(true);
    page->setFrameShape(QFrame::NoFrame);
    page->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    auto* content = new QWidget(page);
    content->setObjectName(QString::fromUtf8(name) + "Content");
    auto* contentLayout = new QVBoxLayout(content);
    auto* group = new QGroupBox(QString::fromUtf8(title), content);
    group->setObjectName(name);
    auto* form = new QFormLayout(group);
    contentLayout->addWidget(group);
    contentLayout->addStretch(1);
    tabs_->addTab(page, QString::fromUtf8(title));
    pages_.push_back({page, content});
    return form;
}

void TFormAdvanced::buildConnectionsGroup() {
    QFormLayout* form = addGroup("GroupConnections", "Connections");

    sftpKey_ = new QLineEdit(this);
    sftpKey_->setObjectName("EditSftpKey");
    sftpKey_->setMinimumWidth(320);
    sftpKey_->setPlaceholderText("id_ed25519 or id_rsa beside Settings.ini");
    auto* browse = new QPushButton("Browse...", this);
    browse->setObjectName("BrowseSftpKey");
    connect(browse, &QPushButton::clicked, this, [this] { BrowseSftpKeyClick(); });
    auto* row = new QHBoxLayout;
    row->addWidget(sftpKey_, 1);
    row->addWidget(browse);
    auto* label = new QLabel("SFTP private key", this);
    label->setObjectName("LabelSftpKey");
    label->setBuddy(sftpKey_);
    form->addRow(label, row);

    auto* note = new QLabel("For sftp:// addresses. With a key, the Password box on the "
                            "Settings tab holds the key's passphrase.",
                            this);
    note->setObjectName("LabelSftpKeyNote");
    note->setWordWrap(true);
    form->addRow(note);

    fields_.push_back(
        {"SftpKey", [this] { return trimmed(sftpKey_->text()); },
         [this](const std::string& v) { sftpKey_->setText(QString::fromStdString(v)); },
         checkOf(advancedSection, "SftpKey"), advancedSection,
         absentOf(advancedSection, "SftpKey")});

    addCheckField(form, "CheckSecretsKeyring",
                  "Keep the passwords in the desktop's keyring (Secret Service)", keyringKey,
                  secretsSection, absentOf(secretsSection, keyringKey) == "Yes");
    auto* keyring = new QLabel(
        "Off by default: brindlequill-check run by cron or a systemd timer cannot open the "
        "keyring. Off, or when no keyring answers, the passwords are sealed in Settings.ini "
        "under a key kept in Secrets.key beside it. The passwords move at the next save of the "
        "settings.",
        this);
    keyring->setObjectName("LabelSecretsKeyring");
    keyring->setWordWrap(true);
    form->addRow(keyring);
}

void TFormAdvanced::buildSiteGroup() {
    QFormLayout* form = addGroup("GroupSite", "Whole-site watch");

    auto* ignore = new QLineEdit(this);
    ignore->setObjectName("EditSiteIgnore");
    ignore->setPlaceholderText(".git/;*.tmp;cache/**");
    auto* ignoreLabel = new QLabel("Ignore patterns", this);
    ignoreLabel->setObjectName("LabelSiteIgnore");
    ignoreLabel->setBuddy(ignore);
    form->addRow(ignoreLabel, ignore);
    fields_.push_back(
        {"Ignore", [ignore] { return trimmed(ignore->text()); },
         [ignore](const std::string& v) { ignore->setText(QString::fromStdString(v)); },
         checkOf(siteSection, "Ignore"), siteSection, absentOf(siteSection, "Ignore")});

    addCheckField(form, "CheckSiteQuarantine", "Quarantine unknown files", "Quarantine",
                  siteSection, absentOf(siteSection, "Quarantine") == "Yes");

    auto* connections = new QSpinBox(this);
    connections->setObjectName("SpinSiteConnections");
    connections->setRange(1, SiteSettings::maxConnections);
    auto* connectionsLabel = new QLabel("Connections", this);
    connectionsLabel->setObjectName("LabelSiteConnections");
    connectionsLabel->setBuddy(connections);
    form->addRow(connectionsLabel, connections);
    fields_.push_back(
        {"Connections", [connections] { return std::to_string(connections->value()); },
         [connections](const std::string& v) { connections->setValue(siteConnectionsOf(v)); },
         nullptr, siteSection, absentOf(siteSection, "Connections")});

    addCheckField(form, "CheckSiteServerFingerprints", "Trust server fingerprints",
                  "ServerFingerprints", siteSection,
                  absentOf(siteSection, "ServerFingerprints") == "Yes");
    auto* fingerprints = new QLabel(
        "Off by default: a server that is itself broken into can lie about its files. When on, "
        "a file whose listing changed since a download within the window is not downloaded "
        "again when the server's fingerprint (HASH, XMD5) matches, except about one in twenty, "
        "which checks the server; the downloads the window makes due are always made.",
        this);
    fingerprints->setObjectName("LabelSiteServerFingerprints");
    fingerprints->setWordWrap(true);
    form->addRow(fingerprints);
    // What a cycle found of this server, said here too: the setting is kept
    // but cannot take effect until the server offers fingerprints.
    if (const auto seen =
            FindingReminders::saidOnceAt(appFolder_, ServerFingerprints::notOfferedIdentity)) {
        auto* notOffered = new QLabel(
            QString::fromStdString("Seen " + *seen +
                                   ": the server offers no fingerprints (neither HASH nor XMD5 "
                                   "nor XSHA256), so this setting cannot take effect on it; "
                                   "files are downloaded."),
            this);
        notOffered->setObjectName("LabelSiteFingerprintsNotOffered");
        notOffered->setWordWrap(true);
        form->addRow(notOffered);
    }

    auto* note = new QLabel("For folder rows. Patterns are separated by \";\"; Quarantine moves "
                            "files found only on the server into Different Files. Connections "
                            "is the most opened at once; fewer when the server allows fewer.",
                            this);
    note->setObjectName("LabelSiteNote");
    note->setWordWrap(true);
    form->addRow(note);

    buildVerifyFields(form);
}

void TFormAdvanced::buildVerifyFields(QFormLayout* form) {
    auto* within = new QDoubleSpinBox(this);
    within->setObjectName("SpinSiteVerifyWithin");
    within->setRange(0, 24.0 * 366 * 10);
    within->setDecimals(2);
    within->setSuffix(" hours");
    auto* withinLabel = new QLabel("Verify every file's content within", this);
    withinLabel->setObjectName("LabelSiteVerifyWithin");
    withinLabel->setBuddy(within);
    form->addRow(withinLabel, within);
    fields_.push_back({"VerifyWithin", [within] { return verifyWithinText(within->value()); },
                       [within](const std::string& v) { within->setValue(siteVerifyWithinOf(v)); },
                       nullptr, siteSection, absentOf(siteSection, "VerifyWithin")});

    auto* always = new QLineEdit(this);
    always->setObjectName("EditSiteAlwaysVerify");
    always->setPlaceholderText("*.php;admin/");
    auto* alwaysLabel = new QLabel("Always verify", this);
    alwaysLabel->setObjectName("LabelSiteAlwaysVerify");
    alwaysLabel->setBuddy(always);
    form->addRow(alwaysLabel, always);
    fields_.push_back(
        {"AlwaysVerify", [always] { return trimmed(always->text()); },
         [always](const std::string& v) { always->setText(QString::fromStdString(v)); },
         checkOf(siteSection, "AlwaysVerify"), siteSection, absentOf(siteSection, "AlwaysVerify")});

    auto* note = new QLabel(
        "A file whose size or time on the server, or whose master, changed is downloaded and "
        "compared in the next cycle. Changed content with the same size and time is found "
        "within the hours above: in between, each cycle downloads its share of the files "
        "verified longest ago. 0 downloads every file every cycle. Files matching the "
        "\"Always verify\" patterns (as Ignore patterns) are downloaded every cycle.",
        this);
    note->setObjectName("LabelSiteVerifyNote");
    note->setWordWrap(true);
    form->addRow(note);
}

QLineEdit* TFormAdvanced::addLineEdit(QFormLayout* form, const char* name, const char* label,
                                      const char* labelName) {
    auto* edit = new QLineEdit(this);
    edit->setObjectName(name);
    edit->setMinimumWidth(320);
    auto* caption = new QLabel(label, this);
    caption->setObjectName(labelName);
    caption->setBuddy(edit);
    form->addRow(caption, edit);
    return edit;
}

void TFormAdvanced::buildAlertsGroup() {
    QFormLayout* form = addGroup("GroupAlerts", "Alerts");

    QLineEdit* repeat =
        addLineEdit(form, "EditRepeatHours", "Repeat alerts every (hours)", "LabelRepeatHours");
    repeat->setPlaceholderText(QString::fromStdString(absentOf(alertsSection, "RepeatHours")));
    QLineEdit* heartbeat =
        addLineEdit(form, "EditHeartbeatUrl", "Heartbeat URL", "LabelHeartbeatUrl");
    heartbeat->setPlaceholderText("https://... requested after every cycle");
    QLineEdit* webhook = addLineEdit(form, "EditWebhookUrl", "Webhook URL", "LabelWebhookUrl");
    webhook->setPlaceholderText("https://... receives every report as JSON");
    auto* format = new QComboBox(this);
    format->setObjectName("ComboWebhookFormat");
    for (const WebHookFormatName& name : webHookFormatNames())
        format->addItem(QString::fromUtf8(name.label), QString::fromUtf8(name.stored));
    auto* formatLabel = new QLabel("Webhook format", this);
    formatLabel->setObjectName("LabelWebhookFormat");
    formatLabel->setBuddy(format);
    form->addRow(formatLabel, format);
    QLineEdit* metrics = addLineEdit(form, "EditMetricsFile", "Metrics file", "LabelMetricsFile");
    metrics->setPlaceholderText("/var/lib/node_exporter/textfile/brindlequill.prom");

    auto* note = new QLabel("The heartbeat URL gets \"/fail\" added after a cycle that failed. "
                            "The webhook receives each report in the chosen format. The metrics "
                            "file gets each cycle's outcome in the Prometheus text format.",
                            this);
    note->setObjectName("LabelAlertsNote");
    note->setWordWrap(true);
    form->addRow(note);

    // An empty box stores nothing: its placeholder shows what an absent key reads as.
    const auto lineField = [this](const char* key, QLineEdit* edit) {
        fields_.push_back(
            {key, [edit] { return trimmed(edit->text()); },
             [edit](const std::string& v) { edit->setText(QString::fromStdString(v)); },
             checkOf(alertsSection, key), alertsSection, ""});
    };
    lineField("RepeatHours", repeat);
    lineField(heartbeatUrlKey, heartbeat);
    lineField(webhookUrlKey, webhook);
    fields_.push_back({webhookFormatKey,
                       [format] { return format->currentData().toString().toStdString(); },
                       [format](const std::string& v) {
                           const int index = format->findData(QString::fromStdString(v));
                           format->setCurrentIndex(index < 0 ? 0 : index);
                       },
                       checkOf(alertsSection, webhookFormatKey), alertsSection,
                       absentOf(alertsSection, webhookFormatKey)});
    lineField(metricsFileKey, metrics);
}

void TFormAdvanced::addCheckField(QFormLayout* form, const char* name, const char* text,
                                  const char* key, const char* section, bool whenAbsent) {
    auto* box = new QCheckBox(QString::fromUtf8(text), this);
    box->setObjectName(name);
    form->addRow(box);
    fields_.push_back({key, [box] { return std::string(box->isChecked() ? "Yes" : "No"); },
                       [box](const std::string& v) { box->setChecked(v == "Yes"); }, nullptr,
                       section, whenAbsent ? "Yes" : "No"});
}

void TFormAdvanced::buildHistoryGroup(bool mailDetailsWhenAbsent) {
    QFormLayout* form = addGroup("GroupHistory", "Reports and notifications");
    addCheckField(form, "CheckMailDetails",
                  "Add the remote folder, both fingerprints and the changed lines to report mails",
                  mailDetailsKey, advancedSection, mailDetailsWhenAbsent);
    addCheckField(form, "CheckNotifications",
                  "Show a desktop notification when a check finds something or cannot run",
                  notificationsKey, advancedSection,
                  absentOf(advancedSection, notificationsKey) == "Yes");
}

void TFormAdvanced::buildMailSignInGroup(DesktopOpener* opener) {
    QFormLayout* form = addGroup("GroupMailSignIn", "Mail sign-in");
    mailSignIn_ = new MailSignInPart(appFolder_, messages_, opener, showError_, form, this);
    // A sign-in still waiting when the window closes is given up.
    connect(this, &QDialog::finished, mailSignIn_, [this] { mailSignIn_->CancelSignInClick(); });
}

void TFormAdvanced::loadFields() {
    AdvancedValues wanted;
    for (const Field& field : fields_)
        wanted.push_back({field.key, {}, field.section, field.absent});
    const AdvancedValues values = loadSettingsValues(appFolder_, std::move(wanted));
    for (std::size_t i = 0; i < fields_.size(); ++i)
        fields_[i].show(values[i].value);
}

void TFormAdvanced::OkClick() {
    AdvancedValues values;
    for (const Field& field : fields_) {
        const std::string value = field.value();
        if (const auto refusal =
                refusalOfControlCharacters(field.section + "." + field.key, value)) {
            messages_.showBox(kTitle, *refusal, BoxIcon::Warning, BoxButtons::Ok);
            return;
        }
        if (field.problem) {
            if (const std::string problem = field.problem(value); !problem.empty()) {
                messages_.showBox(kTitle, problem, BoxIcon::Warning, BoxButtons::Ok);
                return;
            }
        }
        values.push_back({field.key, value, field.section, field.absent});
    }
    if (const auto refusal = mailSignIn_->problem()) {
        messages_.showBox(kTitle, *refusal, BoxIcon::Warning, BoxButtons::Ok);
        return;
    }
    if (const auto failure = saveAdvancedSettings(appFolder_, values)) {
        showError_(*failure);
        return;
    }
    if (const std::string failure = mailSignIn_->save(); !failure.empty()) {
        showError_(failure);
        return;
    }
    accept();
}

void TFormAdvanced::CancelClick() {
    reject();
}

void TFormAdvanced::BrowseSftpKeyClick() {
    if (const auto chosen = messages_.chooseOpenFile())
        sftpKey_->setText(QString::fromStdString(*chosen));
}
