// "Test FTP", "Test Email" and "Check for Updates" through the real window
// against the real FTP, SMTP and HTTP test servers on loopback.
#include "app/background_jobs.h"
#include "config/control_values.h"
#include "config/ini_file.h"
#include "config/settings_file.h"
#include "gui_harness.h"
#include "records/logs.h"
#include "report/email_report.h"
#include "support/loopback.h"
#include "support/secure_servers.h"
#include "support/server_process.h"
#include "support/smtp_server_fixture.h"
#include "support/test_certificates.h"
#include "tls/trust_store.h"
#include "update/update_check.h"

#include <QAction>
#include <QCheckBox>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <arpa/inet.h>
#include <cstdlib>
#include <memory>
#include <netinet/in.h>
#include <sys/socket.h>
#include <system_error>
#include <unistd.h>

using namespace std::chrono_literals;

namespace {

constexpr int kAnswerWaitMs = 30000; // a loaded machine; never reached when it works

std::thread noThread(std::function<void()>) {
    throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
}

// The window with its network parts wired to the test servers. The window
// goes first, so no job outlives what it uses.
struct ToolWindow {
    Harness h;
    Logs logs{h.app.path(), h.clock, h.live, "https://www.brindlequill.example"};
    std::unique_ptr<EmailReport> report;
    std::unique_ptr<UpdateCheck> updates;
    FtpTimings ftpTimings{std::chrono::milliseconds(100), std::chrono::milliseconds(5000),
                          std::chrono::milliseconds(5000)};
    std::function<std::thread(std::function<void()>)> startThread;
    UpdateCheck::ThreadStarter checkThreadStarter = UpdateCheck::startDetachedThread;
    std::string credentialsDirectory; // $CREDENTIALS_DIRECTORY as the window was given it

    ~ToolWindow() { h.destroyForm(); }

    TForm1& start(int smtpPort = 25, const std::string& updateUrl = "http://127.0.0.1:1/",
                  UpdateCheckTiming timing = {}) {
        report = std::make_unique<EmailReport>(logs, h.live, h.clock, smtpPort, "testhost",
                                               SmtpTimeouts{5000ms, 5000ms});
        updates = std::make_unique<UpdateCheck>(updateUrl, timing, checkThreadStarter);
        h.adjust = [this](Form1Dependencies& deps) {
            deps.emailReport = report.get();
            deps.updateCheck = updates.get();
            deps.ftpTimings = ftpTimings;
            deps.startThread = startThread;
            deps.credentialsDirectory = credentialsDirectory;
        };
        return h.start();
    }

    BackgroundJobs& jobs() { return *h.form().findChild<BackgroundJobs*>(); }
    // Waits until every worker's answer has been handled.
    bool settled() {
        return QTest::qWaitFor([this] { return jobs().running() == 0; }, kAnswerWaitMs);
    }
    std::string errorLog() const {
        return pathExists(logs.errorLogPath()) ? readFile(logs.errorLogPath()) : "";
    }
};

void fillFtp(Harness& h, const std::string& port, const std::string& password = "secret") {
    h.edit("Edit1")->setText("127.0.0.1");
    h.edit("Edit2")->setText(QString::fromStdString(port));
    h.edit("Edit3")->setText("web");
    h.edit("Edit4")->setText(QString::fromStdString(password));
}

// The SHA-256 fingerprint of a public key file as ssh-keygen prints it ("SHA256:...").
std::string sshFingerprint(const std::string& publicKeyFile) {
    TempDir out;
    const std::string command =
        "ssh-keygen -l -E sha256 -f '" + publicKeyFile + "' > '" + out.file("print") + "'";
    if (std::system(command.c_str()) != 0)
        return "ssh-keygen failed";
    const std::string printed = readFile(out.file("print"));
    const auto start = printed.find("SHA256:");
    return printed.substr(start, printed.find(' ', start) - start);
}

void fillSecureFtp(Harness& h, const std::string& address, int port, const std::string& user,
                   const std::string& password) {
    h.edit("Edit1")->setText(QString::fromStdString(address));
    h.edit("Edit2")->setText(QString::number(port));
    h.edit("Edit3")->setText(QString::fromStdString(user));
    h.edit("Edit4")->setText(QString::fromStdString(password));
}

// No box may show what was typed as the password.
bool boxesHide(const Harness& h, const std::string& password) {
    for (const ShownBox& box : h.messages.shown)
        if (box.text.find(password) != std::string::npos ||
            box.title.find(password) != std::string::npos)
            return false;
    return true;
}

// The user's own ~/.ssh/known_hosts is consulted too: the tests get an empty home.
struct EmptyHome {
    TempDir home;
    std::string saved = std::getenv("HOME") ? std::getenv("HOME") : "";
    EmptyHome() { ::setenv("HOME", home.path().c_str(), 1); }
    ~EmptyHome() { ::setenv("HOME", saved.c_str(), 1); }
};

void fillEmail(Harness& h) {
    h.edit("Edit6")->setText("127.0.0.1");
    h.edit("Edit7")->setText("reporter");
    h.edit("Edit8")->setText("secret");
    h.edit("Edit9")->setText("admin@example.com");
    h.edit("Edit12")->setText("sentinel@example.com");
    h.edit("Edit11")->setText("");
}

} // namespace

class Form1ToolsTest : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();

    void testFtpAnswersWithTheServerAndPortAsTyped();
    void testFtpWithAnEmptyFieldWarnsAndStopsTheSentinel();
    void testFtpWithAPortThatIsNoNumberShowsTheFrameworkError();
    void testFtpKeepsTheWindowResponsiveAndIgnoresASecondClick();
    void testFtpWithoutAThreadStillAnswers();
    void testFtpOffersAnUnknownHostKeyAndYesTrustsItAndConnects();
    void testFtpOffersAnUntrustedCertificateAndYesTrustsItAndConnects();
    void testFtpShowsAChangedHostKeyAndOffersNoTrust();

    void testEmailSentShowsItsBox();
    void testEmailFailureShowsNothingAndLogsError03();
    void testEmailWithAMailSignInToRenewSaysSoInABox();
    void testEmailWithAMissingFieldWarnsAndSendsNothing();
    void testEmailWithAnUnreadableServerWarnsAndSendsNothing();
    void testEmailWithAnUntrustedCertificateAsksAndYesTrustsAndSends();
    void testEmailWithAnUntrustedCertificateAndNoTrustsNothing();
    void passwordFilesServeBothTestsAndAreNeverStored();

    void updateCheckAnswersEveryOutcome();
    void updateCheckYesOpensTheHomePageAndNoDoesNothing();
    void updateCheckIgnoresASecondRequestWhileItWaits();
    void updateCheckWithoutAThreadShowsError6();
};

void Form1ToolsTest::initTestCase() {
    // Loopback requests never go through a proxy configured on the machine.
    setenv("no_proxy", "127.0.0.1,localhost", 1);
}

// ---- Test FTP ----

void Form1ToolsTest::testFtpAnswersWithTheServerAndPortAsTyped() {
    TempDir home;
    ServerProcess server("ftp_server.py",
                         {"--home", home.path(), "--user", "web", "--password", "secret"});
    const std::string port = std::to_string(server.port());
    struct Case {
        std::string portText;
        std::string password;
        std::string text;
        BoxIcon icon;
    };
    const std::string refused = std::to_string(refusedLoopbackPort());
    const std::vector<Case> cases = {
        {port, "secret", "Connected successfully to the FTP Server 127.0.0.1:" + port,
         BoxIcon::Information},
        // The port is converted with leading blanks allowed; the box shows it as typed.
        {"  " + port, "secret", "Connected successfully to the FTP Server 127.0.0.1:  " + port,
         BoxIcon::Information},
        // A wrong password and a closed port say why, each in its own words.
        {port, "wrong",
         "Failed to connect to the FTP Server 127.0.0.1:" + port + " (530 Authentication failed.)",
         BoxIcon::Warning},
        {refused, "secret",
         "Failed to connect to the FTP Server 127.0.0.1:" + refused + " (Connection refused)",
         BoxIcon::Warning},
    };
    for (const Case& c : cases) {
        ToolWindow w;
        w.start();
        fillFtp(w.h, c.portText, c.password);
        w.h.messages.expectBox();
        w.h.button("Button1")->click();
        QTRY_COMPARE_WITH_TIMEOUT(w.h.messages.shown.size(), std::size_t(1), kAnswerWaitMs);
        QCOMPARE(w.h.messages.shown[0].title, std::string("Info"));
        QCOMPARE(w.h.messages.shown[0].text, c.text);
        QCOMPARE(w.h.messages.shown[0].icon, c.icon);
        QCOMPARE(w.h.messages.shown[0].buttons, BoxButtons::Ok);
        QVERIFY(w.settled());
        // The test connection is separate from the sentinel and logs nothing.
        QCOMPARE(w.errorLog(), std::string());
        QCOMPARE(w.h.caption(), std::string("Start The Sentinel"));
    }
}

void Form1ToolsTest::testFtpWithAnEmptyFieldWarnsAndStopsTheSentinel() {
    for (const char* emptied : {"Edit1", "Edit2", "Edit3", "Edit4"}) {
        ToolWindow w;
        w.start();
        fillValidStart(w.h);
        w.h.box("CheckBox3")->setChecked(false);
        w.h.button("SpeedButton1")->click();
        QVERIFY(w.h.sentinel.running);
        QVERIFY(w.h.timer()->isActive());

        w.h.edit(emptied)->clear();
        w.h.messages.expectBox();
        w.h.button("Button1")->click();
        QCOMPARE(w.h.messages.shown.size(), std::size_t(1));
        QCOMPARE(w.h.messages.shown[0].title, std::string("Missing FTP Settings"));
        QCOMPARE(w.h.messages.shown[0].text, std::string("You need to write FTP Settings."));
        QCOMPARE(w.h.messages.shown[0].icon, BoxIcon::Warning);
        QCOMPARE(w.h.caption(), std::string("Start The Sentinel"));
        QVERIFY(!w.h.sentinel.running);
        QVERIFY(!w.h.timer()->isActive());
        QCOMPARE(w.jobs().running(), std::size_t(0)); // nothing was tried
    }
    // Blanks count as filled: the test goes on to the server.
    ToolWindow w;
    w.start();
    fillFtp(w.h, std::to_string(refusedLoopbackPort()));
    w.h.edit("Edit3")->setText(" ");
    w.h.messages.expectBox();
    w.h.button("Button1")->click();
    QTRY_COMPARE_WITH_TIMEOUT(w.h.messages.shown.size(), std::size_t(1), kAnswerWaitMs);
    QVERIFY(w.h.messages.shown[0].text.starts_with("Failed to connect to the FTP Server "));
}

void Form1ToolsTest::testFtpWithAPortThatIsNoNumberShowsTheFrameworkError() {
    ToolWindow w;
    w.start();
    fillFtp(w.h, "21x");
    w.h.messages.expectBox();
    w.h.button("Button1")->click();
    QCOMPARE(w.h.messages.shown.size(), std::size_t(1));
    QCOMPARE(w.h.messages.shown[0].title, std::string("Brindlequill"));
    QCOMPARE(w.h.messages.shown[0].text, std::string("'21x' is not a valid integer value."));
    QCOMPARE(w.h.messages.shown[0].icon, BoxIcon::Error);
    QCOMPARE(w.jobs().running(), std::size_t(0)); // no connection attempted
}

void Form1ToolsTest::testFtpKeepsTheWindowResponsiveAndIgnoresASecondClick() {
    // A server that accepts the connection and never says a word: the test
    // waits for its connect limit, and the window goes on meanwhile.
    ServerProcess silent("ftp_server.py", {"--silent"});
    ToolWindow w;
    w.ftpTimings.connectTimeout = 2000ms;
    w.start();
    fillFtp(w.h, std::to_string(silent.port()));
    w.h.button("Button1")->click();
    QVERIFY(w.h.messages.shown.empty());
    QCOMPARE(w.jobs().running(), std::size_t(1));

    // The window still handles the user: menus, tabs, the same button.
    w.h.action("Notify1")->trigger();
    QCOMPARE(w.h.currentTab(), 2);
    w.h.button("Button1")->click();
    QCOMPARE(w.jobs().running(), std::size_t(1));

    w.h.messages.expectBox();
    QTRY_COMPARE_WITH_TIMEOUT(w.h.messages.shown.size(), std::size_t(1), kAnswerWaitMs);
    QCOMPARE(w.h.messages.shown[0].text,
             "Failed to connect to the FTP Server 127.0.0.1:" + std::to_string(silent.port()) +
                 " (Connection timed out)");
    QVERIFY(w.settled());
    QCOMPARE(w.h.messages.shown.size(), std::size_t(1));
}

void Form1ToolsTest::testFtpWithoutAThreadStillAnswers() {
    TempDir home;
    ServerProcess server("ftp_server.py",
                         {"--home", home.path(), "--user", "web", "--password", "secret"});
    ToolWindow w;
    w.startThread = noThread;
    w.start();
    fillFtp(w.h, std::to_string(server.port()));
    w.h.messages.expectBox();
    w.h.button("Button1")->click();
    // Tested in the click itself, as the window would without threads.
    QCOMPARE(w.h.messages.shown.size(), std::size_t(1));
    QVERIFY(w.h.messages.shown[0].text.starts_with("Connected successfully"));
}

// ---- Test FTP over encrypted transports ----

void Form1ToolsTest::testFtpOffersAnUnknownHostKeyAndYesTrustsItAndConnects() {
    EmptyHome home;
    TempDir sshd;
    ServerProcess server("sshd_server.py", {"--dir", sshd.path()});
    const std::string box = "127.0.0.1:" + std::to_string(server.port());
    const std::string fingerprint = sshFingerprint(sshd.file("host_key.pub"));
    QVERIFY2(fingerprint.starts_with("SHA256:"), fingerprint.c_str());
    for (const BoxAnswer answer : {BoxAnswer::No, BoxAnswer::Yes}) {
        ToolWindow w;
        w.start();
        fillSecureFtp(w.h, "sftp://127.0.0.1", server.port(), sftpUser, sftpPassword());
        w.h.messages.expectBox(answer);
        w.h.messages.expectBox();
        w.h.button("Button1")->click();
        QTRY_COMPARE_WITH_TIMEOUT(w.h.messages.shown.size(), std::size_t(2), kAnswerWaitMs);
        QVERIFY(w.settled());

        const ShownBox& question = w.h.messages.shown[0];
        QCOMPARE(question.title, std::string("Unknown Host Key"));
        QCOMPARE(question.buttons, BoxButtons::YesNo);
        QCOMPARE(question.icon, BoxIcon::Warning);
        QVERIFY2(question.text.find("host key not trusted") != std::string::npos,
                 question.text.c_str());
        QVERIFY2(question.text.find("\n" + fingerprint + "\n") != std::string::npos,
                 question.text.c_str());
        QVERIFY(question.text.ends_with("Trust this host key from now on?"));
        QVERIFY(boxesHide(w.h, sftpPassword()));
        QCOMPARE(w.errorLog(), std::string());
        if (answer == BoxAnswer::No) {
            QVERIFY(!pathExists(w.h.app.file("known_hosts")));
            // Declined: the box says what was refused, as the question did.
            QCOMPARE(w.h.messages.shown[1].text,
                     "Failed to connect to the FTP Server sftp://" + box + " (" +
                         question.text.substr(0, question.text.find("\n\n")) + ")");
        } else {
            QCOMPARE(readFile(w.h.app.file("known_hosts")),
                     knownHostsLine(sshd.file("host_key.pub"), server.port()) + "\n");
            // The test runs again by itself, now trusting the key.
            QCOMPARE(w.h.messages.shown[1].text,
                     "Connected successfully to the FTP Server sftp://" + box);
            QCOMPARE(w.h.messages.shown[1].icon, BoxIcon::Information);
        }
    }
}

void Form1ToolsTest::testFtpOffersAnUntrustedCertificateAndYesTrustsItAndConnects() {
    EmptyHome home;
    TestCertificates certificates;
    TempDir site;
    const std::string password = "Ftps-Pass-7";
    for (const std::string mode : {"explicit", "implicit"}) {
        ServerProcess server("ftp_server.py",
                             {"--home", site.path(), "--user", "u", "--password", password, "--tls",
                              mode, "--certfile", certificates.certFile(), "--keyfile",
                              certificates.keyFile()});
        const std::string address =
            (mode == "explicit" ? "ftpes://" : "ftps://") + std::string("localhost");
        for (const BoxAnswer answer : {BoxAnswer::No, BoxAnswer::Yes}) {
            ToolWindow w;
            w.start();
            fillSecureFtp(w.h, address, server.port(), "u", password);
            w.h.messages.expectBox(answer);
            w.h.messages.expectBox();
            w.h.button("Button1")->click();
            QTRY_COMPARE_WITH_TIMEOUT(w.h.messages.shown.size(), std::size_t(2), kAnswerWaitMs);
            QVERIFY(w.settled());

            const ShownBox& question = w.h.messages.shown[0];
            QCOMPARE(question.title, std::string("Untrusted Certificate"));
            QCOMPARE(question.buttons, BoxButtons::YesNo);
            QVERIFY2(question.text.find("certificate not trusted") != std::string::npos,
                     question.text.c_str());
            QVERIFY2(question.text.find("\n" + certificates.fingerprint() + "\n") !=
                         std::string::npos,
                     question.text.c_str());
            QVERIFY(question.text.ends_with("Trust this certificate from now on?"));
            QVERIFY(boxesHide(w.h, password));
            const std::string typed = address + ":" + std::to_string(server.port());
            if (answer == BoxAnswer::No) {
                QVERIFY(!pathExists(w.h.app.file("trusted.pem")));
                QCOMPARE(w.h.messages.shown[1].text,
                         "Failed to connect to the FTP Server " + typed + " (" +
                             question.text.substr(0, question.text.find("\n\n")) + ")");
            } else {
                QCOMPARE(readFile(w.h.app.file("trusted.pem")), certificates.pem());
                QCOMPARE(w.h.messages.shown[1].text,
                         "Connected successfully to the FTP Server " + typed);
            }
        }
    }
}

void Form1ToolsTest::testFtpShowsAChangedHostKeyAndOffersNoTrust() {
    EmptyHome home;
    TempDir sshd;
    TempDir other;
    ServerProcess server("sshd_server.py", {"--dir", sshd.path()});
    QCOMPARE(std::system(("ssh-keygen -q -t ed25519 -N '' -f '" + other.file("key") + "'").c_str()),
             0);
    ToolWindow w;
    w.start();
    // Trusted before: another key on the same address.
    const std::string trusted = knownHostsLine(other.file("key.pub"), server.port()) + "\n";
    writeFile(w.h.app.file("known_hosts"), trusted);
    fillSecureFtp(w.h, "sftp://127.0.0.1", server.port(), sftpUser, sftpPassword());
    w.h.messages.expectBox();
    w.h.button("Button1")->click();
    QTRY_COMPARE_WITH_TIMEOUT(w.h.messages.shown.size(), std::size_t(1), kAnswerWaitMs);
    QVERIFY(w.settled());
    const ShownBox& shown = w.h.messages.shown[0];
    QCOMPARE(shown.title, std::string("Host Key Changed"));
    QCOMPARE(shown.buttons, BoxButtons::Ok);
    QCOMPARE(shown.icon, BoxIcon::Warning);
    QVERIFY2(shown.text.find("HOST KEY CHANGED") != std::string::npos, shown.text.c_str());
    QVERIFY2(shown.text.find(sshFingerprint(sshd.file("host_key.pub"))) != std::string::npos,
             shown.text.c_str());
    QVERIFY(boxesHide(w.h, sftpPassword()));
    QCOMPARE(readFile(w.h.app.file("known_hosts")), trusted);
    QCOMPARE(w.h.messages.shown.size(), std::size_t(1));
}

// ---- Test Email ----

void Form1ToolsTest::testEmailSentShowsItsBox() {
    SmtpTestServer server("login");
    ToolWindow w;
    w.start(server.port());
    fillEmail(w.h);
    w.h.edit("Edit1")->setText("ftp.example.com"); // the site the subject names
    w.h.box("CheckBox2")->setChecked(false);       // notification need not be on
    w.h.button("sButton1")->click();
    QVERIFY(w.h.messages.shown.empty()); // answered later, not in the click
    w.h.messages.expectBox();
    QTRY_COMPARE_WITH_TIMEOUT(w.h.messages.shown.size(), std::size_t(1), kAnswerWaitMs);
    QCOMPARE(w.h.messages.shown[0].title, std::string("Test Email Sent"));
    QCOMPARE(w.h.messages.shown[0].text,
             std::string("Email should be sent correctly, please check your email (it is "
                         "possible it needs some time before you can see test email)"));
    QCOMPARE(w.h.messages.shown[0].icon, BoxIcon::Warning);
    QVERIFY(server.hasMessage(1));
    QVERIFY(server.content(1).find("Test email from Brindlequill") != std::string::npos);
    // Not to be taken for a report: its subject says what it is and names the site.
    QVERIFY2(
        server.content(1).find("\r\nSubject: Test mail from Brindlequill for ftp.example.com (") !=
            std::string::npos,
        server.content(1).c_str());
    // CC empty: one recipient only.
    QCOMPARE(server.envelope(1),
             std::string("MAIL FROM:<sentinel@example.com>\nRCPT TO:<admin@example.com>\n"));
    QCOMPARE(w.errorLog(), std::string());
}

// Mail that signs in with a token needs no password to be tried; a sign-in
// that must be renewed (here: none was made) is said in a box, in words, and
// the server never sees a token.
void Form1ToolsTest::testEmailWithAMailSignInToRenewSaysSoInABox() {
    TestCertificates certificates;
    SmtpTestServer server("oauth", {"--token", "good-token", "--tls", "starttls", "--cert",
                                    certificates.certFile(), "--key", certificates.keyFile()});
    ToolWindow w;
    w.h.writeSettings("[SMTP]\r\nAuth=oauth2\r\nOAuthProvider=microsoft\r\n"
                      "OAuthClientId=test-client\r\n");
    TrustStore(w.h.app.path()).trustCertificate(certificates.caPem());
    w.start(server.port());
    fillEmail(w.h);
    w.h.edit("Edit6")->setText(QString("smtp://127.0.0.1:%1").arg(server.port()));
    w.h.edit("Edit8")->setText("");
    w.h.messages.expectBox();
    w.h.button("sButton1")->click();
    QTRY_COMPARE_WITH_TIMEOUT(w.h.messages.shown.size(), std::size_t(1), kAnswerWaitMs);
    const ShownBox& box = w.h.messages.shown.front();
    QCOMPARE(box.title, std::string("Mail sign-in"));
    QCOMPARE(box.icon, BoxIcon::Warning);
    QVERIFY2(box.text.find("sign in") != std::string::npos, box.text.c_str());
    QVERIFY(w.errorLog().find("Error #03 : " + box.text) != std::string::npos);
    for (const std::string& command : server.commands())
        QVERIFY2(command.rfind("AUTH", 0) != 0, command.c_str());
    QVERIFY(!server.hasMessage(1));
}

void Form1ToolsTest::testEmailFailureShowsNothingAndLogsError03() {
    SmtpTestServer server("login");
    ToolWindow w;
    w.start(server.port());
    fillEmail(w.h);
    w.h.edit("Edit8")->setText("wrong");
    w.h.button("sButton1")->click();
    QVERIFY(w.settled());
    QVERIFY(w.h.messages.shown.empty());
    QVERIFY(!server.hasMessage(1));
    const std::string errors = w.errorLog();
    QVERIFY2(errors.find("Error #03 : ") != std::string::npos, errors.c_str());
    QVERIFY2(errors.find("535") != std::string::npos, errors.c_str());

    // Nothing listening: the same silence.
    ToolWindow offline;
    offline.start(refusedLoopbackPort());
    fillEmail(offline.h);
    offline.h.button("sButton1")->click();
    QVERIFY(offline.settled());
    QVERIFY(offline.h.messages.shown.empty());
    QVERIFY(offline.errorLog().find("Error #03 : ") != std::string::npos);
}

void Form1ToolsTest::testEmailWithAMissingFieldWarnsAndSendsNothing() {
    SmtpTestServer server("login");
    for (const char* emptied : {"Edit6", "Edit7", "Edit8", "Edit9", "Edit12"}) {
        ToolWindow w;
        w.start(server.port());
        fillEmail(w.h);
        w.h.box("CheckBox2")->setChecked(true);
        w.h.edit(emptied)->clear();
        w.h.messages.expectBox();
        w.h.button("sButton1")->click();
        QCOMPARE(w.h.messages.shown.size(), std::size_t(1));
        QCOMPARE(w.h.messages.shown[0].title, std::string("Missing email info"));
        QCOMPARE(w.h.messages.shown[0].text,
                 std::string("You enabled Send Email but you have not inserted SMTP or email "
                             "info. Please insert missed info."));
        QCOMPARE(w.h.messages.shown[0].icon, BoxIcon::Warning);
        QCOMPARE(w.jobs().running(), std::size_t(0));
    }
    QVERIFY(server.log().empty()); // no connection was ever made
}

// ---- Check for Updates ----

void Form1ToolsTest::testEmailWithAnUnreadableServerWarnsAndSendsNothing() {
    SmtpTestServer server("login");
    ToolWindow w;
    w.start(server.port());
    fillEmail(w.h);
    const std::string typed = "imap://127.0.0.1:" + std::to_string(server.port());
    w.h.edit("Edit6")->setText(QString::fromStdString(typed));
    w.h.messages.expectBox();
    w.h.button("sButton1")->click();
    QCOMPARE(w.h.messages.shown.size(), std::size_t(1));
    QCOMPARE(w.h.messages.shown[0].title, std::string("Warning"));
    QCOMPARE(w.h.messages.shown[0].text, "Unknown scheme \"imap://\" in the SMTP server \"" +
                                             typed +
                                             "\" (use smtp:// for STARTTLS or smtps:// for TLS)");
    QCOMPARE(w.h.messages.shown[0].icon, BoxIcon::Warning);
    QVERIFY(w.settled());
    QVERIFY(server.log().empty());
}

void Form1ToolsTest::testEmailWithAnUntrustedCertificateAsksAndYesTrustsAndSends() {
    TestCertificates certificates;
    SmtpTestServer server("login", {"--tls", "starttls", "--cert", certificates.certFile(), "--key",
                                    certificates.keyFile()});
    ToolWindow w;
    w.start();
    fillEmail(w.h);
    w.h.edit("Edit6")->setText(
        QString::fromStdString("smtp://localhost:" + std::to_string(server.port())));
    w.h.messages.expectBox(BoxAnswer::Yes);
    w.h.messages.expectBox();
    w.h.button("sButton1")->click();
    QTRY_COMPARE_WITH_TIMEOUT(w.h.messages.shown.size(), std::size_t(2), kAnswerWaitMs);
    QVERIFY(w.settled());

    const ShownBox& question = w.h.messages.shown[0];
    QCOMPARE(question.title, std::string("Untrusted Certificate"));
    QCOMPARE(question.buttons, BoxButtons::YesNo);
    QCOMPARE(question.icon, BoxIcon::Warning);
    QCOMPARE(question.text,
             "The SMTP server's certificate was refused (certificate not trusted: unable to get "
             "local issuer certificate).\n\nSubject: CN=server\nSHA-256 fingerprint:\n" +
                 certificates.fingerprint() +
                 "\n\nCompare the fingerprint with the one your mail provider publishes. Trust "
                 "this certificate from now on and send the test email again?");
    QCOMPARE(readFile(w.h.app.file("trusted.pem")), certificates.pem());
    // The test goes again by itself and arrives.
    QCOMPARE(w.h.messages.shown[1].title, std::string("Test Email Sent"));
    QVERIFY(server.hasMessage(1));
    const std::string errors = w.errorLog();
    QVERIFY2(errors.find(" -> Error #03 : certificate not trusted: unable to get local issuer "
                         "certificate\r\n") != std::string::npos,
             errors.c_str());
    QVERIFY(errors.find("secret") == std::string::npos);
    for (const ShownBox& box : w.h.messages.shown)
        QVERIFY(box.text.find("secret") == std::string::npos);
}

void Form1ToolsTest::testEmailWithAnUntrustedCertificateAndNoTrustsNothing() {
    TestCertificates certificates;
    SmtpTestServer server("login", {"--tls", "implicit", "--cert", certificates.certFile(), "--key",
                                    certificates.keyFile()});
    ToolWindow w;
    w.start();
    fillEmail(w.h);
    w.h.edit("Edit6")->setText(
        QString::fromStdString("smtps://127.0.0.1:" + std::to_string(server.port())));
    w.h.messages.expectBox(BoxAnswer::No);
    w.h.button("sButton1")->click();
    QTRY_COMPARE_WITH_TIMEOUT(w.h.messages.shown.size(), std::size_t(1), kAnswerWaitMs);
    QVERIFY(w.settled());
    QCOMPARE(w.h.messages.shown[0].title, std::string("Untrusted Certificate"));
    QVERIFY(!pathExists(w.h.app.file("trusted.pem")));
    QVERIFY(!server.hasMessage(1));
}

void Form1ToolsTest::updateCheckAnswersEveryOutcome() {
    ServerProcess http("http_server.py", {});
    const std::string base = "http://127.0.0.1:" + std::to_string(http.port());
    struct Case {
        std::string url;
        std::string title;
        std::string text;
        BoxIcon icon;
        BoxButtons buttons;
    };
    const std::string newer = "A new version of Brindlequill is available for download.\r\n"
                              "Do you want to visit the homepage to download the new version ?";
    const std::vector<Case> cases = {
        {base + "/same", "Info", "No new version available.", BoxIcon::Information, BoxButtons::Ok},
        {base + "/nokey", "Info", "No new version available.", BoxIcon::Information,
         BoxButtons::Ok},
        {base + "/newer", "Info", newer, BoxIcon::Information, BoxButtons::YesNo},
        {base + "/older", "Info", newer, BoxIcon::Information, BoxButtons::YesNo},
        {base + "/missing", "Error", "Error downloading data... Please retry later.",
         BoxIcon::Warning, BoxButtons::Ok},
        {base + "/moved", "Error", "Error downloading data... Please retry later.",
         BoxIcon::Warning, BoxButtons::Ok},
        {"http://127.0.0.1:" + std::to_string(refusedLoopbackPort()) +
             "/updates/brindlequill/version.ini",
         "Error", "Error downloading data... Please check you are connected to Internet.",
         BoxIcon::Warning, BoxButtons::Ok},
    };
    for (const Case& c : cases) {
        ToolWindow w;
        w.start(25, c.url);
        w.h.action("CheckforUpdates1")->trigger();
        QVERIFY(w.h.messages.shown.empty()); // the click only starts the check
        w.h.messages.expectBox(BoxAnswer::No);
        QTRY_COMPARE_WITH_TIMEOUT(w.h.messages.shown.size(), std::size_t(1), kAnswerWaitMs);
        QCOMPARE(w.h.messages.shown[0].title, c.title);
        QCOMPARE(w.h.messages.shown[0].text, c.text);
        QCOMPARE(w.h.messages.shown[0].icon, c.icon);
        QCOMPARE(w.h.messages.shown[0].buttons, c.buttons);
        QVERIFY(w.h.opener.opened.empty());
    }
}

void Form1ToolsTest::updateCheckYesOpensTheHomePageAndNoDoesNothing() {
    ServerProcess http("http_server.py", {});
    const std::string url = "http://127.0.0.1:" + std::to_string(http.port()) + "/newer";
    ToolWindow w;
    w.start(25, url);
    w.h.messages.expectBox(BoxAnswer::Yes);
    w.h.action("CheckforUpdates1")->trigger();
    QTRY_COMPARE_WITH_TIMEOUT(w.h.messages.shown.size(), std::size_t(1), kAnswerWaitMs);
    QCOMPARE(w.h.opener.opened, std::vector<std::string>{"https://www.brindlequill.example"});

    // A later check works again; No opens nothing more.
    QVERIFY(w.settled());
    w.h.messages.expectBox(BoxAnswer::No);
    w.h.action("CheckforUpdates1")->trigger();
    QTRY_COMPARE_WITH_TIMEOUT(w.h.messages.shown.size(), std::size_t(2), kAnswerWaitMs);
    QCOMPARE(w.h.opener.opened.size(), std::size_t(1));
}

void Form1ToolsTest::updateCheckIgnoresASecondRequestWhileItWaits() {
    // A server that never answers: the check gives up after its wait limit
    // and says there is nothing new; meanwhile a second request does nothing.
    ServerProcess http("http_server.py", {});
    const std::string url = "http://127.0.0.1:" + http.value("silent") + "/version.ini";
    ToolWindow w;
    w.start(25, url, UpdateCheckTiming{1500ms, 100ms});
    w.h.action("CheckforUpdates1")->trigger();
    QCOMPARE(w.jobs().running(), std::size_t(1));
    w.h.action("CheckforUpdates1")->trigger();
    QCOMPARE(w.jobs().running(), std::size_t(1));
    w.h.action("Settings1")->trigger(); // the window goes on
    QCOMPARE(w.h.currentTab(), 1);
    QVERIFY(w.h.messages.shown.empty());

    w.h.messages.expectBox();
    QTRY_COMPARE_WITH_TIMEOUT(w.h.messages.shown.size(), std::size_t(1), kAnswerWaitMs);
    QCOMPARE(w.h.messages.shown[0].text, std::string("No new version available."));
    QVERIFY(w.settled());
    QCOMPARE(w.h.messages.shown.size(), std::size_t(1));
}

void Form1ToolsTest::updateCheckWithoutAThreadShowsError6() {
    // Neither the window's waiting thread nor the check's own worker.
    for (bool windowThreadFails : {true, false}) {
        ToolWindow w;
        if (windowThreadFails)
            w.startThread = noThread;
        else
            w.checkThreadStarter = [](std::function<void()> work) { noThread(std::move(work)); };
        w.start();
        w.h.messages.expectBox();
        w.h.action("CheckforUpdates1")->trigger();
        QTRY_COMPARE_WITH_TIMEOUT(w.h.messages.shown.size(), std::size_t(1), kAnswerWaitMs);
        QCOMPARE(w.h.messages.shown[0].title, std::string("Warning"));
        QCOMPARE(w.h.messages.shown[0].text, std::string("ERROR #6 : Cannot create thread."));
        QCOMPARE(w.h.messages.shown[0].icon, BoxIcon::Warning);
        QCOMPARE(w.h.messages.shown[0].buttons, BoxButtons::Ok);
        QVERIFY(w.settled());
    }
}

QTEST_MAIN(Form1ToolsTest)
// Settings.ini from the README's credentials recipe, read at start-up: the
// FTP password in a file named by its full path, the mail password in the
// credentials folder. Both tests log in with the files' passwords, the boxes stay empty,
// and a save stores neither. A file that cannot be read is named in a box.
void Form1ToolsTest::passwordFilesServeBothTestsAndAreNeverStored() {
    TempDir home, credentials;
    ServerProcess ftp("ftp_server.py",
                      {"--home", home.path(), "--user", "web", "--password", "secret"});
    SmtpTestServer smtp("login");
    ToolWindow w;
    w.credentialsDirectory = credentials.path();
    ControlValues settings;
    settings.setText("Edit1", "127.0.0.1");
    settings.setText("Edit2", std::to_string(ftp.port()));
    settings.setText("Edit3", "web");
    settings.setText("Edit6", "127.0.0.1");
    settings.setText("Edit7", "reporter");
    settings.setText("Edit9", "admin@example.com");
    settings.setText("Edit12", "sentinel@example.com");
    QVERIFY(!saveSettings(w.h.app.path(), settings));
    {
        TIniFile ini(w.h.appFile("Settings.ini"));
        IniDocument document = ini.Document();
        document.setValue("FTP", "PassFile", w.h.appFile("ftp-password"));
        document.setValue("SMTP", "PassFile", "smtp-password");
        ini.WriteDocument(document);
    }
    writeFile(w.h.appFile("ftp-password"), "secret\n");
    writeFile(credentials.file("smtp-password"), "secret\r\n");
    w.start(smtp.port());
    for (const auto& [box, file] : {std::pair{"Edit4", w.h.appFile("ftp-password")},
                                    std::pair{"Edit8", credentials.file("smtp-password")}}) {
        QVERIFY(w.h.edit(box)->isReadOnly());
        QCOMPARE(w.h.edit(box)->text(), QString());
        QCOMPARE(w.h.edit(box)->placeholderText(), QString::fromStdString("from " + file));
        QVERIFY(w.h.edit(box)->toolTip().contains(QString::fromStdString(file)));
    }

    w.h.messages.expectBox();
    w.h.button("Button1")->click();
    QTRY_COMPARE_WITH_TIMEOUT(w.h.messages.shown.size(), std::size_t(1), kAnswerWaitMs);
    QVERIFY2(w.h.messages.shown[0].text.starts_with("Connected successfully"),
             w.h.messages.shown[0].text.c_str());
    w.h.messages.expectBox();
    w.h.button("sButton1")->click();
    QTRY_COMPARE_WITH_TIMEOUT(w.h.messages.shown.size(), std::size_t(2), kAnswerWaitMs);
    QCOMPARE(w.h.messages.shown[1].title, std::string("Test Email Sent"));
    QVERIFY(smtp.hasMessage(1));
    QVERIFY(w.settled());

    w.h.action("SaveSettings1")->trigger();
    const TIniFile stored(w.h.appFile("Settings.ini"));
    QCOMPARE(stored.ReadString("FTP", "Pass"), std::string());
    QCOMPARE(stored.ReadString("SMTP", "Pass"), std::string());
    QCOMPARE(stored.ReadString("SMTP", "PassFile"), std::string("smtp-password"));
    QVERIFY(boxesHide(w.h, "secret"));

    ::unlink(credentials.file("smtp-password").c_str());
    w.h.messages.expectBox();
    w.h.button("sButton1")->click();
    QCOMPARE(w.h.messages.shown.size(), std::size_t(3));
    QCOMPARE(w.h.messages.shown[2].title, std::string("Password File"));
    QCOMPARE(w.h.messages.shown[2].text, "The file of [SMTP] PassFile, " +
                                             credentials.file("smtp-password") +
                                             ", cannot be read (No such file or directory).");
    QVERIFY(!smtp.hasMessage(2));
}

#include "form1_tools_test.moc"
