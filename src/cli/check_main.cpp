// brindlequill-check: runs one check cycle now, without a window, with the
// settings and file list of a folder. For servers without a desktop and for
// cron jobs or systemd timers.

#include "alerts/mail_sign_in_alerts.h"
#include "alerts/watch_alerts.h"
#include "alerts/web_hooks.h"
#include "base/clock.h"
#include "base/exceptions.h"
#include "base/file_system.h"
#include "base/system_error.h"
#include "check/cycle_tally.h"
#include "cli/dry_run_folder.h"
#include "cli/exit_codes.h"
#include "cli/findings_listing.h"
#include "cli/fleet_command.h"
#include "cli/mail_sign_in_command.h"
#include "cli/progress_line.h"
#include "cli/run_errors.h"
#include "cli/run_metrics.h"
#include "cli/run_record.h"
#include "cli/set_up_command.h"
#include "cli/settings_alert.h"
#include "cli/settings_check.h"
#include "cli/unattended_options.h"
#include "config/app_folder.h"
#include "config/build_settings.h"
#include "config/control_values.h"
#include "config/file_list_store.h"
#include "config/live_settings.h"
#include "config/log_filter_setting.h"
#include "config/monitored_list.h"
#include "config/row_refusals.h"
#include "config/secret_files.h"
#include "config/settings_file.h"
#include "records/journal.h"
#include "records/logs.h"
#include "report/email_report.h"
#include "sentinel/check_cycle.h"
#include "sentinel/mail_sign_in_sender.h"
#include "sentinel/run_lock.h"
#include "sentinel/start_check.h"
#include "sentinel/tick_options.h"
#include "site/folder_list_store.h"
#include "site/site_check.h"
#include "tls/trust_store.h"
#include "transport/ftp_connection.h"

#include <cerrno>
#include <charconv>
#include <chrono>
#include <clocale>
#include <csignal>
#include <cstdlib>
#include <iostream>
#include <optional>
#include <string>
#include <string_view>
#include <unistd.h>

namespace {

constexpr int defaultWaitSeconds = 10;
// Error lines repeated on standard error after a failed run; the rest are counted.
constexpr std::size_t errorLinesShown = 10;

void printUsage(std::ostream& out) {
    out << "Usage: brindlequill-check [--folder DIR] [--wait SECONDS] [--json] [--dry-run]\n"
           "                          [--metrics FILE] [--verbose | --quiet]\n"
           "       brindlequill-check [--folder DIR] --check-settings\n"
           "       brindlequill-check [--folder DIR] --sign-in-mail\n"
           "       brindlequill-check [--folder DIR] [--set KEY=VALUE]... [--set-secret KEY]\n"
           "                          [--add-file MASTER REMOTE_DIR]...\n"
           "                          [--add-folder LOCAL REMOTE]... [--remove MASTER]...\n"
           "                          [--show-settings]\n"
           "       brindlequill-check --sites [DIR] [--all] [--jobs N] [--json]\n"
           "                          [--metrics FILE] [--verbose | --quiet]\n"
           "       brindlequill-check --sites [DIR] --status [--json]\n"
           "       brindlequill-check [--sites DIR] --site NAME [any one-folder option]\n"
           "       brindlequill-check [--sites DIR] --site NAME --pause | --resume\n"
           "       brindlequill-check [--sites DIR] --add-site NAME [--from SITE]\n"
           "       brindlequill-check [--sites DIR] --import-sites FILE\n"
           "\n"
           "Runs one check cycle now: downloads the live copy of every file in\n"
           "Files.dat, compares it with its master and repairs, logs and mails as the\n"
           "settings in Settings.ini say. Writes logs.txt, errors.txt, TempWork and\n"
           "Different Files in the folder, as the desktop program does, and ends with\n"
           "one line on standard output (none when the run never came to its cycle):\n"
           "  checked N, different N, fixed N, missing N, unknown N, errors N\n"
           "\n"
           "  --folder DIR     the folder with Settings.ini and Files.dat (default: the\n"
           "                   program's folder, as the desktop program uses it)\n"
           "  --wait SECONDS   how long to wait while another run holds the folder\n"
           "                   (default 10; 0 gives up at once)\n"
           "  --json           print the summary as one JSON object instead, with the\n"
           "                   keys checked, verified (files whose content was\n"
           "                   downloaded and compared), different, fixed, missing,\n"
           "                   restored, unknown, quarantined, errors and exit\n"
           "  --metrics FILE   write the run's outcome to FILE in the Prometheus text\n"
           "                   format (for node_exporter's textfile collector), whole\n"
           "                   or not at all; a file that cannot be written makes the\n"
           "                   run exit 4 and leaves it as it was (a device, fifo,\n"
           "                   folder or link is never replaced)\n"
           "  --connections N  open at most N control connections to the server in this\n"
           "                   run (1 to 16; lowers SITE.Connections, never raises it)\n"
           "  --help           show this help and exit\n"
           "  --version        show the version and exit\n"
           "\n"
        << unattendedUsage << "\n"
        << fleetUsage
        << "\n"
           "Exit status:\n"
           "  0  the cycle ran and every file was normal\n"
           "  1  the settings are incomplete or cannot be read, or a password file\n"
           "     (FTP.PassFile, SMTP.PassFile) is missing, unreadable, a link, over\n"
           "     16 KiB or holds a NUL byte, or a stored password cannot be opened\n"
           "     (Secrets.key refused, the desktop's keyring out of reach); alerted\n"
           "     like a failed cycle (webhook, heartbeat's failure address, mail\n"
           "     unless mail is what is wrong)\n"
           "  2  bad command line, or a --set key or value, --add-file or\n"
           "     --add-folder row the window would refuse (nothing is changed)\n"
           "  3  differences, missing or unknown files were found (repaired or not)\n"
           "  4  the cycle could not run (no connection, no log in), wrote lines to\n"
           "     errors.txt, or could not write logs.txt, errors.txt, the lock\n"
           "     file or the --metrics file (the reason, and the run's lines of\n"
           "     errors.txt, go to standard error); 4 wins over 3. --check-settings:\n"
           "     the server, a remote folder, trust or the mail server's log in\n"
           "     failed. --set and the list options: Settings.ini or a list file\n"
           "     could not be written\n"
           "  --sign-in-mail: 0 once signed in, 1 when the sign-in was refused,\n"
           "     timed out or is not set up (SMTP.OAuthClientId, the endpoints)\n"
           "  5  another run (the window or another brindlequill-check) holds the\n"
           "     folder and did not let go within --wait seconds\n";
}

int exitCodeOf(const CycleCounts& counts, bool writeFailed) {
    if (counts.failed() || writeFailed)
        return exitFailed;
    return counts.foundSomething() ? exitFound : exitNormal;
}

void printSummary(std::ostream& out, const CycleCounts& c, int code, bool json, bool dryRun) {
    if (json)
        out << "{\"checked\":" << c.checked << ",\"verified\":" << c.verified
            << ",\"different\":" << c.different << ",\"fixed\":" << c.fixed
            << ",\"missing\":" << c.missing << ",\"restored\":" << c.restored
            << ",\"unknown\":" << c.unknown << ",\"quarantined\":" << c.quarantined
            << ",\"errors\":" << c.errors << ",\"exit\":" << code
            << (dryRun ? ",\"dry_run\":true" : "") << "}\n";
    else
        out << "checked " << c.checked << ", different " << c.different << ", fixed " << c.fixed
            << ", missing " << c.missing << ", unknown " << c.unknown << ", errors " << c.errors
            << (dryRun ? "; dry run: nothing changed" : "") << "\n";
}

std::string credentialsDirectory() {
    const char* directory = std::getenv("CREDENTIALS_DIRECTORY");
    return directory ? directory : "";
}

bool parseSeconds(std::string_view text, int& seconds) {
    const auto* end = text.data() + text.size();
    const auto [rest, error] = std::from_chars(text.data(), end, seconds);
    return error == std::errc() && rest == end && seconds >= 0 && seconds <= 86400;
}

} // namespace

int main(int argc, char** argv) {
    std::setlocale(LC_ALL, "");
    // Past a file-size limit a write fails with EFBIG and is reported like
    // any other failed write, instead of the signal ending the process.
    std::signal(SIGXFSZ, SIG_IGN);
    // The fleet's commands run here; --site NAME becomes --folder of that site.
    FleetDispatch fleet = dispatchFleetCommand(argc, argv, std::cout, std::cerr);
    if (fleet.exitCode)
        return *fleet.exitCode;
    fleet.takeCommandLine(argc, argv);
    std::string folder;
    bool json = false;
    int waitSeconds = defaultWaitSeconds;
    UnattendedOptions unattended;
    std::string metricsPath;
    int maxConnections = 0;
    const auto started = std::chrono::steady_clock::now();
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--help" || arg == "-h") {
            printUsage(std::cout);
            return exitNormal;
        }
        if (arg == "--version") {
            std::cout << "brindlequill-check " << bq::build::version << "\n";
            return exitNormal;
        }
        if (arg == "--folder" && i + 1 < argc) {
            folder = withTrailingSeparator(argv[++i]);
        } else if (arg.rfind("--folder=", 0) == 0) {
            folder = withTrailingSeparator(arg.substr(9));
        } else if (takeMetricsArgument(argc, argv, i, metricsPath)) {
            if (metricsPath.empty()) {
                std::cerr << "brindlequill-check: --metrics takes the path of a file\n";
                return exitUsage;
            }
        } else if (const auto connections =
                       takeConnectionsArgument(argc, argv, i, maxConnections)) {
            if (!connections->empty()) {
                std::cerr << "brindlequill-check: " << *connections << "\n";
                return exitUsage;
            }
        } else if (arg == "--json") {
            json = true;
        } else if ((arg == "--wait" && i + 1 < argc) || arg.rfind("--wait=", 0) == 0) {
            const std::string value = arg == "--wait" ? argv[++i] : arg.substr(7);
            if (!parseSeconds(value, waitSeconds)) {
                std::cerr << "brindlequill-check: --wait takes a whole number of seconds from 0 "
                             "to 86400, not '"
                          << value << "'\n";
                return exitUsage;
            }
        } else if (const auto taken = unattended.take(argc, argv, i)) {
            if (!taken->empty()) {
                std::cerr << "brindlequill-check: " << *taken << "\n";
                return exitUsage;
            }
        } else {
            std::cerr << "brindlequill-check: unknown argument '" << arg << "'\n\n";
            printUsage(std::cerr);
            return exitUsage;
        }
    }
    if (const std::string conflict = unattended.conflict(); !conflict.empty()) {
        std::cerr << "brindlequill-check: " << conflict << "\n";
        return exitUsage;
    }
    if (folder.empty()) {
        const AppFolderChoice place = chooseAppFolder();
        folder = place.folder;
        if (place.error) {
            std::cerr << "brindlequill-check: Cannot create " << folder << " ("
                      << systemErrorText(place.error) << ")\n";
            return exitFailed;
        }
    }
    if (!isDirectory(folder)) {
        std::cerr << "brindlequill-check: no such folder: " << folder << "\n";
        return exitUsage;
    }
    if (unattended.editsSetUp())
        return editSetUp(folder, unattended, std::cout, std::cerr);
    if (unattended.signInMail)
        return signInMail(folder, std::cout, std::cerr, nullptr);
    if (unattended.checkSettings) {
        SettingsCheckSetUp setUp;
        setUp.appFolder = folder;
        setUp.credentialsDirectory = credentialsDirectory();
        return checkSettings(setUp, std::cout, std::cerr);
    }

    CycleCounts counts;
    const bool dryRun = unattended.dryRun;
    // A run that never came to its cycle prints no summary: its counts would
    // read as a check that found nothing. Its reason is on standard error.
    const auto refuse = [&](int code) {
        if (!metricsPath.empty())
            writeRunMetrics(metricsPath, folder, counts, started, code, std::cerr);
        if (!dryRun && code != exitFolderBusy)
            recordSiteRun(folder, started, code, counts, std::cerr);
        return code;
    };

    // One run per folder at a time, whether the window's or another checker's.
    // A dry run waits for a run in progress too, but makes no lock file in a
    // folder that never ran.
    const FolderRunLock lock = FolderRunLock::acquire(folder, std::chrono::seconds(waitSeconds),
                                                      dryRun ? FolderRunLock::Creation::ExistingOnly
                                                             : FolderRunLock::Creation::Create);
    if (lock.state() == FolderRunLock::State::Busy) {
        std::cerr << "brindlequill-check: another run is checking " << folder
                  << " (the window or another brindlequill-check holds " << lock.path()
                  << "); gave up after " << waitSeconds << " s.\n";
        return refuse(exitFolderBusy);
    }
    // Without the lock file the run goes on, unguarded, and ends in failure.
    const bool lockUnwritable = lock.state() == FolderRunLock::State::Unavailable;
    if (lockUnwritable)
        std::cerr << "brindlequill-check: Cannot write " << lock.path() << " ("
                  << systemErrorText(lock.error())
                  << "); running without protection against a second run.\n";

    // A folder that was never set up: say so, rather than the first setting missing.
    if (!isRegularFile(folder + "Settings.ini")) {
        std::cerr << "brindlequill-check: No Settings.ini in " << folder
                  << " (set the folder up with the desktop program, or copy its Settings.ini, "
                     "Files.dat and Folders.dat there, or make them with --set and "
                     "--add-file or --add-folder)\n";
        return refuse(exitSettingsIncomplete);
    }

    ControlValues controls;
    const UnreadSettings loaded = loadSettings(folder, controls);
    // Settings that cannot serve are said, and alerted as a failed cycle is.
    const auto refuseSettings = [&](const std::string& problem, bool mailBroken) {
        if (!dryRun)
            alertSettingsProblem(folder, controls, problem, mailBroken, std::cerr);
        return refuse(exitSettingsIncomplete);
    };
    if (const auto problems =
            applyServingSecretFiles(folder, credentialsDirectory(), controls, loaded);
        !problems.empty()) {
        bool mailBroken = false;
        for (const SecretFileProblem& problem : problems) {
            std::cerr << "brindlequill-check: " << problem.text << ".\n";
            mailBroken = mailBroken || !problem.key || problem.key->control == std::string("Edit8");
        }
        return refuseSettings(problems.front().text, mailBroken);
    }
    // Rows refused as they are read (a control character) go to errors.txt
    // once it is open below, and fail the run.
    std::vector<std::string> refusedRows;
    MonitoredFileList list;
    for (const MonitoredFile& row : loadFileList(folder, &refusedRows))
        list.add(row);
    MonitoredFileList folders;
    for (const MonitoredFile& row : loadFolderList(folder, &refusedRows))
        folders.add(row);

    SentinelOptions options;
    try {
        // cron or a systemd timer sets the schedule: the minutes box is not ours.
        if (const auto refusal = checkStartSettings(
                startCheckInputOf(controls, list.size() + folders.size(), folder),
                Schedule::external)) {
            for (const std::string& row : refusedRows)
                std::cerr << "brindlequill-check: " << row << ".\n";
            std::cerr << refusal->title << ": " << refusal->text << "\n";
            return refuseSettings(refusal->title + ": " + refusal->text, false);
        }
        copyTickOptions(controls, options);
        options.maxConnections = maxConnections;
    } catch (const Exception& error) {
        std::cerr << error.what() << ".\n";
        return refuseSettings(error.what(), false);
    }

    // A dry run works in a folder of its own with every option that changes
    // something turned off: the rows find and log as always, and nothing of
    // the server, the masters or the folder is touched.
    std::optional<DryRunFolder> dryRunFolder;
    if (dryRun) {
        dryRunFolder.emplace(folder);
        if (!dryRunFolder->problem().empty()) {
            std::cerr << "brindlequill-check: " << dryRunFolder->problem() << "\n";
            return refuse(exitFailed);
        }
        if (!dryRunFolder->stateProblem().empty())
            std::cerr << "brindlequill-check: the rows' state is not copied for the dry run ("
                      << dryRunFolder->stateProblem() << "); every file's content is checked\n";
        options.dryRun = true;
    }
    const std::string work = dryRun ? dryRunFolder->path() : folder;

    SystemClock clock;
    LiveSettings live;
    const std::string errorLog = work + "errors.txt";
    const std::uintmax_t errorLogMark = errorLogEnd(errorLog);
    const std::uintmax_t journalMark = journalEnd(work);
    live.setEmail(emailSettingsOf(controls));
    live.setLogOnlyModified(controls.checked(logFilterControl));
    Logs logs(work, clock, live, bq::build::makerUrl);
    for (const std::string& refusal : refusedRows)
        logs.writeErrorLine(listRowErrorPrefix + refusal);
    EmailReport mailer(logs, live, clock);
    FtpConnection ftp(logs, FtpTimings{}, work);
    WebHooks hooks(work, logs);
    // The mail sign-in's alerts go by the webhook, and by mail where it
    // still goes, since mail may be what fails.
    MailSignInAlerts mailSignInAlerts(
        folder, clock, [&mailer, &hooks](const OutgoingReport& report) {
            return hooks.deliver(
                report, [&mailer](const OutgoingReport& mail) { return mailer.sendReport(mail); });
        });
    // Every report goes to the webhook too, and by mail when mail is on; a
    // mail refused for its sign-in is told by the sign-in's alerts. A dry
    // run sends nothing anywhere.
    const auto sendReport = [&mailer, &hooks, &mailSignInAlerts,
                             dryRun](const OutgoingReport& report) {
        if (dryRun)
            return std::string();
        return hooks.deliver(report, [&mailer, &mailSignInAlerts](const OutgoingReport& mail) {
            return sendMailNoticingSignIn(mailer, mailSignInAlerts, mail);
        });
    };
    // A failed journal write comes back through logs.takeWriteFailure below.
    Journal journal(work);
    SiteCheck siteCheck(work, logs, folders, sendReport, FtpTimings{}, &journal);
    // MailDetails stays off unless Settings.ini says "Yes": a folder set up
    // before the key existed keeps its mails as they were.
    CheckCycle cycle(work, logs, list, ftp, sendReport, std::chrono::milliseconds(800), &siteCheck,
                     &journal, false);
    ProgressLine progress(std::cerr, !unattended.quiet && ::isatty(STDERR_FILENO) == 1,
                          list.size());
    runWithProgress(cycle, options, progress);
    counts = cycle.lastCounts();
    counts.errors += refusedRows.size();
    if (!dryRun && (options.sendMail || webhookConfigured(folder)))
        WatchAlerts(folder, clock, sendReport).afterCycle(counts, options.server, options.sendMail);
    if (!dryRun && !counts.stopped)
        mailSignInAlerts.afterCycle(options.server, options.sendMail);
    // A heartbeat that could not be delivered counts as an error of the run.
    if (!dryRun && !counts.stopped && !hooks.heartbeat(counts.failed()))
        ++counts.errors;
    // Never asks: an untrusted peer is refused, and the way to trust it is said.
    if (const auto& peer = ftp.connectUntrusted()) {
        const TrustStore store(folder);
        const bool certificate = peer->kind == UntrustedPeer::Kind::Certificate;
        if (peer->changed)
            std::cerr << "brindlequill-check: the server's host key changed (" << peer->fingerprint
                      << "). If the provider confirms the new key, replace its line in "
                      << (peer->trustedIn.empty() ? store.knownHostsFile() : peer->trustedIn)
                      << ".\n";
        else
            std::cerr << "brindlequill-check: the server's "
                      << (certificate ? "certificate" : "host key") << " is not trusted (SHA-256 "
                      << peer->fingerprint << "). Trust it with Test FTP in the window, or add "
                      << (certificate ? "the certificate (PEM) to " + store.certificatesFile()
                                      : "this line to " + store.knownHostsFile() + ":\n  " +
                                            peer->trustText)
                      << "\n";
    }
    const auto failure = logs.takeWriteFailure();
    if (failure)
        std::cerr << "brindlequill-check: " << logWriteFailureText(*failure)
                  << "; this cycle's findings were not all logged.\n";
    int code = exitCodeOf(counts, failure.has_value() || lockUnwritable);
    if (code == exitFailed)
        printRunErrors(std::cerr, dryRun ? "the dry run's errors.txt" : errorLog,
                       errorLinesSince(errorLog, errorLogMark), errorLinesShown);
    if (!metricsPath.empty() &&
        !writeRunMetrics(metricsPath, folder, counts, started, code, std::cerr))
        code = exitFailed;
    if (!dryRun)
        recordSiteRun(folder, started, code, counts, std::cerr);
    // Quiet: silent after a clean run and after one whose every finding
    // stands from an earlier report (cron would mail it every time); when it
    // speaks, it names what was found.
    const bool silent = unattended.quiet &&
                        (code == exitNormal || (code == exitFound && counts.foundOnlyStanding()));
    if (silent)
        return code;
    if (unattended.verbose || unattended.quiet)
        listFindingsSince(work, journalMark, std::cout);
    printSummary(std::cout, counts, code, json, dryRun);
    return code;
}
