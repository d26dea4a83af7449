// The production tray icon on a real X server with a real notification area
// (Xvfb started by xvfb-run, the trayer panel started here).
#include "app/form_history.h"
#include "app/program_icon.h"
#include "app/qt_platform.h"
#include "base/fingerprint.h"
#include "gui_harness.h"
#include "records/journal.h"
#include "sentinel/check_cycle_runner.h"
#include "sentinel/sentinel_state.h"
#include "support/server_process.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QPixmap>
#include <QProcess>

#include <QPushButton>
#include <QRegularExpression>
#include <QStyle>
#include <QSystemTrayIcon>
#include <QTest>
#include <QTimer>
#include <QTreeWidget>
#include <filesystem>

class TrayX11Test : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanupTestCase();
    void iconCarriesTipAndMenuAndIsShownOnce();
    void backgroundStartAndExitThroughTheRealTray();
    void aBoxDismissedWhileHiddenLeavesTheProgramRunning();
    void closingTheWindowOutsideBackgroundModeEndsTheLoop();
    void aCycleThatFoundSomethingIsToldByTheTipAndANotification();
    void acceptFromTheTrayHistoryThroughTheRealBoxesKeepsTheProgramRunning();
    void windowAndTrayShowTheProgramsOwnIcon();

private:
    QProcess panel_;
};

void TrayX11Test::initTestCase() {
    if (QGuiApplication::platformName() != "xcb")
        QSKIP("needs an X server (run under xvfb-run with QT_QPA_PLATFORM=xcb)");
    panel_.start("trayer", {"--edge", "top", "--align", "right", "--widthtype", "pixel", "--width",
                            "200", "--height", "24"});
    QVERIFY(panel_.waitForStarted());
    QTRY_VERIFY_WITH_TIMEOUT(QSystemTrayIcon::isSystemTrayAvailable(), 10000);
}

void TrayX11Test::cleanupTestCase() {
    if (panel_.state() != QProcess::NotRunning) {
        panel_.kill();
        panel_.waitForFinished();
    }
}

void TrayX11Test::iconCarriesTipAndMenuAndIsShownOnce() {
    QtTray tray;
    QVERIFY(tray.available());
    QMenu menu;
    tray.setup(QApplication::style()->standardIcon(QStyle::SP_DriveNetIcon), "Brindlequill", &menu);
    QVERIFY(!tray.icon()->isVisible());
    QCOMPARE(tray.icon()->toolTip(), QString("Brindlequill"));
    QCOMPARE(tray.icon()->contextMenu(), &menu);
    tray.addTrayIcon();
    tray.addTrayIcon();
    QVERIFY(tray.icon()->isVisible());
    tray.removeTrayIcon();
    QVERIFY(!tray.icon()->isVisible());
    tray.removeTrayIcon(); // nothing there: ignored
    QVERIFY(!tray.icon()->isVisible());
}

void TrayX11Test::backgroundStartAndExitThroughTheRealTray() {
    // The harness's folders and fakes, with the production tray in place of the
    // recording one.
    Harness h;
    QtTray tray;
    Form1Dependencies deps;
    deps.appFolder = h.app.path();
    deps.messages = &h.messages;
    deps.tray = &tray;
    deps.autostart = h.autostart.get();
    deps.instanceLock = h.lock.get();
    deps.opener = &h.opener;
    deps.clock = &h.clock;
    deps.live = &h.live;
    deps.files = &h.files;
    deps.sentinel = &h.sentinel;
    std::vector<int> ended;
    deps.endProcess = [&](int code) { ended.push_back(code); };
    TForm1 form(deps);
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    form.close(); // background mode: hidden behind the icon
    QVERIFY(!form.isVisible());
    QVERIFY(tray.icon()->isVisible());
    QCOMPARE(tray.icon()->contextMenu(), form.findChild<QMenu*>("PopupMenu2"));
    form.findChild<QAction*>("Settings1")->trigger();
    QVERIFY(form.isVisible());
    QVERIFY(tray.icon()->isVisible());
    form.findChild<QAction*>("Exit2")->trigger();
    QVERIFY(!tray.icon()->isVisible());
    QCOMPARE(ended, std::vector<int>{0});
}

namespace {

// The production boxes, tray and loop ending in the harness's folders.
void useProductionPlatform(Harness& h, QtTray& tray, QtMessageSeam& messages) {
    endOnlyWhenTold();
    h.adjust = [&](Form1Dependencies& deps) {
        deps.tray = &tray;
        deps.messages = &messages;
        deps.endEventLoop = endEventLoopSoon;
    };
}

// Runs the event loop as the program does, with steps queued on it; false when
// it had not ended after the limit.
bool runEventLoop(int limitMs) {
    bool timedOut = false;
    QObject context;
    QTimer::singleShot(limitMs, &context, [&] {
        timedOut = true;
        QCoreApplication::exit(1);
    });
    QCoreApplication::exec();
    return !timedOut;
}

} // namespace

void TrayX11Test::aBoxDismissedWhileHiddenLeavesTheProgramRunning() {
    Harness h;
    QtTray tray;
    QtMessageSeam messages;
    useProductionPlatform(h, tray, messages);
    TForm1& form = h.start();
    fillValidStart(h);
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    form.SpeedButton1Click(); // background mode: hidden behind the icon
    QVERIFY(!form.isVisible());
    QVERIFY(tray.icon()->isVisible());
    // The start saved the settings; whatever writes them again from here on
    // would be the window closing.
    QVERIFY(std::filesystem::remove(h.appFile("Settings.ini")));
    h.edit("Edit2")->setText("21x"); // the next tick raises on the port

    // The user clicks OK on the framework's error box as soon as it shows.
    QString shownText;
    QTimer user;
    connect(&user, &QTimer::timeout, [&] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (!box || !box->isVisible())
            return;
        shownText = box->text();
        user.stop();
        QTest::mouseClick(box->button(QMessageBox::Ok), Qt::LeftButton);
    });
    user.start(50);
    bool wentOn = false;
    QObject context;
    QTimer::singleShot(0, &context, [&] {
        form.guarded([&] { form.Timer1Timer(); }); // returns when the box is closed
        QTimer::singleShot(1000, &context, [&] {
            wentOn = true;
            QCoreApplication::exit(0);
        });
    });
    QVERIFY(runEventLoop(30000));
    QVERIFY2(!shownText.isEmpty(), "no box was shown");
    QVERIFY2(wentOn, "the event loop ended when the box was dismissed");
    QVERIFY(h.sentinel.running);
    QVERIFY(h.timer()->isActive());
    QVERIFY(!form.isVisible());
    QVERIFY(tray.icon()->isVisible());
    QVERIFY(h.endedWith.empty());
    QVERIFY(!pathExists(h.appFile("Settings.ini"))); // nothing closed the window
}

void TrayX11Test::closingTheWindowOutsideBackgroundModeEndsTheLoop() {
    Harness h;
    QtTray tray;
    QtMessageSeam messages;
    useProductionPlatform(h, tray, messages);
    TForm1& form = h.start();
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    h.box("CheckBox3")->setChecked(false);
    QObject context;
    QTimer::singleShot(0, &context, [&] { form.close(); });
    QVERIFY2(runEventLoop(10000), "the event loop went on after the window closed");
    QVERIFY(!form.isVisible());
    QVERIFY(pathExists(h.appFile("Settings.ini")));
    QVERIFY(pathExists(h.appFile("Files.dat")));
}

namespace {

// A cycle that always finds one file changed and fixes it.
class OneFixedCycle : public CheckCycleRunner {
public:
    void runCheckCycle(SentinelState&, const std::function<void()>&) override { ++runs; }
    void endWorkerNow() override {}
    std::optional<CycleCounts> lastTickCounts() const override {
        CycleCounts counts;
        counts.ran = true;
        counts.checked = counts.different = counts.fixed = 1;
        return counts;
    }
    int runs = 0;
};

} // namespace

void TrayX11Test::aCycleThatFoundSomethingIsToldByTheTipAndANotification() {
    Harness h;
    QtTray tray;
    QtMessageSeam messages;
    useProductionPlatform(h, tray, messages);
    OneFixedCycle cycle;
    TForm1& form = h.start(&cycle);
    fillValidStart(h);
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    form.SpeedButton1Click(); // background mode: hidden behind the icon
    QVERIFY(tray.icon()->isVisible());
    form.findChild<QAction*>("CheckNow2")->trigger();
    QCOMPARE(cycle.runs, 1);
    QVERIFY(QRegularExpression("^Brindlequill: last check \\d\\d:\\d\\d, 1 fixed$")
                .match(tray.icon()->toolTip())
                .hasMatch());
    // Without a notification service the platform draws its own balloon by the icon.
    QWidget* balloon = nullptr;
    QTRY_VERIFY_WITH_TIMEOUT(
        [&] {
            for (QWidget* widget : QApplication::topLevelWidgets())
                if (widget->inherits("QBalloonTip") && widget->isVisible())
                    balloon = widget;
            return balloon != nullptr;
        }(),
        5000);
    bool saysFixed = false;
    for (const QLabel* label : balloon->findChildren<QLabel*>())
        saysFixed = saysFixed || label->text().contains("1 fixed");
    QVERIFY(saysFixed);
    balloon->hide();

    // Brought back from the tray, the window is in view: the icon stays and its
    // tip is told, but no balloon comes while the window shows.
    form.findChild<QAction*>("Open1")->trigger();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    QVERIFY(tray.icon()->isVisible());
    tray.setTip(QString());
    form.findChild<QAction*>("CheckNow2")->trigger();
    QCOMPARE(cycle.runs, 2);
    QVERIFY(tray.icon()->toolTip().endsWith(", 1 fixed"));
    QTest::qWait(500);
    for (QWidget* widget : QApplication::topLevelWidgets())
        QVERIFY2(!(widget->inherits("QBalloonTip") && widget->isVisible()),
                 "a balloon showed while the window was in view");
}

// The window and the icon show the program's own picture, here (no theme
// holds it) the one built in; never the desktop's generic "security-high".
void TrayX11Test::windowAndTrayShowTheProgramsOwnIcon() {
    // Through a pixmap, as the icons are drawn (in the display's pixel format).
    const QImage bundled =
        QPixmap(":/icons/32/brindlequill.png").toImage().convertToFormat(QImage::Format_ARGB32);
    QVERIFY(!bundled.isNull());
    Harness h;
    QtTray tray;
    QtMessageSeam messages;
    useProductionPlatform(h, tray, messages);
    TForm1& form = h.start();
    const auto picture = [](const QIcon& icon) {
        return icon.pixmap(QSize(32, 32)).toImage().convertToFormat(QImage::Format_ARGB32);
    };
    QCOMPARE(picture(form.windowIcon()), bundled);
    QCOMPARE(picture(tray.icon()->icon()), bundled);
    QCOMPARE(picture(bundledProgramIcon()), bundled);
    // Which icon wins when a theme has one: program_icon_test, in a process
    // whose icon cache has not met the name before.
}

// The user's way to take a kept copy as the master while the window is behind
// the tray: History from the icon's menu, Accept, Yes and OK on the real boxes;
// closing the History window then leaves the program running.
void TrayX11Test::acceptFromTheTrayHistoryThroughTheRealBoxesKeepsTheProgramRunning() {
    Harness h;
    QtTray tray;
    QtMessageSeam messages;
    useProductionPlatform(h, tray, messages);
    TempDir site;
    ServerProcess server("ftp_server.py",
                         {"--home", site.path(), "--user", "web", "--password", "secret"});
    TForm1& form = h.start();
    fillValidStart(h);
    h.edit("Edit2")->setText(QString::number(server.port()));
    writeFile(h.appFile("index.html"), "old master\n");
    writeFile(site.file("index.html"), "old master\n");
    writeFile(h.appFile("colleague.html"), "<p>edited on the server</p>\n");
    const std::string kept = fileFingerprint(h.appFile("colleague.html"));
    std::filesystem::create_directory(h.appFile("Different Files"));
    std::filesystem::rename(h.appFile("colleague.html"), h.appFile("Different Files/" + kept));
    FindingRecord record;
    record.file = "index.html";
    record.localPath = h.appFile("index.html");
    record.remoteFolder = "/";
    record.remotePath = "/index.html";
    record.status = "!!!DIFFERENT!!! ==> FIXED !!!";
    record.keptCopy = record.foreignFingerprint = kept;
    record.server = "127.0.0.1";
    Journal(h.app.path()).append(record);
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    form.SpeedButton1Click(); // background mode: hidden behind the icon
    QVERIFY(!form.isVisible());

    // The user answers each box as it shows: Yes to the question, OK to the outcome.
    QStringList shown;
    QTimer user;
    connect(&user, &QTimer::timeout, [&] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (!box || !box->isVisible())
            return;
        shown << box->text();
        QAbstractButton* answer = box->button(QMessageBox::Yes);
        QTest::mouseClick(answer ? answer : box->button(QMessageBox::Ok), Qt::LeftButton);
    });
    user.start(50);
    bool wentOn = false;
    TFormHistory* history = nullptr;
    QObject context;
    QTimer::singleShot(0, &context, [&] {
        tray.icon()->contextMenu()->findChild<QAction*>("History2")->trigger();
        history = form.historyWindow();
        if (!QTest::qWaitFor([&] { return history && !history->busy(); }, 10000))
            return QCoreApplication::exit(1);
        auto* list = history->findChild<QTreeWidget*>("HistoryList");
        list->setCurrentItem(list->topLevelItem(0));
        QTest::mouseClick(history->findChild<QPushButton*>("AcceptAsMaster"), Qt::LeftButton);
        if (!QTest::qWaitFor([&] { return shown.size() == 2 && !history->busy(); }, 20000))
            return QCoreApplication::exit(1);
        history->close();
        QTimer::singleShot(1000, &context, [&] {
            wentOn = true;
            QCoreApplication::exit(0);
        });
    });
    QVERIFY(runEventLoop(40000));
    QVERIFY2(wentOn, "the event loop ended when the History window closed");
    QCOMPARE(shown.size(), 2);
    QVERIFY(shown[0].contains("as the new master"));
    QVERIFY2(shown[1].contains("The new master is on the server"), qPrintable(shown[1]));
    QCOMPARE(readFile(h.appFile("index.html")), std::string("<p>edited on the server</p>\n"));
    QCOMPARE(readFile(site.file("index.html")), std::string("<p>edited on the server</p>\n"));
    int backups = 0;
    for (const auto& entry : std::filesystem::directory_iterator(h.app.path()))
        if (entry.path().filename().string().rfind("index.html.bak-", 0) == 0)
            backups += readFile(entry.path().string()) == "old master\n";
    QCOMPARE(backups, 1);
    QVERIFY(h.sentinel.running);
    QVERIFY(tray.icon()->isVisible());
    QVERIFY(h.endedWith.empty());
}

QTEST_MAIN(TrayX11Test)
#include "tray_x11_test.moc"
