#pragma once
// The check of one folder row, shared by the files that carry out its parts:
// walking the remote folder, acting on each finding, keeping copies, and
// writing the outcomes. Internal to SiteCheck, not part of the public API.

#include "site/remote_listing.h"
#include "site/row_names.h"
#include "site/site_classifier.h"
#include "site/site_tree.h"

#include <atomic>
#include <cstddef>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

class CycleTally;
class FindingReminders;
class FtpSession;
class IgnorePatterns;
class Journal;
class Logs;
class OwnFolder;
class SiteWorkers;
struct FindingRecord;
struct MonitoredFile;
struct SentinelOptions;
struct SiteSettings;

namespace site_detail {

// What happened to one finding, for the log and the mail.
struct Outcome {
    Outcome() = default;
    Outcome(std::string status, std::string mailText)
        : status(std::move(status)), mailText(std::move(mailText)) {}

    std::string status;   // for logs.txt; empty when nothing is to be logged
    std::string mailText; // for the report; empty for NORMAL
    // For the journal and the mail's details, when known.
    std::string masterFingerprint;
    std::string foreignFingerprint;
    std::string keptCopy;
    std::string details; // the mail's details of a changed file
};

// Sets status and mailText, keeping what was learnt about the files.
inline void settle(Outcome& outcome, const std::string& status, const std::string& mailText) {
    outcome.status = status;
    outcome.mailText = mailText;
}

// One folder row being checked.
class RowCheck {
public:
    RowCheck(const std::string& appFolder, Logs& logs, const MonitoredFile& row,
             const SentinelOptions& options, const SiteSettings& settings,
             const IgnorePatterns& ignore, const OwnFolder& workFolder,
             std::vector<std::string>& report, std::vector<std::string>& details,
             std::mutex& reportMutex, CycleTally* tally, Journal* journal,
             FindingReminders* reminders = nullptr);

    void run(SiteWorkers& workers);

private:
    // ---- remote walk (row_check.cpp) ----

    void listRemote(FtpSession& session, SiteWorkers& workers, const std::string& relative,
                    int depth);
    std::optional<ParsedListing> fetchListing(FtpSession& session, const std::string& directory);
    static void markLinks(ParsedListing& parsed, const ParsedListing& plain);

    // ---- actions (row_actions.cpp, row_quarantine.cpp) ----

    std::string localPathOf(const std::string& relative) const {
        return localRoot_ + "/" + relative;
    }
    std::string remotePathOf(const std::string& relative) const {
        return remoteJoin(remoteRoot_, relative);
    }
    std::string remoteFolderOf(const std::string& relative) const {
        return remoteJoin(remoteRoot_, parentPath(relative));
    }
    std::string deleteCommand(const FtpSession& session, const std::string& relative) const;

    void act(FtpSession& session, std::size_t index);
    Outcome compare(FtpSession& session, const SiteFinding& finding);
    Outcome restoreFile(FtpSession& session, const std::string& relative);
    Outcome restoreFolder(FtpSession& session, const SiteFinding& finding);
    bool makeFolder(FtpSession& session, const std::string& relative);
    Outcome unknownFile(FtpSession& session, const SiteFinding& finding);
    // Keeps the file, then deletes it from the server; nothing is deleted
    // that could not be kept first.
    bool quarantine(FtpSession& session, const std::string& relative,
                    std::string* keptName = nullptr);
    Outcome unknownFolder(FtpSession& session, const SiteFinding& finding);

    // ---- transfers and kept copies (row_transfers.cpp) ----

    // A downloaded remote file: its fingerprint, taken while it arrived, and
    // the hidden copy in TempWork when one was asked for.
    struct Fetched {
        std::string fingerprint;
        std::optional<std::string> temp;
    };

    // Downloads the remote file, fingerprinting it on the way. Only with
    // keepCopy do the bytes also go to a new hidden file in TempWork: a copy
    // that is merely compared never touches the disk. Nullopt with the error
    // written.
    std::optional<Fetched> fetch(FtpSession& session, const std::string& relative, bool keepCopy);
    void dropTemp(const std::string& temp) const;
    std::string tempPath(const std::string& temp) const { return appFolder_ + "TempWork/" + temp; }

    // Keeps the fetched copy in Different Files under its fingerprint; with
    // create, the folder is made when missing. False with the error written.
    // keptName gets the fingerprint when a copy of it is there now.
    bool keep(const std::string& temp, const std::string& relative, bool create,
              std::string* keptName = nullptr);
    bool copyAcross(const std::string& temp, const OwnFolder& kept, const std::string& name,
                    const std::string& relative, const std::string& folderText);
    bool upload(FtpSession& session, const std::string& relative, bool createFolders);

    // ---- log and report (row_outcomes.cpp) ----

    void writeOutcomes();
    // The site put right: such a finding is news every time it happens.
    static bool isRepair(const std::string& status);
    // What tells this finding from another for the reminders.
    std::string identityOf(const SiteFinding& finding, const Outcome& outcome,
                           const std::vector<std::string>& lines) const;
    FindingRecord recordOf(const SiteFinding& finding, const Outcome& outcome, bool folder) const;
    void error(const std::string& message);
    void errorLocked(const std::string& message) { error(message); }

    enum class Mlsd { Unknown, Yes, No };

    const std::string& appFolder_;
    Logs& logs_;
    std::string localRoot_;
    std::string remoteRoot_;
    const SentinelOptions& options_;
    const SiteSettings& settings_;
    const IgnorePatterns& ignore_;
    const OwnFolder& workFolder_;
    std::vector<std::string>& report_;
    std::vector<std::string>& details_;
    std::mutex& reportMutex_;

    std::mutex treeMutex_;
    SiteTree remote_;
    std::atomic<Mlsd> mlsd_{Mlsd::Unknown};
    std::vector<SiteFinding> findings_;
    std::vector<Outcome> outcomes_;
    CycleTally* tally_;
    Journal* journal_;
    FindingReminders* reminders_;
    const SiteTree* local_ = nullptr;
};

} // namespace site_detail
