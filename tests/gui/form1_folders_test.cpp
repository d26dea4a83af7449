// Folder rows in the real window: "Add Folder..." from the menu bar and the
// list's pop-up menu, the folder mark, removing and editing beside file rows,
// Folders.dat at every save and load.
#include "gui_harness.h"

#include "base/file_system.h"
#include "config/control_values.h"
#include "config/settings_file.h"
#include "support/server_process.h"

#include <QAction>
#include <QCheckBox>
#include <QLineEdit>
#include <QPushButton>
#include <QStatusBar>
#include <QTest>
#include <QTreeWidget>

#include <cstdlib>
#include <filesystem>
#include <sys/wait.h>

class Form1FoldersTest : public QObject {
    Q_OBJECT
private slots:
    void addFolderMarksTheRowAndSavesFoldersDat();
    void removingAndEditingKeepFileAndFolderRowsApart();
    void refusesFoldersItCannotWatch();
    void theSetUpIsOnDiskAsItIsMade();
};

namespace {

std::string makeFolder(Harness& h, const std::string& name) {
    std::filesystem::create_directories(h.app.file(name));
    return h.app.file(name);
}

} // namespace

void Form1FoldersTest::addFolderMarksTheRowAndSavesFoldersDat() {
    TempDir masters; // outlives both windows
    const std::string site = masters.path() + "my site";
    std::filesystem::create_directories(site);
    {
        Harness h;
        h.start();
        const std::string page = h.makeMaster("page.html");
        h.form().addMonitoredFile(page, "/");
        h.edit("Edit10")->setText("/www");
        h.messages.expectDialog(site);
        h.action("AddFolder1")->trigger();
        h.messages.expectDialog(std::nullopt); // cancelled: nothing added
        h.action("AddFolder2")->trigger();

        QCOMPARE(h.list()->topLevelItemCount(), 2);
        const QTreeWidgetItem* row = h.list()->topLevelItem(1);
        QCOMPARE(row->text(0).toStdString(), site + "/");
        QCOMPARE(row->text(1), QString("/www"));
        QVERIFY(!row->icon(0).isNull());
        QCOMPARE(h.files.size(), std::size_t(1));
        QCOMPARE(h.folders.size(), std::size_t(1));
        QCOMPARE(h.folders.at(0)->localPath, site);

        h.action("SaveSettings1")->trigger();
        QCOMPARE(readFile(h.appFile("Folders.dat")), site + "|/www\r\n");
        QCOMPARE(readFile(h.appFile("Files.dat")), page + "|/\r\n");

        // Load Settings adds only what is not shown.
        h.action("LoadSettings1")->trigger();
        QCOMPARE(h.list()->topLevelItemCount(), 2);
        QCOMPARE(h.folders.size(), std::size_t(1));
    }
    // The next start shows the stored folder row again, marked.
    Harness again;
    writeFile(again.appFile("Folders.dat"), site + "|/www\r\n");
    again.start();
    QCOMPARE(again.list()->topLevelItemCount(), 1);
    QCOMPARE(again.list()->topLevelItem(0)->text(0).toStdString(), site + "/");
    QCOMPARE(again.folders.size(), std::size_t(1));
    QCOMPARE(again.files.size(), std::size_t(0));
}

void Form1FoldersTest::removingAndEditingKeepFileAndFolderRowsApart() {
    Harness h;
    h.start();
    const std::string a = h.makeMaster("a.html");
    const std::string b = h.makeMaster("b.html");
    const std::string one = makeFolder(h, "one");
    const std::string two = makeFolder(h, "two");
    h.form().addMonitoredFile(a, "/");
    h.form().addMonitoredFolder(one, "/www");
    h.form().addMonitoredFile(b, "/");
    h.form().addMonitoredFolder(two, "/two");

    // Editing a folder row in place changes that folder row only; the mark stays.
    const std::string renamed = makeFolder(h, "renamed");
    h.list()->topLevelItem(3)->setText(0, QString::fromStdString(renamed));
    QCOMPARE(h.folders.at(1)->localPath, renamed);
    QCOMPARE(h.list()->topLevelItem(3)->text(0).toStdString(), renamed + "/");
    QCOMPARE(h.files.at(1)->localPath, b);

    h.list()->setCurrentItem(h.list()->topLevelItem(1)); // folder "one"
    h.action("RemoveSelectedFile1")->trigger();
    QCOMPARE(h.folders.size(), std::size_t(1));
    QCOMPARE(h.folders.at(0)->localPath, renamed);
    QCOMPARE(h.files.size(), std::size_t(2));

    h.list()->setCurrentItem(h.list()->topLevelItem(1)); // file b
    h.action("RemoveSelectedFile1")->trigger();
    QCOMPARE(h.files.size(), std::size_t(1));
    QCOMPARE(h.files.at(0)->localPath, a);
    QCOMPARE(h.folders.size(), std::size_t(1));

    h.action("SaveSettings1")->trigger();
    QCOMPARE(readFile(h.appFile("Files.dat")), a + "|/\r\n");
    QCOMPARE(readFile(h.appFile("Folders.dat")), renamed + "|/two\r\n");
}

void Form1FoldersTest::refusesFoldersItCannotWatch() {
    Harness h;
    h.start();
    const std::string site = makeFolder(h, "site");

    // No remote folder typed: a box says what to do, nothing is added.
    h.edit("Edit10")->setText("");
    h.messages.expectDialog(site);
    h.messages.expectBox();
    h.action("AddFolder1")->trigger();
    QCOMPARE(h.messages.shown.back().title, std::string("Warning"));
    QVERIFY(h.messages.shown.back().text.find("Remote Directory") != std::string::npos);

    // The app folder holds the work folders, whose files the sentinel replaces.
    h.edit("Edit10")->setText("/www");
    makeFolder(h, "TempWork");
    h.messages.expectDialog(h.app.path());
    h.messages.expectBox();
    h.action("AddFolder1")->trigger();
    QVERIFY(h.messages.shown.back().text.find("work folder") != std::string::npos);

    // A "|" cannot be stored in Folders.dat.
    const std::string bar = makeFolder(h, "a|b");
    h.messages.expectDialog(bar);
    h.messages.expectBox();
    h.action("AddFolder1")->trigger();
    QVERIFY(h.messages.shown.back().text.find("\"|\"") != std::string::npos);

    QCOMPARE(h.list()->topLevelItemCount(), 0);
    QCOMPARE(h.folders.size(), std::size_t(0));
}

namespace {

// The real brindlequill-check on the folder: its exit status and what it printed.
std::pair<int, std::string> runChecker(const std::string& folder, const TempDir& scratch) {
    const std::string out = scratch.file("checker.txt");
    const int status = std::system(
        ("'" + std::string(BQ_CHECK_EXECUTABLE) + "' --folder '" + folder + "' >'" + out + "' 2>&1")
            .c_str());
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, readFile(out)};
}

} // namespace

// Every change of the list is on disk at once, the settings too when the
// sentinel starts, so a crash loses nothing and brindlequill-check on the
// folder checks what the window shows; "Save Settings" says that it saved.
void Form1FoldersTest::theSetUpIsOnDiskAsItIsMade() {
    TempDir site;
    TempDir scratch;
    ServerProcess server("ftp_server.py",
                         {"--home", site.path(), "--user", "web", "--password", "secret"});
    Harness h;
    h.start();
    const std::string page = h.makeMaster("page.html");
    const std::string other = h.makeMaster("other.html");
    const std::string tree = makeFolder(h, "tree");
    writeFile(tree + "/inner.html", "inner");
    writeFile(site.file("page.html"), "defaced");
    std::filesystem::create_directories(site.path() + "www");
    writeFile(site.path() + "www/inner.html", "inner");

    // Add File: the button, as a user adds one.
    h.edit("Edit13")->setText(QString::fromStdString(other));
    h.edit("Edit10")->setText("/");
    QTest::mouseClick(h.button("BitBtn2"), Qt::LeftButton);
    QCOMPARE(readFile(h.appFile("Files.dat")), other + "|/\r\n");
    QVERIFY(pathExists(h.appFile("Settings.ini")));
    QVERIFY(pathExists(h.appFile("Folders.dat")));

    // Add Folder.
    h.edit("Edit10")->setText("/www");
    h.messages.expectDialog(tree);
    h.action("AddFolder1")->trigger();
    QCOMPARE(readFile(h.appFile("Folders.dat")), tree + "|/www\r\n");

    // An edit in place, then Remove.
    h.list()->topLevelItem(0)->setText(0, QString::fromStdString(page));
    QCOMPARE(readFile(h.appFile("Files.dat")), page + "|/\r\n");
    h.edit("Edit13")->setText(QString::fromStdString(other));
    h.edit("Edit10")->setText("/");
    QTest::mouseClick(h.button("BitBtn2"), Qt::LeftButton);
    QCOMPARE(readFile(h.appFile("Files.dat")), page + "|/\r\n" + other + "|/\r\n");
    h.list()->setCurrentItem(h.list()->topLevelItem(2));
    h.action("RemoveSelectedFile1")->trigger();
    QCOMPARE(readFile(h.appFile("Files.dat")), page + "|/\r\n");
    QCOMPARE(readFile(h.appFile("Folders.dat")), tree + "|/www\r\n");

    // The FTP settings are typed; starting the sentinel writes them.
    h.edit("Edit1")->setText("127.0.0.1");
    h.edit("Edit2")->setText(QString::number(server.port()));
    h.edit("Edit3")->setText("web");
    h.edit("Edit4")->setText("secret");
    h.edit("Edit5")->setText("10");
    h.box("CheckBox3")->setChecked(false);
    ControlValues stored;
    loadSettings(h.app.path(), stored);
    QCOMPARE(stored.text("Edit1"), std::string());
    QTest::mouseClick(h.button("SpeedButton1"), Qt::LeftButton);
    QVERIFY(h.sentinel.running);
    loadSettings(h.app.path(), stored);
    QCOMPARE(stored.text("Edit1"), std::string("127.0.0.1"));
    QCOMPARE(stored.text("Edit4"), std::string("secret"));

    // The window still open, the checker finds the list the window shows.
    const auto [code, output] = runChecker(h.app.path(), scratch);
    QVERIFY2(code == 3, output.c_str());
    QVERIFY2(output.find("checked 2, different 1, fixed 1") != std::string::npos, output.c_str());
    QCOMPARE(readFile(site.file("page.html")), readFile(page));

    // Save Settings tells that it saved, in the status bar.
    auto* status = h.form().findChild<QStatusBar*>("StatusBar1");
    QVERIFY(status->currentMessage().isEmpty());
    h.action("SaveSettings1")->trigger();
    QVERIFY(h.messages.shown.empty());
    QCOMPARE(status->currentMessage().toStdString(), "Settings and list saved in " + h.app.path());
}

QTEST_MAIN(Form1FoldersTest)
#include "form1_folders_test.moc"
