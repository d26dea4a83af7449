// Folder rows in the real window: "Add Folder..." from the menu bar and the
// list's pop-up menu, the folder mark, removing and editing beside file rows,
// Folders.dat at every save and load.
#include "gui_harness.h"

#include "config/file_system.h"

#include <QAction>
#include <QLineEdit>
#include <QTest>
#include <QTreeWidget>

#include <filesystem>

class Form1FoldersTest : public QObject {
    Q_OBJECT
private slots:
    void addFolderMarksTheRowAndSavesFoldersDat();
    void removingAndEditingKeepFileAndFolderRowsApart();
    void refusesFoldersItCannotWatch();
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

QTEST_MAIN(Form1FoldersTest)
#include "form1_folders_test.moc"
