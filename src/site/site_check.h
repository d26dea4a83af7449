#pragma once

#include "check/sentinel_options.h"
#include "files/file_check.h"
#include "transport/ftp_timings.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

class FtpSession;
class Journal;
class Logs;
class MonitoredFileList;
class OwnFolder;
class StopSignal;

// The check of the folder rows: each local master folder against its remote
// folder, both walked whole. Every path is compared, restored, reported as
// unknown or quarantined (see README, "Folder rows"); the activity log gets a
// line per path and the cycle one mail listing every finding of all folder
// rows. Several sessions work at once and no fixed pauses are taken. Each
// logged finding also goes to the journal, when one is given. Never throws.
class CycleTally;
class FindingReminders;

class SiteCheck {
public:
    // Seconds since the epoch, for the marks of the rows' state.
    using StateClock = std::function<std::int64_t()>;

    // With no stateClock, the system clock marks when contents were verified.
    SiteCheck(std::string appFolder, Logs& logs, const MonitoredFileList& folders,
              FileCheck::ReportSender sendReport, FtpTimings timings = {},
              Journal* journal = nullptr, StateClock stateClock = {});

    // Reads the [SITE] settings, checks every folder row and sends the report.
    // workFolder is TempWork, open, where fetched copies are kept while they are
    // compared. What the rows found is added to tally, when given. With
    // reminders, a finding that stands from an earlier mail is left out of
    // the mail (one line says how many were). loggedIn, when given, is the
    // cycle's connection, idle now, which the rows take as their first.
    void checkFolders(const SentinelOptions& options, const StopSignal& stop,
                      const OwnFolder& workFolder, CycleTally* tally = nullptr,
                      FindingReminders* reminders = nullptr,
                      std::shared_ptr<FtpSession> loggedIn = {});

private:
    std::string appFolder_;
    Logs& logs_;
    const MonitoredFileList& folders_;
    FileCheck::ReportSender sendReport_;
    FtpTimings timings_;
    Journal* journal_;
    StateClock stateClock_;
};
