// The production tray icon on a real X server with a real notification area
// (Xvfb started by xvfb-run, the trayer panel started here).
#include "app/qt_platform.h"
#include "gui_harness.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QLineEdit>
#include <QMenu>
#include <QProcess>
#include <QStyle>
#include <QSystemTrayIcon>
#include <QTest>

class TrayX11Test : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanupTestCase();
    void iconCarriesTipAndMenuAndIsShownOnce();
    void backgroundStartAndExitThroughTheRealTray();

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

QTEST_MAIN(TrayX11Test)
#include "tray_x11_test.moc"
