// The "Advanced Settings" window through the real main window: the [ADVANCED]
// section of Settings.ini, written at once on OK, never by the main window.
#include "alerts/finding_reminders.h"
#include "base/clock.h"
#include "gui_harness.h"
#include "site/server_fingerprints.h"
#include "site/site_settings.h"

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QDoubleSpinBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScreen>
#include <QSpinBox>
#include <QTabWidget>
#include <QTest>

#include <filesystem>

namespace fs = std::filesystem;

namespace {

// A settings file as an earlier version wrote it: line ends, a comment and a
// section of its own that the program must keep exactly.
const std::string kOldSettings = "; kept by hand\r\n[FTP]\r\nPort=2121\r\n[MONITOR]\r\nTime=15\r\n"
                                 "[REPAIR]\r\nAuto=Yes\r\n[OTHER]\r\nKeep = \"this\"\r\n";

QDialog* openAdvanced(Harness& h) {
    h.action("AdvancedSettings1")->trigger();
    return h.form().findChild<QDialog*>("FormAdvanced");
}

QLineEdit* keyBox(QDialog* dialog) {
    return dialog->findChild<QLineEdit*>("EditSftpKey");
}

void click(QDialog* dialog, const char* name) {
    dialog->findChild<QPushButton*>(name)->click();
}

void makeReadOnly(const std::string& path) {
    fs::permissions(path, fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
}

} // namespace

class FormAdvancedTest : public QObject {
    Q_OBJECT
private slots:
    void opensFromTheSettingsMenuWithLabelledControlsAndNoneOnTheTabs();
    void okWritesTheKeyAtOnceAndKeepsEveryOtherLine();
    void browseTakesTheChosenFile();
    void cancelChangesNothing();
    void aKeyThatCannotBeUsedIsRefusedNamingIt();
    void aFailedWriteShowsTheErrorBoxAndKeepsTheWindowOpen();
    void anOldSettingsFileLoadsAndSavesByteForByte();
    void theSectionSurvivesTheWindowsSaves();
    void siteGroupShowsTheSiteSectionAndOkWritesItWithTheKey();
    void siteGroupUnchangedOnAnOldFileWritesNothing();
    void aSettingTheServerCannotTakeIsSaidBesideIt();
    void anIgnorePatternThatMatchesNothingIsRefusedNamingIt();
    void verifyFieldsShowAndWriteTheSchedule();
    void alertsGroupWritesTheAlertsSection();
    void alertsValuesThatCannotBeUsedAreRefusedNamingThem();
    void controlCharactersAreRefusedInEveryField();
    void webhookFormatAndMetricsFileAreKeptInTheAlertsSection();
    void everyTextShowsWholeAtTheDefaultSize();
};

void FormAdvancedTest::opensFromTheSettingsMenuWithLabelledControlsAndNoneOnTheTabs() {
    Harness h;
    h.writeSettings("[ADVANCED]\r\nSftpKey=/srv/keys/site_key\r\n");
    h.start();
    auto* tabs = h.form().findChild<QTabWidget*>("PageControl1");
    const auto tabControls = tabs->findChildren<QWidget*>().size();

    QAction* item = h.action("AdvancedSettings1");
    QVERIFY(item);
    QCOMPARE(item->text(), QString("Advanced Settings..."));
    QDialog* dialog = openAdvanced(h);
    QVERIFY(dialog);
    QVERIFY(dialog->isVisible());
    QVERIFY(dialog->isModal());
    QCOMPARE(dialog->windowTitle(), QString("Advanced Settings"));
    // A second request brings the same window forward.
    h.action("AdvancedSettings1")->trigger();
    QCOMPARE(h.form().findChildren<QDialog*>("FormAdvanced").size(), qsizetype(1));

    auto* group = dialog->findChild<QGroupBox*>("GroupConnections");
    QVERIFY(group);
    QCOMPARE(group->title(), QString("Connections"));
    QCOMPARE(keyBox(dialog)->text(), QString("/srv/keys/site_key")); // what the file holds
    QCOMPARE(dialog->findChild<QPushButton*>("BrowseSftpKey")->text(), QString("Browse..."));
    auto* label = dialog->findChild<QLabel*>("LabelSftpKey");
    QCOMPARE(label->text(), QString("SFTP private key"));
    QCOMPARE(label->buddy(), keyBox(dialog));
    QVERIFY(dialog->findChild<QLabel*>("LabelSftpKeyNote")->text().contains("passphrase"));
    for (QWidget* control : dialog->findChildren<QWidget*>()) {
        if (qobject_cast<QLineEdit*>(control) || qobject_cast<QPushButton*>(control) ||
            qobject_cast<QLabel*>(control) || qobject_cast<QGroupBox*>(control))
            QVERIFY2(!control->objectName().isEmpty(), control->metaObject()->className());
    }
    QCOMPARE(tabs->findChildren<QWidget*>().size(), tabControls);
    QVERIFY(!tabs->isAncestorOf(dialog));
}

void FormAdvancedTest::okWritesTheKeyAtOnceAndKeepsEveryOtherLine() {
    Harness h;
    h.writeSettings(kOldSettings);
    const std::string key = h.app.file("site key");
    writeFile(key, "-----BEGIN OPENSSH PRIVATE KEY-----\n");
    h.start();
    QDialog* dialog = openAdvanced(h);
    keyBox(dialog)->setText(QString::fromStdString("  " + key + " "));
    click(dialog, "AdvancedOk");
    QVERIFY(h.messages.shown.empty());
    QVERIFY(!dialog->isVisible());
    // Written at once, before any save of the main window; added at the end.
    QCOMPARE(readFile(h.appFile("Settings.ini")),
             kOldSettings + "[ADVANCED]\r\nSftpKey=" + key + "\r\n");

    // A later change replaces the value in place; emptying it keeps the key, empty.
    dialog = openAdvanced(h);
    QCOMPARE(keyBox(dialog)->text(), QString::fromStdString(key));
    keyBox(dialog)->clear();
    click(dialog, "AdvancedOk");
    QCOMPARE(readFile(h.appFile("Settings.ini")), kOldSettings + "[ADVANCED]\r\nSftpKey=\r\n");
}

void FormAdvancedTest::browseTakesTheChosenFile() {
    Harness h;
    h.start();
    QDialog* dialog = openAdvanced(h);
    h.messages.expectDialog(std::string("/home/me/.ssh/id_ed25519"));
    click(dialog, "BrowseSftpKey");
    QCOMPARE(keyBox(dialog)->text(), QString("/home/me/.ssh/id_ed25519"));
    h.messages.expectDialog(std::nullopt); // cancelled: the box keeps its text
    click(dialog, "BrowseSftpKey");
    QCOMPARE(keyBox(dialog)->text(), QString("/home/me/.ssh/id_ed25519"));
    QCOMPARE(h.messages.dialogsShown, 2);
    QVERIFY(!pathExists(h.appFile("Settings.ini"))); // nothing written yet
}

void FormAdvancedTest::cancelChangesNothing() {
    Harness h;
    h.writeSettings(kOldSettings);
    const std::string key = h.app.file("id_other");
    writeFile(key, "key");
    h.start();
    QDialog* dialog = openAdvanced(h);
    keyBox(dialog)->setText(QString::fromStdString(key));
    click(dialog, "AdvancedCancel");
    QVERIFY(!dialog->isVisible());
    QCOMPARE(readFile(h.appFile("Settings.ini")), kOldSettings);
    // Opened again it shows the file, not what was typed before Cancel.
    QCOMPARE(keyBox(openAdvanced(h))->text(), QString());

    // OK without a change writes nothing either.
    click(h.form().findChild<QDialog*>("FormAdvanced"), "AdvancedOk");
    QCOMPARE(readFile(h.appFile("Settings.ini")), kOldSettings);
}

void FormAdvancedTest::aKeyThatCannotBeUsedIsRefusedNamingIt() {
    Harness h;
    h.writeSettings(kOldSettings);
    fs::create_directory(h.appFile("keys"));
    writeFile(h.appFile("plain"), "not a folder");
    h.start();
    struct Case {
        std::string typed;
        std::string text;
    };
    const std::vector<Case> cases = {
        {h.appFile("no_such_key"), "The SFTP private key " + h.appFile("no_such_key") +
                                       " cannot be read (No such file or directory)."},
        {h.appFile("plain/id_rsa"), "The SFTP private key " + h.appFile("plain/id_rsa") +
                                        " cannot be read (Not a directory)."},
        {h.appFile("keys"), "The SFTP private key " + h.appFile("keys") + " is not a file."},
        {"id_ed25519", "The SFTP private key id_ed25519 is not a full path (starting with \"/\")."},
    };
    QDialog* dialog = openAdvanced(h);
    for (const Case& c : cases) {
        keyBox(dialog)->setText(QString::fromStdString(c.typed));
        h.messages.expectBox();
        click(dialog, "AdvancedOk");
        QCOMPARE(h.messages.shown.back().title, std::string("Advanced Settings"));
        QCOMPARE(h.messages.shown.back().text, c.text);
        QCOMPARE(h.messages.shown.back().icon, BoxIcon::Warning);
        QVERIFY(dialog->isVisible()); // still open with what was typed
        QCOMPARE(keyBox(dialog)->text(), QString::fromStdString(c.typed));
        QCOMPARE(readFile(h.appFile("Settings.ini")), kOldSettings);
    }
    QCOMPARE(h.messages.shown.size(), cases.size());
}

void FormAdvancedTest::aFailedWriteShowsTheErrorBoxAndKeepsTheWindowOpen() {
    Harness h;
    h.writeSettings(kOldSettings);
    const std::string key = h.app.file("id_ed25519");
    writeFile(key, "key");
    h.start();
    makeReadOnly(h.appFile("Settings.ini"));
    QDialog* dialog = openAdvanced(h);
    keyBox(dialog)->setText(QString::fromStdString(key));
    h.messages.expectBox();
    click(dialog, "AdvancedOk");
    QCOMPARE(h.messages.shown.size(), std::size_t(1));
    QCOMPARE(h.messages.shown[0].title, std::string("Brindlequill"));
    QCOMPARE(h.messages.shown[0].text, "Unable to write to " + h.appFile("Settings.ini") + ".");
    QCOMPARE(h.messages.shown[0].icon, BoxIcon::Error);
    QVERIFY(dialog->isVisible());
    QCOMPARE(readFile(h.appFile("Settings.ini")), kOldSettings);

    // Writable again, the same OK goes through.
    fs::permissions(h.appFile("Settings.ini"), fs::perms::owner_write, fs::perm_options::add);
    click(dialog, "AdvancedOk");
    QVERIFY(!dialog->isVisible());
    QCOMPARE(readFile(h.appFile("Settings.ini")),
             kOldSettings + "[ADVANCED]\r\nSftpKey=" + key + "\r\n");
}

void FormAdvancedTest::anOldSettingsFileLoadsAndSavesByteForByte() {
    // The file a window of this version saves without ever opening the new window.
    std::string saved;
    std::string key; // the passwords are sealed under it
    {
        Harness h;
        h.writeSettings(kOldSettings);
        h.start();
        fillValidStart(h);
        h.box("CheckBox3")->setChecked(false);
        h.form().close();
        saved = readFile(h.appFile("Settings.ini"));
        key = readFile(h.appFile("Secrets.key"));
        QVERIFY(saved.starts_with("; kept by hand\r\n[FTP]\r\n"));
        QVERIFY(saved.find("[OTHER]\r\nKeep = \"this\"\r\n") != std::string::npos);
        QVERIFY(saved.find("ADVANCED") == std::string::npos);
    }
    // Loaded and saved again, by close and by the menu, it does not change by a byte.
    for (const char* how : {"close", "SaveSettings1"}) {
        Harness h;
        h.writeSettings(saved);
        writeFile(h.appFile("Secrets.key"), key);
        fs::permissions(h.appFile("Secrets.key"), fs::perms::owner_read | fs::perms::owner_write);
        h.start();
        QVERIFY(h.messages.shown.empty());
        h.box("CheckBox3")->setChecked(false);
        if (std::string(how) == "close")
            h.form().close();
        else
            h.action(how)->trigger();
        QCOMPARE(readFile(h.appFile("Settings.ini")), saved);
    }
}

void FormAdvancedTest::theSectionSurvivesTheWindowsSaves() {
    Harness h;
    h.writeSettings(kOldSettings);
    const std::string key = h.app.file("id_rsa");
    writeFile(key, "key");
    h.start();
    h.box("CheckBox3")->setChecked(false);
    QDialog* dialog = openAdvanced(h);
    keyBox(dialog)->setText(QString::fromStdString(key));
    click(dialog, "AdvancedOk");
    const std::string withSection = readFile(h.appFile("Settings.ini"));

    h.edit("Edit5")->setText("30");
    h.action("SaveSettings1")->trigger();
    h.form().close();
    const std::string closed = readFile(h.appFile("Settings.ini"));
    QVERIFY(closed.find("[ADVANCED]\r\nSftpKey=" + key + "\r\n") != std::string::npos);
    QVERIFY(closed.find("[MONITOR]\r\nTime=30\r\n") != std::string::npos);
    QVERIFY(closed.starts_with("; kept by hand\r\n"));
    QVERIFY(withSection.find("Time=15") != std::string::npos);

    // Load Settings leaves it too, and the next window shows it.
    h.destroyForm();
    h.start();
    h.action("LoadSettings1")->trigger();
    h.action("SaveSettings1")->trigger();
    QCOMPARE(readFile(h.appFile("Settings.ini")), closed);
    QCOMPARE(keyBox(openAdvanced(h))->text(), QString::fromStdString(key));
}

void FormAdvancedTest::siteGroupShowsTheSiteSectionAndOkWritesItWithTheKey() {
    Harness h;
    // Written by hand: blanks in the list and a count out of range.
    const std::string handWritten =
        kOldSettings + "[SITE]\r\nIgnore=.git/ ; *.tmp\r\nQuarantine=No\r\nConnections=40\r\n";
    h.writeSettings(handWritten);
    const std::string key = h.app.file("id_ed25519");
    writeFile(key, "key");
    h.start();
    QDialog* dialog = openAdvanced(h);
    auto* group = dialog->findChild<QGroupBox*>("GroupSite");
    QVERIFY(group);
    QCOMPARE(group->title(), QString("Whole-site watch"));
    auto* ignore = dialog->findChild<QLineEdit*>("EditSiteIgnore");
    auto* quarantine = dialog->findChild<QCheckBox*>("CheckSiteQuarantine");
    auto* connections = dialog->findChild<QSpinBox*>("SpinSiteConnections");
    QVERIFY(ignore && quarantine && connections);
    QCOMPARE(dialog->findChild<QLabel*>("LabelSiteIgnore")->text(), QString("Ignore patterns"));
    QCOMPARE(quarantine->text(), QString("Quarantine unknown files"));
    QCOMPARE(dialog->findChild<QLabel*>("LabelSiteConnections")->text(), QString("Connections"));
    QCOMPARE(ignore->text(), QString(".git/ ; *.tmp"));
    QVERIFY(!quarantine->isChecked());
    QCOMPARE(connections->value(), 16); // read as the checker reads it
    QCOMPARE(connections->minimum(), 1);
    QCOMPARE(connections->maximum(), 16);

    // Both groups go out in one write; the untouched Ignore line stays as typed.
    keyBox(dialog)->setText(QString::fromStdString(key));
    quarantine->setChecked(true);
    connections->setValue(2);
    auto* fingerprints = dialog->findChild<QCheckBox*>("CheckSiteServerFingerprints");
    QVERIFY(fingerprints && !fingerprints->isChecked());
    QVERIFY(dialog->findChild<QLabel*>("LabelSiteServerFingerprints")
                ->text()
                .contains("a server that is itself broken into can lie"));
    fingerprints->setChecked(true);
    click(dialog, "AdvancedOk");
    QVERIFY(h.messages.shown.empty());
    QVERIFY(!dialog->isVisible());
    QCOMPARE(readFile(h.appFile("Settings.ini")),
             kOldSettings +
                 "[SITE]\r\nIgnore=.git/ ; *.tmp\r\nQuarantine=Yes\r\nConnections=2\r\n"
                 "ServerFingerprints=Yes\r\n[ADVANCED]\r\nSftpKey=" +
                 key + "\r\n");
    const SiteSettings read = loadSiteSettings(h.app.path());
    QCOMPARE(read.ignore, (std::vector<std::string>{".git/", "*.tmp"}));
    QVERIFY(read.quarantine);
    QCOMPARE(read.connections, 2);
    QVERIFY(read.serverFingerprints);

    // Cancel after a change leaves the file as it was.
    const std::string before = readFile(h.appFile("Settings.ini"));
    dialog = openAdvanced(h);
    dialog->findChild<QLineEdit*>("EditSiteIgnore")->setText("cache/**");
    dialog->findChild<QSpinBox*>("SpinSiteConnections")->setValue(9);
    click(dialog, "AdvancedCancel");
    QCOMPARE(readFile(h.appFile("Settings.ini")), before);
    QCOMPARE(openAdvanced(h)->findChild<QSpinBox*>("SpinSiteConnections")->value(), 2);
}

void FormAdvancedTest::siteGroupUnchangedOnAnOldFileWritesNothing() {
    Harness h;
    h.writeSettings(kOldSettings);
    h.start();
    QDialog* dialog = openAdvanced(h);
    QCOMPARE(dialog->findChild<QLineEdit*>("EditSiteIgnore")->text(), QString());
    QVERIFY(!dialog->findChild<QCheckBox*>("CheckSiteQuarantine")->isChecked());
    QCOMPARE(dialog->findChild<QSpinBox*>("SpinSiteConnections")->value(), 8);
    QVERIFY(!dialog->findChild<QCheckBox*>("CheckSiteServerFingerprints")->isChecked());
    click(dialog, "AdvancedOk");
    QVERIFY(!dialog->isVisible());
    QCOMPARE(readFile(h.appFile("Settings.ini")), kOldSettings);

    // One changed value adds only its own key.
    dialog = openAdvanced(h);
    dialog->findChild<QLineEdit*>("EditSiteIgnore")->setText(" *.bak;logs/ ");
    click(dialog, "AdvancedOk");
    QCOMPARE(readFile(h.appFile("Settings.ini")),
             kOldSettings + "[SITE]\r\nIgnore=*.bak;logs/\r\n");
}

void FormAdvancedTest::verifyFieldsShowAndWriteTheSchedule() {
    Harness h;
    h.writeSettings(kOldSettings + "[SITE]\r\nVerifyWithin=0.5\r\n");
    h.start();
    QDialog* dialog = openAdvanced(h);
    auto* within = dialog->findChild<QDoubleSpinBox*>("SpinSiteVerifyWithin");
    auto* always = dialog->findChild<QLineEdit*>("EditSiteAlwaysVerify");
    QVERIFY(within && always);
    QVERIFY(dialog->findChild<QLabel*>("LabelSiteVerifyWithin"));
    QVERIFY(dialog->findChild<QLabel*>("LabelSiteAlwaysVerify"));
    QVERIFY(dialog->findChild<QLabel*>("LabelSiteVerifyNote"));
    QCOMPARE(within->value(), 0.5);
    QCOMPARE(within->minimum(), 0.0);
    QCOMPARE(always->text(), QString());

    within->setValue(0);
    always->setText("*.php; admin/");
    click(dialog, "AdvancedOk");
    QVERIFY(h.messages.shown.empty());
    QCOMPARE(readFile(h.appFile("Settings.ini")),
             kOldSettings + "[SITE]\r\nVerifyWithin=0\r\nAlwaysVerify=*.php; admin/\r\n");
    const SiteSettings read = loadSiteSettings(h.app.path());
    QCOMPARE(read.verifyWithinHours, 0.0);
    QCOMPARE(read.alwaysVerify, (std::vector<std::string>{"*.php", "admin/"}));

    // A pattern that can never match is refused, as for Ignore.
    dialog = openAdvanced(h);
    dialog->findChild<QLineEdit*>("EditSiteAlwaysVerify")->setText("*.php;/");
    h.messages.expectBox();
    click(dialog, "AdvancedOk");
    QCOMPARE(h.messages.shown.size(), std::size_t{1});
    QCOMPARE(h.messages.shown[0].text,
             std::string("The \"Always verify\" pattern \"/\" names no file or folder."));
    QVERIFY(dialog->isVisible());
    click(dialog, "AdvancedCancel");
}

void FormAdvancedTest::anIgnorePatternThatMatchesNothingIsRefusedNamingIt() {
    Harness h;
    h.writeSettings(kOldSettings);
    h.start();
    struct Case {
        std::string typed;
        std::string text;
    };
    const std::vector<Case> cases = {
        {"*.tmp; / ;.git/", "The ignore pattern \"/\" names no file or folder."},
        {"../secret", "The ignore pattern \"../secret\" holds \"..\", which no path holds."},
        {"./cache/**", "The ignore pattern \"./cache/**\" holds \".\", which no path holds."},
        {"*.tmp;page[0-9.html",
         "The ignore pattern \"page[0-9.html\" opens a \"[\" it never closes."},
    };
    QDialog* dialog = openAdvanced(h);
    auto* ignore = dialog->findChild<QLineEdit*>("EditSiteIgnore");
    for (const Case& c : cases) {
        ignore->setText(QString::fromStdString(c.typed));
        h.messages.expectBox();
        click(dialog, "AdvancedOk");
        QCOMPARE(h.messages.shown.back().title, std::string("Advanced Settings"));
        QCOMPARE(h.messages.shown.back().text, c.text);
        QCOMPARE(h.messages.shown.back().icon, BoxIcon::Warning);
        QVERIFY(dialog->isVisible());
        QCOMPARE(ignore->text(), QString::fromStdString(c.typed));
        QCOMPARE(readFile(h.appFile("Settings.ini")), kOldSettings);
    }
    QCOMPARE(h.messages.shown.size(), cases.size());

    // Patterns that can match go through.
    ignore->setText("page[0-9].html;/index.html;**/old/");
    click(dialog, "AdvancedOk");
    QVERIFY(!dialog->isVisible());
    QCOMPARE(loadSiteSettings(h.app.path()).ignore,
             (std::vector<std::string>{"page[0-9].html", "/index.html", "**/old/"}));
}

namespace {

QLineEdit* alertsBox(QDialog* dialog, const char* name) {
    return dialog->findChild<QLineEdit*>(name);
}

} // namespace

void FormAdvancedTest::alertsGroupWritesTheAlertsSection() {
    Harness h;
    h.writeSettings(kOldSettings + "[ALERTS]\r\nRepeatHours=6\r\n");
    h.start();
    QDialog* dialog = openAdvanced(h);
    auto* group = dialog->findChild<QGroupBox*>("GroupAlerts");
    QVERIFY(group);
    QCOMPARE(group->title(), QString("Alerts"));
    struct Row {
        const char* edit;
        const char* label;
        QString caption;
    };
    for (const Row& row :
         {Row{"EditRepeatHours", "LabelRepeatHours", "Repeat alerts every (hours)"},
          Row{"EditHeartbeatUrl", "LabelHeartbeatUrl", "Heartbeat URL"},
          Row{"EditWebhookUrl", "LabelWebhookUrl", "Webhook URL"}}) {
        QLineEdit* edit = alertsBox(dialog, row.edit);
        QVERIFY2(edit && group->isAncestorOf(edit), row.edit);
        auto* label = dialog->findChild<QLabel*>(row.label);
        QCOMPARE(label->text(), row.caption);
        QCOMPARE(label->buddy(), edit);
    }
    QCOMPARE(alertsBox(dialog, "EditRepeatHours")->text(), QString("6")); // from the file
    QCOMPARE(alertsBox(dialog, "EditRepeatHours")->placeholderText(), QString("24"));
    QCOMPARE(alertsBox(dialog, "EditHeartbeatUrl")->text(), QString());

    alertsBox(dialog, "EditRepeatHours")->setText(" 48 ");
    alertsBox(dialog, "EditHeartbeatUrl")->setText("https://ping.example/abc");
    alertsBox(dialog, "EditWebhookUrl")->setText("HTTP://chat.example/hook?token=s3cret");
    click(dialog, "AdvancedOk");
    QVERIFY(h.messages.shown.empty());
    QVERIFY(!dialog->isVisible());
    // In place in [ALERTS], every other line kept; nothing added to [ADVANCED].
    QCOMPARE(readFile(h.appFile("Settings.ini")),
             kOldSettings + "[ALERTS]\r\nRepeatHours=48\r\nHeartbeatUrl=https://ping.example/abc"
                            "\r\nWebhookUrl=HTTP://chat.example/hook?token=s3cret\r\n");

    // Cancel after a change leaves the file; reopened, the window shows the file.
    dialog = openAdvanced(h);
    QCOMPARE(alertsBox(dialog, "EditWebhookUrl")->text(),
             QString("HTTP://chat.example/hook?token=s3cret"));
    alertsBox(dialog, "EditWebhookUrl")->clear();
    const std::string before = readFile(h.appFile("Settings.ini"));
    click(dialog, "AdvancedCancel");
    QCOMPARE(readFile(h.appFile("Settings.ini")), before);
}

void FormAdvancedTest::alertsValuesThatCannotBeUsedAreRefusedNamingThem() {
    Harness h;
    h.writeSettings(kOldSettings);
    h.start();
    struct Case {
        const char* edit;
        std::string typed;
        std::string text;
    };
    const std::vector<Case> cases = {
        {"EditRepeatHours", "0",
         "The alert repeat interval 0 is not a whole number of hours from 1 to 8760."},
        {"EditRepeatHours", "8761",
         "The alert repeat interval 8761 is not a whole number of hours from 1 to 8760."},
        {"EditRepeatHours", "1.5",
         "The alert repeat interval 1.5 is not a whole number of hours from 1 to 8760."},
        {"EditHeartbeatUrl", "ftp://ping.example/abc",
         "The heartbeat URL ftp://ping.example/abc is not an http:// or https:// address."},
        {"EditHeartbeatUrl", "https:///nohost",
         "The heartbeat URL https:///nohost is not an http:// or https:// address."},
        {"EditWebhookUrl", "chat.example/hook",
         "The webhook URL chat.example/hook is not an http:// or https:// address."},
        {"EditWebhookUrl", "file:///etc/passwd",
         "The webhook URL file:///etc/passwd is not an http:// or https:// address."},
    };
    QDialog* dialog = openAdvanced(h);
    for (const Case& c : cases) {
        alertsBox(dialog, c.edit)->setText(QString::fromStdString(c.typed));
        h.messages.expectBox();
        click(dialog, "AdvancedOk");
        QCOMPARE(h.messages.shown.back().title, std::string("Advanced Settings"));
        QCOMPARE(h.messages.shown.back().text, c.text);
        QCOMPARE(h.messages.shown.back().icon, BoxIcon::Warning);
        QVERIFY(dialog->isVisible());
        QCOMPARE(readFile(h.appFile("Settings.ini")), kOldSettings);
        alertsBox(dialog, c.edit)->clear();
    }
    QCOMPARE(h.messages.shown.size(), cases.size());
}

// A control character inside any text field is refused naming the key and
// the character, and Settings.ini stays as it was (one at an end is trimmed
// as a blank is, where it is whitespace).
void FormAdvancedTest::controlCharactersAreRefusedInEveryField() {
    Harness h;
    h.writeSettings(kOldSettings);
    h.start();
    struct Case {
        const char* edit;
        std::string typed;
        std::string text;
    };
    const std::string tail =
        " (nor a line break, Ctrl-Z or any other control character). Type it again without it.";
    const std::vector<Case> cases = {
        {"EditSftpKey", "/root/.ssh/id\ned25519", "ADVANCED.SftpKey cannot hold a line feed (LF)"},
        {"EditSiteIgnore", "*.tmp\r.git/", "SITE.Ignore cannot hold a carriage return (CR)"},
        {"EditSiteAlwaysVerify", "*.php\x1a", "SITE.AlwaysVerify cannot hold Ctrl-Z (end of file)"},
        {"EditHeartbeatUrl", "https://ping.example/a\tb", "ALERTS.HeartbeatUrl cannot hold a tab"},
        {"EditWebhookUrl", "https://chat.example/\x01",
         "ALERTS.WebhookUrl cannot hold the control character 0x01"},
        {"EditMetricsFile", "/var/lib/bq\n[FTP].prom",
         "ALERTS.MetricsFile cannot hold a line feed (LF)"},
    };
    QDialog* dialog = openAdvanced(h);
    for (const Case& c : cases) {
        auto* edit = dialog->findChild<QLineEdit*>(c.edit);
        QVERIFY2(edit, c.edit);
        edit->setText(QString::fromStdString(c.typed));
        h.messages.expectBox();
        click(dialog, "AdvancedOk");
        QCOMPARE(h.messages.shown.back().text, c.text + tail);
        QCOMPARE(h.messages.shown.back().icon, BoxIcon::Warning);
        QVERIFY(dialog->isVisible());
        QCOMPARE(readFile(h.appFile("Settings.ini")), kOldSettings);
        edit->clear();
    }
    QCOMPARE(h.messages.shown.size(), cases.size());
}

// Opened at the size it chooses, every label, box and field is wholly in view
// (nothing cut by its group, the window or a scrolled area), each wrapped help
// text has the height its lines need, and no caption is cut short.
void FormAdvancedTest::everyTextShowsWholeAtTheDefaultSize() {
    Harness h;
    h.start();
    QDialog* dialog = openAdvanced(h);
    QVERIFY(QTest::qWaitForWindowExposed(dialog));
    QCoreApplication::processEvents();
    QVERIFY(dialog->screen()->availableGeometry().height() >= dialog->frameGeometry().height());
    auto* tabs = dialog->findChild<QTabWidget*>("AdvancedTabs");
    QVERIFY(tabs);
    QCOMPARE(tabs->count(), 5);
    int checked = 0;
    // Every page in turn, at the size the window chose for them all.
    for (int page = 0; page < tabs->count(); ++page) {
        tabs->setCurrentIndex(page);
        QCoreApplication::processEvents();
        for (QWidget* control : dialog->findChildren<QWidget*>()) {
            const bool text = qobject_cast<QLabel*>(control) || qobject_cast<QCheckBox*>(control);
            if (!control->isVisible() ||
                !(text || qobject_cast<QLineEdit*>(control) || qobject_cast<QGroupBox*>(control) ||
                  qobject_cast<QSpinBox*>(control)))
                continue;
            ++checked;
            const QByteArray name = control->objectName().toUtf8();
            QVERIFY2(control->visibleRegion().boundingRect() == control->rect(), name.constData());
            auto* label = qobject_cast<QLabel*>(control);
            if (label && label->wordWrap())
                QVERIFY2(label->height() >= label->heightForWidth(label->width()),
                         name.constData());
            else if (text)
                QVERIFY2(control->width() >= control->sizeHint().width(), name.constData());
        }
    }
    QVERIFY(checked >= 20);
}

// The webhook's format is a choice among the services' shapes, {"text"} when
// the file names none; the metrics file a path. Both go to [ALERTS], and an
// unchanged default adds nothing to an old file.
void FormAdvancedTest::webhookFormatAndMetricsFileAreKeptInTheAlertsSection() {
    Harness h;
    h.writeSettings(kOldSettings);
    h.start();
    QDialog* dialog = openAdvanced(h);
    auto* group = dialog->findChild<QGroupBox*>("GroupAlerts");
    auto* format = dialog->findChild<QComboBox*>("ComboWebhookFormat");
    QVERIFY(format && group->isAncestorOf(format));
    QCOMPARE(dialog->findChild<QLabel*>("LabelWebhookFormat")->buddy(), format);
    QCOMPARE(format->currentData().toString(), QString("text"));
    QStringList stored;
    for (int i = 0; i < format->count(); ++i)
        stored << format->itemData(i).toString();
    QCOMPARE(stored, QStringList({"text", "discord", "ntfy", "teams", "json"}));
    QLineEdit* metrics = alertsBox(dialog, "EditMetricsFile");
    QVERIFY(metrics && group->isAncestorOf(metrics));
    QCOMPARE(dialog->findChild<QLabel*>("LabelMetricsFile")->buddy(), metrics);

    click(dialog, "AdvancedOk");
    QCOMPARE(readFile(h.appFile("Settings.ini")), kOldSettings);

    dialog = openAdvanced(h);
    format = dialog->findChild<QComboBox*>("ComboWebhookFormat");
    format->setCurrentIndex(format->findData("teams"));
    alertsBox(dialog, "EditMetricsFile")->setText(" /var/lib/prometheus/node-exporter/bq.prom ");
    click(dialog, "AdvancedOk");
    QVERIFY(h.messages.shown.empty());
    QCOMPARE(readFile(h.appFile("Settings.ini")),
             kOldSettings + "[ALERTS]\r\nWebhookFormat=teams\r\n"
                            "MetricsFile=/var/lib/prometheus/node-exporter/bq.prom\r\n");
    dialog = openAdvanced(h);
    QCOMPARE(dialog->findChild<QComboBox*>("ComboWebhookFormat")->currentData().toString(),
             QString("teams"));
    click(dialog, "AdvancedCancel");
}

// A cycle that found the server offers no fingerprints said so once; the
// window says it beside the setting for as long as that stands.
void FormAdvancedTest::aSettingTheServerCannotTakeIsSaidBesideIt() {
    Harness h;
    h.writeSettings("[SITE]\r\nServerFingerprints=Yes\r\n");
    h.start();
    QDialog* dialog = openAdvanced(h);
    QVERIFY(dialog);
    QVERIFY(!dialog->findChild<QLabel*>("LabelSiteFingerprintsNotOffered"));
    click(dialog, "AdvancedCancel");

    SystemClock clock;
    FindingReminders reminders(h.app.path(), clock);
    reminders.beginCycle();
    QVERIFY(reminders.sayOnce(ServerFingerprints::notOfferedIdentity, "not offered"));
    reminders.endCycle(true, {});

    dialog = openAdvanced(h); // made afresh, reading the state as it is now
    QVERIFY(dialog);
    auto* said = dialog->findChild<QLabel*>("LabelSiteFingerprintsNotOffered");
    QVERIFY(said);
    QVERIFY(said->text().contains("the server offers no fingerprints"));
    QVERIFY(dialog->findChild<QCheckBox*>("CheckSiteServerFingerprints")->isChecked());
    click(dialog, "AdvancedCancel");
}

QTEST_MAIN(FormAdvancedTest)
#include "form_advanced_test.moc"
