// The File, Help and Resources menus on real files in the app folder, with
// the desktop's programs replaced by a recorder; and the production opener
// starting a real editor program.
#include "app/menu_commands.h"
#include "app/qt_platform.h"
#include "app/text_editor.h"
#include "app/watched_launch.h"
#include "gui_harness.h"

#include "base/file_system.h"

#include <QAction>
#include <QLabel>
#include <QTest>

#include <filesystem>
#include <fstream>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

const std::string kMaker = "https://www.brindlequill.example";

void makeFolder(const std::string& path) {
    fs::create_directories(path);
}

// A stand-in editor: records its arguments, one per line after their count.
std::string makeRecordingEditor(const TempDir& dir, const std::string& name) {
    const std::string script = dir.file(name);
    writeFile(script,
              "#!/bin/sh\n{ echo \"$#\"; for a in \"$@\"; do printf '%s\\n' \"$a\"; done; } > '" +
                  dir.file("editor-args.txt") + ".tmp' && mv '" + dir.file("editor-args.txt") +
                  ".tmp' '" + dir.file("editor-args.txt") + "'\n");
    chmod(script.c_str(), 0755);
    return script;
}

// The production opener, its desktop handler recorded instead of run.
class EditorOnlyOpener : public QtDesktopOpener {
public:
    using QtDesktopOpener::QtDesktopOpener;
    bool openPath(const std::string& path) override {
        handled.push_back(path);
        return true;
    }
    bool openUrl(const std::string& url) override {
        handled.push_back(url);
        return true;
    }
    std::vector<std::string> handled;
};

} // namespace

class Form1MenusTest : public QObject {
    Q_OBJECT
private slots:
    void logsOpenInTheEditorOnlyWhenTheyAreFiles();
    void logsAreDeletedAtOnceOnlyWhenTheyAreFiles();
    void differentFilesFolderOpensOnlyWhenItIsAFolder();
    void deleteDifferentFilesTakesOnlyTheFilesDirectlyInside();
    void deleteDifferentFilesGoesOnWhenTheFolderRefuses();
    void documentsOpenInTheirDesktopProgram();
    void webPagesAndTheLinkOpenTheMakersPages();
    void documentsLieBesideTheExecutable();
    void anOpenThatNoProgramTakesSaysSo();

    void editorIsTheFirstInstalledOfTheSetting();
    void editorGetsAnOddPathAsOneArgumentAndNoShell();
    void withoutAnEditorTheLogOpensInTheDesktopProgram();
    void productionOpenerReportsWhatCouldNotStart();
    void aProgramThatEndsInFailureIsSaidWhenItEnds();
    void aWatchedLaunchTellsHowTheProgramEnded();
};

void Form1MenusTest::logsOpenInTheEditorOnlyWhenTheyAreFiles() {
    for (const std::string& log : {std::string("logs.txt"), std::string("errors.txt")}) {
        const char* item = log == "logs.txt" ? "OpenLogs1" : "OpenErrors1";
        Harness h;
        h.start();
        h.action(item)->trigger();  // missing: nothing at all
        makeFolder(h.appFile(log)); // a folder of that name is no file
        h.action(item)->trigger();
        QVERIFY(h.opener.edited.empty());
        fs::remove(h.appFile(log));
        writeFile(h.appFile(log), "record\r\n");
        h.action(item)->trigger();
        QCOMPARE(h.opener.edited, std::vector<std::string>{h.appFile(log)});
        QVERIFY(h.opener.opened.empty()); // never the desktop's viewer for text
        QVERIFY(h.messages.shown.empty());
    }
}

void Form1MenusTest::logsAreDeletedAtOnceOnlyWhenTheyAreFiles() {
    for (const std::string& log : {std::string("logs.txt"), std::string("errors.txt")}) {
        const char* item = log == "logs.txt" ? "ClearLogs1" : "ClearErrors1";
        const std::string other = log == "logs.txt" ? "errors.txt" : "logs.txt";
        Harness h;
        h.start();
        h.action(item)->trigger(); // missing: nothing
        writeFile(h.appFile(log), "record\r\n");
        writeFile(h.appFile(other), "kept\r\n");
        h.action(item)->trigger();
        QVERIFY(!pathExists(h.appFile(log)));
        QCOMPARE(readFile(h.appFile(other)), std::string("kept\r\n"));

        fs::remove(h.appFile(log));
        makeFolder(h.appFile(log));
        writeFile(h.appFile(log) + "/inside.txt", "x");
        h.action(item)->trigger();
        QVERIFY(pathExists(h.appFile(log) + "/inside.txt"));
        QVERIFY(h.messages.shown.empty()); // no question, no report
    }
}

void Form1MenusTest::differentFilesFolderOpensOnlyWhenItIsAFolder() {
    Harness h;
    h.start();
    h.action("OpenDifferentFiles1")->trigger();
    writeFile(h.appFile("Different Files"), "a file, not the folder");
    h.action("OpenDifferentFiles1")->trigger();
    QVERIFY(h.opener.opened.empty());
    fs::remove(h.appFile("Different Files"));
    makeFolder(h.appFile("Different Files"));
    h.action("OpenDifferentFiles1")->trigger();
    QCOMPARE(h.opener.opened, std::vector<std::string>{h.appFile("Different Files/")});
    QVERIFY(h.opener.edited.empty());
}

void Form1MenusTest::deleteDifferentFilesTakesOnlyTheFilesDirectlyInside() {
    Harness h;
    h.start();
    h.action("DeleteDifferentFiles1")->trigger(); // no folder: nothing

    const std::string folder = h.appFile("Different Files") + "/";
    makeFolder(folder + "sub/deeper");
    for (const char* name :
         {"0CC175B9C0F1B6A831C399E269772661", ".hidden", "with blank; and \"quotes\"", "x.tmp"})
        writeFile(folder + name, "foreign copy");
    writeFile(folder + "sub/kept.txt", "inside a sub-folder");
    writeFile(folder + "sub/deeper/kept.txt", "deeper");
    writeFile(folder + "read-only", "protected");
    chmod((folder + "read-only").c_str(), 0444);
    fs::create_directory_symlink(h.appFile("TempWork"), folder + "link-to-folder");
    makeFolder(h.appFile("TempWork"));
    writeFile(h.appFile("TempWork/work.html"), "work copy");
    writeFile(h.appFile("outside.txt"), "beside the folder");

    h.action("DeleteDifferentFiles1")->trigger();
    std::vector<std::string> left;
    for (const auto& entry : fs::recursive_directory_iterator(folder))
        left.push_back(entry.path().string().substr(folder.size()));
    std::sort(left.begin(), left.end());
    const std::vector<std::string> expected = {
        "link-to-folder", "read-only", "sub", "sub/deeper", "sub/deeper/kept.txt", "sub/kept.txt"};
    QCOMPARE(left, expected);
    QVERIFY(pathExists(h.appFile("TempWork/work.html")));
    QVERIFY(pathExists(h.appFile("outside.txt")));
    QVERIFY(h.messages.shown.empty());
}

void Form1MenusTest::deleteDifferentFilesGoesOnWhenTheFolderRefuses() {
    if (geteuid() == 0)
        QSKIP("root may delete in any folder");
    Harness h;
    h.start();
    const std::string folder = h.appFile("Different Files") + "/";
    makeFolder(folder);
    writeFile(folder + "a", "1");
    writeFile(folder + "b", "2");
    chmod(folder.c_str(), 0555);
    h.action("DeleteDifferentFiles1")->trigger();
    chmod(folder.c_str(), 0755);
    QVERIFY(pathExists(folder + "a"));
    QVERIFY(pathExists(folder + "b"));
    QVERIFY(h.messages.shown.empty());
}

void Form1MenusTest::documentsOpenInTheirDesktopProgram() {
    const std::vector<std::pair<const char*, const char*>> documents = {
        {"Readme1", "Readme.txt"}, {"Eula1", "Eula.rtf"}, {"FAQs1", "Help.rtf"}};
    for (const auto& [item, name] : documents) {
        Harness h;
        h.start();
        h.action(item)->trigger();
        makeFolder(h.appFile(name));
        h.action(item)->trigger();
        QVERIFY(h.opener.opened.empty());
        fs::remove(h.appFile(name));
        writeFile(h.appFile(name), "document");
        h.action(item)->trigger();
        QCOMPARE(h.opener.opened, std::vector<std::string>{h.appFile(name)});
        QVERIFY(h.opener.edited.empty());
    }
}

void Form1MenusTest::webPagesAndTheLinkOpenTheMakersPages() {
    Harness h;
    h.start();
    h.action("Homepage1")->trigger();
    h.action("Products1")->trigger();
    h.action("Services1")->trigger();
    h.form().show();
    QVERIFY(QTest::qWaitForWindowExposed(&h.form()));
    auto* link = h.form().findChild<QLabel*>("Label25");
    QCOMPARE(link->text(), QString("www.brindlequill.example"));
    QTest::mouseClick(link, Qt::LeftButton);
    QTest::mouseClick(link, Qt::RightButton); // only the left button clicks
    const std::vector<std::string> expected = {kMaker, kMaker + "/products/", kMaker + "/services/",
                                               kMaker};
    QCOMPARE(h.opener.opened, expected);
    QCOMPARE(link->cursor().shape(), Qt::PointingHandCursor);
}

void Form1MenusTest::documentsLieBesideTheExecutable() {
    const fs::path folder = fs::path(BQ_PROGRAM_EXECUTABLE).parent_path();
    for (const char* name : {"Readme.txt", "Eula.rtf", "Help.rtf"}) {
        const std::string delivered = (folder / name).string();
        QVERIFY2(isRegularFile(delivered), delivered.c_str());
        QCOMPARE(readFile(delivered), readFile(std::string(BQ_DOCUMENTS_SOURCE) + "/" + name));
    }
    QVERIFY(readFile((folder / "Eula.rtf").string()).starts_with("{\\rtf1"));
    QVERIFY(readFile((folder / "Help.rtf").string()).starts_with("{\\rtf1"));
}

void Form1MenusTest::editorIsTheFirstInstalledOfTheSetting() {
    TempDir dir;
    makeFolder(dir.file("bin1"));
    makeFolder(dir.file("bin2"));
    writeFile(dir.file("bin1/plain"), "not executable");
    for (const char* program : {"bin2/plain", "bin2/second", "bin1/third"}) {
        writeFile(dir.file(program), "#!/bin/sh\n");
        chmod(dir.file(program).c_str(), 0755);
    }
    makeFolder(dir.file("bin1/folderish"));
    const std::string path = dir.file("bin1") + "::" + dir.file("bin2");
    struct Case {
        std::string setting;
        std::string found;
    };
    const std::vector<Case> cases = {
        {"missing, second, third", dir.file("bin2/second")},
        {" plain ", dir.file("bin2/plain")},         // the non-executable one is passed over
        {"folderish,third", dir.file("bin1/third")}, // a folder is no program
        {dir.file("bin2/second") + ",third", dir.file("bin2/second")},
        {dir.file("nowhere/ed") + ",third", dir.file("bin1/third")},
        {"missing", ""},
        {"", ""},
    };
    for (const Case& c : cases)
        QCOMPARE(findTextEditor(c.setting, path), c.found);
    // An empty PATH entry never means the working folder.
    const std::string here = fs::current_path().string();
    fs::current_path(dir.file("bin2"));
    QCOMPARE(findTextEditor("second", ":"), std::string());
    fs::current_path(here);
}

void Form1MenusTest::editorGetsAnOddPathAsOneArgumentAndNoShell() {
    TempDir tools;
    const std::string editor = makeRecordingEditor(tools, "editor");
    // The app folder's own name carries blanks, quotes and a command.
    Harness h;
    const std::string odd = h.appFile("my \"site\" 'x'; touch PWNED $(touch PWNED2)") + "/";
    makeFolder(odd);
    EditorOnlyOpener opener("no-such-editor-anywhere," + editor);
    h.adjust = [&](Form1Dependencies& deps) {
        deps.appFolder = odd;
        deps.opener = &opener;
    };
    h.start();
    writeFile(odd + "errors.txt", "line\r\n");
    h.action("OpenErrors1")->trigger();
    const std::string record = tools.file("editor-args.txt");
    QTRY_VERIFY_WITH_TIMEOUT(pathExists(record), 20000);
    QCOMPARE(readFile(record), "1\n" + odd + "errors.txt\n");
    QVERIFY(opener.handled.empty());
    for (const std::string& where :
         {h.app.path(), odd, tools.path(), fs::current_path().string()}) {
        QVERIFY(!pathExists(where + "/PWNED"));
        QVERIFY(!pathExists(where + "/PWNED2"));
    }
}

void Form1MenusTest::withoutAnEditorTheLogOpensInTheDesktopProgram() {
    Harness h;
    EditorOnlyOpener opener("no-such-editor-anywhere,/nowhere/else");
    h.adjust = [&](Form1Dependencies& deps) { deps.opener = &opener; };
    h.start();
    writeFile(h.appFile("logs.txt"), "record\r\n");
    h.action("OpenLogs1")->trigger();
    QCOMPARE(opener.handled, std::vector<std::string>{h.appFile("logs.txt")});
}

void Form1MenusTest::anOpenThatNoProgramTakesSaysSo() {
    struct Case {
        const char* item;
        std::string target; // in the app folder
        bool folder;
    };
    const std::vector<Case> cases = {
        {"OpenLogs1", "logs.txt", false}, {"OpenErrors1", "errors.txt", false},
        {"Readme1", "Readme.txt", false}, {"Eula1", "Eula.rtf", false},
        {"FAQs1", "Help.rtf", false},     {"OpenDifferentFiles1", "Different Files/", true},
    };
    for (const Case& c : cases) {
        Harness h;
        h.opener.programFound = false;
        h.start();
        h.action(c.item)->trigger(); // missing: nothing tried, nothing said
        QVERIFY(h.messages.shown.empty());
        if (c.folder)
            makeFolder(h.appFile(c.target));
        else
            writeFile(h.appFile(c.target), "content");
        h.messages.expectBox();
        h.action(c.item)->trigger();
        QCOMPARE(h.messages.shown.size(), std::size_t(1));
        const ShownBox& box = h.messages.shown[0];
        QCOMPARE(box.title, std::string("Brindlequill"));
        QCOMPARE(box.text, "No program could open " + h.appFile(c.target) + ".");
        QCOMPARE(box.icon, BoxIcon::Warning);
        QCOMPARE(box.buttons, BoxButtons::Ok);
    }
}

void Form1MenusTest::productionOpenerReportsWhatCouldNotStart() {
    TempDir tools;
    // An editor that is installed but cannot run: its interpreter is missing.
    const std::string broken = tools.file("broken-editor");
    writeFile(broken, "#!/nonexistent/interpreter\n");
    chmod(broken.c_str(), 0755);
    QVERIFY(!startEditor(broken, tools.file("x.txt")));
    QVERIFY(startEditor("/bin/true", tools.file("x.txt")));

    // Through the window: the broken editor, then no editor and no desktop
    // handler (none on the search path, and the headless platform has none).
    const QByteArray searchPath = qgetenv("PATH");
    qputenv("PATH", QByteArray::fromStdString(tools.path()));
    Harness h;
    QtDesktopOpener withBroken(broken);
    QtDesktopOpener withNone("no-such-editor-anywhere");
    DesktopOpener* opener = &withBroken;
    h.adjust = [&](Form1Dependencies& deps) { deps.opener = opener; };
    h.start();
    writeFile(h.appFile("logs.txt"), "record\r\n");
    h.messages.expectBox();
    h.action("OpenLogs1")->trigger();
    Harness h2;
    opener = &withNone;
    h2.adjust = h.adjust;
    h2.start();
    writeFile(h2.appFile("errors.txt"), "record\r\n");
    h2.messages.expectBox();
    h2.action("OpenErrors1")->trigger();
    qputenv("PATH", searchPath);
    for (Harness* each : {&h, &h2}) {
        QCOMPARE(each->messages.shown.size(), std::size_t(1));
        QVERIFY(each->messages.shown[0].text.starts_with("No program could open "));
    }
}

// Where xdg-open finds no program for a type, or the editor cannot open the
// file, the program starts and then ends in failure: the window says so once
// it has ended, without having waited for it. A program that opens the file
// and is still running (or ended well) says nothing.
void Form1MenusTest::aProgramThatEndsInFailureIsSaidWhenItEnds() {
    TempDir tools;
    const auto script = [&](const std::string& name, const std::string& body) {
        writeFile(tools.file(name), "#!/bin/sh\n" + body + "\n");
        chmod(tools.file(name).c_str(), 0755);
        return tools.file(name);
    };
    // The desktop's xdg-open exits 3 when no program takes the type.
    script("xdg-open", "echo \"$1\" >> '" + tools.file("asked.txt") +
                           "'\ncase \"$1\" in *.rtf) exit 3;; esac\nexit 0");
    const std::string failingEditor = script("failing-editor", "exit 1");
    const std::string goodEditor = script("good-editor", "touch '" + tools.file("edited") + "'");

    const QByteArray searchPath = qgetenv("PATH");
    qputenv("PATH", QByteArray::fromStdString(tools.path() + ":/usr/bin:/bin"));
    QtDesktopOpener failing(failingEditor);
    QtDesktopOpener good(goodEditor);
    DesktopOpener* opener = &failing;
    Harness h;
    h.adjust = [&](Form1Dependencies& deps) { deps.opener = opener; };
    h.start();
    writeFile(h.appFile("logs.txt"), "record\r\n");
    writeFile(h.appFile("Eula.rtf"), "{\\rtf1 terms}");
    writeFile(h.appFile("Readme.txt"), "read me");

    h.messages.expectBox();
    h.action("OpenLogs1")->trigger();
    QVERIFY(h.messages.shown.empty()); // started: nothing said yet
    QTRY_COMPARE_WITH_TIMEOUT(h.messages.shown.size(), std::size_t(1), 20000);
    QCOMPARE(h.messages.shown[0].text, "No program could open " + h.appFile("logs.txt") + ".");
    QCOMPARE(h.messages.shown[0].icon, BoxIcon::Warning);

    h.messages.expectBox();
    h.action("Eula1")->trigger();
    QTRY_COMPARE_WITH_TIMEOUT(h.messages.shown.size(), std::size_t(2), 20000);
    QCOMPARE(h.messages.shown[1].text, "No program could open " + h.appFile("Eula.rtf") + ".");

    // Programs that open what they are given: no box. The window with the
    // good editor, and a type xdg-open takes.
    Harness h2;
    opener = &good;
    h2.adjust = h.adjust;
    h2.start();
    writeFile(h2.appFile("logs.txt"), "record\r\n");
    writeFile(h2.appFile("Readme.txt"), "read me");
    h2.action("OpenLogs1")->trigger();
    h2.action("Readme1")->trigger();
    QTRY_VERIFY_WITH_TIMEOUT(pathExists(tools.file("edited")), 20000);
    QTRY_VERIFY_WITH_TIMEOUT(readFile(tools.file("asked.txt")).find(h2.appFile("Readme.txt")) !=
                                 std::string::npos,
                             20000);
    // Both have ended; their ends are heard on the next turns of the loop.
    bool heard = false;
    QObject context;
    QVERIFY(launchWatched("/bin/true", {}, &context, [&](bool) { heard = true; }));
    QTRY_VERIFY_WITH_TIMEOUT(heard, 20000);
    QVERIFY(h2.messages.shown.empty());
    qputenv("PATH", searchPath);
}

// The watch itself: the status of a real child, heard from the event loop.
void Form1MenusTest::aWatchedLaunchTellsHowTheProgramEnded() {
    struct Case {
        const char* program;
        std::vector<std::string> args;
        bool succeeded;
    };
    const std::vector<Case> cases = {
        {"/bin/true", {}, true},
        {"/bin/false", {}, false},
        {"sh", {"-c", "exit 4"}, false},
        {"sh", {"-c", "kill -9 $$"}, false}, // ended by a signal
    };
    QObject context;
    for (const Case& c : cases) {
        std::optional<bool> outcome;
        QVERIFY(launchWatched(c.program, c.args, &context, [&](bool ok) { outcome = ok; }));
        QVERIFY(!outcome.has_value()); // never waited for here
        QTRY_VERIFY_WITH_TIMEOUT(outcome.has_value(), 20000);
        QCOMPARE(*outcome, c.succeeded);
    }
    bool called = false;
    QVERIFY(!launchWatched("/no/such/program", {}, &context, [&](bool) { called = true; }));
    QVERIFY(!launchWatched("no-such-program-anywhere", {}, &context, [&](bool) { called = true; }));
    QTest::qWait(50);
    QVERIFY(!called);
}

QTEST_MAIN(Form1MenusTest)
#include "form1_menus_test.moc"
