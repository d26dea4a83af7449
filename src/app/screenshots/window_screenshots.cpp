// Saves a picture of the main window on each of its three tabs, as a user sees
// it on first start with two files listed, and of the About window on its two
// tabs, and of the History window with the diff of a defaced page:
// brindlequill-screenshots <folder>.
#include "app/form1.h"
#include "app/form2.h"
#include "app/form_diff.h"
#include "app/form_history.h"
#include "app/instance_lock.h"
#include "app/qt_platform.h"
#include "app/xdg_autostart.h"
#include "base/clock.h"
#include "config/live_settings.h"
#include "config/monitored_list.h"
#include "records/journal.h"
#include "sentinel/sentinel_state.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QPixmap>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QTreeWidget>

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

    // The History window after a defacement was repaired, and its diff.
    const std::string folderText = base.toStdString();
    const std::string page = "<html>\n<head><title>Example Bakery</title></head>\n<body>\n"
                             "<h1>Example Bakery</h1>\n<p>Fresh bread every morning.</p>\n"
                             "<p>Open Monday to Saturday, 7 to 18.</p>\n</body>\n</html>\n";
    const std::string defaced = "<html>\n<head><title>Example Bakery</title></head>\n<body>\n"
                                "<h1>Hacked!</h1>\n<p>Fresh bread every morning.</p>\n"
                                "<script src=\"https://evil.example/x.js\"></script>\n"
                                "</body>\n</html>\n";
    const std::string kept = "5d41402abc4b2a76b9719d911017c592";
    QDir().mkpath(base + "Different Files");
    for (const auto& [path, content] :
         {std::pair{folderText + "index.html", page},
          std::pair{folderText + "Different Files/" + kept, defaced}}) {
        QFile file(QString::fromStdString(path));
        if (!file.open(QIODevice::WriteOnly))
            return 1;
        file.write(content.data(), static_cast<qint64>(content.size()));
    }
    Journal journal(folderText);
    FindingRecord record;
    record.time = "2026-12-16T14:05:12";
    record.file = "index.html";
    record.localPath = folderText + "index.html";
    record.remoteFolder = "/public_html";
    record.remotePath = "/public_html/index.html";
    record.status = "!!!DIFFERENT!!! ==> FIXED !!!";
    record.keptCopy = kept;
    record.foreignFingerprint = kept;
    record.foreignSize = static_cast<std::int64_t>(defaced.size());
    FindingRecord planted;
    planted.time = "2026-12-16T14:05:13";
    planted.row = FindingRecord::Row::Folder;
    planted.file = "uploads/shell.php";
    planted.localPath = folderText + "site/uploads/shell.php";
    planted.remoteFolder = "/public_html/uploads";
    planted.remotePath = "/public_html/uploads/shell.php";
    planted.status = "!!!UNKNOWN FILE!!!";
    planted.foreignSize = 4096;
    journal.append(record);
    journal.append(planted);

    form.History1Click();
    TFormHistory* history = form.historyWindow();
    if (!QTest::qWaitForWindowExposed(history) ||
        !QTest::qWaitFor([history] { return !history->busy(); }, 10000))
        return 1;
    auto* rows = history->findChild<QTreeWidget*>("HistoryList");
    rows->setCurrentItem(rows->topLevelItem(1));
    QTest::qWait(200);
    const QString historyFile = output + "/history.png";
    if (!history->grab().save(historyFile))
        return 1;
    std::printf("%s\n", historyFile.toLocal8Bit().constData());
    history->ShowDifferencesClick();
    TFormDiff* diff = history->diffWindow();
    if (!diff || !QTest::qWaitForWindowExposed(diff) ||
        !QTest::qWaitFor([diff] { return diff->ready(); }, 10000))
        return 1;
    QTest::qWait(200);
    const QString diffFile = output + "/diff.png";
    if (!diff->grab().save(diffFile))
        return 1;
    std::printf("%s\n", diffFile.toLocal8Bit().constData());
    return 0;
}
