// The "Mail sign-in" page of the Advanced Settings window on a real X server:
// "Sign in..." goes through the program's own desktop opener to a test browser
// ($BROWSER) that follows the local authorization server's redirect to the
// window's loopback listener; the device code where no browser can be opened.
#include "alerts/mail_sign_in_alerts.h"
#include "alerts/web_hooks.h"
#include "app/mail_sign_in_notices.h"
#include "app/qt_platform.h"
#include "check/stop_signal.h"
#include "config/ini_file.h"
#include "gui_harness.h"
#include "mailauth/mail_sign_in.h"
#include "mailauth/oauth_settings.h"
#include "sentinel/mail_sign_in_sender.h"
#include "support/server_process.h"
#include "support/smtp_server_fixture.h"
#include "support/test_certificates.h"
#include "support/web_hook_requests.h"
#include "tls/trust_store.h"

#include <QAction>
#include <QComboBox>
#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QTabWidget>
#include <QTest>

#include <filesystem>
#include <sys/stat.h>

namespace fs = std::filesystem;

namespace {

constexpr int kWaitMs = 20000;

// The local authorization server and the Settings.ini that points at it.
struct AuthServer {
    explicit AuthServer(std::vector<std::string> options = {})
        : server("oauth_server.py", withLog(std::move(options), log.file("oauth.log"))) {}

    static std::vector<std::string> withLog(std::vector<std::string> options,
                                            const std::string& file) {
        options.insert(options.end(), {"--log", file});
        return options;
    }
    std::string url(const std::string& path) const {
        return "http://127.0.0.1:" + std::to_string(server.port()) + path;
    }
    std::string settings() const {
        return "[SMTP]\r\nAuth=oauth2\r\nOAuthProvider=custom\r\nOAuthClientId=test-client\r\n"
               "OAuthAuthorizeUrl=" +
               url("/authorize") + "\r\nOAuthTokenUrl=" + url("/token") +
               "\r\nOAuthDeviceUrl=" + url("/device") + "\r\n";
    }

    TempDir log;
    ServerProcess server;
};

QDialog* openAdvanced(Harness& h) {
    h.action("AdvancedSettings1")->trigger();
    auto* dialog = h.form().findChild<QDialog*>("FormAdvanced");
    auto* tabs = dialog->findChild<QTabWidget*>("AdvancedTabs");
    tabs->setCurrentWidget(dialog->findChild<QWidget*>("GroupMailSignInPage"));
    return dialog;
}

template <typename T> T* child(QDialog* dialog, const char* name) {
    T* found = dialog->findChild<T*>(name);
    if (!found)
        QTest::qFail((std::string("no control ") + name).c_str(), __FILE__, __LINE__);
    return found;
}

QString signedInText(QDialog* dialog) {
    return child<QLabel>(dialog, "LabelMailSignedIn")->text();
}

mode_t modeOf(const std::string& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 ? (info.st_mode & 07777) : 0;
}

// Fetches an address as a user's browser elsewhere would.
bool fetch(const std::string& url) {
    QProcess browser;
    browser.start(BQ_TEST_BROWSER, {QString::fromStdString(url)});
    return browser.waitForFinished(kWaitMs) && browser.exitCode() == 0;
}

} // namespace

class MailSignInTest : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void signInThroughTheBrowserShowsTheMailboxAndSignOutRemovesTheToken();
    void aRefusedSignInIsABoxWithTheCauseAndKeepsNoToken();
    void withoutABrowserTheDeviceCodeIsShownAndTheSignInCompletesInTheBackground();
    void aWaitingSignInCanBeCancelledAndTheWindowStaysResponsive();
    void theSettingsAreSavedWithOkAndReadBack();
    void settingsThatCannotBeUsedAreRefusedNamingThem();
    void aMailRefusedForItsSignInIsToldOnceByWebhookAndNotification();
    void withoutABrowserAProviderWithoutDeviceCodesSaysHowToSignIn();

private:
    TempDir browserLog_;
    QtDesktopOpener opener_;
};

void MailSignInTest::initTestCase() {
    if (QGuiApplication::platformName() != "xcb")
        QSKIP("needs an X server (run under xvfb-run with QT_QPA_PLATFORM=xcb)");
    // The desktop's browser, as the platform finds it without a desktop environment.
    qputenv("BROWSER", BQ_TEST_BROWSER);
    qunsetenv("DEFAULT_BROWSER");
    qunsetenv("XDG_CURRENT_DESKTOP");
}

void MailSignInTest::init() {
    std::remove(browserLog_.file("visits").c_str());
    qputenv("BQ_TEST_BROWSER_LOG", QByteArray::fromStdString(browserLog_.file("visits")));
}

void MailSignInTest::signInThroughTheBrowserShowsTheMailboxAndSignOutRemovesTheToken() {
    AuthServer auth;
    Harness h;
    h.writeSettings(auth.settings());
    h.adjust = [this](Form1Dependencies& deps) { deps.opener = &opener_; };
    h.start();
    QDialog* dialog = openAdvanced(h);
    QCOMPARE(signedInText(dialog), QString("Not signed in."));
    QVERIFY(!child<QPushButton>(dialog, "ButtonMailSignOut")->isEnabled());

    child<QPushButton>(dialog, "ButtonMailSignIn")->click();
    QTRY_VERIFY_WITH_TIMEOUT(signedInText(dialog).startsWith("Signed in as reports@example.com"),
                             kWaitMs);
    QVERIFY(signedInText(dialog).contains("last renewed"));
    QVERIFY(h.messages.shown.empty());
    const std::string token = h.appFile(mailTokenFileName);
    QVERIFY(fs::is_regular_file(token));
    QCOMPARE(modeOf(token), mode_t(0600));
    // The refresh token is sealed, never in the clear.
    QVERIFY(readFile(token).find("rt0-") == std::string::npos);
    // The test browser went to the authorization page and on to the loopback address.
    const std::string visits = readFile(browserLog_.file("visits"));
    QVERIFY2(visits.find("redirected http://127.0.0.1:") != std::string::npos, visits.c_str());
    QVERIFY2(visits.find("visited " + auth.url("/authorize?")) != std::string::npos,
             visits.c_str());
    QVERIFY(readFile(auth.log.file("oauth.log")).find("\"pkce\": \"ok\"") != std::string::npos);
    QVERIFY(child<QPushButton>(dialog, "ButtonMailSignInCancel")->isHidden());

    // Opened again, the window finds the sign-in in the file.
    child<QPushButton>(dialog, "AdvancedCancel")->click();
    dialog = openAdvanced(h);
    QVERIFY(signedInText(dialog).startsWith("Signed in as reports@example.com"));

    child<QPushButton>(dialog, "ButtonMailSignOut")->click();
    QVERIFY(h.messages.shown.empty());
    QVERIFY(!fs::exists(token));
    QCOMPARE(signedInText(dialog), QString("Not signed in."));
    QVERIFY(!child<QPushButton>(dialog, "ButtonMailSignOut")->isEnabled());
}

void MailSignInTest::aRefusedSignInIsABoxWithTheCauseAndKeepsNoToken() {
    AuthServer auth({"--deny"});
    Harness h;
    h.writeSettings(auth.settings());
    h.adjust = [this](Form1Dependencies& deps) { deps.opener = &opener_; };
    h.start();
    QDialog* dialog = openAdvanced(h);
    h.messages.expectBox();
    child<QPushButton>(dialog, "ButtonMailSignIn")->click();
    QTRY_COMPARE_WITH_TIMEOUT(h.messages.shown.size(), std::size_t(1), kWaitMs);
    const ShownBox& box = h.messages.shown.front();
    QCOMPARE(box.title, std::string("Mail sign-in"));
    QCOMPARE(box.icon, BoxIcon::Warning);
    QVERIFY2(box.text.find("access_denied") != std::string::npos, box.text.c_str());
    QVERIFY(!fs::exists(h.appFile(mailTokenFileName)));
    QCOMPARE(signedInText(dialog), QString("Not signed in."));
    QVERIFY(child<QPushButton>(dialog, "ButtonMailSignIn")->isEnabled());
}

void MailSignInTest::withoutABrowserTheDeviceCodeIsShownAndTheSignInCompletesInTheBackground() {
    AuthServer auth;
    Harness h;
    h.writeSettings(auth.settings());
    h.opener.programFound = false; // the opener finds no browser
    h.start();
    QDialog* dialog = openAdvanced(h);
    child<QPushButton>(dialog, "ButtonMailSignIn")->click();
    QCOMPARE(h.opener.opened.size(), std::size_t(1)); // the browser was tried first

    QDialog* codes = nullptr;
    QTRY_VERIFY_WITH_TIMEOUT((codes = dialog->findChild<QDialog*>("DialogMailDeviceCode")) &&
                                 codes->isVisible(),
                             kWaitMs);
    const QString address = child<QLabel>(codes, "LabelDeviceAddress")->text();
    const QString code = child<QLabel>(codes, "LabelDeviceCode")->text();
    QCOMPARE(address, QString::fromStdString(auth.url("/verify")));
    QVERIFY(!code.isEmpty());
    QVERIFY(signedInText(dialog).contains("code"));

    // The user types the code on another device.
    QVERIFY(fetch(address.toStdString() + "?user_code=" + code.toStdString()));
    QTRY_VERIFY_WITH_TIMEOUT(signedInText(dialog).startsWith("Signed in as reports@example.com"),
                             kWaitMs);
    QVERIFY(h.messages.shown.empty());
    QVERIFY(fs::is_regular_file(h.appFile(mailTokenFileName)));
    QTRY_VERIFY(!dialog->findChild<QDialog*>("DialogMailDeviceCode"));
}

void MailSignInTest::aWaitingSignInCanBeCancelledAndTheWindowStaysResponsive() {
    AuthServer auth;
    Harness h;
    h.writeSettings(auth.settings());
    h.start(); // the fake opener "opens" the browser, and nobody signs in there
    QDialog* dialog = openAdvanced(h);
    child<QPushButton>(dialog, "ButtonMailSignIn")->click();
    QCOMPARE(h.opener.opened.size(), std::size_t(1));
    QVERIFY(QString::fromStdString(h.opener.opened.front())
                .startsWith(QString::fromStdString(auth.url("/authorize?"))));
    auto* cancel = child<QPushButton>(dialog, "ButtonMailSignInCancel");
    QVERIFY(!cancel->isHidden());
    QVERIFY(!child<QPushButton>(dialog, "ButtonMailSignIn")->isEnabled());
    // The interface thread is not held by the wait: the window's own controls work.
    auto* tabs = child<QTabWidget>(dialog, "AdvancedTabs");
    tabs->setCurrentIndex(0);
    QTest::qWait(100);
    QCOMPARE(tabs->currentIndex(), 0);
    QVERIFY(!cancel->isHidden()); // and the sign-in still waits
    tabs->setCurrentWidget(child<QWidget>(dialog, "GroupMailSignInPage"));

    cancel->click();
    QTRY_VERIFY_WITH_TIMEOUT(cancel->isHidden(), kWaitMs);
    QVERIFY(h.messages.shown.empty()); // a cancel the user asked for needs no box
    QCOMPARE(signedInText(dialog), QString("Not signed in."));
    QVERIFY(child<QPushButton>(dialog, "ButtonMailSignIn")->isEnabled());
    QVERIFY(!fs::exists(h.appFile(mailTokenFileName)));

    // Closing the window while a sign-in waits gives it up as well.
    child<QPushButton>(dialog, "ButtonMailSignIn")->click();
    QVERIFY(!cancel->isHidden());
    child<QPushButton>(dialog, "AdvancedCancel")->click();
    QTRY_VERIFY_WITH_TIMEOUT(cancel->isHidden(), kWaitMs);
    QVERIFY(h.messages.shown.empty());
}

void MailSignInTest::theSettingsAreSavedWithOkAndReadBack() {
    Harness h;
    h.writeSettings("[SMTP]\r\nPort=587\r\n[OTHER]\r\nKeep=1\r\n");
    h.start();
    QDialog* dialog = openAdvanced(h);
    auto* method = child<QComboBox>(dialog, "ComboMailAuth");
    QCOMPARE(method->currentData().toString(), QString("password"));
    QVERIFY(!child<QLineEdit>(dialog, "EditOAuthClientId")->isEnabled());
    QVERIFY(!child<QPushButton>(dialog, "ButtonMailSignIn")->isEnabled());

    method->setCurrentIndex(method->findData("oauth2"));
    auto* provider = child<QComboBox>(dialog, "ComboOAuthProvider");
    provider->setCurrentIndex(provider->findData("microsoft"));
    QVERIFY(child<QLineEdit>(dialog, "EditOAuthTenant")->isEnabled());
    QVERIFY(!child<QLineEdit>(dialog, "EditOAuthTokenUrl")->isEnabled());
    child<QLineEdit>(dialog, "EditOAuthClientId")->setText(" 0f1e2d3c-app ");
    child<QLineEdit>(dialog, "EditOAuthTenant")->setText("contoso.onmicrosoft.com");
    auto* secret = child<QLineEdit>(dialog, "EditOAuthClientSecret");
    QCOMPARE(secret->echoMode(), QLineEdit::Password);
    secret->setText("GOCSPX-not-shown");
    child<QLineEdit>(dialog, "EditOAuthScope")
        ->setText("https://outlook.office.com/SMTP.Send offline_access");
    child<QPushButton>(dialog, "AdvancedOk")->click();
    QVERIFY(h.messages.shown.empty());
    QVERIFY(!dialog->isVisible());

    const OAuthSettings stored = loadOAuthSettings(h.app.path());
    QCOMPARE(stored.auth, MailAuth::OAuth2);
    QCOMPARE(stored.provider, OAuthProvider::Microsoft);
    QCOMPARE(stored.clientId, std::string("0f1e2d3c-app"));
    QCOMPARE(stored.tenant, std::string("contoso.onmicrosoft.com"));
    QCOMPARE(stored.scope, std::string("https://outlook.office.com/SMTP.Send offline_access"));
    QCOMPARE(stored.clientSecret, std::string("GOCSPX-not-shown"));
    const std::string file = readFile(h.appFile("Settings.ini"));
    QVERIFY(file.find("GOCSPX") == std::string::npos); // sealed, never in the clear
    QVERIFY(file.find("Port=587") != std::string::npos);
    QVERIFY(file.find("[OTHER]\r\nKeep=1") != std::string::npos);

    dialog = openAdvanced(h);
    QCOMPARE(child<QComboBox>(dialog, "ComboMailAuth")->currentData().toString(),
             QString("oauth2"));
    QCOMPARE(child<QLineEdit>(dialog, "EditOAuthClientId")->text(), QString("0f1e2d3c-app"));
    QCOMPARE(child<QLineEdit>(dialog, "EditOAuthTenant")->text(),
             QString("contoso.onmicrosoft.com"));

    // Back to the password: the key says so, and the OAuth2 fields are kept for later.
    method = child<QComboBox>(dialog, "ComboMailAuth");
    method->setCurrentIndex(method->findData("password"));
    child<QPushButton>(dialog, "AdvancedOk")->click();
    QCOMPARE(loadOAuthSettings(h.app.path()).auth, MailAuth::Password);
    QCOMPARE(loadOAuthSettings(h.app.path()).clientId, std::string("0f1e2d3c-app"));
}

void MailSignInTest::settingsThatCannotBeUsedAreRefusedNamingThem() {
    struct Case {
        const char* provider;
        const char* field;
        const char* value;
        const char* named; // in the refusal
    };
    const Case cases[] = {
        {"custom", "EditOAuthTokenUrl", "http://mail.example.com/token", "http://"},
        {"microsoft", "EditOAuthClientId", "", "client"},
        {"google", "EditOAuthScope", "https://mail.google.com/\x1b[2J", "OAuthScope"},
    };
    for (const Case& c : cases) {
        Harness h;
        const std::string before = "[SMTP]\r\nAuth=password\r\n";
        h.writeSettings(before);
        h.start();
        QDialog* dialog = openAdvanced(h);
        auto* method = child<QComboBox>(dialog, "ComboMailAuth");
        method->setCurrentIndex(method->findData("oauth2"));
        auto* provider = child<QComboBox>(dialog, "ComboOAuthProvider");
        provider->setCurrentIndex(provider->findData(c.provider));
        child<QLineEdit>(dialog, "EditOAuthClientId")->setText("app");
        child<QLineEdit>(dialog, "EditOAuthAuthorizeUrl")->setText("https://id.example/authorize");
        child<QLineEdit>(dialog, "EditOAuthTokenUrl")->setText("https://id.example/token");
        child<QLineEdit>(dialog, c.field)->setText(QString::fromUtf8(c.value));
        h.messages.expectBox();
        child<QPushButton>(dialog, "AdvancedOk")->click();
        QCOMPARE(h.messages.shown.size(), std::size_t(1));
        QVERIFY2(h.messages.shown.front().text.find(c.named) != std::string::npos,
                 h.messages.shown.front().text.c_str());
        QVERIFY(dialog->isVisible());
        QCOMPARE(readFile(h.appFile("Settings.ini")), before);
        // "Sign in..." refuses the same before anything is opened.
        h.messages.expectBox();
        child<QPushButton>(dialog, "ButtonMailSignIn")->click();
        QCOMPARE(h.messages.shown.size(), std::size_t(2));
        QVERIFY(h.opener.opened.empty());
    }
}

// Google offers no device code for mail: where no browser can be opened the
// box says where to sign in instead, and nothing is waited on.
void MailSignInTest::withoutABrowserAProviderWithoutDeviceCodesSaysHowToSignIn() {
    Harness h;
    h.writeSettings("[SMTP]\r\nAuth=oauth2\r\nOAuthProvider=google\r\nOAuthClientId=app\r\n");
    h.opener.programFound = false;
    h.start();
    QDialog* dialog = openAdvanced(h);
    h.messages.expectBox();
    child<QPushButton>(dialog, "ButtonMailSignIn")->click();
    QCOMPARE(h.opener.opened.size(), std::size_t(1));
    QVERIFY(h.opener.opened.front().find("accounts.google.com") != std::string::npos);
    QCOMPARE(h.messages.shown.size(), std::size_t(1));
    QVERIFY2(h.messages.shown.front().text.find("--sign-in-mail") != std::string::npos ||
                 h.messages.shown.front().text.find("MailToken.dat") != std::string::npos,
             h.messages.shown.front().text.c_str());
    QVERIFY(child<QPushButton>(dialog, "ButtonMailSignInCancel")->isHidden());
    QVERIFY(child<QPushButton>(dialog, "ButtonMailSignIn")->isEnabled());
    QVERIFY(!dialog->findChild<QDialog*>("DialogMailDeviceCode"));
}

// The program's mail sender with its real mailer: the sign-in's refresh is
// refused, so the mail fails as any failed send does, and the refusal is told
// once by the outputs that need no mail, naming the cause and the code.
void MailSignInTest::aMailRefusedForItsSignInIsToldOnceByWebhookAndNotification() {
    setenv("no_proxy", "127.0.0.1,localhost", 1);
    TempDir scratch;
    const std::string modeFile = scratch.file("mode");
    const std::string requests = scratch.file("requests.jsonl");
    ServerProcess http("http_server.py", {"--requests", requests});
    AuthServer auth({"--approve-after-polls", "0", "--mode-file", modeFile});
    TestCertificates certificates;
    SmtpTestServer smtp("oauth", {"--token", "good-token", "--tls", "starttls", "--cert",
                                  certificates.certFile(), "--key", certificates.keyFile()});
    ReportSide side(25); // the mailer's own sign-in, kept beside its Settings.ini
    const std::string folder = side.appDir.path();
    TrustStore(folder).trustCertificate(certificates.caPem());
    side.change([&](EmailSettings& e) {
        e.host = "smtp://127.0.0.1:" + std::to_string(smtp.port());
        e.password = "";
    });
    writeFile(side.appDir.file("Settings.ini"), auth.settings() +
                                                    "[ALERTS]\r\nWebhookUrl=http://127.0.0.1:" +
                                                    std::to_string(http.port()) + "/hook\r\n");
    {
        MailSignIn signIn(folder, loadOAuthSettings(folder), std::chrono::seconds(5));
        QVERIFY(std::holds_alternative<DeviceCode>(signIn.startDevice()));
        StopSignal stop;
        QVERIFY(std::holds_alternative<SignInStatus>(signIn.pollDevice(&stop)));
    }
    writeFile(modeFile, "refuse");

    WebHooks hooks(folder, side.logs);
    FakeTray tray;
    tray.iconShown = true;
    MailSignInAlerts alerts(folder, side.clock,
                            mailSignInSender(folder, tray, [&](const OutgoingReport& report) {
                                return hooks.deliver(report, [&](const OutgoingReport& mail) {
                                    return side.report.sendReport(mail);
                                });
                            }));
    const OutgoingReport report(ReportKind::FileRow, "index.html differs", "ftp.example.com");
    for (int cycle = 0; cycle < 2; ++cycle) {
        const std::string error = sendMailNoticingSignIn(side.report, alerts, report);
        QVERIFY2(error.find("has expired") != std::string::npos, error.c_str());
    }
    QTRY_COMPARE(tray.notifications.size(), std::size_t(1));
    QVERIFY2(tray.notifications.front().find("ALERT: The mail sign-in for reports@example.com "
                                             "has expired") != std::string::npos,
             tray.notifications.front().c_str());
    const auto texts = webhookTexts(requests);
    QCOMPARE(texts.size(), std::size_t(1));
    QVERIFY2(texts.front().find("AADSTS700082") != std::string::npos, texts.front().c_str());
    QVERIFY(texts.front().find("brindlequill-check --sign-in-mail") != std::string::npos);
    // The mail failed as a send does, and no token reached the mail server.
    QVERIFY(side.errorLog().find("Error #03 : The mail sign-in") != std::string::npos);
    for (const std::string& command : smtp.commands())
        QVERIFY2(command.rfind("AUTH", 0) != 0, command.c_str());
}

QTEST_MAIN(MailSignInTest)
#include "mail_sign_in_test.moc"
