// Passwords as the window keeps them, through its own saves: sealed beside
// Settings.ini and read back by the window and by the headless checker; an
// older Settings.ini's password loads and moves when the window closes; one
// that cannot be opened is said in a box and kept as stored; and with
// "Keep the passwords in the desktop's keyring" ticked in Advanced Settings,
// kept in a real Secret Service (GNOME Keyring on a bus of the test's own).
#include "gui_harness.h"

#include "config/cipher.h"
#include "config/ini_file.h"
#include "secrets/key_file.h"
#include "support/command_output.h"
#include "support/server_process.h"

#include <QAction>
#include <QCheckBox>
#include <QDialog>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

#include <cstdlib>
#include <sys/stat.h>
#include <sys/wait.h>

class Form1PasswordsTest : public QObject {
    Q_OBJECT
private slots:
    void typedPasswordsAreSealedAndTheCheckerLogsInWithThem();
    void anOldPasswordLoadsAndClosingMovesIt();
    void aPasswordThatCannotBeOpenedIsSaidAndKept();
    void tickedInAdvancedSettingsTheyGoToTheDesktopsKeyring();
};

namespace {

constexpr const char* password = "s3cret pass";

std::string enciphered(const std::string& text) {
    return encipherToHex(text, credentialKey());
}

std::string stored(Harness& h, const char* section, const char* key) {
    return TIniFile(h.appFile("Settings.ini")).Document().value(section, key).value_or("");
}

// The real brindlequill-check on the folder, with or without a session bus:
// its exit status and what it printed.
std::pair<int, std::string> runChecker(const std::string& folder, const TempDir& scratch,
                                       const std::string& busAddress = "") {
    const std::string out = scratch.file("checker.txt");
    const std::string bus = busAddress.empty()
                                ? std::string("env -u DBUS_SESSION_BUS_ADDRESS ")
                                : "env DBUS_SESSION_BUS_ADDRESS='" + busAddress + "' ";
    const int status = std::system((bus + "'" + std::string(BQ_CHECK_EXECUTABLE) + "' --folder '" +
                                    folder + "' >'" + out + "' 2>&1")
                                       .c_str());
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, readFile(out)};
}

void fillSite(Harness& h, const ServerProcess& server, const TempDir& site) {
    addSiteFile(h, site, "index.html", "trusted", "defaced");
    h.edit("Edit1")->setText("127.0.0.1");
    h.edit("Edit2")->setText(QString::number(server.port()));
    h.edit("Edit3")->setText("web");
    h.edit("Edit4")->setText(password);
    h.edit("Edit5")->setText("10");
}

} // namespace

void Form1PasswordsTest::typedPasswordsAreSealedAndTheCheckerLogsInWithThem() {
    TempDir site;
    TempDir scratch;
    const ServerProcess server("ftp_server.py",
                               {"--home", site.path(), "--user", "web", "--password", password});
    Harness h;
    h.start();
    fillSite(h, server, site);
    h.edit("Edit8")->setText("mail pass");
    h.action("SaveSettings1")->trigger();
    QVERIFY(h.messages.shown.empty());

    const std::string text = readFile(h.appFile("Settings.ini"));
    QVERIFY(text.find(password) == std::string::npos);
    QVERIFY(text.find(enciphered(password)) == std::string::npos);
    QCOMPARE(stored(h, "FTP", "Pass"), std::string());
    QCOMPARE(stored(h, "SMTP", "Pass"), std::string());
    QCOMPARE(stored(h, "SECRETS", "FTP.Pass").rfind("sealed:", 0), std::size_t(0));
    QCOMPARE(stored(h, "SECRETS", "SMTP.Pass").rfind("sealed:", 0), std::size_t(0));
    struct stat key {};
    QCOMPARE(::lstat(h.appFile(secretKeyFileName).c_str(), &key), 0);
    QCOMPARE(key.st_mode & 07777, 0600u);

    // Unattended, without any session, the checker logs in with them.
    const auto [code, output] = runChecker(h.app.path(), scratch);
    QVERIFY2(code == 3, output.c_str());
    QCOMPARE(readFile(site.file("index.html")), std::string("trusted"));

    // The window shows them again the next time.
    h.destroyForm();
    h.start();
    QVERIFY(h.messages.shown.empty());
    QCOMPARE(h.edit("Edit4")->text(), QString(password));
    QCOMPARE(h.edit("Edit8")->text(), QString("mail pass"));
}

void Form1PasswordsTest::anOldPasswordLoadsAndClosingMovesIt() {
    Harness h;
    h.writeSettings("[FTP]\r\nServer=" + enciphered("127.0.0.1") + "\r\nPort=21\r\nUser=" +
                    enciphered("web") + "\r\nPass=" + enciphered(password) +
                    "\r\n[SMTP]\r\nHost=\r\nUser=\r\nPass=" + enciphered("mail pass") + "\r\n");
    h.start();
    QCOMPARE(h.edit("Edit4")->text(), QString(password));
    QCOMPARE(h.edit("Edit8")->text(), QString("mail pass"));
    QVERIFY(!pathExists(h.appFile(secretKeyFileName)));

    h.box("CheckBox3")->setChecked(false);
    h.form().close();
    QVERIFY(h.messages.shown.empty());
    const std::string text = readFile(h.appFile("Settings.ini"));
    QVERIFY(text.find(enciphered(password)) == std::string::npos);
    QVERIFY(text.find(enciphered("mail pass")) == std::string::npos);
    QCOMPARE(stored(h, "FTP", "Server"), enciphered("127.0.0.1"));
    QCOMPARE(stored(h, "SECRETS", "FTP.Pass").rfind("sealed:", 0), std::size_t(0));

    h.destroyForm();
    h.start();
    QCOMPARE(h.edit("Edit4")->text(), QString(password));
    QCOMPARE(h.edit("Edit8")->text(), QString("mail pass"));
}

void Form1PasswordsTest::aPasswordThatCannotBeOpenedIsSaidAndKept() {
    Harness h;
    h.start();
    h.edit("Edit4")->setText(password);
    h.action("SaveSettings1")->trigger();
    const std::string sealed = stored(h, "SECRETS", "FTP.Pass");
    const std::string key = h.appFile(secretKeyFileName);
    ::chmod(key.c_str(), 0644);

    h.destroyForm();
    h.messages.expectBox();
    h.start();
    QCOMPARE(h.messages.shown.size(), std::size_t(1));
    const ShownBox& box = h.messages.shown[0];
    QCOMPARE(box.text, "The password FTP.Pass cannot be opened: its key file " + key +
                           " can be used by others (mode 0644); it must be readable by its "
                           "owner only: chmod 600 " +
                           key +
                           ". Type it again on the Settings tab; until then the stored "
                           "one is kept as it is.");
    QCOMPARE(box.icon, BoxIcon::Warning);
    QCOMPARE(h.edit("Edit4")->text(), QString());

    // Closed without typing it: the stored one stays, and opens once the key is private again.
    h.box("CheckBox3")->setChecked(false);
    h.form().close();
    QCOMPARE(stored(h, "SECRETS", "FTP.Pass"), sealed);
    ::chmod(key.c_str(), 0600);
    h.destroyForm();
    h.start();
    QCOMPARE(h.messages.shown.size(), std::size_t(1));
    QCOMPARE(h.edit("Edit4")->text(), QString(password));
}

void Form1PasswordsTest::tickedInAdvancedSettingsTheyGoToTheDesktopsKeyring() {
    if (commandOutput("for tool in dbus-daemon gnome-keyring-daemon secret-tool; do "
                      "command -v $tool; done | wc -l") != "3\n")
        QSKIP("needs dbus-daemon, gnome-keyring and secret-tool");
    TempDir site;
    TempDir scratch;
    const ServerProcess server("ftp_server.py",
                               {"--home", site.path(), "--user", "web", "--password", password});
    const ServerProcess bus("session_bus.py", {"--secret-service", "keyring"});
    const std::string address = bus.value("address");
    // The window runs in that session.
    ::setenv("DBUS_SESSION_BUS_ADDRESS", address.c_str(), 1);
    Harness h;
    h.start();
    h.action("AdvancedSettings1")->trigger();
    auto* dialog = h.form().findChild<QDialog*>("FormAdvanced");
    auto* tick = dialog->findChild<QCheckBox*>("CheckSecretsKeyring");
    QVERIFY(!tick->isChecked());
    tick->setChecked(true);
    dialog->findChild<QPushButton*>("AdvancedOk")->click();
    QCOMPARE(stored(h, "SECRETS", "Keyring"), std::string("Yes"));

    fillSite(h, server, site);
    h.action("SaveSettings1")->trigger();
    QVERIFY(h.messages.shown.empty());
    const std::string kept = stored(h, "SECRETS", "FTP.Pass");
    QCOMPARE(kept.rfind("keyring:", 0), std::size_t(0));
    QCOMPARE(commandOutput("DBUS_SESSION_BUS_ADDRESS='" + address + "' secret-tool lookup id '" +
                           kept.substr(8) + "'"),
             std::string(password));
    QVERIFY(readFile(h.appFile("Settings.ini")).find("sealed:") == std::string::npos);

    // A checker in the session reads it; one from cron cannot, and says so.
    const auto [inSession, sessionOutput] = runChecker(h.app.path(), scratch, address);
    QVERIFY2(inSession == 3, sessionOutput.c_str());
    const auto [fromCron, cronOutput] = runChecker(h.app.path(), scratch);
    QCOMPARE(fromCron, 1);
    QVERIFY2(cronOutput.find("The password FTP.Pass cannot be opened: it is kept in the "
                             "desktop's keyring") != std::string::npos,
             cronOutput.c_str());

    h.destroyForm();
    h.start();
    QCOMPARE(h.edit("Edit4")->text(), QString(password));
    h.destroyForm();
    ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
}

QTEST_MAIN(Form1PasswordsTest)
#include "form1_passwords_test.moc"
