// The history features through the real window: a real cycle against a real
// FTP server records what it found, the History window lists it, the diff
// view shows the intruder's lines, and an accepted copy becomes the master
// that the next real cycle finds on the server.
#include "gui_harness.h"

#include "app/diff_model.h"
#include "app/form_diff.h"
#include "app/form_history.h"
#include "app/window_check_cycle.h"
#include "base/file_system.h"
#include "config/advanced_settings.h"
#include "history/history_settings.h"
#include "records/journal.h"
#include "records/logs.h"
#include "sentinel/check_cycle.h"
#include "sentinel/check_cycle_runner.h"
#include "sentinel/sentinel_state.h"
#include "site/site_check.h"
#include "site/site_settings.h"
#include "support/server_process.h"
#include "transport/ftp_connection.h"

#include <QAction>
#include <QCheckBox>
#include <QHeaderView>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QStyle>
#include <QTableView>
#include <QTest>
#include <QTimer>
#include <QTreeWidget>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <regex>
#include <thread>
#include <utility>

namespace {

namespace fs = std::filesystem;

// The window wired to the real cycle and journal as the program wires them.
struct HistoryWorld {
    HistoryWorld()
        : server("ftp_server.py", {"--home", site.path(), "--user", "web", "--password", "secret"}),
          logs(h.app.path(), h.clock, h.live, "https://www.brindlequill.example"),
          ftp(logs, quickFtpTimings(), h.app.path()), journal(h.app.path()),
          cycle(h.app.path(), logs, h.files, ftp, {}, std::chrono::milliseconds(0), nullptr,
                &journal),
          runner(cycle, logs, h.messages) {
        h.adjust = [](Form1Dependencies& deps) { deps.ftpTimings = quickFtpTimings(); };
        h.start(&runner);
        h.form().show();
        h.box("CheckBox1")->setChecked(true); // repair
        h.box("CheckBox9")->click();          // keep the foreign copies (makes their folder)
        h.edit("Edit1")->setText("127.0.0.1");
        h.edit("Edit2")->setText(QString::number(server.port()));
        h.edit("Edit3")->setText("web");
        h.edit("Edit4")->setText("secret");
        h.edit("Edit5")->setText("10");
    }

    void addFile(const std::string& name, const std::string& master, const std::string& live) {
        addSiteFile(h, site, name, master, live);
    }

    void startSentinel() {
        QTest::mouseClick(h.button("SpeedButton1"), Qt::LeftButton);
        QVERIFY(h.sentinel.running);
    }

    // Opens the History window from the menu and waits for its read.
    void openHistory(TFormHistory*& history) {
        h.action("History1")->trigger();
        history = h.form().historyWindow();
        QVERIFY(history);
        QTRY_VERIFY_WITH_TIMEOUT(!history->busy(), 10000);
    }

    static void select(TFormHistory& history, int row) {
        auto* list = history.findChild<QTreeWidget*>("HistoryList");
        list->setCurrentItem(list->topLevelItem(row));
    }

    Harness h;
    TempDir site;
    ServerProcess server;
    Logs logs;
    FtpConnection ftp;
    Journal journal;
    CheckCycle cycle;
    WindowCheckCycle runner;
};

std::vector<std::string> changedLines(const DiffModel& model) {
    std::vector<std::string> lines;
    for (const DiffLine& line : model.lines())
        if (line.kind == DiffLine::Kind::Removed)
            lines.push_back("-" + line.text);
        else if (line.kind == DiffLine::Kind::Added)
            lines.push_back("+" + line.text);
    return lines;
}

// The window wired to the real cycle with folder rows, and a master folder
// (tree) for a row against the site of the test server.
struct FolderRowWorld {
    FolderRowWorld()
        : server("ftp_server.py", {"--home", site.path(), "--user", "web", "--password", "secret"}),
          logs(h.app.path(), h.clock, h.live, "https://www.brindlequill.example"),
          ftp(logs, quickFtpTimings(), h.app.path()), journal(h.app.path()),
          siteCheck(h.app.path(), logs, h.folders, {}, quickFtpTimings(), &journal),
          cycle(h.app.path(), logs, h.files, ftp, {}, std::chrono::milliseconds(0), &siteCheck,
                &journal),
          runner(cycle, logs, h.messages) {
        h.adjust = [](Form1Dependencies& deps) { deps.ftpTimings = quickFtpTimings(); };
        h.start(&runner);
    }

    Harness h;
    TempDir site;
    TempDir tree;
    ServerProcess server;
    Logs logs;
    FtpConnection ftp;
    Journal journal;
    SiteCheck siteCheck;
    CheckCycle cycle;
    WindowCheckCycle runner;
};

} // namespace

class HistoryWindowTest : public QObject {
    Q_OBJECT
private slots:
    void defacedPageIsListedDiffedAcceptedAndTheNextCycleIsNormal();
    void checkNowSaysWhyWhenItCannotRun();
    void notificationsFollowTheAdvancedSetting();
    void largeDiffKeepsTheWindowResponsive();
    void newSettingsTakeMailDetailsOldOnesKeepTheirMails();
    void putRightFindingsAreToldAsRestoredAndQuarantined();
    void aKeptCopysFolderMissingFromSettingsByHandIsMade();
    void columnsShowTheirContentAtTheDefaultSize();
};

void HistoryWindowTest::defacedPageIsListedDiffedAcceptedAndTheNextCycleIsNormal() {
    HistoryWorld w;
    const std::string master = "<html>\n<h1>Welcome</h1>\n<p>Opening hours</p>\n</html>\n";
    const std::string defaced =
        "<html>\n<h1>Welcome</h1>\n<p>Hacked by nobody</p>\n<script src=x></script>\n</html>\n";
    w.addFile("index.html", master, defaced);
    w.addFile("about.html", "about", "about");
    w.startSentinel();
    // Behind the tray, as the sentinel usually runs.
    w.h.box("CheckBox3")->setChecked(true);
    w.h.form().close();
    QVERIFY(w.h.tray.iconShown);

    w.h.action("CheckNow2")->trigger();
    QCOMPARE(readFile(w.site.file("index.html")), master);
    QVERIFY(std::regex_match(w.h.tray.tip,
                             std::regex("Brindlequill: last check \\d\\d:\\d\\d, 1 fixed")));
    QCOMPARE(w.h.tray.notifications.size(), std::size_t(1));
    QVERIFY(w.h.tray.notifications[0].find("1 fixed") != std::string::npos);

    TFormHistory* history = nullptr;
    w.openHistory(history);
    if (QTest::currentTestFailed())
        return;
    QCOMPARE(history->records().size(), std::size_t(1));
    const FindingRecord& finding = history->records().front();
    QCOMPARE(finding.file, std::string("index.html"));
    QCOMPARE(finding.status, std::string("!!!DIFFERENT!!! ==> FIXED !!!"));
    QCOMPARE(finding.foreignSize, std::int64_t(defaced.size()));
    QVERIFY(!finding.keptCopy.empty());
    auto* list = history->findChild<QTreeWidget*>("HistoryList");
    QCOMPARE(list->topLevelItem(0)->text(1), QString("index.html"));
    QCOMPARE(list->topLevelItem(0)->text(4), QString::fromStdString(finding.keptCopy));

    HistoryWorld::select(*history, 0);
    QTest::mouseClick(history->findChild<QPushButton*>("ShowDifferences"), Qt::LeftButton);
    TFormDiff* diff = history->diffWindow();
    QVERIFY(diff);
    QTRY_VERIFY_WITH_TIMEOUT(diff->ready(), 10000);
    const std::vector<std::string> expected{"-<p>Opening hours</p>", "+<p>Hacked by nobody</p>",
                                            "+<script src=x></script>"};
    QCOMPARE(changedLines(diff->model()), expected);

    // Accept: the copy found becomes the master, the old master stays beside it.
    w.h.messages.expectBox(BoxAnswer::Yes);
    w.h.messages.expectBox(BoxAnswer::Ok);
    QTest::mouseClick(history->findChild<QPushButton*>("AcceptAsMaster"), Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(!history->busy() && w.h.messages.answers.empty(), 20000);
    QCOMPARE(readFile(w.h.appFile("index.html")), defaced);
    QCOMPARE(readFile(w.site.file("index.html")), defaced);
    std::vector<fs::path> backups;
    for (const auto& entry : fs::directory_iterator(w.h.app.path()))
        if (entry.path().filename().string().rfind("index.html.bak-", 0) == 0)
            backups.push_back(entry.path());
    QCOMPARE(backups.size(), std::size_t(1));
    QCOMPARE(readFile(backups[0].string()), master);
    const ShownBox& said = w.h.messages.shown.back();
    QVERIFY(said.text.find(backups[0].string()) != std::string::npos);
    QVERIFY(said.text.find("is on the server") != std::string::npos);

    // The next real cycle finds the site as its masters.
    w.h.action("CheckNow1")->trigger();
    QVERIFY(std::regex_match(w.h.tray.tip,
                             std::regex("Brindlequill: last check \\d\\d:\\d\\d, no changes")));
    QCOMPARE(w.h.tray.notifications.size(), std::size_t(1));
    const std::string log = readFile(w.h.appFile("logs.txt"));
    QCOMPARE(std::count(log.begin(), log.end(), '\n'), std::ptrdiff_t(8 + 2 + 2));
    QVERIFY(log.rfind("File: index.html ->  Status: NORMAL") > log.find("FIXED"));
    QCOMPARE(readFile(w.site.file("index.html")), defaced);
}

namespace {

// A cycle during whose wait the user picks Check Now from the tray menu.
class CheckNowDuringTheCycle : public CheckCycleRunner {
public:
    void runCheckCycle(SentinelState&, const std::function<void()>& handleEvents) override {
        ++runs;
        QTimer::singleShot(0, [this] { menu->trigger(); });
        handleEvents();
    }
    void endWorkerNow() override {}
    QAction* menu = nullptr;
    int runs = 0;
};

} // namespace

void HistoryWindowTest::checkNowSaysWhyWhenItCannotRun() {
    {
        HistoryWorld w;
        w.h.messages.expectBox();
        w.h.action("CheckNow1")->trigger();
        QCOMPARE(w.h.messages.shown.size(), std::size_t(1));
        QVERIFY(w.h.messages.shown[0].text.find("not started") != std::string::npos);
        QVERIFY(!pathExists(w.h.appFile("logs.txt")));
    }
    {
        Harness h;
        CheckNowDuringTheCycle cycle;
        h.start(&cycle);
        cycle.menu = h.action("CheckNow2");
        fillValidStart(h);
        h.box("CheckBox3")->setChecked(false);
        h.form().SpeedButton1Click();
        h.messages.expectBox();
        h.action("CheckNow1")->trigger();
        QCOMPARE(cycle.runs, 1);
        QCOMPARE(h.messages.shown.size(), std::size_t(1));
        QVERIFY(h.messages.shown[0].text.find("A check is running now") != std::string::npos);
    }
}

void HistoryWindowTest::notificationsFollowTheAdvancedSetting() {
    HistoryWorld w;
    QVERIFY(!saveAdvancedSettings(w.h.app.path(), {{notificationsKey, "No", advancedSection, ""}}));
    w.addFile("index.html", "trusted", "defaced");
    w.startSentinel();
    w.h.box("CheckBox3")->setChecked(true);
    w.h.form().close();
    w.h.form().CheckNow1Click();
    QVERIFY(w.h.tray.tip.find("1 fixed") != std::string::npos);
    QVERIFY(w.h.tray.notifications.empty());

    // A server that cannot be reached is news too, once notifications are on.
    QVERIFY(
        !saveAdvancedSettings(w.h.app.path(), {{notificationsKey, "Yes", advancedSection, ""}}));
    w.h.edit("Edit4")->setText("wrong");
    w.h.form().CheckNow1Click();
    QVERIFY(w.h.tray.tip.find("could not run") != std::string::npos);
    QCOMPARE(w.h.tray.notifications.size(), std::size_t(1));
    QVERIFY(w.h.tray.notifications[0].find("could not run") != std::string::npos);
}

void HistoryWindowTest::largeDiffKeepsTheWindowResponsive() {
    // Pages rewritten on every other line, kept as foreign copies: one past the
    // size cap, which gets the note, and one just under it, which is diffed whole.
    // The comparison is held at its start until the window has answered a
    // timer queued after the click: it can only finish if it runs off the
    // interface thread while the window goes on. How long the interface
    // pauses is a figure for bench/gui/diff_window_bench, not for a test.
    struct Case {
        std::size_t bytes;
        bool diffed;
    };
    for (const Case& size : {Case{5 * 1024 * 1024, false}, Case{1900 * 1024, true}}) {
        const std::thread::id interfaceThread = std::this_thread::get_id();
        std::mutex mutex;
        std::condition_variable changed;
        bool armed = false;    // set just before the click: the next job is the diff
        bool answered = false; // the window ran the timer queued after the click
        bool heldJobRan = false;
        bool sawAnswer = false;
        std::thread::id heldJobThread;
        Harness h;
        h.adjust = [&](Form1Dependencies& deps) {
            deps.startThread = [&](std::function<void()> work) {
                bool hold = false;
                {
                    const std::lock_guard lock(mutex);
                    hold = std::exchange(armed, false);
                }
                if (!hold)
                    return std::thread(std::move(work));
                return std::thread([&, work = std::move(work)] {
                    {
                        std::unique_lock lock(mutex);
                        heldJobThread = std::this_thread::get_id();
                        sawAnswer = changed.wait_for(lock, std::chrono::seconds(60),
                                                     [&] { return answered; });
                    }
                    work();
                    const std::lock_guard lock(mutex);
                    heldJobRan = true;
                });
            };
        };
        h.start();
        std::string master, foreign;
        for (int i = 0; master.size() < size.bytes; ++i) {
            const std::string line = "<p>line " + std::to_string(i) + " of the page text</p>\n";
            master += line;
            foreign += i % 2 ? "<p>changed " + std::to_string(i) + "</p>\n" : line;
        }
        writeFile(h.appFile("big.html"), master);
        fs::create_directory(h.appFile("Different Files"));
        writeFile(h.appFile("Different Files/0123456789abcdef0123456789abcdef"), foreign);
        FindingRecord record;
        record.file = "big.html";
        record.localPath = h.appFile("big.html");
        record.remoteFolder = "/";
        record.remotePath = "/big.html";
        record.status = "!!!DIFFERENT!!! ==> FIXED !!!";
        record.keptCopy = "0123456789abcdef0123456789abcdef";
        record.foreignFingerprint = record.keptCopy;
        Journal(h.app.path()).append(record);

        h.action("History1")->trigger();
        TFormHistory* history = h.form().historyWindow();
        QVERIFY(history);
        QTRY_VERIFY_WITH_TIMEOUT(!history->busy(), 10000);
        HistoryWorld::select(*history, 0);
        {
            const std::lock_guard lock(mutex);
            armed = true;
        }
        QTest::mouseClick(history->findChild<QPushButton*>("ShowDifferences"), Qt::LeftButton);
        TFormDiff* diff = history->diffWindow();
        QVERIFY(diff);
        // The click has returned with the comparison under way, not done.
        QVERIFY(!diff->ready());
        QCOMPARE(diff->noteText(), QString("Comparing..."));
        QTimer::singleShot(0, [&] {
            const std::lock_guard lock(mutex);
            answered = true;
            changed.notify_all();
        });
        QTRY_VERIFY_WITH_TIMEOUT(diff->ready(), 120000);
        {
            const std::lock_guard lock(mutex);
            QVERIFY(heldJobRan);
            QVERIFY2(sawAnswer, "the comparison did not wait for the window's answer");
            QVERIFY(heldJobThread != interfaceThread);
        }
        // Scroll through what is shown, as a reader would.
        auto* view = diff->findChild<QTableView*>("DiffView");
        view->scrollToBottom();
        view->scrollToTop();
        if (size.diffed)
            QVERIFY(diff->model().lines().size() > 10000);
        else
            QVERIFY(diff->noteText().contains("Too large"));
    }
}

void HistoryWindowTest::newSettingsTakeMailDetailsOldOnesKeepTheirMails() {
    {
        // No Settings.ini at the start: the first save chooses the details.
        Harness h;
        h.adjust = [](Form1Dependencies& deps) { deps.settingsAreNew = true; };
        h.start();
        h.action("SaveSettings1")->trigger();
        QVERIFY(loadHistorySettings(h.app.path(), false).mailDetails);
    }
    {
        // A Settings.ini from before keeps its mails as they were.
        Harness h;
        h.writeSettings("[STARTUP]\r\nSTART=No\r\n");
        h.start();
        h.action("SaveSettings1")->trigger();
        QVERIFY(!loadHistorySettings(h.app.path(), false).mailDetails);
        QVERIFY(readFile(h.appFile("Settings.ini")).find("MailDetails") == std::string::npos);
    }
}

// A folder row's missing file put back and its planted file quarantined by a
// real cycle: the tip and the notification say what was done, not "missing"
// and "unknown", which stay for what still stands. The notification comes
// only while the window is behind the tray.
void HistoryWindowTest::putRightFindingsAreToldAsRestoredAndQuarantined() {
    FolderRowWorld world;
    Harness& h = world.h;
    TempDir& site = world.site;
    TempDir& tree = world.tree;
    ServerProcess& server = world.server;
    h.form().show();
    writeFile(tree.file("index.html"), "home");
    writeFile(tree.file("gone.html"), "deleted by someone");
    fs::create_directories(site.path() + "www");
    writeFile(site.path() + "www/index.html", "home");
    writeFile(site.path() + "www/shell.php", "planted");
    h.form().addMonitoredFolder(tree.path(), "/www");
    h.box("CheckBox1")->setChecked(false); // no repair at first
    h.edit("Edit1")->setText("127.0.0.1");
    h.edit("Edit2")->setText(QString::number(server.port()));
    h.edit("Edit3")->setText("web");
    h.edit("Edit4")->setText("secret");
    h.edit("Edit5")->setText("10");
    h.box("CheckBox3")->setChecked(true); // background mode
    QTest::mouseClick(h.button("SpeedButton1"), Qt::LeftButton);
    QVERIFY(h.sentinel.running);
    QVERIFY(!h.form().isVisible());

    // Reporting only: both findings stand.
    h.form().CheckNow1Click();
    QVERIFY2(std::regex_match(h.tray.tip, std::regex("Brindlequill: last check \\d\\d:\\d\\d, "
                                                     "1 missing, 1 unknown")),
             h.tray.tip.c_str());
    QCOMPARE(h.tray.notifications.size(), std::size_t(1));

    // Put right: the same findings, now restored and quarantined.
    SiteSettings quarantine;
    quarantine.quarantine = true;
    QVERIFY(!saveSiteSettings(h.app.path(), quarantine));
    h.box("CheckBox1")->setChecked(true);
    h.form().CheckNow1Click();
    QCOMPARE(readFile(site.path() + "www/gone.html"), std::string("deleted by someone"));
    QVERIFY(!pathExists(site.path() + "www/shell.php"));
    QVERIFY2(std::regex_match(h.tray.tip, std::regex("Brindlequill: last check \\d\\d:\\d\\d, "
                                                     "1 restored, 1 quarantined")),
             h.tray.tip.c_str());
    QCOMPARE(h.tray.notifications.size(), std::size_t(2));
    QVERIFY2(h.tray.notifications[1].find(": 1 restored, 1 quarantined. ") != std::string::npos,
             h.tray.notifications[1].c_str());

    // In view, with the icon still shown, only the tip tells.
    writeFile(site.path() + "www/again.php", "planted again");
    h.action("Open1")->trigger();
    QVERIFY(h.form().isVisible());
    QVERIFY(h.tray.iconShown);
    h.form().CheckNow1Click();
    QVERIFY2(h.tray.tip.find(", 1 quarantined") != std::string::npos, h.tray.tip.c_str());
    QCOMPARE(h.tray.notifications.size(), std::size_t(2));
}

// Settings made by hand or copied: "Save the different files" on and no
// Different Files folder. The window's cycle makes the folder, keeps the
// copy, and Show Differences has something to show.
void HistoryWindowTest::aKeptCopysFolderMissingFromSettingsByHandIsMade() {
    Harness h;
    TempDir site;
    ServerProcess server("ftp_server.py",
                         {"--home", site.path(), "--user", "web", "--password", "secret"});
    Logs logs(h.app.path(), h.clock, h.live, "https://www.brindlequill.example");
    FtpConnection ftp(logs, quickFtpTimings(), h.app.path());
    Journal journal(h.app.path());
    CheckCycle cycle(h.app.path(), logs, h.files, ftp, {}, std::chrono::milliseconds(0), nullptr,
                     &journal);
    WindowCheckCycle runner(cycle, logs, h.messages);
    h.writeSettings("[REPAIR]\r\nAuto=Yes\r\n[SAVE]\r\nDifferent=Yes\r\n");
    h.adjust = [](Form1Dependencies& deps) { deps.ftpTimings = quickFtpTimings(); };
    h.start(&runner);
    QVERIFY(h.box("CheckBox9")->isChecked());
    QVERIFY(!pathExists(h.appFile("Different Files")));
    addSiteFile(h, site, "index.html", "trusted", "defaced");
    h.edit("Edit1")->setText("127.0.0.1");
    h.edit("Edit2")->setText(QString::number(server.port()));
    h.edit("Edit3")->setText("web");
    h.edit("Edit4")->setText("secret");
    h.edit("Edit5")->setText("10");
    h.box("CheckBox3")->setChecked(false);
    QTest::mouseClick(h.button("SpeedButton1"), Qt::LeftButton);
    h.form().CheckNow1Click();
    QCOMPARE(readFile(site.file("index.html")), std::string("trusted"));
    QVERIFY(!pathExists(h.appFile("errors.txt")));
    QVERIFY(isDirectory(h.appFile("Different Files")));

    h.action("History1")->trigger();
    TFormHistory* history = h.form().historyWindow();
    QVERIFY(history);
    QTRY_VERIFY_WITH_TIMEOUT(!history->busy(), 10000);
    QCOMPARE(history->records().size(), std::size_t(1));
    const std::string kept = history->records().front().keptCopy;
    QVERIFY(!kept.empty());
    QCOMPARE(readFile(h.appFile("Different Files/" + kept)), std::string("defaced"));
    HistoryWorld::select(*history, 0);
    QVERIFY(history->findChild<QPushButton*>("ShowDifferences")->isEnabled());
}

QTEST_MAIN(HistoryWindowTest)
// A planted file deep in a WordPress tree, quarantined: at the History
// window's default size the date, the status and the size show whole, the
// paths share what is left (elided in the middle, the whole path in the
// tip), and nothing runs off to the right. A wider window shows everything.
void HistoryWindowTest::columnsShowTheirContentAtTheDefaultSize() {
    FolderRowWorld world;
    Harness& h = world.h;
    TempDir& site = world.site;
    TempDir& tree = world.tree;
    ServerProcess& server = world.server;
    const std::string uploads = "wp-content/uploads/2024/05/";
    fs::create_directories(tree.path() + uploads);
    fs::create_directories(site.path() + "www/" + uploads);
    writeFile(tree.file(uploads + "photo.jpg"), "photo");
    writeFile(site.path() + "www/" + uploads + "photo.jpg", "photo");
    writeFile(site.path() + "www/" + uploads +
                  "wp-cache-helper-loaded-by-every-page-of-the-site.php",
              "planted");
    h.form().addMonitoredFolder(tree.path(), "/www");
    SiteSettings quarantine;
    quarantine.quarantine = true;
    QVERIFY(!saveSiteSettings(h.app.path(), quarantine));
    h.box("CheckBox1")->setChecked(true);
    h.box("CheckBox3")->setChecked(false);
    h.edit("Edit1")->setText("127.0.0.1");
    h.edit("Edit2")->setText(QString::number(server.port()));
    h.edit("Edit3")->setText("web");
    h.edit("Edit4")->setText("secret");
    h.edit("Edit5")->setText("10");
    QTest::mouseClick(h.button("SpeedButton1"), Qt::LeftButton);
    QVERIFY(h.sentinel.running);
    h.form().CheckNow1Click();
    QVERIFY(!pathExists(site.path() + "www/" + uploads +
                        "wp-cache-helper-loaded-by-every-page-of-the-site.php"));

    h.action("History1")->trigger();
    TFormHistory* history = h.form().historyWindow();
    QVERIFY(history);
    QTRY_VERIFY_WITH_TIMEOUT(!history->busy(), 10000);
    QVERIFY(QTest::qWaitForWindowExposed(history));
    auto* list = history->findChild<QTreeWidget*>("HistoryList");
    QCOMPARE(list->topLevelItemCount(), 1);
    QTreeWidgetItem* item = list->topLevelItem(0);
    QVERIFY2(item->text(3).contains("QUARANTINED"), qPrintable(item->text(3)));
    QVERIFY(item->text(1).endsWith("wp-cache-helper-loaded-by-every-page-of-the-site.php"));
    QCOMPARE(list->textElideMode(), Qt::ElideMiddle);
    const QFontMetrics metrics(list->font());
    // Room for the text and the margins the style draws around it in a cell.
    const int margins =
        2 * (list->style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, list) + 1);
    const auto wholeWidth = [&](int column) {
        return metrics.horizontalAdvance(item->text(column)) + margins;
    };
    // The first column cut short, or an empty text when each shows as it should.
    const auto cutColumn = [&](bool everythingWhole) -> QString {
        for (int column = 0; column < list->columnCount(); ++column) {
            const bool path = column == 1 || column == 2 || column == 4;
            if (list->columnWidth(column) >= wholeWidth(column))
                continue;
            if (!path || everythingWhole || !item->toolTip(column).contains(item->text(column)))
                return list->headerItem()->text(column);
        }
        if (list->horizontalScrollBar()->maximum() != 0)
            return "the list runs off to the right";
        return {};
    };
    QVERIFY2(cutColumn(false).isEmpty(), qPrintable(cutColumn(false)));

    history->resize(2400, history->height());
    QTRY_VERIFY(list->viewport()->width() > 2000);
    QVERIFY2(cutColumn(true).isEmpty(), qPrintable(cutColumn(true)));
}

#include "history_window_test.moc"
