#pragma once

#include "check/sentinel_options.h"
#include "records/outgoing_report.h"

#include <chrono>
#include <functional>
#include <string>

class FtpConnection;
class Journal;
class Logs;
class OwnFolder;
class StopSignal;
class CycleTally;
class FindingReminders;

// The check of one monitored file: fetch the live copy into TempWork, compare
// it with the master by fingerprint and, when they differ, keep the foreign
// copy, upload the master back, log the outcome and mail it (a finding that
// still stands unrepaired from an earlier mail only when the reminders, when
// given, say so); each finding also goes to the journal, when one is given.
// Never throws: every failure becomes a line in errors.txt.
class FileCheck {
public:
    // Sends one report; "" when sent, else why not.
    using ReportSender = std::function<std::string(const OutgoingReport& report)>;

    FileCheck(std::string appFolder, FtpConnection& ftp, Logs& logs, ReportSender sendReport,
              StopSignal& stop, CycleTally& tally,
              std::chrono::milliseconds pause = std::chrono::milliseconds(800),
              Journal* journal = nullptr, FindingReminders* reminders = nullptr);

    // workFolder is TempWork, opened by the cycle; when it could not be
    // opened, the download fails with its error.
    void checkMonitoredFile(const std::string& localPath, const std::string& remoteDirectory,
                            const SentinelOptions& options, const OwnFolder& workFolder);

    // The file-name part of a path: the text after its last "/".
    static std::string fileNameOf(const std::string& path);

private:
    // Takes one of the fixed pauses; false when the cycle was told to stop.
    bool pause();
    // True when a copy of that fingerprint is in Different Files now.
    bool keepForeignCopy(const OwnFolder& workFolder, const std::string& fileName,
                         const std::string& fingerprint);
    std::string reportBody(const std::string& fileName, const std::string& statusText) const;

    std::string appFolder_;
    FtpConnection& ftp_;
    Logs& logs_;
    ReportSender sendReport_;
    StopSignal& stop_;
    CycleTally& tally_;
    std::chrono::milliseconds pause_;
    Journal* journal_;
    FindingReminders* reminders_;
};
