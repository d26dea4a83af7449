#include "site/site_check.h"

#include "alerts/finding_reminders.h"
#include "alerts/watch_alerts.h"
#include "base/clock.h"
#include "base/line_text.h"
#include "base/system_error.h"
#include "base/url_credentials.h"
#include "check/cycle_tally.h"
#include "check/stop_signal.h"
#include "config/monitored_list.h"
#include "records/logs.h"
#include "site/connection_limit_memory.h"
#include "site/ignore_patterns.h"
#include "site/row_check.h"
#include "site/server_fingerprints.h"
#include "site/site_cycle.h"
#include "site/site_settings.h"
#include "site/site_statuses.h"
#include "site/site_workers.h"

#include <cerrno>
#include <ctime>
#include <mutex>
#include <utility>

using site_detail::errorPrefix;
using site_detail::RowCheck;

SiteCheck::SiteCheck(std::string appFolder, Logs& logs, const MonitoredFileList& folders,
                     FileCheck::ReportSender sendReport, FtpTimings timings, Journal* journal,
                     StateClock stateClock)
    : appFolder_(std::move(appFolder)), logs_(logs), folders_(folders),
      sendReport_(std::move(sendReport)), timings_(timings), journal_(journal),
      stateClock_(std::move(stateClock)) {}

void SiteCheck::checkFolders(const SentinelOptions& options, const StopSignal& stop,
                             const OwnFolder& workFolder, CycleTally* tally,
                             FindingReminders* reminders, std::shared_ptr<FtpSession> loggedIn) {
    const auto ids = folders_.rowIds();
    if (ids.empty() || stop.requested())
        return;
    SiteCycleOutputs outputs;
    outputs.tally = tally;
    outputs.journal = journal_;
    outputs.reminders = reminders;
    auto& report = outputs.report;
    auto& reportMutex = outputs.mutex;
    if (reminders)
        reminders->takeStandingCount(); // the file rows' own are not this mail's
    try {
        SiteSettings settings = loadSiteSettings(appFolder_);
        if (options.maxConnections > 0 && options.maxConnections < settings.connections)
            settings.connections = options.maxConnections;
        const IgnorePatterns ignore(settings.ignore);
        const IgnorePatterns alwaysVerify(settings.alwaysVerify);
        ConnectionLimitMemory limitMemory(appFolder_, options,
                                          stateClock_ ? stateClock_() : std::time(nullptr));
        // Said once a cycle, in errors.txt only: the rows still get checked.
        SiteWorkers workers(
            options, timings_, settings.connections, stop, appFolder_,
            [this, &reportMutex](const std::string& line) {
                std::lock_guard lock(reportMutex);
                logs_.writeErrorLine(errorPrefix + line);
            },
            limitMemory.known(), std::move(loggedIn));
        ServerFingerprints fingerprints(
            settings.serverFingerprints,
            [this, &report, &reportMutex](const std::string& line, bool inReport) {
                std::lock_guard lock(reportMutex);
                logs_.writeErrorLine(errorPrefix + line);
                if (inReport)
                    report.push_back(errorPrefix + line);
            });
        outputs.fingerprints = &fingerprints;
        if (reminders)
            fingerprints.sayOnceThrough(
                [reminders](const std::string& identity, const std::string& line) {
                    return reminders->sayOnce(identity, line);
                },
                [reminders](const std::string& identity) { reminders->forgetOnce(identity); });
        const SiteCycle cycle{appFolder_,   logs_,      options,     settings, ignore,
                              alwaysVerify, workFolder, stateClock_, outputs};
        std::string failure;
        if (!workers.logIn(failure)) {
            if (stop.requested())
                return;
            const std::string line =
                "Error #11 : Cannot connect to FTP Address: " + maskedCredentials(options.server) +
                " (" + failure + ")";
            logs_.writeErrorLine(line);
            report.push_back(line);
        } else {
            std::vector<MonitoredFile> earlier; // rows checked before the server was caught lying
            bool swept = false;
            for (const auto id : ids) {
                if (stop.requested())
                    return;
                const auto row = folders_.byId(id);
                if (!row)
                    continue;
                const CycleCounts before = tally ? tally->counts() : CycleCounts{};
                RowCheck check(cycle, *row);
                check.run(workers);
                if (tally)
                    tally->noteRow(row->localPath, row->remoteDirectory, before);
                // A lie caught now undoes what the server vouched for in the rows before too.
                if (!swept && fingerprints.caughtLying()) {
                    swept = true;
                    for (const auto& done : earlier)
                        RowCheck::forgetServerWord(appFolder_, done, settings,
                                                   [this, &reportMutex](const std::string& line) {
                                                       std::lock_guard lock(reportMutex);
                                                       logs_.writeErrorLine(errorPrefix + line);
                                                   });
                }
                if (!swept)
                    earlier.push_back(*row);
            }
            if (!stop.requested())
                limitMemory.learn(workers);
        }
    } catch (...) {
        const std::string line =
            errorPrefix + "Folder rows not checked (" + systemErrorText(errno) + ")";
        logs_.writeErrorLine(line);
        report.push_back(line);
    }
    const std::size_t standing = reminders ? reminders->takeStandingCount() : 0;
    if (stop.requested() || report.empty() || !options.sendsReports() || !sendReport_)
        return;
    std::string body = "Date: " + logs_.clock().shortDate() + " Time: " + logs_.clock().longTime() +
                       " Site: " + maskedCredentials(options.server) + ":" +
                       std::to_string(options.port) + "\r\n";
    // Each report line stays one line, whatever paths or server texts it quotes.
    for (const auto& line : report)
        body += singleLine(line) + "\r\n";
    // The lines above are new; say what else still stands.
    if (standing > 0)
        body += std::to_string(standing) +
                (standing == 1 ? " finding reported before still stands and is"
                               : " findings reported before still stand and are") +
                " not repeated here; a reminder lists such findings every " +
                std::to_string(WatchAlerts::repeatHours(appFolder_)) + " hours.\r\n";
    // The details of each changed file follow the usual lines, each after a blank line.
    for (const auto& block : outputs.details)
        body += "\r\n" + block;
    OutgoingReport outgoing(ReportKind::FolderRow, std::move(body), options.server);
    outgoing.findings = std::move(outputs.mailed);
    outgoing.byMail = options.sendMail;
    const bool sent = sendReport_(outgoing).empty();
    if (reminders && sent)
        reminders->confirmPending();
    else if (reminders)
        reminders->dropPending();
}
