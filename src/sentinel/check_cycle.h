#pragma once

#include "alerts/finding_reminders.h"
#include "check/cycle_tally.h"
#include "check/sentinel_options.h"
#include "check/stop_signal.h"
#include "files/file_check.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

class FtpConnection;
class Journal;
class Logs;
class MonitoredFileList;
class OwnFolder;
class SiteCheck;

// One check cycle: connect once, walk the list on a worker thread one row at a
// time, close. The cycle runs on threads of its own, so the caller's thread is
// never blocked: start() returns at once and the finished callback reports the
// end. At most one cycle (and its worker) exists at a time. The folder rows,
// when a site check is given, are checked after the file rows. Findings go
// to the journal, when one is given; a failed journal write is reported
// through the logs' takeWriteFailure, like a failed log write. A finding that
// still stands from an earlier mail is mailed again only in a reminder (see
// FindingReminders).
class CheckCycle {
public:
    // mailDetailsWhenAbsent: what a Settings.ini without MailDetails means
    // (see loadHistorySettings), read afresh as each cycle starts.
    CheckCycle(std::string appFolder, Logs& logs, const MonitoredFileList& list, FtpConnection& ftp,
               FileCheck::ReportSender sendReport,
               std::chrono::milliseconds filePause = std::chrono::milliseconds(800),
               SiteCheck* siteCheck = nullptr, Journal* journal = nullptr,
               bool mailDetailsWhenAbsent = false);
    ~CheckCycle();
    CheckCycle(const CheckCycle&) = delete;
    CheckCycle& operator=(const CheckCycle&) = delete;

    // Starts one cycle with these options. False, and nothing started, while a
    // cycle or the worker of a stopped cycle is still in progress. onFinished
    // runs on the cycle's thread when the cycle and its worker are both done.
    bool start(const SentinelOptions& options, std::function<void()> onFinished = {});

    // Runs one cycle and returns when it is over (for callers without a window).
    bool runCheckCycle(const SentinelOptions& options);

    // Ends the cycle's wait early: the connection is closed, cancelling a
    // transfer in progress, and the worker stops before its next row.
    void stop();

    bool inProgress() const;

    // For the window, which learns at its start whether Settings.ini existed.
    void setMailDetailsWhenAbsent(bool on) { mailDetailsWhenAbsent_ = on; }

    // What the last cycle found; complete once it is no longer in progress.
    CycleCounts lastCounts() const { return tally_.counts(); }

    // Blocks until no cycle is in progress.
    void waitUntilIdle();

private:
    void runCycle(std::function<void()> onFinished);
    void walkMonitoredFiles();
    void removeLeftovers(const OwnFolder& workFolder);
    // After a connect refused for a changed host key: one report, when mails are on.
    void reportChangedHostKey();
    // Hands the journal's write outcome of this cycle to the logs.
    void noteJournalOutcome(std::size_t linesBefore);

    std::string appFolder_;
    Logs& logs_;
    const MonitoredFileList& list_;
    FtpConnection& ftp_;
    FileCheck::ReportSender sendReport_;
    StopSignal stop_;
    CycleTally tally_;
    FindingReminders reminders_;
    FileCheck fileCheck_;
    SiteCheck* siteCheck_;
    Journal* journal_;
    std::atomic<bool> mailDetailsWhenAbsent_;
    SentinelOptions options_;

    mutable std::mutex mutex_;
    std::condition_variable idle_;
    bool inProgress_ = false;
    bool workerDone_ = false;
    std::condition_variable workerChanged_;
    std::thread cycleThread_;
};
