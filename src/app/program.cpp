#include "app/program.h"

#include "alerts/mail_sign_in_alerts.h"
#include "alerts/watch_alerts.h"
#include "alerts/web_hooks.h"
#include "app/command_line.h"
#include "app/desktop_notifications.h"
#include "app/form1.h"
#include "app/instance_lock.h"
#include "app/mail_sign_in_notices.h"
#include "app/program_icon.h"
#include "app/qt_platform.h"
#include "app/termination_signal.h"
#include "app/window_check_cycle.h"
#include "app/xdg_autostart.h"
#include "base/clock.h"
#include "base/file_system.h"
#include "base/system_error.h"
#include "config/app_folder.h"
#include "config/build_settings.h"
#include "config/live_settings.h"
#include "config/monitored_list.h"
#include "records/journal.h"
#include "records/logs.h"
#include "report/email_report.h"
#include "sentinel/check_cycle.h"
#include "sentinel/mail_sign_in_sender.h"
#include "sentinel/sentinel_state.h"
#include "site/site_check.h"
#include "transport/ftp_connection.h"
#include "update/update_check.h"

#include <QApplication>

#include <chrono>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <malloc.h>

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
    static LiveSettings live;
    static MonitoredFileList files;
    static MonitoredFileList folders;
    static SentinelState sentinel;
    static SystemClock clock;
    static QtMessageSeam messages;
    static FreedesktopNotifications notifications;
    static QtTray tray(&notifications);
    static QtDesktopOpener opener;
    static XdgAutostart autostart(XdgAutostart::defaultFolder(), executablePath());
    static FileInstanceLock instanceLock(FileInstanceLock::defaultRuntimeFolder());
    static UpdateCheck updateCheck;

    // The watch: one log writer, one mailer and one FTP connection for the
    // whole process, shared by the check cycle and the window's commands.
    static const AppFolderChoice place = chooseAppFolder();
    static const std::string& folder = place.folder;
    if (place.error)
        messages.showBox(bq::build::applicationTitle,
                         "Cannot create " + folder + " (" + systemErrorText(place.error) +
                             "). The settings, the file list and the logs cannot be kept.",
                         BoxIcon::Warning, BoxButtons::Ok);
    static Logs logs(folder, clock, live, bq::build::makerUrl);
    static EmailReport emailReport(logs, live, clock);
    static FtpConnection ftp(logs, FtpTimings{}, folder);
    static WebHooks webHooks(folder, logs);
    // The mail sign-in's alerts go by the webhook, by mail where it still goes,
    // and to the desktop, since mail may be what fails.
    static MailSignInAlerts mailSignInAlerts(
        folder, clock, mailSignInSender(folder, tray, [](const OutgoingReport& report) {
            return webHooks.deliver(
                report, [](const OutgoingReport& mail) { return emailReport.sendReport(mail); });
        }));
    // Every report goes to the webhook too, and by mail when mail is on; a
    // mail refused for its sign-in is told by the sign-in's alerts.
    static const auto sendReport = [](const OutgoingReport& report) {
        return webHooks.deliver(report, [](const OutgoingReport& mail) {
            return sendMailNoticingSignIn(emailReport, mailSignInAlerts, mail);
        });
    };
    // Settings this start makes afresh get the mail details unless turned off;
    // settings from before the key existed keep their mails as they were.
    static const bool freshSettings = !isRegularFile(folder + "Settings.ini");
    // The findings journal; a failed write comes back as a log write failure.
    static Journal journal(folder);
    static SiteCheck siteCheck(folder, logs, folders, sendReport, FtpTimings{}, &journal);
    static CheckCycle cycle(folder, logs, files, ftp, sendReport, std::chrono::milliseconds(800),
                            &siteCheck, &journal, freshSettings);
    static WatchAlerts alerts(folder, clock, sendReport);
    static WindowCheckCycle checkCycle(cycle, logs, messages, &alerts, &webHooks,
                                       &mailSignInAlerts);

    Form1Dependencies deps;
    deps.appFolder = folder;
    if (const char* credentials = std::getenv("CREDENTIALS_DIRECTORY"))
        deps.credentialsDirectory = credentials;
    deps.settingsAreNew = freshSettings;
    deps.messages = &messages;
    deps.tray = &tray;
    deps.autostart = &autostart;
    deps.instanceLock = &instanceLock;
    deps.opener = &opener;
    deps.clock = &clock;
    deps.live = &live;
    deps.files = &files;
    deps.folders = &folders;
    deps.sentinel = &sentinel;
    deps.checkCycle = &checkCycle;
    deps.trimMemory = [] { malloc_trim(0); };
    deps.endProcess = endProcessNow;
    deps.endEventLoop = endEventLoopSoon;
    deps.emailReport = &emailReport;
    deps.updateCheck = &updateCheck;
    deps.logs = &logs;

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
