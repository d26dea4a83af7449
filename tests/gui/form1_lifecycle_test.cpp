// Start-up, closing, the Exit commands, the single-instance rule, start at
// login, and the settings and list as the window keeps them.
#include "gui_harness.h"

#include "base/file_system.h"
#include "config/cipher.h"

#include <QAction>
#include <QCheckBox>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <QTreeWidget>

#include <filesystem>
#include <fstream>
#include <sys/stat.h>
#include <unistd.h>

namespace {

std::string files3(Harness& h) {
    std::string content;
    for (const char* name : {"a.html", "b.css", "c.js"})
        content += h.makeMaster(name) + "|/www\r\n";
    return content;
}

std::string enciphered(const std::string& text) {
    return encipherToHex(text, credentialKey());
}

} // namespace

class Form1LifecycleTest : public QObject {
    Q_OBJECT
private slots:
    void closeInBackgroundModeSavesAndHides();
    void closeWithoutBackgroundModeSavesAndEnds();
    void withoutATrayTheWindowIsMinimisedNotHidden();
    void exitFromEitherMenuSavesRemovesTheIconAndEnds();
    void automaticStartInBackgroundNeverShowsTheWindow();
    void automaticStartWithAnEmptyListWarnsAndStaysStopped();
    void secondInstanceIsRefusedByItsOwnSettings();
    void secondInstanceRunsWhenTheBoxIsUnticked();
    void tickingStartWithWindowsWritesAndRemovesTheEntry();
    void aFailedEntryWriteShowsTheErrorBoxAndKeepsTheTick();
    void storedStartYesRewritesTheEntryAtStartUp();
    void loadSettingsAddsOnlyTheStoredRowsNotShown();
    void aBadSettingsValueLeavesTheLaterControlsAsTheyWere();
    void closingAfterABadValueKeepsTheStoredLaterKeys();
    void aFailedSaveShowsTheErrorBoxAndTheWindowStillCloses();
    void backgroundModeIsNotKeptButTheLogFilterIs();
    void listIsChosenAddedEditedAndRemoved();
    void pathsTheListFileCannotHoldAreRefused();
    void controlCharactersAreRefusedWithTheReason();
    void mastersInTheWorkFoldersAreRefused();
    void tickingSaveDifferentMakesItsFolderOrSaysWhy();
    void tickingSaveDifferentInAFolderNobodyMayWriteSaysWhy();
    void workerViewFollowsTheControls();
};

void Form1LifecycleTest::closeInBackgroundModeSavesAndHides() {
    Harness h;
    h.start();
    h.form().show();
    h.form().addMonitoredFile(h.makeMaster("index.html"), "/www");
    h.edit("Edit1")->setText("ftp.example.org");
    h.form().close();
    QVERIFY(!h.form().isVisible());
    QVERIFY(h.tray.iconShown);
    QVERIFY(h.endedWith.empty());
    QCOMPARE(h.eventLoopEnds, 0);
    QVERIFY(readFile(h.appFile("Settings.ini")).find(enciphered("ftp.example.org")) !=
            std::string::npos);
    QCOMPARE(readFile(h.appFile("Files.dat")), h.app.file("index.html") + "|/www\r\n");
    // Twice, with "Show Window" between: still one icon.
    h.action("Open1")->trigger();
    h.form().close();
    QVERIFY(h.tray.iconShown);
    QVERIFY(!h.form().isVisible());
}

void Form1LifecycleTest::closeWithoutBackgroundModeSavesAndEnds() {
    Harness h;
    h.start();
    h.form().show();
    h.tray.iconShown = true; // left from an earlier hiding
    h.box("CheckBox3")->setChecked(false);
    QVERIFY(h.form().close());
    QVERIFY(!h.form().isVisible());
    QVERIFY(!h.tray.iconShown);
    QCOMPARE(h.eventLoopEnds, 1);
    QVERIFY(pathExists(h.appFile("Settings.ini")));
    QCOMPARE(readFile(h.appFile("Files.dat")), std::string());
}

void Form1LifecycleTest::withoutATrayTheWindowIsMinimisedNotHidden() {
    Harness h;
    h.tray.hasTray = false;
    h.start();
    h.form().show();
    QVERIFY(QTest::qWaitForWindowExposed(&h.form()));
    h.form().close();
    QVERIFY(h.form().isVisible());
    QVERIFY(h.form().isMinimized());
    QVERIFY(pathExists(h.appFile("Settings.ini")));
    h.action("Settings1")->trigger();
    QVERIFY(!h.form().isMinimized());
    QCOMPARE(h.currentTab(), 1);
}

void Form1LifecycleTest::exitFromEitherMenuSavesRemovesTheIconAndEnds() {
    for (const char* exit : {"Exit1", "Exit2"}) {
        Harness h;
        h.start();
        h.form().show();
        h.form().close(); // background mode: icon shown
        QVERIFY(h.tray.iconShown);
        std::filesystem::remove(h.appFile("Settings.ini"));
        h.action(exit)->trigger();
        QVERIFY2(!h.tray.iconShown, exit);
        QCOMPARE(h.endedWith, std::vector<int>{0});
        QVERIFY(pathExists(h.appFile("Settings.ini")));
        QVERIFY(h.sentinel.stopRequested);
        QVERIFY(!h.sentinel.running);
    }
}

void Form1LifecycleTest::automaticStartInBackgroundNeverShowsTheWindow() {
    Harness h;
    writeFile(h.appFile("Files.dat"), h.makeMaster("index.html") + "|/www\r\n");
    h.writeSettings("[FTP]\r\nServer=" + enciphered("127.0.0.1") +
                    "\r\nPort=21\r\nUser=" + enciphered("web") + "\r\nPass=" + enciphered("pw") +
                    "\r\n[MONITOR]\r\nTime=7\r\n[STARTUP]\r\nSTART=Yes\r\nSENTINEL=Yes\r\n");
    h.start();
    QCOMPARE(h.caption(), std::string("Stop The Sentinel"));
    QVERIFY(h.sentinel.running);
    QCOMPARE(h.timer()->interval(), 7 * 60000);
    QVERIFY(!h.form().showAtStart());
    QVERIFY(!h.form().isVisible());
    QVERIFY(h.tray.iconShown);
    QCOMPARE(h.form().windowTitle(), QString("Brindlequill 2.2.0.0"));
}

void Form1LifecycleTest::automaticStartWithAnEmptyListWarnsAndStaysStopped() {
    Harness h;
    h.writeSettings("[STARTUP]\r\nSTART=Yes\r\nSENTINEL=Yes\r\n");
    h.messages.expectBox();
    h.start();
    QCOMPARE(h.messages.shown.size(), std::size_t(1));
    QCOMPARE(h.messages.shown[0].text, std::string("You need to select files to monitor."));
    QVERIFY(!h.sentinel.running);
    QVERIFY(h.form().showAtStart());
    QVERIFY(!h.tray.iconShown);
}

void Form1LifecycleTest::secondInstanceIsRefusedByItsOwnSettings() {
    Harness h;
    FileInstanceLock first(h.runtime.path());
    QVERIFY(!first.acquire("Brindlequill_Mutex_Check"));
    const std::string settings = "[INSTANCE]\r\nSingle=Yes\r\n";
    h.writeSettings(settings);
    writeFile(h.appFile("Files.dat"), h.makeMaster("index.html") + "|/\r\n");
    const std::string list = readFile(h.appFile("Files.dat"));
    h.messages.expectBox();
    h.start();
    QCOMPARE(h.messages.shown.size(), std::size_t(1));
    QCOMPARE(h.messages.shown[0].title, std::string("Brindlequill"));
    QCOMPARE(h.messages.shown[0].text, std::string("Program is already running!"));
    QCOMPARE(h.messages.shown[0].icon, BoxIcon::None);
    QCOMPARE(h.endedWith, std::vector<int>{0});
    QVERIFY(h.form().refusedAsSecondInstance());
    QVERIFY(!h.form().showAtStart());
    QCOMPARE(h.list()->topLevelItemCount(), 0);
    h.destroyForm();
    QCOMPARE(readFile(h.appFile("Settings.ini")), settings);
    QCOMPARE(readFile(h.appFile("Files.dat")), list);
}

void Form1LifecycleTest::secondInstanceRunsWhenTheBoxIsUnticked() {
    Harness h;
    FileInstanceLock first(h.runtime.path());
    QVERIFY(!first.acquire("Brindlequill_Mutex_Check"));
    h.start();
    QVERIFY(h.messages.shown.empty());
    QVERIFY(h.endedWith.empty());
    QVERIFY(h.form().showAtStart());
    // The lock is taken whatever the box says: a later instance with the box
    // ticked is refused even after the first one has gone.
    first.release();
    FileInstanceLock third(h.runtime.path());
    QVERIFY(third.acquire("Brindlequill_Mutex_Check"));
}

void Form1LifecycleTest::tickingStartWithWindowsWritesAndRemovesTheEntry() {
    Harness h;
    h.start();
    h.form().show();
    QTest::mouseClick(h.box("CheckBox6"), Qt::LeftButton);
    QVERIFY(h.box("CheckBox6")->isChecked());
    const std::string entry = readFile(h.autostartEntry());
    QVERIFY(entry.find("\nExec=\"/opt/brindlequill/brindlequill\"\n") != std::string::npos);
    QVERIFY(entry.rfind("[Desktop Entry]\n", 0) == 0);
    QTest::mouseClick(h.box("CheckBox6"), Qt::LeftButton);
    QVERIFY(!pathExists(h.autostartEntry()));
    QVERIFY(h.messages.shown.empty());
}

void Form1LifecycleTest::aFailedEntryWriteShowsTheErrorBoxAndKeepsTheTick() {
    Harness h;
    writeFile(h.config.file("autostart"), "a file where the folder should be");
    h.start();
    h.form().show();
    h.messages.expectBox();
    QTest::mouseClick(h.box("CheckBox6"), Qt::LeftButton);
    QCOMPARE(h.messages.shown.size(), std::size_t(1));
    QCOMPARE(h.messages.shown[0].text, std::string("Failed to set data for 'Brindlequill'."));
    QCOMPARE(h.messages.shown[0].title, std::string("Brindlequill"));
    QCOMPARE(h.messages.shown[0].icon, BoxIcon::Error);
    QVERIFY(h.box("CheckBox6")->isChecked());
}

void Form1LifecycleTest::storedStartYesRewritesTheEntryAtStartUp() {
    Harness h;
    std::filesystem::create_directories(h.config.file("autostart"));
    writeFile(h.autostartEntry(), "[Desktop Entry]\nExec=\"/old/place/brindlequill\"\n");
    h.writeSettings("[STARTUP]\r\nSTART=Yes\r\n");
    h.start();
    QVERIFY(h.box("CheckBox6")->isChecked());
    QVERIFY(readFile(h.autostartEntry()).find("/opt/brindlequill/brindlequill") !=
            std::string::npos);

    // "Load Settings" with another stored text unticks the box and removes it.
    h.writeSettings("[STARTUP]\r\nSTART=yes\r\n");
    h.action("LoadSettings1")->trigger();
    QVERIFY(!h.box("CheckBox6")->isChecked());
    QVERIFY(!pathExists(h.autostartEntry()));
}

void Form1LifecycleTest::loadSettingsAddsOnlyTheStoredRowsNotShown() {
    Harness h;
    writeFile(h.appFile("Files.dat"), files3(h));
    h.start();
    QCOMPARE(h.list()->topLevelItemCount(), 3);
    h.action("LoadSettings1")->trigger();
    QCOMPARE(h.list()->topLevelItemCount(), 3);
    QCOMPARE(h.files.size(), std::size_t(3));
    h.action("SaveSettings1")->trigger();
    QCOMPARE(readFile(h.appFile("Files.dat")), files3(h));

    // A removal is saved at once, so a load does not bring the row back...
    h.list()->setCurrentItem(h.list()->topLevelItem(0));
    h.action("RemoveSelectedFile1")->trigger();
    h.action("LoadSettings1")->trigger();
    QCOMPARE(h.files.size(), std::size_t(2));
    // ...but a stored row not shown comes back (the list file put back from a
    // copy); the same file under another directory is another row and stays.
    writeFile(h.appFile("Files.dat"), files3(h));
    h.form().addMonitoredFile(h.app.file("b.css"), "/other");
    h.action("LoadSettings1")->trigger();
    QCOMPARE(h.files.size(), std::size_t(4));
    QCOMPARE(h.list()->topLevelItemCount(), 4);
    QCOMPARE(h.list()->topLevelItem(3)->text(0).toStdString(), h.app.file("a.html"));
    QCOMPARE(h.files.at(2)->remoteDirectory, std::string("/other"));

    // A file stored twice on purpose loads twice into an empty list, and once
    // more only where a copy is missing.
    const std::string twice =
        h.app.file("a.html") + "|/www\r\n" + h.app.file("a.html") + "|/www\r\n";
    while (h.list()->topLevelItemCount() > 0) {
        h.list()->setCurrentItem(h.list()->topLevelItem(0));
        h.action("RemoveSelectedFile1")->trigger();
    }
    QCOMPARE(readFile(h.appFile("Files.dat")), std::string());
    writeFile(h.appFile("Files.dat"), twice);
    h.action("LoadSettings1")->trigger();
    QCOMPARE(h.files.size(), std::size_t(2));
    h.list()->setCurrentItem(h.list()->topLevelItem(0));
    h.action("RemoveSelectedFile1")->trigger();
    writeFile(h.appFile("Files.dat"), twice);
    h.action("LoadSettings1")->trigger();
    QCOMPARE(h.files.size(), std::size_t(2));
    h.action("SaveSettings1")->trigger();
    QCOMPARE(readFile(h.appFile("Files.dat")), twice);
}

void Form1LifecycleTest::aBadSettingsValueLeavesTheLaterControlsAsTheyWere() {
    Harness h;
    h.writeSettings("[FTP]\r\nServer=\r\nPort=2121\r\n[MONITOR]\r\nTime=9\r\n"
                    "[NOTIFY]\r\nEnableEmail=Yes\r\n[SMTP]\r\nHost=mail.example.org\r\n"
                    "User=" +
                    enciphered("u") + "\r\n[EMAIL]\r\nTo=x@example.org\r\n");
    h.start();
    QCOMPARE(h.edit("Edit2")->text(), QString("2121"));
    QCOMPARE(h.edit("Edit5")->text(), QString("9"));
    QVERIFY(h.box("CheckBox2")->isChecked());
    QVERIFY(!h.box("CheckBox1")->isChecked()); // absent key: unticked
    QCOMPARE(h.edit("Edit6")->text(), QString(""));
    QCOMPARE(h.edit("Edit7")->text(), QString(""));
    QCOMPARE(h.edit("Edit9")->text(), QString("you@example.com"));
    QVERIFY(h.messages.shown.empty());
}

void Form1LifecycleTest::closingAfterABadValueKeepsTheStoredLaterKeys() {
    Harness h;
    // [SMTP] Host typed in by hand, not enciphered: the load stops there.
    const std::string stored =
        "[FTP]\r\nServer=" + enciphered("ftp.example.org") +
        "\r\nPort=21\r\n"
        "[NOTIFY]\r\nEnableEmail=Yes\r\n[SMTP]\r\nHost=smtp.example.com\r\nUser=" +
        enciphered("mailer") + "\r\nPass=" + enciphered("secret") +
        "\r\n[EMAIL]\r\nFrom=from@example.org\r\nTo=to@example.org\r\nCC=cc@example.org\r\n";
    h.writeSettings(stored);
    h.start();
    h.form().show();
    QCOMPARE(h.edit("Edit7")->text(), QString("")); // the load's rules are as they were
    h.form().close();
    QVERIFY(h.messages.shown.empty());
    const std::string saved = readFile(h.appFile("Settings.ini"));
    for (const std::string& line : std::vector<std::string>{
             "\r\nHost=smtp.example.com\r\n", "\r\nUser=" + enciphered("mailer") + "\r\n",
             "\r\nPass=" + enciphered("secret") + "\r\n", "\r\nFrom=from@example.org\r\n",
             "\r\nTo=to@example.org\r\n", "\r\nCC=cc@example.org\r\n", "[MONITOR]\r\nTime=\r\n"})
        QVERIFY2(saved.find(line) != std::string::npos, line.c_str());

    // What the user changes since is saved; the rest stays as stored.
    h.edit("Edit9")->setText("new-to@example.org");
    h.action("SaveSettings1")->trigger();
    const std::string again = readFile(h.appFile("Settings.ini"));
    QVERIFY(again.find("\r\nTo=new-to@example.org\r\n") != std::string::npos);
    QVERIFY(again.find("\r\nCC=cc@example.org\r\n") != std::string::npos);
    QVERIFY(again.find("\r\nUser=" + enciphered("mailer") + "\r\n") != std::string::npos);
}

void Form1LifecycleTest::aFailedSaveShowsTheErrorBoxAndTheWindowStillCloses() {
    struct Case {
        std::vector<std::string> readOnly; // files without any write bit
        const char* command;               // "close", or the action triggered
    };
    const std::vector<Case> cases = {
        {{"Settings.ini"}, "close"},
        {{"Files.dat"}, "close"},
        {{"Settings.ini", "Files.dat"}, "close"},
        {{"Settings.ini", "Files.dat"}, "SaveSettings1"},
        {{"Settings.ini"}, "Exit1"},
        {{"Files.dat"}, "Exit2"},
    };
    for (const Case& c : cases) {
        Harness h;
        writeFile(h.appFile("Settings.ini"), "[MONITOR]\r\nTime=60\r\n");
        writeFile(h.appFile("Files.dat"), "");
        h.start();
        h.form().show();
        h.edit("Edit5")->setText("5");
        h.form().addMonitoredFile(h.makeMaster("index.html"), "/www");
        for (const std::string& file : c.readOnly) {
            std::filesystem::permissions(h.appFile(file), std::filesystem::perms::owner_read |
                                                              std::filesystem::perms::group_read |
                                                              std::filesystem::perms::others_read);
            h.messages.expectBox();
        }
        const std::string command = c.command;
        if (command == "close")
            h.form().close();
        else
            h.action(c.command)->trigger();

        QCOMPARE(h.messages.shown.size(), c.readOnly.size());
        for (std::size_t i = 0; i < c.readOnly.size(); ++i) {
            const ShownBox& box = h.messages.shown[i];
            QCOMPARE(box.title, std::string("Brindlequill"));
            QCOMPARE(box.text, "Unable to write to " + h.appFile(c.readOnly[i]) + ".");
            QCOMPARE(box.icon, BoxIcon::Error);
            QCOMPARE(box.buttons, BoxButtons::Ok);
        }
        // Read-only files stay as they were; the other one is saved.
        const bool settingsReadOnly = c.readOnly.front() == "Settings.ini";
        const bool filesReadOnly = c.readOnly.back() == "Files.dat";
        QCOMPARE(readFile(h.appFile("Settings.ini")).find("Time=5\r\n") != std::string::npos,
                 !settingsReadOnly);
        QCOMPARE(readFile(h.appFile("Files.dat")).empty(), filesReadOnly);
        // The user is never held: the window went behind the tray, or the program ended.
        if (command == "SaveSettings1")
            QVERIFY(h.form().isVisible());
        else if (command == "close")
            QVERIFY(!h.form().isVisible() && h.tray.iconShown);
        else
            QCOMPARE(h.endedWith, std::vector<int>{0});
    }
}

// Background mode starts ticked at every start, as it always did; "Save logs
// only if file was modified" is kept in Settings.ini, and the worker follows
// it from the start.
void Form1LifecycleTest::backgroundModeIsNotKeptButTheLogFilterIs() {
    Harness h;
    h.start();
    h.box("CheckBox3")->setChecked(false);
    h.box("CheckBox8")->setChecked(true);
    h.action("SaveSettings1")->trigger();
    QVERIFY(readFile(h.appFile("Settings.ini")).find("[LOGS]\r\nOnlyModified=Yes\r\n") !=
            std::string::npos);
    h.destroyForm();
    Harness again;
    writeFile(again.appFile("Settings.ini"), readFile(h.appFile("Settings.ini")));
    again.start();
    QVERIFY(again.box("CheckBox3")->isChecked());
    QVERIFY(again.box("CheckBox8")->isChecked());
    QVERIFY(again.live.logOnlyModified());

    // Unticked, it stays unticked after the next start.
    again.box("CheckBox8")->setChecked(false);
    again.form().close();
    again.destroyForm();
    again.start();
    QVERIFY(!again.box("CheckBox8")->isChecked());
    QVERIFY(!again.live.logOnlyModified());
}

void Form1LifecycleTest::listIsChosenAddedEditedAndRemoved() {
    Harness h;
    h.start();
    h.form().show();
    QVERIFY(QTest::qWaitForWindowExposed(&h.form()));
    const std::string master = h.makeMaster("index.html");

    h.messages.expectDialog(std::nullopt); // cancelled: the box keeps its text
    QTest::mouseClick(h.button("BitBtn1"), Qt::LeftButton);
    QCOMPARE(h.edit("Edit13")->text(), QString());
    h.messages.expectDialog(h.app.file("gone.html")); // a name that does not exist
    QTest::mouseClick(h.button("BitBtn1"), Qt::LeftButton);
    QCOMPARE(h.edit("Edit13")->text(), QString());
    h.messages.expectDialog(master); // any mouse button in the box opens the dialog
    QTest::mouseClick(h.edit("Edit13"), Qt::RightButton);
    QCOMPARE(h.edit("Edit13")->text().toStdString(), master);
    QCOMPARE(h.messages.dialogsShown, 3);

    h.edit("Edit10")->clear();
    QTest::mouseClick(h.button("BitBtn2"), Qt::LeftButton);
    QCOMPARE(h.list()->topLevelItemCount(), 0);
    h.edit("Edit10")->setText("/www");
    QTest::mouseClick(h.button("BitBtn2"), Qt::LeftButton);
    QTest::mouseClick(h.button("BitBtn2"), Qt::LeftButton); // duplicates are allowed
    QCOMPARE(h.list()->topLevelItemCount(), 2);
    QCOMPARE(h.files.size(), std::size_t(2));
    QCOMPARE(h.edit("Edit13")->text().toStdString(), master);

    // In-place edit of the first column reaches the list the worker reads.
    const std::string other = h.makeMaster("other.html");
    h.list()->topLevelItem(1)->setText(0, QString::fromStdString(other));
    QCOMPARE(h.files.at(1)->localPath, other);
    QCOMPARE(h.files.at(1)->remoteDirectory, std::string("/www"));

    // Nothing selected: nothing removed. Then the selected row goes.
    h.list()->clearSelection();
    h.list()->setCurrentItem(nullptr);
    h.action("RemoveSelectedFile1")->trigger();
    QCOMPARE(h.list()->topLevelItemCount(), 2);
    h.list()->setCurrentItem(h.list()->topLevelItem(0));
    h.action("RemoveSelectedFile1")->trigger();
    QCOMPARE(h.list()->topLevelItemCount(), 1);
    QCOMPARE(h.files.size(), std::size_t(1));
    QCOMPARE(h.files.at(0)->localPath, other);

    h.form().SaveSettings1Click();
    QCOMPARE(readFile(h.appFile("Files.dat")), other + "|/www\r\n");
}

void Form1LifecycleTest::pathsTheListFileCannotHoldAreRefused() {
    Harness h;
    h.start();
    const std::string piped = h.makeMaster("a|b.html");
    h.edit("Edit13")->setText(QString::fromStdString(piped));
    h.messages.expectBox();
    h.form().BitBtn2Click();
    QCOMPARE(h.messages.shown.size(), std::size_t(1));
    QCOMPARE(h.messages.shown[0].icon, BoxIcon::Warning);
    QVERIFY(h.messages.shown[0].text.find("its path contains \"|\"") != std::string::npos);
    QCOMPARE(h.list()->topLevelItemCount(), 0);

    // A line break ends a row; a Ctrl-Z ends the whole file at load.
    const std::string broken = h.makeMaster("line\nbreak.html");
    const std::string ctrlZ = h.makeMaster("ctrl\x1az.html");
    for (const std::string& path : {broken, ctrlZ}) {
        h.edit("Edit13")->setText(QString::fromStdString(path));
        h.messages.expectBox();
        h.form().BitBtn2Click();
        QCOMPARE(h.list()->topLevelItemCount(), 0);
    }
    QVERIFY(h.messages.shown[2].text.find("Ctrl-Z") != std::string::npos);

    // An in-place edit that would add one is put back.
    const std::string good = h.makeMaster("good.html");
    h.form().addMonitoredFile(good, "/");
    for (const std::string& path : {piped, ctrlZ}) {
        h.messages.expectBox();
        h.list()->topLevelItem(0)->setText(0, QString::fromStdString(path));
        QCOMPARE(h.list()->topLevelItem(0)->text(0).toStdString(), good);
        QCOMPARE(h.files.at(0)->localPath, good);
    }
    QCOMPARE(h.messages.shown.size(), std::size_t(5));
}

// A control character in the remote folder of Add File and Add Folder, in a
// master, or in a field of the Settings and Notify tabs is refused with a box
// naming it, and nothing of it reaches the files; a row read back holding
// one is left out and named in errors.txt.
void Form1LifecycleTest::controlCharactersAreRefusedWithTheReason() {
    Harness h;
    const std::string good = h.makeMaster("good.html");
    const std::string tabbed = h.makeMaster("tab\tbed.html");
    std::filesystem::create_directories(h.appFile("site"));
    writeFile(h.appFile("Files.dat"),
              good + "|/www\r\n" + tabbed + "|/www\r\n" + good + "|/w\x01w\r\n");
    writeFile(h.appFile("Folders.dat"), h.appFile("site") + "|/www\x7f\r\n");
    h.start();
    QCOMPARE(h.list()->topLevelItemCount(), 1);
    QCOMPARE(h.files.at(0)->localPath, good);
    const std::string errors = readFile(h.appFile("errors.txt"));
    for (const std::string& line :
         {"Error #18 : The row " + h.appFile("tab?bed.html") + "|/www of Files.dat holds a tab",
          "Error #18 : The row " + good + "|/w?w of Files.dat holds the control character 0x01",
          "Error #18 : The row " + h.appFile("site") +
              "|/www? of Folders.dat holds the control character 0x7F"})
        QVERIFY2(errors.find(line) != std::string::npos, (line + "\n" + errors).c_str());
    QVERIFY(h.messages.shown.empty());
    h.form().SaveSettings1Click();
    const std::string filesBefore = readFile(h.appFile("Files.dat"));
    const std::string foldersBefore = readFile(h.appFile("Folders.dat"));
    const std::string settingsBefore = readFile(h.appFile("Settings.ini"));

    const std::string other = h.makeMaster("other.html");
    struct Case {
        std::string remote;
        std::string said;
    };
    const std::vector<Case> remotes = {{"/www\n/secret|/", "it holds a line feed (LF)"},
                                       {"/www\r/secret|/", "it holds a carriage return (CR)"},
                                       {"/www\x1a", "it holds Ctrl-Z (end of file)"},
                                       {"/w\tw", "it holds a tab"}};
    for (const Case& c : remotes) {
        h.edit("Edit10")->setText(QString::fromStdString(c.remote));
        h.edit("Edit13")->setText(QString::fromStdString(other));
        h.messages.expectBox();
        h.form().BitBtn2Click();
        QVERIFY2(h.messages.shown.back().text.find(c.said) != std::string::npos,
                 h.messages.shown.back().text.c_str());
        h.messages.expectDialog(h.appFile("site"));
        h.messages.expectBox();
        h.action("AddFolder1")->trigger();
        QVERIFY2(h.messages.shown.back().text.find(c.said) != std::string::npos,
                 h.messages.shown.back().text.c_str());
        QCOMPARE(h.messages.shown.back().icon, BoxIcon::Warning);
    }
    // A master whose path holds a tab.
    h.edit("Edit10")->setText("/www");
    h.edit("Edit13")->setText(QString::fromStdString(tabbed));
    h.messages.expectBox();
    h.form().BitBtn2Click();
    QVERIFY(h.messages.shown.back().text.find("its path contains a tab") != std::string::npos);
    QCOMPARE(h.list()->topLevelItemCount(), 1);
    QCOMPARE(readFile(h.appFile("Files.dat")), filesBefore);
    QCOMPARE(readFile(h.appFile("Folders.dat")), foldersBefore);

    // A field of the Settings or Notify tab: Save Settings keeps Settings.ini
    // as it was, and Start does not start. A password is named, never shown.
    h.edit("Edit2")->setText("21");
    h.edit("Edit3")->setText("web");
    h.edit("Edit5")->setText("60");
    struct Field {
        const char* edit;
        std::string typed;
        std::string said;
    };
    const std::vector<Field> fields = {
        {"Edit1", "example.com\tx", "The field \"Server Address\" cannot hold a tab"},
        {"Edit4", "hunter\x1a" "2", "The field \"Password\" cannot hold Ctrl-Z (end of file)"},
        {"Edit6", "smtp.example.com\r\nRSET", "The field \"SMTP Server\" cannot hold a carriage"},
        {"Edit11", "b@example.com\nBcc: c@example.com", "The field \"CC\" cannot hold a line feed"},
    };
    for (const Field& f : fields) {
        h.edit("Edit1")->setText("127.0.0.1");
        h.edit("Edit4")->setText("secret");
        h.edit(f.edit)->setText(QString::fromStdString(f.typed));
        h.messages.expectBox();
        h.form().SaveSettings1Click();
        QVERIFY2(h.messages.shown.back().text.find(f.said) != std::string::npos,
                 h.messages.shown.back().text.c_str());
        QVERIFY(h.messages.shown.back().text.find("hunter") == std::string::npos);
        QCOMPARE(readFile(h.appFile("Settings.ini")), settingsBefore);
        h.messages.expectBox();
        h.form().SpeedButton1Click();
        QVERIFY2(h.messages.shown.back().text.find(f.said) != std::string::npos,
                 h.messages.shown.back().text.c_str());
        QCOMPARE(h.caption(), std::string("Start The Sentinel"));
        QVERIFY(!h.sentinel.running);
        h.edit(f.edit)->clear();
    }
    // Without them, Save Settings writes the fields again.
    h.edit("Edit1")->setText("127.0.0.1");
    h.edit("Edit4")->setText("secret");
    h.form().SaveSettings1Click();
    QVERIFY(readFile(h.appFile("Settings.ini")) != settingsBefore);
    QVERIFY(h.messages.answers.empty());
}

void Form1LifecycleTest::mastersInTheWorkFoldersAreRefused() {
    Harness h;
    h.start();
    std::filesystem::create_directories(h.appFile("TempWork/sub"));
    std::filesystem::create_directories(h.appFile("Different Files"));
    TempDir elsewhere;
    std::filesystem::create_directory_symlink(h.appFile("TempWork"), elsewhere.file("link"));
    const std::string inWork = h.makeMaster("TempWork/index.html");
    h.makeMaster("TempWork/sub/index.html");
    const std::string inKept = h.makeMaster("Different Files/index.html");
    const std::string app = h.app.path(); // ends in "/"
    const std::vector<std::string> spellings = {
        inWork,
        app + "TempWork/../TempWork/./index.html",
        app + "/TempWork//index.html",
        elsewhere.file("link/index.html"),
        app + "TempWork/sub/index.html",
        inKept,
    };
    for (const std::string& path : spellings) {
        h.edit("Edit13")->setText(QString::fromStdString(path));
        h.messages.expectBox();
        h.form().BitBtn2Click();
        QCOMPARE(h.list()->topLevelItemCount(), 0);
        const ShownBox& box = h.messages.shown.back();
        QCOMPARE(box.title, std::string("Warning"));
        QCOMPARE(box.icon, BoxIcon::Warning);
        QVERIFY2(box.text.find(path + " lies in the program's work folder") != std::string::npos,
                 box.text.c_str());
    }

    // An in-place edit to one of them is put back.
    const std::string good = h.makeMaster("good.html");
    h.form().addMonitoredFile(good, "/");
    for (const std::string& path : spellings) {
        h.messages.expectBox();
        h.list()->topLevelItem(0)->setText(0, QString::fromStdString(path));
        QCOMPARE(h.list()->topLevelItem(0)->text(0).toStdString(), good);
        QCOMPARE(h.files.at(0)->localPath, good);
    }
    QCOMPARE(h.messages.shown.size(), 2 * spellings.size());

    // A folder whose name only begins the same is no work folder.
    std::filesystem::create_directories(h.appFile("TempWorkshop"));
    h.edit("Edit13")->setText(QString::fromStdString(h.makeMaster("TempWorkshop/index.html")));
    h.form().BitBtn2Click();
    QCOMPARE(h.files.size(), std::size_t(2));
    QCOMPARE(h.messages.shown.size(), 2 * spellings.size());
}

void Form1LifecycleTest::workerViewFollowsTheControls() {
    Harness h;
    h.start();
    h.form().show();
    const std::vector<std::pair<const char*, std::string EmailSettings::*>> fields = {
        {"Edit6", &EmailSettings::host},     {"Edit7", &EmailSettings::userName},
        {"Edit8", &EmailSettings::password}, {"Edit9", &EmailSettings::to},
        {"Edit12", &EmailSettings::from},    {"Edit11", &EmailSettings::cc}};
    for (const auto& [name, member] : fields) {
        h.edit(name)->setFocus();
        h.edit(name)->clear();
        QTest::keyClicks(h.edit(name), "typed");
        QCOMPARE(h.live.email().*member, std::string("typed"));
    }
    QTest::mouseClick(h.box("CheckBox8"), Qt::LeftButton);
    QVERIFY(h.live.logOnlyModified());
    // Loading settings is a change of the controls too.
    h.writeSettings("[SMTP]\r\nHost=" + enciphered("mail.example.org") + "\r\n");
    h.action("LoadSettings1")->trigger();
    QCOMPARE(h.live.email().host, std::string("mail.example.org"));
    QCOMPARE(h.live.email().to, std::string(""));
}

void Form1LifecycleTest::tickingSaveDifferentMakesItsFolderOrSaysWhy() {
    {
        // Ticked by the settings at start-up: no user's click, nothing made.
        Harness h;
        h.writeSettings("[SAVE]\r\nDifferent=Yes\r\n");
        h.start();
        QVERIFY(h.box("CheckBox9")->isChecked());
        QVERIFY(!pathExists(h.appFile("Different Files")));
    }
    Harness h;
    h.start();
    h.form().show();
    QTest::mouseClick(h.box("CheckBox9"), Qt::LeftButton);
    QVERIFY(h.box("CheckBox9")->isChecked());
    QVERIFY(isDirectory(h.appFile("Different Files")));
    writeFile(h.appFile("Different Files/kept"), "copy");
    QTest::mouseClick(h.box("CheckBox9"), Qt::LeftButton); // unticked: left alone
    QTest::mouseClick(h.box("CheckBox9"), Qt::LeftButton); // there already: nothing
    QCOMPARE(readFile(h.appFile("Different Files/kept")), std::string("copy"));
    QVERIFY(h.messages.shown.empty());

    // A file in the folder's place.
    std::filesystem::remove_all(h.appFile("Different Files"));
    writeFile(h.appFile("Different Files"), "in the way");
    QTest::mouseClick(h.box("CheckBox9"), Qt::LeftButton); // unticked
    h.messages.expectBox();
    QTest::mouseClick(h.box("CheckBox9"), Qt::LeftButton);
    QCOMPARE(h.messages.shown.size(), std::size_t(1));
    QCOMPARE(h.messages.shown[0].title, std::string("Brindlequill"));
    QCOMPARE(h.messages.shown[0].icon, BoxIcon::Warning);
    QCOMPARE(h.messages.shown[0].text,
             "Cannot create the folder " + h.appFile("Different Files") + ": File exists.");
    QVERIFY(h.box("CheckBox9")->isChecked()); // the choice stays
    QCOMPARE(readFile(h.appFile("Different Files")), std::string("in the way"));
}

void Form1LifecycleTest::tickingSaveDifferentInAFolderNobodyMayWriteSaysWhy() {
    if (geteuid() == 0) {
        // Root may write anywhere: this case runs again as an ordinary user.
        QProcess child;
        child.start("setpriv", {"--reuid=nobody", "--regid=nogroup", "--clear-groups",
                                QCoreApplication::applicationFilePath(),
                                "tickingSaveDifferentInAFolderNobodyMayWriteSaysWhy"});
        QVERIFY(child.waitForFinished(120000));
        QVERIFY2(child.exitStatus() == QProcess::NormalExit && child.exitCode() == 0,
                 (child.readAllStandardOutput() + child.readAllStandardError()).constData());
        return;
    }
    Harness h;
    h.start();
    h.form().show();
    chmod(h.app.path().c_str(), 0555);
    h.messages.expectBox();
    QTest::mouseClick(h.box("CheckBox9"), Qt::LeftButton);
    chmod(h.app.path().c_str(), 0755);
    QCOMPARE(h.messages.shown.size(), std::size_t(1));
    QCOMPARE(h.messages.shown[0].text,
             "Cannot create the folder " + h.appFile("Different Files") + ": Permission denied.");
    QVERIFY(!pathExists(h.appFile("Different Files")));
}

QTEST_MAIN(Form1LifecycleTest)
#include "form1_lifecycle_test.moc"
