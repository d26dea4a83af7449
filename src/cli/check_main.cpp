// brindlequill-check: runs one check cycle now, without a window, with the
// settings and file list of a folder. For servers without a desktop and for
// cron jobs or systemd timers.

#include "config/build_settings.h"
#include "config/control_values.h"
#include "config/exceptions.h"
#include "config/file_list_store.h"
#include "config/file_system.h"
#include "config/live_settings.h"
#include "config/monitored_list.h"
#include "config/settings_file.h"
#include "report/app_folder.h"
#include "report/clock.h"
#include "report/email_report.h"
#include "report/logs.h"
#include "sentinel/check_cycle.h"
#include "sentinel/ftp_connection.h"
#include "sentinel/start_check.h"
#include "sentinel/tick_options.h"
#include "site/folder_list_store.h"
#include "site/site_check.h"

#include <chrono>
#include <clocale>
#include <csignal>
#include <iostream>
#include <string>

namespace {

constexpr int exitRan = 0;
constexpr int exitSettingsIncomplete = 1;
constexpr int exitUsage = 2;
constexpr int exitLogsUnwritable = 4; // 3 is kept for "differences found"

void printUsage(std::ostream& out) {
    out << "Usage: brindlequill-check [--folder DIR]\n"
           "\n"
           "Runs one check cycle now: downloads the live copy of every file in\n"
           "Files.dat, compares it with its master and repairs, logs and mails as the\n"
           "settings in Settings.ini say; then walks every folder row of Folders.dat\n"
           "against its remote folder (restoring, reporting and, with Quarantine=Yes\n"
           "in [SITE], quarantining). Writes logs.txt, errors.txt, TempWork and\n"
           "Different Files in the folder, as the desktop program does.\n"
           "\n"
           "  --folder DIR  the folder with Settings.ini, Files.dat and Folders.dat\n"
           "                (default: the folder of this executable)\n"
           "  --help        show this help and exit\n"
           "  --version     show the version and exit\n"
           "\n"
           "Exit status: 0 when the cycle ran (whatever it found), 1 when the settings\n"
           "are incomplete, 2 for a bad command line, 4 when the cycle ran but could\n"
           "not write logs.txt or errors.txt (the reason goes to standard error).\n";
}

} // namespace

int main(int argc, char** argv) {
    std::setlocale(LC_ALL, "");
    // Past a file-size limit a write fails with EFBIG and is reported like
    // any other failed write, instead of the signal ending the process.
    std::signal(SIGXFSZ, SIG_IGN);
    std::string folder = appFolder();
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--help" || arg == "-h") {
            printUsage(std::cout);
            return exitRan;
        }
        if (arg == "--version") {
            std::cout << "brindlequill-check " << bq::build::version << "\n";
            return exitRan;
        }
        if (arg == "--folder" && i + 1 < argc) {
            folder = withTrailingSeparator(argv[++i]);
        } else if (arg.rfind("--folder=", 0) == 0) {
            folder = withTrailingSeparator(arg.substr(9));
        } else {
            std::cerr << "brindlequill-check: unknown argument '" << arg << "'\n\n";
            printUsage(std::cerr);
            return exitUsage;
        }
    }
    if (!isDirectory(folder)) {
        std::cerr << "brindlequill-check: no such folder: " << folder << "\n";
        return exitUsage;
    }

    ControlValues controls;
    loadSettings(folder, controls);
    MonitoredFileList list;
    for (const MonitoredFile& row : loadFileList(folder))
        list.add(row);
    MonitoredFileList folders;
    for (const MonitoredFile& row : loadFolderList(folder))
        folders.add(row);

    SentinelOptions options;
    try {
        if (const auto refusal =
                checkStartSettings(startCheckInputOf(controls, list.size() + folders.size()))) {
            std::cerr << refusal->title << ": " << refusal->text << "\n";
            return exitSettingsIncomplete;
        }
        copyTickOptions(controls, options);
    } catch (const Exception& error) {
        std::cerr << error.what() << ".\n";
        return exitSettingsIncomplete;
    }

    SystemClock clock;
    LiveSettings live;
    live.setEmail(emailSettingsOf(controls));
    Logs logs(folder, clock, live, bq::build::makerUrl);
    EmailReport mailer(logs, live, clock);
    FtpConnection ftp(logs);
    const auto sendReport = [&mailer](const std::string& body) { return mailer.sendReport(body); };
    SiteCheck siteCheck(folder, logs, folders, sendReport);
    CheckCycle cycle(folder, logs, list, ftp, sendReport, std::chrono::milliseconds(800),
                     &siteCheck);
    cycle.runCheckCycle(options);
    if (const auto failure = logs.takeWriteFailure()) {
        std::cerr << "brindlequill-check: " << logWriteFailureText(*failure)
                  << "; this cycle's findings were not all logged.\n";
        return exitLogsUnwritable;
    }
    return exitRan;
}
