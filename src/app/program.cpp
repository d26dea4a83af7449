#include "app/program.h"

#include "app/command_line.h"
#include "app/desktop_notifications.h"
#include "app/form1.h"
#include "app/instance_lock.h"
#include "app/program_icon.h"
#include "app/qt_platform.h"
#include "app/site_runtime.h"
#include "app/termination_signal.h"
#include "app/xdg_autostart.h"
#include "base/clock.h"
#include "base/file_system.h"
#include "base/system_error.h"
#include "config/app_folder.h"
#include "config/build_settings.h"
#include "sentinel/sentinel_state.h"
#include "update/update_check.h"

#include <QApplication>
#include <QFileInfo>
#include <QStandardPaths>

#include <chrono>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <malloc.h>
#include <map>
#include <memory>

namespace {

// Exit and the single-instance refusal end the process at once: a running
// check cycle's worker is not waited for. Every file was closed before.
[[noreturn]] void endProcessNow(int code) {
    std::fflush(nullptr);
    std::_Exit(code);
}

// The running executable, as the autostart entry starts it.
std::string executablePath() {
    return QCoreApplication::applicationFilePath().toStdString();
}

// The checker that checks the other sites of the fleet: the one beside this
// executable, else the first on the PATH; "" when there is none.
std::string checkerProgramPath() {
    const QString beside = QCoreApplication::applicationDirPath() + "/brindlequill-check";
    if (QFileInfo(beside).isExecutable())
        return beside.toStdString();
    return QStandardPaths::findExecutable("brindlequill-check").toStdString();
}

} // namespace

int runBrindlequill(int argc, char** argv) {
    std::setlocale(LC_ALL, "");
    // Answered before QApplication, which ends the process without a display.
    if (const auto answer = commandLineAnswer(argc, argv)) {
        std::fputs(answer->c_str(), stdout);
        return 0;
    }
    QApplication app(argc, argv);
    QApplication::setApplicationName("Brindlequill");
    QApplication::setApplicationDisplayName(QString());
    endOnlyWhenTold();
    QApplication::setWindowIcon(programIcon());

    // Process-wide state, alive until the process ends.
    static SentinelState sentinel;
    static SystemClock clock;
    static QtMessageSeam messages;
    static FreedesktopNotifications notifications;
    static QtTray tray(&notifications);
    static QtDesktopOpener opener;
    static XdgAutostart autostart(XdgAutostart::defaultFolder(), executablePath());
    static FileInstanceLock instanceLock(FileInstanceLock::defaultRuntimeFolder());
    static UpdateCheck updateCheck;

    // The program's folder is the fleet: its own files are the site
    // "default", and the window starts on it.
    static const AppFolderChoice place = chooseAppFolder();
    static const std::string& folder = place.folder;
    if (place.error)
        messages.showBox(bq::build::applicationTitle,
                         "Cannot create " + folder + " (" + systemErrorText(place.error) +
                             "). The settings, the file list and the logs cannot be kept.",
                         BoxIcon::Warning, BoxButtons::Ok);
    // The watch of a site: one log writer, one mailer and one FTP connection
    // for it, shared by its check cycle and the window's commands; one for
    // each site the window is switched to, kept to the end.
    static std::map<std::string, std::unique_ptr<SiteRuntime>> sites;
    const auto openSite = [](const std::string& siteFolder) {
        std::unique_ptr<SiteRuntime>& site = sites[siteFolder];
        if (!site)
            site = std::make_unique<SiteRuntime>(siteFolder, clock, messages, tray);
        return site->parts();
    };
    const SiteParts first = openSite(folder);

    Form1Dependencies deps;
    deps.appFolder = folder;
    deps.fleetFolder = folder;
    deps.openSite = openSite;
    deps.checkerProgram = checkerProgramPath();
    if (const char* credentials = std::getenv("CREDENTIALS_DIRECTORY"))
        deps.credentialsDirectory = credentials;
    deps.settingsAreNew = first.settingsAreNew;
    deps.messages = &messages;
    deps.tray = &tray;
    deps.autostart = &autostart;
    deps.instanceLock = &instanceLock;
    deps.opener = &opener;
    deps.clock = &clock;
    deps.live = first.live;
    deps.files = first.files;
    deps.folders = first.folders;
    deps.sentinel = &sentinel;
    deps.checkCycle = first.checkCycle;
    deps.trimMemory = [] { malloc_trim(0); };
    deps.endProcess = endProcessNow;
    deps.endEventLoop = endEventLoopSoon;
    deps.emailReport = first.emailReport;
    deps.updateCheck = &updateCheck;
    deps.logs = first.logs;

    // The session's end saves and ends the program as Exit does. Taken before the
    // window exists, so a request during start-up waits for the event loop.
    TForm1* window = nullptr;
    TerminationRequest termination([&window] {
        if (window)
            window->guarded([window] { window->Exit1Click(); });
    });
    // The About window is created hidden with the main window, as its child.
    TForm1 form1(deps);
    window = &form1;
    if (form1.showAtStart())
        form1.show();
    const int result = app.exec();
    (void)result;
    return 0;
}
