#include "sentinel/check_cycle.h"

#include "alerts/web_hooks.h"
#include "base/clock.h"
#include "base/file_system.h"
#include "base/line_text.h"
#include "base/system_error.h"
#include "base/url_credentials.h"
#include "config/monitored_list.h"
#include "config/own_files.h"
#include "history/history_settings.h"
#include "records/journal.h"
#include "records/logs.h"
#include "site/site_check.h"
#include "tls/trust_store.h"
#include "transport/ftp_connection.h"

#include <cerrno>
#include <sys/stat.h>
#include <system_error>
#include <utility>

CheckCycle::CheckCycle(std::string appFolder, Logs& logs, const MonitoredFileList& list,
                       FtpConnection& ftp, FileCheck::ReportSender sendReport,
                       std::chrono::milliseconds filePause, SiteCheck* siteCheck, Journal* journal,
                       bool mailDetailsWhenAbsent)
    : appFolder_(std::move(appFolder)), logs_(logs), list_(list), ftp_(ftp),
      sendReport_(sendReport), reminders_(appFolder_, logs.clock()),
      fileCheck_(appFolder_, ftp, logs, std::move(sendReport), stop_, tally_, filePause, journal,
                 &reminders_),
      siteCheck_(siteCheck), journal_(journal), mailDetailsWhenAbsent_(mailDetailsWhenAbsent) {}

CheckCycle::~CheckCycle() {
    stop();
    if (cycleThread_.joinable())
        cycleThread_.join();
}

bool CheckCycle::inProgress() const {
    std::lock_guard lock(mutex_);
    return inProgress_;
}

void CheckCycle::waitUntilIdle() {
    std::unique_lock lock(mutex_);
    idle_.wait(lock, [this] { return !inProgress_; });
}

bool CheckCycle::start(const SentinelOptions& options, std::function<void()> onFinished) {
    std::lock_guard lock(mutex_);
    if (inProgress_)
        return false;
    // The previous cycle's thread has finished its work; reclaim it.
    if (cycleThread_.joinable())
        cycleThread_.join();
    inProgress_ = true;
    workerDone_ = false;
    options_ = options;
    // A dry run repairs, keeps and mails nothing, whatever the boxes say.
    if (options_.dryRun) {
        options_.autoRepair = false;
        options_.saveDifferent = false;
        options_.sendMail = false;
    }
    stop_.reset();
    tally_.reset();
    try {
        cycleThread_ = std::thread(
            [this, done = std::move(onFinished)]() mutable { runCycle(std::move(done)); });
    } catch (const std::system_error&) {
        inProgress_ = false;
        logs_.writeErrorLine("Error #12 : Cannot create thread.");
        return false;
    }
    return true;
}

bool CheckCycle::runCheckCycle(const SentinelOptions& options) {
    if (!start(options))
        return false;
    waitUntilIdle();
    return true;
}

void CheckCycle::stop() {
    stop_.request();
    std::lock_guard lock(mutex_);
    workerChanged_.notify_all();
}

void CheckCycle::runCycle(std::function<void()> onFinished) {
    const std::size_t errorsBefore = logs_.errorLineCount();
    const std::size_t journalBefore = journal_ ? journal_->linesWritten() : 0;
    // The setting has no control on the main window: each cycle reads it afresh.
    options_.mailDetails = loadHistorySettings(appFolder_, mailDetailsWhenAbsent_).mailDetails;
    options_.sendWebhook = webhookConfigured(appFolder_);
    reminders_.beginCycle();
    if (!ftp_.connectFtp(options_.server, options_.port, options_.userName, options_.password)) {
        logs_.writeErrorLine("Error #11 : Cannot connect to FTP Address: " +
                             maskedCredentials(options_.server) + ftp_.connectFailureNote());
        tally_.noteConnectFailure(ftp_.connectFailure());
        reportChangedHostKey();
    } else {
        tally_.markRan();
        std::thread worker;
        try {
            worker = std::thread([this] {
                walkMonitoredFiles();
                std::lock_guard lock(mutex_);
                workerDone_ = true;
                workerChanged_.notify_all();
            });
        } catch (const std::system_error&) {
            logs_.writeErrorLine("Error #12 : Cannot create thread.");
        }
        if (worker.joinable()) {
            // The wait ends when the worker is done or the cycle is stopped.
            {
                std::unique_lock lock(mutex_);
                workerChanged_.wait(lock, [this] { return workerDone_ || stop_.requested(); });
            }
            // Closing under a worker that is still transferring cancels the transfer.
            if (ftp_.closeFtp())
                logs_.writeErrorLine("Error #14 : Error closing the connection.");
            // A stopped worker ends before its next row; a new cycle must not
            // start while it still runs, so the cycle counts until it is gone.
            worker.join();
        } else if (ftp_.closeFtp()) {
            logs_.writeErrorLine("Error #14 : Error closing the connection.");
        }
    }
    // A finding not seen in a cycle that ran to its end is gone; standing ones
    // due for their reminder are mailed together.
    FileCheck::ReportSender remind;
    if (options_.sendsReports() && sendReport_)
        remind = [this](const OutgoingReport& report) {
            OutgoingReport outgoing = report;
            outgoing.byMail = options_.sendMail;
            return sendReport_(outgoing);
        };
    reminders_.endCycle(tally_.counts().ran && !stop_.requested(), remind);
    // What stood from an earlier report counts only where reports are made.
    if (options_.sendsReports())
        tally_.noteStanding(reminders_.standingInCycle());
    noteJournalOutcome(journalBefore);
    tally_.addErrors(logs_.errorLineCount() - errorsBefore);
    if (stop_.requested())
        tally_.markStopped();
    {
        std::lock_guard lock(mutex_);
        inProgress_ = false;
    }
    idle_.notify_all();
    if (onFinished)
        onFinished();
}

void CheckCycle::noteJournalOutcome(std::size_t linesBefore) {
    if (!journal_)
        return;
    if (const int error = journal_->takeWriteFailure())
        logs_.noteJournalWrite(journal_->path(), error);
    else if (journal_->linesWritten() != linesBefore)
        logs_.noteJournalWrite(journal_->path(), 0);
}

void CheckCycle::reportChangedHostKey() {
    const auto& peer = ftp_.connectUntrusted();
    if (!peer || !peer->changed || !options_.sendsReports() || !sendReport_)
        return;
    // A changed key may be an impostor: the owner hears of it even when
    // nobody reads errors.txt. The sender logs its own failure.
    const std::string knownHosts =
        peer->trustedIn.empty() ? TrustStore(appFolder_).knownHostsFile() : peer->trustedIn;
    OutgoingReport alert(
        ReportKind::Alert,
        "Date: " + logs_.clock().shortDate() + " Time: " + logs_.clock().longTime() +
            " The host key of " + singleLine(options_.server) + " changed since it was trusted (" +
            peer->fingerprint +
            "). The sentinel did not connect. If your provider confirms the new key, "
            "replace its line in " +
            singleLine(knownHosts) + ".",
        options_.server);
    alert.byMail = options_.sendMail;
    sendReport_(alert);
}

void CheckCycle::walkMonitoredFiles() {
    try {
        // TempWork is created when missing and must be a real folder: a link
        // in its place would make the check replace files elsewhere.
        const OwnFolder workFolder = OwnFolder::open(appFolder_ + "TempWork", true);
        if (workFolder.notARealFolder()) {
            logs_.writeErrorLine("Error #10 : The work folder " + appFolder_ +
                                 "/TempWork/ is not a real folder");
            return;
        }
        removeLeftovers(workFolder);

        // The rows that exist now, each read as it stands when its turn comes;
        // rows removed meanwhile are skipped, rows added wait for the next cycle.
        for (const auto id : list_.rowIds()) {
            if (stop_.requested())
                break;
            const auto row = list_.byId(id);
            if (!row || !isRegularFile(row->localPath))
                continue;
            // A connection lost on the row before is taken up again once;
            // without one the remaining rows would each wait out a time-out.
            if (!ftp_.keepConnected())
                break;
            try {
                fileCheck_.checkMonitoredFile(row->localPath, row->remoteDirectory, options_,
                                              workFolder);
            } catch (...) {
                logs_.writeErrorLine("Error #09 : " + systemErrorText(errno));
            }
        }
        // The listed files, together, are one row of the metrics.
        if (list_.size() > 0)
            tally_.noteRow("", "", CycleCounts{});
        // The folder rows work over sessions of their own, so a file row's
        // lost connection does not keep them from running.
        if (siteCheck_ && !stop_.requested())
            siteCheck_->checkFolders(options_, stop_, workFolder, &tally_, &reminders_,
                                     ftp_.idleSession());
    } catch (...) {
        logs_.writeErrorLine("Error #10 : " + systemErrorText(errno));
    }
}

void CheckCycle::removeLeftovers(const OwnFolder& workFolder) {
    // Hidden files of an interrupted download or copy (a crash, a kill).
    constexpr std::chrono::minutes unfinishedFor{10};
    if (workFolder.isOpen())
        removeStaleTempFiles(workFolder.fd(), ".download-", unfinishedFor);
    const OwnFolder kept = OwnFolder::open(appFolder_ + "Different Files", false);
    if (kept.isOpen())
        removeStaleTempFiles(kept.fd(), ".partial-", unfinishedFor);
}
