// The timer tick running the real check cycle against a real FTP server,
// through the real window: the window keeps handling events while it waits.
#include "gui_harness.h"

#include "alerts/mail_sign_in_alerts.h"
#include "alerts/watch_alerts.h"
#include "alerts/web_hooks.h"
#include "app/mail_sign_in_notices.h"
#include "app/qt_platform.h"
#include "app/window_check_cycle.h"
#include "check/stop_signal.h"
#include "config/ini_file.h"
#include "mailauth/mail_sign_in.h"
#include "records/journal.h"
#include "records/logs.h"
#include "report/email_report.h"
#include "sentinel/check_cycle.h"
#include "sentinel/run_lock.h"
#include "site/site_check.h"
#include "support/loopback.h"
#include "support/oauth_test_settings.h"
#include "support/secure_servers.h"
#include "support/server_process.h"
#include "support/smtp_server_fixture.h"
#include "support/web_hook_requests.h"
#include "tls/trust_store.h"
#include "transport/ftp_connection.h"

#include <QCheckBox>
#include <QElapsedTimer>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <filesystem>
#include <memory>
#include <regex>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// A window wired to the real cycle as the program wires it, its site on a
// local FTP server.
struct CycleWorld {
    // The cycle's boxes go to boxes, or to the harness's fake when none.
    // With folderRows, the cycle checks the window's folder rows too, as the
    // program wires it.
    explicit CycleWorld(std::chrono::milliseconds filePause, MessageSeam* boxes = nullptr,
                        WatchAlerts* alerts = nullptr, bool folderRows = false,
                        MailSignInAlerts* mailAlerts = nullptr)
        : server("ftp_server.py", {"--home", site.path(), "--user", "web", "--password", "secret",
                                   "--command-log", commands.file("commands.log")}),
          logs(h.app.path(), h.clock, h.live, "https://www.brindlequill.example"),
          ftp(logs, quickFtpTimings(), h.app.path()), hooks(h.app.path(), logs),
          journal(h.app.path()),
          siteCheck(folderRows ? std::make_unique<SiteCheck>(h.app.path(), logs, h.folders,
                                                             FileCheck::ReportSender{},
                                                             quickFtpTimings(), &journal)
                               : nullptr),
          cycle(h.app.path(), logs, h.files, ftp, {}, filePause, siteCheck.get(), &journal),
          runner(cycle, logs, boxes ? *boxes : h.messages, alerts, &hooks, mailAlerts) {
        h.start(&runner);
        h.form().show();
        h.box("CheckBox3")->setChecked(false);
        h.box("CheckBox1")->setChecked(true);
    }

    void addFile(const std::string& name, const std::string& master, const std::string& live) {
        addSiteFile(h, site, name, master, live);
    }

    void startSentinel() {
        h.edit("Edit1")->setText("127.0.0.1");
        h.edit("Edit2")->setText(QString::number(server.port()));
        h.edit("Edit3")->setText("web");
        h.edit("Edit4")->setText("secret");
        h.edit("Edit5")->setText("10");
        QTest::mouseClick(h.button("SpeedButton1"), Qt::LeftButton);
        QVERIFY(h.sentinel.running);
    }

    std::size_t records() const {
        const std::string log = readFile(h.appFile("logs.txt"));
        return static_cast<std::size_t>(std::count(log.begin(), log.end(), '\n')) - 8;
    }

    // How many files the server sent since the last call.
    std::size_t downloadsSince() {
        const std::string log = readFile(commands.file("commands.log"));
        std::size_t retrievals = 0;
        for (std::size_t at = log.find("RETR "); at != std::string::npos;
             at = log.find("RETR ", at + 1))
            ++retrievals;
        const std::size_t since = retrievals - downloadsSeen;
        downloadsSeen = retrievals;
        return since;
    }

    Harness h;
    TempDir site;
    TempDir commands;
    std::size_t downloadsSeen = 0;
    ServerProcess server;
    Logs logs;
    FtpConnection ftp;
    WebHooks hooks; // outlives the cycle, whose end joins its thread
    Journal journal;
    std::unique_ptr<SiteCheck> siteCheck;
    CheckCycle cycle;
    WindowCheckCycle runner;
};

// Sends this process's standard error to a file while it lives.
class StderrToFile {
public:
    explicit StderrToFile(const std::string& path) {
        std::fflush(stderr);
        saved_ = ::dup(STDERR_FILENO);
        const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        ::dup2(fd, STDERR_FILENO);
        ::close(fd);
    }
    ~StderrToFile() {
        std::fflush(stderr);
        ::dup2(saved_, STDERR_FILENO);
        ::close(saved_);
    }
    StderrToFile(const StderrToFile&) = delete;
    StderrToFile& operator=(const StderrToFile&) = delete;

private:
    int saved_ = -1;
};

std::string statusPanel(Harness& h) {
    return h.form().findChild<QLabel*>("StatusPanel")->text().toStdString();
}

// Minutes from one "HH:mm" to another, across midnight too.
int minutesBetween(const std::string& from, const std::string& to) {
    const int seconds = QTime::fromString(QString::fromStdString(from), "HH:mm")
                            .secsTo(QTime::fromString(QString::fromStdString(to), "HH:mm"));
    return ((seconds / 60) % 1440 + 1440) % 1440;
}

} // namespace

class Form1CycleTest : public QObject {
    Q_OBJECT
private slots:
    void tickRunsTheRealCycleWhileTheWindowKeepsHandlingEvents();
    void stopDuringTheRealCycleEndsItsWaitAndChecksNoFurtherRows();
    void logThatCannotBeWrittenIsShownInOneBoxOnly();
    void journalThatCannotBeWrittenIsShownInOneBoxOnly();
    void tickOverSftpRepairsTheLiveCopy();
    void folderHeldByAnotherRunSkipsTheTickWithoutAWord();
    void serverThatCannotBeReachedIsAlertedOnceThenRecovered();
    void heartbeatAfterEveryTickWithFailAfterAFailedOne();
    void metricsFileAfterEveryTickAndAnErrorLineWhenItCannotBeWritten();
    void folderRowTrustsWhatDidNotChangeAndFindsWhatDidAtTheNextTick();
    void passwordFileServesEveryTickAndAMissingOneSkipsTheCheck();
    void aMailSignInAboutToExpireIsWarnedOnceByWebhookAndNotification();
};

// A folder row through the window's ticks: the first verifies every file by
// content; the next trusts what the listing shows unchanged (at most its
// share of the day's verification is downloaded) and finds at once a file
// whose size changed and one planted.
void Form1CycleTest::folderRowTrustsWhatDidNotChangeAndFindsWhatDidAtTheNextTick() {
    CycleWorld w(std::chrono::milliseconds(0), nullptr, nullptr, true);
    TempDir masterFolder;
    const std::string masters = masterFolder.path() + "www";
    const std::vector<std::string> names = {"index.html", "about.html", "news.html", "shop.html"};
    std::filesystem::create_directories(masters);
    std::filesystem::create_directories(w.site.path() + "www");
    for (const std::string& name : names) {
        writeFile(masters + "/" + name, "master of " + name);
        const std::string live = w.site.path() + "www/" + name;
        writeFile(live, "master of " + name);
        // Dated as a site's files are by the time a tick sees them: a file
        // changed within the second is verified again by the next tick.
        std::filesystem::last_write_time(live, std::filesystem::last_write_time(live) -
                                                   std::chrono::hours(1));
    }
    w.h.form().addMonitoredFolder(masters, "/www");
    w.startSentinel();

    w.h.form().Timer1Timer();
    QVERIFY(!w.cycle.inProgress());
    QCOMPARE(w.downloadsSince(), names.size());
    QVERIFY(pathExists(w.h.appFile("SiteState.db")));

    w.h.form().Timer1Timer();
    QVERIFY(w.downloadsSince() <= 1);

    writeFile(w.site.path() + "www/news.html", "defaced, and longer than before");
    writeFile(w.site.path() + "www/planted.php", "<?php evil(); ?>");
    w.h.form().Timer1Timer();
    QCOMPARE(readFile(w.site.path() + "www/news.html"), std::string("master of news.html"));
    const std::string log = readFile(w.h.appFile("logs.txt"));
    QVERIFY(log.find("planted.php") != std::string::npos);
    QVERIFY(!pathExists(w.h.appFile("errors.txt")));
}

void Form1CycleTest::tickRunsTheRealCycleWhileTheWindowKeepsHandlingEvents() {
    CycleWorld w(std::chrono::milliseconds(100));
    w.addFile("index.html", "trusted", "defaced!");
    w.addFile("about.html", "about", "about");
    w.addFile("news.html", "news", "news");
    w.startSentinel();

    // A probe timer: its gaps show how long the interface thread went without
    // handling an event while the tick waited for the cycle.
    QElapsedTimer clock;
    qint64 last = 0, longestGap = 0;
    int fires = 0;
    QTimer probe;
    QObject::connect(&probe, &QTimer::timeout, [&] {
        const qint64 now = clock.elapsed();
        longestGap = std::max(longestGap, now - last);
        last = now;
        ++fires;
    });
    clock.start();
    probe.start(10);
    w.h.form().Timer1Timer();
    probe.stop();

    QVERIFY(!w.cycle.inProgress());
    QCOMPARE(readFile(w.site.file("index.html")), std::string("trusted"));
    QCOMPARE(w.records(), std::size_t(3));
    QVERIFY(!pathExists(w.h.appFile("errors.txt")));
    qInfo("cycle of %lld ms: %d probe events, longest gap %lld ms", clock.elapsed(), fires,
          longestGap);
    QVERIFY(fires >= 10);
    QVERIFY(longestGap < 1000);
}

// The address box chooses the transport: the same tick repairs a site over
// SFTP, with the host key trusted beside the settings.
void Form1CycleTest::tickOverSftpRepairsTheLiveCopy() {
    CycleWorld w(std::chrono::milliseconds(0));
    TempDir sshd, sftpSite;
    ServerProcess sftp("sshd_server.py", {"--dir", sshd.path()});
    TrustStore(w.h.app.path()).trustHostKey(knownHostsLine(sshd.file("host_key.pub"), sftp.port()));
    writeFile(w.h.appFile("index.html"), "trusted");
    writeFile(w.h.appFile("about.html"), "about");
    writeFile(sftpSite.file("index.html"), "defaced!");
    writeFile(sftpSite.file("about.html"), "about");
    handToSftpUser(sftpSite.path());
    w.h.form().addMonitoredFile(w.h.appFile("index.html"), sftpSite.path());
    w.h.form().addMonitoredFile(w.h.appFile("about.html"), sftpSite.path());

    w.h.edit("Edit1")->setText("sftp://127.0.0.1");
    w.h.edit("Edit2")->setText(QString::number(sftp.port()));
    w.h.edit("Edit3")->setText(sftpUser);
    w.h.edit("Edit4")->setText(QString::fromStdString(sftpPassword()));
    w.h.edit("Edit5")->setText("10");
    QTest::mouseClick(w.h.button("SpeedButton1"), Qt::LeftButton);
    QVERIFY(w.h.sentinel.running);
    w.h.form().Timer1Timer();

    QVERIFY(!w.cycle.inProgress());
    QCOMPARE(readFile(sftpSite.file("index.html")), std::string("trusted"));
    const std::string log = readFile(w.h.appFile("logs.txt"));
    QVERIFY(log.find("File: index.html ->  Status: !!!DIFFERENT!!! ==> FIXED !!!") !=
            std::string::npos);
    QVERIFY(log.find("File: about.html ->  Status: NORMAL") != std::string::npos);
    QVERIFY(!pathExists(w.h.appFile("errors.txt")));
}

void Form1CycleTest::stopDuringTheRealCycleEndsItsWaitAndChecksNoFurtherRows() {
    CycleWorld w(std::chrono::milliseconds(150));
    for (int i = 0; i < 6; ++i) {
        const std::string name = "page" + std::to_string(i) + ".html";
        w.addFile(name, "same", "same");
    }
    w.startSentinel();
    QTimer watcher;
    QObject::connect(&watcher, &QTimer::timeout, [&] {
        if (pathExists(w.h.appFile("logs.txt")) && w.h.sentinel.running)
            QTest::mouseClick(w.h.button("SpeedButton1"), Qt::LeftButton); // Stop
    });
    watcher.start(5);
    w.h.form().Timer1Timer();
    watcher.stop();

    QCOMPARE(w.h.button("SpeedButton1")->text(), QString("Start The Sentinel"));
    w.cycle.waitUntilIdle();
    QVERIFY(w.records() >= 1);
    QVERIFY(w.records() < 6);
    QVERIFY(!pathExists(w.h.appFile("errors.txt")));
}

// The production box (on the offscreen platform it prints "title: text" to
// standard error): a log that cannot be written is told once, not at every
// tick, and the sentinel keeps running.
void Form1CycleTest::logThatCannotBeWrittenIsShownInOneBoxOnly() {
    QtMessageSeam boxes;
    CycleWorld w(std::chrono::milliseconds(0), &boxes);
    w.addFile("index.html", "same", "same");
    const std::string activityLog = w.h.appFile("logs.txt");
    const std::string elsewhere = w.site.file("not-a-log.txt");
    QCOMPARE(::symlink(elsewhere.c_str(), activityLog.c_str()), 0);
    w.startSentinel();
    const std::string captured = w.site.file("stderr.txt");
    {
        StderrToFile toFile(captured);
        w.h.form().Timer1Timer();
        w.h.form().Timer1Timer();
    }
    const std::string expected = "Brindlequill: Cannot write " + activityLog +
                                 " (Too many levels of symbolic links). The sentinel keeps "
                                 "running, but what it finds is not logged.\n";
    const std::string shown = readFile(captured);
    QVERIFY2(shown.find(expected) != std::string::npos, shown.c_str());
    QCOMPARE(shown.find(expected), shown.rfind(expected));
    QVERIFY(!pathExists(elsewhere));
    QVERIFY(w.h.sentinel.running);
    QVERIFY(w.h.messages.shown.empty());
}

// The findings journal fails as a log does: one production box, the
// sentinel keeps running and repairing.
void Form1CycleTest::journalThatCannotBeWrittenIsShownInOneBoxOnly() {
    QtMessageSeam boxes;
    CycleWorld w(std::chrono::milliseconds(0), &boxes);
    w.addFile("index.html", "trusted", "defaced!");
    const std::string journal = w.h.appFile("history.jsonl");
    const std::string elsewhere = w.site.file("not-a-journal.txt");
    QCOMPARE(::symlink(elsewhere.c_str(), journal.c_str()), 0);
    w.startSentinel();
    const std::string captured = w.site.file("stderr.txt");
    {
        StderrToFile toFile(captured);
        w.h.form().Timer1Timer();
        writeFile(w.site.file("index.html"), "defaced again!");
        w.h.form().Timer1Timer();
    }
    const std::string expected = "Brindlequill: Cannot write " + journal +
                                 " (Too many levels of symbolic links). The sentinel keeps "
                                 "running, but what it finds is not logged.\n";
    const std::string shown = readFile(captured);
    QVERIFY2(shown.find(expected) != std::string::npos, shown.c_str());
    QCOMPARE(shown.find(expected), shown.rfind(expected));
    QVERIFY(!pathExists(elsewhere));
    QCOMPARE(readFile(w.site.file("index.html")), std::string("trusted"));
    QVERIFY(w.h.sentinel.running);
}

// While another process (a brindlequill-check run) holds the folder's run
// lock, the tick neither checks nor logs nor asks; once that process is gone
// the next tick runs.
void Form1CycleTest::folderHeldByAnotherRunSkipsTheTickWithoutAWord() {
    CycleWorld w(std::chrono::milliseconds(0));
    w.addFile("index.html", "trusted", "defaced!");
    w.startSentinel();
    int ready[2];
    QCOMPARE(::pipe(ready), 0);
    const pid_t holder = ::fork();
    if (holder == 0) {
        const FolderRunLock lock = FolderRunLock::acquire(w.h.app.path());
        (void)!::write(ready[1], lock.held() ? "y" : "n", 1);
        ::pause();
        ::_exit(0);
    }
    char answer = 0;
    QCOMPARE(::read(ready[0], &answer, 1), ssize_t(1));
    QCOMPARE(answer, 'y');

    w.h.form().Timer1Timer();
    QVERIFY(!w.cycle.inProgress());
    QCOMPARE(readFile(w.site.file("index.html")), std::string("defaced!"));
    QVERIFY(!pathExists(w.h.appFile("logs.txt")));
    QVERIFY(!pathExists(w.h.appFile("errors.txt")));
    QVERIFY(w.h.messages.shown.empty());
    QVERIFY(w.h.sentinel.running);

    ::kill(holder, SIGKILL);
    ::waitpid(holder, nullptr, 0);
    ::close(ready[0]);
    ::close(ready[1]);
    w.h.form().Timer1Timer();
    QCOMPARE(readFile(w.site.file("index.html")), std::string("trusted"));
    QCOMPARE(w.records(), std::size_t(1));
    // The window's own cycle let go of the lock when it ended.
    QVERIFY(FolderRunLock::acquire(w.h.app.path()).held());
}

// The window's ticks with e-mail notification on, against the real SMTP test
// server: the FTP server gone mails one alert over two ticks, and its return
// one "recovered" mail.
void Form1CycleTest::serverThatCannotBeReachedIsAlertedOnceThenRecovered() {
    SmtpTestServer smtp("noauth");
    ReportSide mail(smtp.port()); // the mailer with its own folder and fields
    WatchAlerts alerts(mail.appDir.path(), mail.clock,
                       [&mail](const std::string& body) { return mail.report.sendReport(body); });
    CycleWorld w(std::chrono::milliseconds(0), nullptr, &alerts);
    w.addFile("index.html", "trusted", "trusted");
    // Notification on: the window's start check wants the fields filled.
    w.h.box("CheckBox2")->setChecked(true);
    w.h.edit("Edit6")->setText(QString("127.0.0.1:%1").arg(smtp.port()));
    w.h.edit("Edit7")->setText("reporter");
    w.h.edit("Edit8")->setText("secret");
    w.h.edit("Edit9")->setText("admin@example.com");
    w.h.edit("Edit12")->setText("sentinel@example.com");
    w.startSentinel();

    w.h.edit("Edit2")->setText(QString::number(refusedLoopbackPort()));
    w.h.form().Timer1Timer();
    w.h.form().Timer1Timer();
    QVERIFY(smtp.hasMessage(1));
    QVERIFY(smtp.content(1).find("ALERT: Brindlequill cannot watch the site at 127.0.0.1") !=
            std::string::npos);
    QVERIFY(!smtp.hasMessage(2));

    w.h.edit("Edit2")->setText(QString::number(w.server.port()));
    w.h.form().Timer1Timer();
    QVERIFY(smtp.hasMessage(2));
    QVERIFY(smtp.content(2).find("RECOVERED: Brindlequill watches the site") != std::string::npos);
    QVERIFY(w.h.messages.shown.empty());
}

// The heartbeat after each of the window's ticks, e-mail off, against the
// real HTTP test server: "/fail" after the tick that could not connect.
void Form1CycleTest::heartbeatAfterEveryTickWithFailAfterAFailedOne() {
    setenv("no_proxy", "127.0.0.1,localhost", 1);
    TempDir scratch;
    const std::string requests = scratch.file("requests.jsonl");
    ServerProcess http("http_server.py", {"--requests", requests});
    CycleWorld w(std::chrono::milliseconds(0));
    w.addFile("index.html", "trusted", "trusted");
    w.startSentinel();
    {
        TIniFile ini(w.h.appFile("Settings.ini"));
        IniDocument document = ini.Document();
        document.setValue("ALERTS", "HeartbeatUrl",
                          "http://127.0.0.1:" + std::to_string(http.port()) + "/ping/win?k=1");
        ini.WriteDocument(document);
    }
    w.h.form().Timer1Timer();
    w.h.edit("Edit2")->setText(QString::number(refusedLoopbackPort()));
    w.h.form().Timer1Timer();
    const std::string recorded = readFile(requests);
    QCOMPARE(std::count(recorded.begin(), recorded.end(), '\n'), 2L);
    QVERIFY(recorded.find("\"GET\", \"path\": \"/ping/win?k=1\"") != std::string::npos);
    QVERIFY(recorded.find("\"GET\", \"path\": \"/ping/win/fail?k=1\"") != std::string::npos);
    QVERIFY(recorded.find("/ping/win?k=1") < recorded.find("/ping/win/fail?k=1"));
    QVERIFY(w.h.messages.shown.empty());
}

// [ALERTS] MetricsFile (relative: in the program's folder) gets each tick's
// outcome; a file that cannot be written is one error line, and no box.
void Form1CycleTest::metricsFileAfterEveryTickAndAnErrorLineWhenItCannotBeWritten() {
    CycleWorld w(std::chrono::milliseconds(0));
    w.addFile("index.html", "trusted", "defaced!");
    w.startSentinel();
    const auto setMetricsFile = [&](const std::string& path) {
        TIniFile ini(w.h.appFile("Settings.ini"));
        IniDocument document = ini.Document();
        document.setValue("ALERTS", "MetricsFile", path);
        ini.WriteDocument(document);
    };
    setMetricsFile("site.prom");
    w.h.form().Timer1Timer();
    const std::string metrics = readFile(w.h.appFile("site.prom"));
    const std::string folder = w.h.app.path().substr(0, w.h.app.path().size() - 1);
    for (const std::string& line :
         {"brindlequill_files_different{folder=\"" + folder + "\"} 1\n",
          "brindlequill_files_fixed{folder=\"" + folder + "\"} 1\n",
          "brindlequill_cycle_exit_status{folder=\"" + folder + "\"} 3\n"})
        QVERIFY2(metrics.find(line) != std::string::npos, (line + metrics).c_str());

    setMetricsFile(w.h.appFile("no-such-folder/site.prom"));
    w.h.form().Timer1Timer();
    const std::string errors = readFile(w.h.appFile("errors.txt"));
    QVERIFY2(errors.find("Error #17 : Cannot write the metrics file " +
                         w.h.appFile("no-such-folder/site.prom") +
                         " (No such file or directory)") != std::string::npos,
             errors.c_str());

    // A fifo or a device node is never replaced by a regular file.
    QCOMPARE(::mkfifo(w.h.appFile("site.fifo").c_str(), 0644), 0);
    for (const auto& [path, kind] :
         {std::pair<std::string, std::string>{w.h.appFile("site.fifo"), "a fifo"},
          {"/dev/null", "a character device"}}) {
        setMetricsFile(path);
        w.h.form().Timer1Timer();
        const std::string line = "Error #17 : Cannot write the metrics file " + path + " (it is " +
                                 kind + ", not a regular file; it was left as it is)";
        QVERIFY2(readFile(w.h.appFile("errors.txt")).find(line) != std::string::npos, line.c_str());
    }
    QVERIFY(std::filesystem::is_fifo(w.h.appFile("site.fifo")));
    QVERIFY(std::filesystem::is_character_file("/dev/null"));
    QVERIFY(w.h.messages.shown.empty());
}

// The mail sign-in looked at after the window's tick, as the program wires it:
// one that expires within a day is warned about by the webhook and a desktop
// notification, once.
void Form1CycleTest::aMailSignInAboutToExpireIsWarnedOnceByWebhookAndNotification() {
    setenv("no_proxy", "127.0.0.1,localhost", 1);
    TempDir mailFolder; // the sign-in's folder: its settings, token file and webhook
    const std::string requests = mailFolder.file("requests.jsonl");
    ServerProcess http("http_server.py", {"--requests", requests});
    ServerProcess auth("oauth_server.py",
                       {"--approve-after-polls", "0", "--refresh-expires-in", "3600"});
    const OAuthSettings settings = oauthTestSettings(auth.port());
    QCOMPARE(saveOAuthSettings(mailFolder.path(), settings), std::string());
    {
        TIniFile ini(mailFolder.file("Settings.ini"));
        IniDocument document = ini.Document();
        document.setValue(alertsSection, webhookUrlKey,
                          "http://127.0.0.1:" + std::to_string(http.port()) + "/hook");
        ini.WriteDocument(document);
    }
    MailSignIn signIn(mailFolder.path(), settings, std::chrono::seconds(5));
    QVERIFY(std::holds_alternative<DeviceCode>(signIn.startDevice()));
    StopSignal stop;
    QVERIFY(std::holds_alternative<SignInStatus>(signIn.pollDevice(&stop)));

    SystemClock clock;
    LiveSettings live;
    Logs mailLogs(mailFolder.path(), clock, live, "https://www.brindlequill.example");
    WebHooks mailHooks(mailFolder.path(), mailLogs);
    FakeTray tray;
    tray.iconShown = true;
    MailSignInAlerts mailAlerts(
        mailFolder.path(), clock,
        mailSignInSender(mailFolder.path(), tray, [&mailHooks](const OutgoingReport& report) {
            return mailHooks.deliver(report, {});
        }));
    CycleWorld w(std::chrono::milliseconds(0), nullptr, nullptr, false, &mailAlerts);
    w.addFile("index.html", "trusted", "trusted");
    w.startSentinel();

    w.h.form().Timer1Timer();
    QTRY_COMPARE(tray.notifications.size(), std::size_t(1));
    QVERIFY2(tray.notifications.front().find(
                 "WARNING: The mail sign-in for reports@example.com expires") != std::string::npos,
             tray.notifications.front().c_str());
    const auto texts = webhookTexts(requests);
    QCOMPARE(texts.size(), std::size_t(1));
    QVERIFY(texts.front().find("sign in again") != std::string::npos);

    w.h.form().Timer1Timer(); // told once
    QTest::qWait(50);
    QCOMPARE(tray.notifications.size(), std::size_t(1));
    QCOMPARE(webhookTexts(requests).size(), std::size_t(1));
}

QTEST_MAIN(Form1CycleTest)
// The README's credentials recipe in the window: "[FTP] PassFile" set and
// "Pass" empty. The sentinel starts, each tick logs in with the file's
// password as it stands then, the box refuses typing and says where the
// password comes from, and no save stores it. A file that goes missing skips
// the check, said once; the status bar tells the last and the next check.
void Form1CycleTest::passwordFileServesEveryTickAndAMissingOneSkipsTheCheck() {
    CycleWorld w(std::chrono::milliseconds(0));
    w.addFile("index.html", "trusted", "defaced!");
    w.h.edit("Edit1")->setText("127.0.0.1");
    w.h.edit("Edit2")->setText(QString::number(w.server.port()));
    w.h.edit("Edit3")->setText("web");
    w.h.edit("Edit5")->setText("10");
    const std::string idle = statusPanel(w.h);
    w.h.action("SaveSettings1")->trigger();
    {
        TIniFile ini(w.h.appFile("Settings.ini"));
        IniDocument document = ini.Document();
        document.setValue("FTP", "PassFile", "ftp-password");
        ini.WriteDocument(document);
    }
    w.h.action("LoadSettings1")->trigger();
    QLineEdit* password = w.h.edit("Edit4");
    QVERIFY(password->isReadOnly());
    QCOMPARE(password->placeholderText().toStdString(), "from " + w.h.appFile("ftp-password"));
    QVERIFY(password->toolTip().contains("[FTP] PassFile"));
    password->setFocus();
    QTest::keyClicks(password, "typed");
    QCOMPARE(password->text(), QString());

    // No file yet: the start is refused, naming it.
    w.h.messages.expectBox();
    QTest::mouseClick(w.h.button("SpeedButton1"), Qt::LeftButton);
    QVERIFY(!w.h.sentinel.running);
    QCOMPARE(w.h.messages.shown.size(), std::size_t(1));
    QCOMPARE(w.h.messages.shown[0].title, std::string("Password File"));
    QCOMPARE(w.h.messages.shown[0].text, "The file of [FTP] PassFile, " +
                                             w.h.appFile("ftp-password") +
                                             ", cannot be read (No such file or directory).");
    QCOMPARE(statusPanel(w.h), idle);

    writeFile(w.h.appFile("ftp-password"), "secret\n");
    const QTime before = QTime::currentTime();
    QTest::mouseClick(w.h.button("SpeedButton1"), Qt::LeftButton);
    QVERIFY(w.h.sentinel.running);
    const QTime after = QTime::currentTime();
    const std::string started = statusPanel(w.h);
    QVERIFY2(started == "Sentinel started; first check " +
                            before.addSecs(600).toString("HH:mm").toStdString() ||
                 started == "Sentinel started; first check " +
                                after.addSecs(600).toString("HH:mm").toStdString(),
             started.c_str());

    w.h.form().Timer1Timer();
    QCOMPARE(readFile(w.site.file("index.html")), std::string("trusted"));
    QVERIFY(!pathExists(w.h.appFile("errors.txt")));
    std::smatch times;
    std::string shown = statusPanel(w.h);
    QVERIFY2(std::regex_match(shown, times,
                              std::regex("Last check (\\d\\d:\\d\\d), 1 fixed; "
                                         "next check (\\d\\d:\\d\\d)")),
             shown.c_str());
    const int gap = minutesBetween(times[1], times[2]);
    QVERIFY2(gap == 9 || gap == 10, shown.c_str());
    // Saved at the start: the password stays in its file only.
    QCOMPARE(TIniFile(w.h.appFile("Settings.ini")).ReadString("FTP", "Pass"), std::string());

    // Gone: the check is skipped and said once; the sentinel keeps running.
    ::unlink(w.h.appFile("ftp-password").c_str());
    writeFile(w.site.file("index.html"), "defaced again");
    w.h.messages.expectBox();
    w.h.form().Timer1Timer();
    w.h.form().Timer1Timer();
    QCOMPARE(w.h.messages.shown.size(), std::size_t(2));
    QVERIFY2(w.h.messages.shown[1].text.find("The file of [FTP] PassFile") == 0,
             w.h.messages.shown[1].text.c_str());
    QVERIFY(w.h.sentinel.running);
    QCOMPARE(readFile(w.site.file("index.html")), std::string("defaced again"));
    shown = statusPanel(w.h);
    QVERIFY2(std::regex_match(shown, std::regex("Last check \\d\\d:\\d\\d not run: a password "
                                                "file is unusable; next check \\d\\d:\\d\\d")),
             shown.c_str());

    // Back, with another password: read afresh for this tick.
    writeFile(w.h.appFile("ftp-password"), "wrong\n");
    w.h.form().Timer1Timer();
    QVERIFY(readFile(w.h.appFile("errors.txt")).find("Error #11") != std::string::npos);
    writeFile(w.h.appFile("ftp-password"), "secret");
    w.h.form().Timer1Timer();
    QCOMPARE(readFile(w.site.file("index.html")), std::string("trusted"));

    QTest::mouseClick(w.h.button("SpeedButton1"), Qt::LeftButton);
    shown = statusPanel(w.h);
    QVERIFY2(std::regex_match(shown, std::regex("Sentinel stopped. Last check \\d\\d:\\d\\d, "
                                                "1 fixed")),
             shown.c_str());
    QCOMPARE(w.h.messages.shown.size(), std::size_t(2));
}

#include "form1_cycle_test.moc"
