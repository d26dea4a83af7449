// The built program as a real process, copied into a temporary folder as a
// user would place it, and the platform pieces it uses on their own.
#include "app/instance_lock.h"
#include "app/xdg_autostart.h"
#include "base/exceptions.h"
#include "support/as_nobody.h"
#include "support/temp_dir.h"

#include <QProcess>
#include <QTest>

#include <fcntl.h>
#include <filesystem>
#include <sys/file.h>
#include <unistd.h>

namespace {

// A private runtime folder and configuration home, so nothing of the user's
// session is touched.
QProcessEnvironment sessionEnvironment(const TempDir& session) {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("QT_QPA_PLATFORM", "offscreen");
    env.insert("XDG_RUNTIME_DIR", QString::fromStdString(session.path()));
    env.insert("XDG_CONFIG_HOME", QString::fromStdString(session.file("config")));
    env.insert("HOME", QString::fromStdString(session.path()));
    return env;
}

// A copy of the program in its own folder.
struct ProgramCopy {
    TempDir folder;
    std::string executable = folder.file("brindlequill");

    ProgramCopy() { std::filesystem::copy_file(BQ_PROGRAM_EXECUTABLE, executable); }

    void start(QProcess& process, const TempDir& session) const {
        process.setProcessEnvironment(sessionEnvironment(session));
        process.setWorkingDirectory(QString::fromStdString(session.path()));
        process.start(QString::fromStdString(executable), {});
    }
};

// Whether some process holds the lock file (an exclusive try fails).
bool lockHeld(const std::string& path) {
    const int fd = open(path.c_str(), O_RDWR | O_CLOEXEC);
    if (fd < 0)
        return false;
    const bool held = flock(fd, LOCK_EX | LOCK_NB) != 0;
    close(fd);
    return held;
}

bool waitUntil(const std::function<bool()>& condition, int milliseconds) {
    for (int waited = 0; waited < milliseconds; waited += 20) {
        if (condition())
            return true;
        QTest::qWait(20);
    }
    return condition();
}

// A copy of the program in place, a folder only root may write, which every
// user may read and run: as a package installs it.
std::string placeProgramFor(const TempDir& place) {
    openForEveryone(place.path());
    const std::string executable = place.file("brindlequill");
    std::filesystem::copy_file(BQ_PROGRAM_EXECUTABLE, executable);
    openForEveryone(executable);
    return executable;
}

// Starts the program as the ordinary user nobody.
void startAsNobody(QProcess& process, const std::string& executable) {
    process.start("setpriv", {"--reuid=nobody", "--regid=nogroup", "--clear-groups",
                              QString::fromStdString(executable)});
}

} // namespace

class ProgramProcessTest : public QObject {
    Q_OBJECT
private slots:
    void secondInstanceWithTheBoxTickedIsRefused();
    void secondInstanceWithTheBoxUntickedRuns();
    void execLineQuotesThePathAsDesktopEntriesRequire();
    void untickingWithoutAnEntryChangesNothing();
    void aSaveIntoAFolderTheUserCannotWriteIsReported();
    void installedProgramKeepsItsFilesInTheUsersDataFolder();
    void dataFolderThatCannotBeMadeIsReportedInABox();
    void helpAndVersionAnswerWithoutADisplay();
};

// A machine without a desktop: no display and no platform chosen, so making
// the application object would end the process. --help and --version answer
// first; anything else still needs the display.
void ProgramProcessTest::helpAndVersionAnswerWithoutADisplay() {
    TempDir session;
    ProgramCopy copy;
    QProcessEnvironment env = sessionEnvironment(session);
    for (const char* name : {"QT_QPA_PLATFORM", "DISPLAY", "WAYLAND_DISPLAY"})
        env.remove(name);
    struct Case {
        QStringList arguments;
        const char* output; // the start of standard output
    };
    for (const Case& c : {Case{{"--version"}, "brindlequill 2.2.0.0\n"},
                          Case{{"--help"}, "Usage: brindlequill [--help] [--version]\n"},
                          Case{{"-h"}, "Usage: brindlequill [--help] [--version]\n"}}) {
        QProcess process;
        process.setProcessEnvironment(env);
        process.setWorkingDirectory(QString::fromStdString(session.path()));
        process.start(QString::fromStdString(copy.executable), c.arguments);
        QVERIFY(process.waitForFinished(20000));
        QCOMPARE(process.exitStatus(), QProcess::NormalExit);
        QCOMPARE(process.exitCode(), 0);
        const QByteArray out = process.readAllStandardOutput();
        QVERIFY2(out.startsWith(c.output), out.constData());
        QCOMPARE(process.readAllStandardError(), QByteArray());
        // Nothing was set up: no settings, no list, no lock.
        QVERIFY(!pathExists(copy.folder.file("Settings.ini")));
        QVERIFY(!pathExists(session.file("Brindlequill_Mutex_Check")));
    }
    QProcess process; // without an answer the window is made, and fails here
    process.setProcessEnvironment(env);
    process.start(QString::fromStdString(copy.executable), {});
    QVERIFY(process.waitForFinished(20000));
    QVERIFY(process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0);
}

void ProgramProcessTest::secondInstanceWithTheBoxTickedIsRefused() {
    TempDir session;
    ProgramCopy firstCopy;
    ProgramCopy secondCopy;
    QProcess first;
    firstCopy.start(first, session);
    QVERIFY(first.waitForStarted());
    const std::string lockPath = session.file("Brindlequill_Mutex_Check");
    QVERIFY2(waitUntil([&] { return lockHeld(lockPath); }, 20000), "first instance took no lock");

    const std::string settings = "[INSTANCE]\r\nSingle=Yes\r\n";
    writeFile(secondCopy.folder.file("Settings.ini"), settings);
    QProcess second;
    secondCopy.start(second, session);
    QVERIFY(second.waitForFinished(20000));
    QCOMPARE(second.exitStatus(), QProcess::NormalExit);
    QCOMPARE(second.exitCode(), 0);
    QVERIFY(second.readAllStandardError().contains("Program is already running!"));
    QCOMPARE(readFile(secondCopy.folder.file("Settings.ini")), settings);
    QVERIFY(!pathExists(secondCopy.folder.file("Files.dat")));

    // The first instance goes on unaffected.
    QCOMPARE(first.state(), QProcess::Running);
    first.kill();
    first.waitForFinished();
}

void ProgramProcessTest::secondInstanceWithTheBoxUntickedRuns() {
    TempDir session;
    ProgramCopy copy;
    QProcess first;
    copy.start(first, session);
    QVERIFY(first.waitForStarted());
    const std::string lockPath = session.file("Brindlequill_Mutex_Check");
    QVERIFY(waitUntil([&] { return lockHeld(lockPath); }, 20000));
    QProcess second;
    copy.start(second, session);
    QVERIFY(second.waitForStarted());
    QVERIFY(!second.waitForFinished(1500));
    QCOMPARE(second.state(), QProcess::Running);
    QCOMPARE(first.state(), QProcess::Running);
    for (QProcess* p : {&first, &second}) {
        p->kill();
        p->waitForFinished();
    }
}

void ProgramProcessTest::execLineQuotesThePathAsDesktopEntriesRequire() {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"/opt/bq/brindlequill", "\"/opt/bq/brindlequill\""},
        {"/home/me/My Apps/brindlequill", "\"/home/me/My Apps/brindlequill\""},
        {"/a\"b/x", "\"/a\\\\\"b/x\""},
        {"/a$b`c/x", "\"/a\\\\$b\\\\`c/x\""},
        {"/a\\b/x", "\"/a\\\\\\\\b/x\""},
        {"/100%/x", "\"/100%%/x\""},
    };
    for (const auto& [path, expected] : cases)
        QCOMPARE(desktopExecArgument(path), expected);

    TempDir config;
    XdgAutostart autostart(config.file("autostart"), "/opt/bq/brindlequill");
    autostart.setStartWithWindows(true);
    QCOMPARE(readFile(config.file("autostart/Brindlequill.desktop")),
             autostartEntryText("/opt/bq/brindlequill"));
    const std::string entry = autostartEntryText("/opt/bq/brindlequill");
    for (const char* line : {"[Desktop Entry]\n", "\nType=Application\n", "\nName=Brindlequill\n",
                             "\nExec=\"/opt/bq/brindlequill\"\n", "\nIcon=brindlequill\n"})
        QVERIFY2(entry.find(line) != std::string::npos, line);
    // A moved program replaces the old path.
    XdgAutostart moved(config.file("autostart"), "/new/place/brindlequill");
    moved.setStartWithWindows(true);
    QVERIFY(readFile(moved.entryPath()).find("/new/place/") != std::string::npos);
    QVERIFY(readFile(moved.entryPath()).find("/opt/bq/") == std::string::npos);
}

void ProgramProcessTest::untickingWithoutAnEntryChangesNothing() {
    TempDir config;
    XdgAutostart autostart(config.file("autostart"), "/opt/bq/brindlequill");
    autostart.setStartWithWindows(false);
    QVERIFY(!pathExists(config.file("autostart")));
    // The folder honours XDG_CONFIG_HOME.
    qputenv("XDG_CONFIG_HOME", QByteArray::fromStdString(config.path() + "cfg"));
    QCOMPARE(XdgAutostart::defaultFolder(), config.path() + "cfg/autostart");
}

// The program placed with its settings in a folder only root may write and
// run by an ordinary user: ending it with the session (SIGTERM) saves as Exit
// does, and the two failed saves reach the user in the error box instead of
// vanishing.
void ProgramProcessTest::aSaveIntoAFolderTheUserCannotWriteIsReported() {
    if (!canSwitchToNobody())
        QSKIP("needs root and the user nobody");
    TempDir place;
    const std::string executable = placeProgramFor(place);
    // Settings beside the program keep it in its own folder.
    writeFile(place.file("Settings.ini"), "[INSTANCE]\r\nSingle=No\r\n");
    openForEveryone(place.file("Settings.ini"));
    TempDir session;
    giveToNobody(session.path());

    QProcess process;
    process.setProcessEnvironment(sessionEnvironment(session));
    process.setWorkingDirectory(QString::fromStdString(session.path()));
    startAsNobody(process, executable);
    QVERIFY(process.waitForStarted());
    QVERIFY2(waitUntil([&] { return lockHeld(session.file("Brindlequill_Mutex_Check")); }, 20000),
             process.readAllStandardError().constData());
    process.terminate();
    QVERIFY(process.waitForFinished(20000));
    QCOMPARE(process.exitStatus(), QProcess::NormalExit);
    QCOMPARE(process.exitCode(), 0);
    const QByteArray errors = process.readAllStandardError();
    for (const char* file : {"Settings.ini", "Files.dat"}) {
        const std::string box = "Brindlequill: Unable to write to " + place.file(file) + ".\n";
        QVERIFY2(errors.contains(box.c_str()), errors.constData());
    }
    QCOMPARE(readFile(place.file("Settings.ini")), std::string("[INSTANCE]\r\nSingle=No\r\n"));
    QVERIFY(!pathExists(place.file("Files.dat")));
}

// Installed: the program in a folder only root may write, without settings
// there. An ordinary user's run keeps its settings and list in
// $XDG_DATA_HOME/brindlequill/, created for it, and nothing goes wrong.
void ProgramProcessTest::installedProgramKeepsItsFilesInTheUsersDataFolder() {
    if (!canSwitchToNobody())
        QSKIP("needs root and the user nobody");
    TempDir place;
    const std::string executable = placeProgramFor(place);
    TempDir session;
    giveToNobody(session.path());
    const std::string dataFolder = session.file("data/brindlequill/");

    QProcess process;
    QProcessEnvironment env = sessionEnvironment(session);
    env.insert("XDG_DATA_HOME", QString::fromStdString(session.file("data")));
    process.setProcessEnvironment(env);
    process.setWorkingDirectory(QString::fromStdString(session.path()));
    startAsNobody(process, executable);
    QVERIFY(process.waitForStarted());
    QVERIFY2(waitUntil([&] { return lockHeld(session.file("Brindlequill_Mutex_Check")); }, 20000),
             process.readAllStandardError().constData());
    process.terminate();
    QVERIFY(process.waitForFinished(20000));
    QCOMPARE(process.exitCode(), 0);
    const QByteArray errors = process.readAllStandardError();
    QVERIFY2(!errors.contains("Brindlequill:"), errors.constData());
    QVERIFY(pathExists(dataFolder + "Settings.ini"));
    QVERIFY(pathExists(dataFolder + "Files.dat"));
    QVERIFY(!pathExists(place.file("Settings.ini")));
}

// The data folder cannot be made (a home the user cannot write): the user is
// told in a box at start instead of every save failing unseen.
void ProgramProcessTest::dataFolderThatCannotBeMadeIsReportedInABox() {
    if (!canSwitchToNobody())
        QSKIP("needs root and the user nobody");
    TempDir place;
    const std::string executable = placeProgramFor(place);
    TempDir session;
    giveToNobody(session.path());
    TempDir closed; // root's

    QProcess process;
    QProcessEnvironment env = sessionEnvironment(session);
    env.insert("XDG_DATA_HOME", QString::fromStdString(closed.file("data")));
    process.setProcessEnvironment(env);
    process.setWorkingDirectory(QString::fromStdString(session.path()));
    startAsNobody(process, executable);
    QVERIFY(process.waitForStarted());
    QVERIFY(waitUntil([&] { return lockHeld(session.file("Brindlequill_Mutex_Check")); }, 20000));
    process.terminate();
    QVERIFY(process.waitForFinished(20000));
    const QByteArray errors = process.readAllStandardError();
    const std::string box = "Brindlequill: Cannot create " + closed.file("data/brindlequill/") +
                            " (Permission denied). The settings, the file list and the logs "
                            "cannot be kept.\n";
    QVERIFY2(errors.contains(box.c_str()), errors.constData());
}

QTEST_MAIN(ProgramProcessTest)
#include "program_process_test.moc"
