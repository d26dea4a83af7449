// Saves a picture of the main window on each of its three tabs, as a user sees
// it on first start with two files listed, and of the About window on its two
// tabs: brindlequill-screenshots <folder>.
#include "app/form1.h"
#include "app/form2.h"
#include "app/instance_lock.h"
#include "app/qt_platform.h"
#include "app/xdg_autostart.h"
#include "config/live_settings.h"
#include "config/monitored_list.h"
#include "report/clock.h"
#include "sentinel/sentinel_state.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QPixmap>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTest>

#include <cstdio>

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <output folder>\n", argv[0]);
        return 2;
    }
    const QString output = QString::fromLocal8Bit(argv[1]);
    QDir().mkpath(output);

    // A private app folder holding two masters and their list.
    QTemporaryDir folder;
    const QString base = folder.path() + "/";
    QFile list(base + "Files.dat");
    if (!list.open(QIODevice::WriteOnly))
        return 1;
    for (const char* name : {"index.html", "style.css"}) {
        QFile master(base + name);
        if (!master.open(QIODevice::WriteOnly))
            return 1;
        master.write("master\n");
        list.write((base + name + "|/public_html\r\n").toUtf8());
    }
    list.close();

    LiveSettings live;
    MonitoredFileList files;
    SentinelState sentinel;
    SystemClock clock;
    QtMessageSeam messages;
    QtTray tray;
    QtDesktopOpener opener;
    XdgAutostart autostart((base + "autostart").toStdString(), "/usr/bin/brindlequill");
    FileInstanceLock lock(folder.path().toStdString());

    Form1Dependencies deps;
    deps.appFolder = base.toStdString();
    deps.messages = &messages;
    deps.tray = &tray;
    deps.autostart = &autostart;
    deps.instanceLock = &lock;
    deps.opener = &opener;
    deps.clock = &clock;
    deps.live = &live;
    deps.files = &files;
    deps.sentinel = &sentinel;
    deps.trimMemory = [] {};
    deps.endProcess = [](int) {};

    TForm1 form(deps);
    form.show();
    if (!QTest::qWaitForWindowExposed(&form))
        return 1;
    auto* pages = form.findChild<QTabWidget*>("PageControl1");
    const char* names[] = {"main", "settings", "notify"};
    for (int tab = 0; tab < 3; ++tab) {
        pages->setCurrentIndex(tab);
        QTest::qWait(200);
        const QString file = output + "/" + names[tab] + ".png";
        if (!form.grab().save(file))
            return 1;
        std::printf("%s\n", file.toLocal8Bit().constData());
    }

    // The About window on each of its two tabs.
    form.Info1Click();
    TForm2& about = form.aboutWindow();
    if (!QTest::qWaitForWindowExposed(&about))
        return 1;
    auto* aboutPages = about.findChild<QTabWidget*>("PageControl1");
    const char* aboutNames[] = {"about", "about-details"};
    for (int tab = 0; tab < 2; ++tab) {
        aboutPages->setCurrentIndex(tab);
        QTest::qWait(200);
        const QString file = output + "/" + aboutNames[tab] + ".png";
        if (!about.grab().save(file))
            return 1;
        std::printf("%s\n", file.toLocal8Bit().constData());
    }
    return 0;
}
