#pragma once
// The check of one folder row, shared by the files that carry out its parts:
// walking the remote folder, acting on each finding, keeping copies, and
// writing the outcomes. Internal to SiteCheck, not part of the public API.

#include "rowstate/row_state.h"
#include "site/remote_listing.h"
#include "site/row_names.h"
#include "site/site_classifier.h"
#include "site/site_cycle.h"
#include "site/site_tree.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

class CycleTally;
class FindingReminders;
class FtpSession;
class IgnorePatterns;
class Journal;
class Logs;
class OwnFolder;
class RowState;
class ServerFingerprints;
class SiteWorkers;
struct PathState;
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

// The row's local folder as its paths are joined to it: no trailing "/".
std::string localRootOf(const MonitoredFile& row);

// One folder row being checked.
class RowCheck {
public:
    // The row of the cycle; both must outlive the check.
    RowCheck(const SiteCycle& cycle, const MonitoredFile& row);
    ~RowCheck();

    void run(SiteWorkers& workers);

    // The row's state, beside Settings.ini.
    static constexpr const char* stateFileName = RowState::fileName;

    // Drops every mark of the row that rests on the server's word, for a row
    // checked earlier in a cycle that then caught the server lying. Lines for
    // errors.txt go to error.
    static void forgetServerWord(const std::string& appFolder, const MonitoredFile& row,
                                 const SiteSettings& settings,
                                 const std::function<void(const std::string&)>& error);

private:
    // ---- remote walk (row_listing.cpp) ----

    // MLSD, LIST, or LIST -a (as FtpSession::Listing).
    enum class ListForm { Facts, Lines, AllLines };

    // What one folder's listing gave besides the entries it put in the tree.
    struct FolderListing {
        std::vector<std::string> subfolders; // names of the folders to enter
        std::vector<std::string> files;      // names of the files listed (not ignored)
        std::vector<std::string> namedLines; // lines not understood, the first few
        std::size_t unknownLines = 0;        // all lines not understood
        std::size_t ordinaryNames = 0;       // entries whose name does not begin with "."
        std::size_t lines = 0;               // lines counted against MaxPaths
        bool tooMany = false;                // the row's listings passed MaxPaths
        std::string cut;                     // the server's reply owning up to a listing cut short
    };

    void listRemote(FtpSession& session, SiteWorkers& workers, const std::string& relative,
                    int depth);
    bool fetchListing(FtpSession& session, const std::string& relative,
                      const std::string& directory, FolderListing& listing);
    // The usual way: a directory change, then MLSD (with the LIST beside it)
    // or LIST.
    bool listUsualWay(FtpSession& session, const std::string& relative,
                      const std::string& directory, FolderListing& listing);
    // With byPath, the command names the folder (no directory change), and
    // ownFolder tells whether the listing held the folder's own entry.
    bool readListing(FtpSession& session, const std::string& relative, const std::string& directory,
                     ListForm form, FolderListing& listing, bool byPath = false,
                     bool* ownFolder = nullptr);
    // LIST, with "-a" where the server understands it.
    bool readLines(FtpSession& session, const std::string& relative, const std::string& directory,
                   FolderListing& listing);
    bool markLinks(FtpSession& session, const std::string& relative, const std::string& directory,
                   FolderListing& listing);
    // Whether a plain LIST of the directory shows a name not beginning with
    // "."; nullopt when it fails.
    std::optional<bool> listsOrdinaryNames(FtpSession& session, const std::string& directory);
    // Drops what a listing of the folder put in the tree and counted, to
    // list it again another way.
    void discard(const std::string& relative, FolderListing& listing);

    // ---- a folder in fewer round trips (row_quick_listing.cpp) ----

    // What the cheaper ways showed of a folder that the usual way then listed.
    struct CheaperTried {
        bool statNotUnderstood = false; // STAT refused, or its reply no listing of a folder
        bool pathNotUnderstood = false; // MLSD <path> refused, or without the folder's own entry
    };
    // Lists the folder in one round trip (STAT over the control connection)
    // or with MLSD naming it (no directory change), where the server has not
    // shown that it cannot; nullopt when the usual way is to list it.
    std::optional<bool> listQuickly(FtpSession& session, const std::string& relative,
                                    const std::string& directory, FolderListing& listing,
                                    CheaperTried& tried);
    // What a folder listed the usual way after the cheaper ways teaches of them.
    void learnFrom(const CheaperTried& tried);
    // A listing of that many entry lines came whole over a data connection.
    void learntWhole(std::size_t lines);
    // Puts one listed entry into the tree (unless ignored), noting its name.
    void takeEntry(const std::string& relative, RemoteEntry&& entry, FolderListing& listing);
    // Puts a listing's entries into the tree as readListing does.
    bool takeEntries(const std::string& relative, std::vector<RemoteEntry>&& entries,
                     std::size_t lines, FolderListing& listing);
    // Whether a master file or folder directly in the folder is missing from
    // the entries: the usual listing then confirms it, as a listing cut
    // short without a word would look the same.
    bool mastersMissing(const std::string& relative, const std::vector<RemoteEntry>& entries) const;

    // ---- downloads begun while the walk goes on (row_early_downloads.cpp) ----

    // Queues the download of each file just listed whose content the cycle
    // will surely download (no mark yet, a mark past the window, always
    // verified): the first cycle's downloads start with the first folder.
    void queueEarlyDownloads(SiteWorkers& workers, const std::string& relative,
                             const std::vector<std::string>& files);
    bool surelyDownloaded(const std::string& path) const;
    void downloadEarly(FtpSession& session, const std::string& path);
    // The fingerprint of the content downloaded early, taken from what is kept.
    std::optional<std::string> takeEarlyDownload(const std::string& path);

    // ---- names the listings hide (row_hidden_names.cpp) ----

    // Where the row's listings showed no name beginning with ".", asks for
    // each master so named by name: what the server has joins the remote
    // tree, what it has not is unseen (neither checked nor restored).
    void findHiddenNames(SiteWorkers& workers, const SiteTree& local);
    void probeHidden(FtpSession& session, SiteWorkers& workers, const std::string& relative,
                     bool folder);
    // The one line on what the row could not see, said once while it stands.
    void sayHiddenNames(std::size_t found);

    // ---- quick pass and schedule (row_schedule.cpp) ----

    // Opens the row's state, unless every file is verified every cycle.
    void openState();
    // Seconds since the epoch by the row's clock.
    std::int64_t clockNow() const;
    // How each Compare finding is settled this cycle.
    enum class Plan : char {
        Download, // its content is downloaded: new, due, overdue, or always verified
        Trusted,  // its facts and master are as when its content last matched, and
                  // its turn has not come: no contact at all
        // Its facts moved (or its listed time may yet hide a change) since a
        // download within the window: the server's fingerprint may spare one.
        MayVouch,
    };
    // Plans every finding: Trusted where the listed facts and the master
    // are as when the content last matched, the mark is settled, and its
    // turn to be verified has not come.
    void planVerification(const SiteTree& local);
    bool alwaysVerified(const std::string& relative) const;
    // Whether the mark's listed time had surely stopped moving when its
    // content was last confirmed; if not, a later change within the same
    // tick could have left the listing as it was.
    static bool settled(const PathState& mark);
    // What the state keeps of a path whose content was just seen to match.
    PathState factsOf(const std::string& relative, const std::string& fingerprint) const;
    // A mark renewed on the server's word: the new facts, but the time of
    // the last download kept.
    PathState vouchedFactsOf(const std::string& relative, const std::string& fingerprint) const;
    // The master's fingerprint as the state knows it, when the master has
    // not changed since it was taken; empty otherwise.
    std::string knownMasterFingerprint(const std::string& relative) const;
    // At the end of a row gone through whole: paths no longer compared are
    // dropped and the cycle's time noted.
    void finishState();
    void stateProblems();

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
    // Whether the path lies below the row's remote folder, as every path that
    // is downloaded, uploaded, made or deleted must; if not, says so and
    // that it was not notDone.
    bool liesBelow(const std::string& relative, const char* notDone);

    void act(FtpSession& session, std::size_t index);
    Outcome compare(FtpSession& session, const SiteFinding& finding, Plan plan);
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

    // Takes the outcome of a finding and writes those now due.
    void settled(std::size_t index, std::unique_ptr<Outcome> outcome);
    // Writes the outcomes in path order as far as they are settled, each
    // freed once written; at the end, every settled one that is left.
    void writeOutcomes(bool atEnd = false);
    void writeOutcome(std::size_t index);
    // The site put right: such a finding is news every time it happens.
    static bool isRepair(const std::string& status);
    // What tells this finding from another for the reminders.
    std::string identityOf(const SiteFinding& finding, const Outcome& outcome,
                           const std::vector<std::string>& lines) const;
    FindingRecord recordOf(const SiteFinding& finding, const Outcome& outcome, bool folder) const;
    void error(const std::string& message);
    void errorLocked(const std::string& message) { error(message); }

    enum class Mlsd { Unknown, Yes, No };
    enum class ListAll { Unknown, Yes, No }; // whether the server understands "LIST -a"
    enum class Learnt { Unknown, Yes, No };

    const std::string& appFolder_;
    Logs& logs_;
    std::string localRoot_;
    std::string remoteRoot_;
    const SentinelOptions& options_;
    const SiteSettings& settings_;
    const IgnorePatterns& ignore_;
    const IgnorePatterns& alwaysVerify_;
    const OwnFolder& workFolder_;
    const std::function<std::int64_t()>& now_;
    std::vector<std::string>& report_;
    std::vector<std::string>& details_;
    std::mutex& reportMutex_;

    std::mutex treeMutex_;
    SiteTree remote_;
    std::atomic<Mlsd> mlsd_{Mlsd::Unknown};
    std::atomic<ListAll> listAll_{ListAll::Unknown};
    std::atomic<Learnt> stat_{Learnt::Unknown};       // STAT -a lists a folder
    std::atomic<Learnt> mlsdByPath_{Learnt::Unknown}; // MLSD <path> lists a folder
    // The most entry lines of a listing the server sent whole over a data
    // connection in this cycle, where it owns up to a cut: a STAT reply,
    // which a server may cut at its limit without a word, is trusted only
    // when shorter.
    std::atomic<std::size_t> wholeListingLines_{0};
    std::atomic<bool> overSftp_{false};
    // Some listing of the row showed a name beginning with "." (not "." or "..").
    std::atomic<bool> hiddenNamesListed_{false};
    std::atomic<std::size_t> hiddenFound_{0}; // masters found by name that no listing showed
    std::atomic<std::size_t> listed_{0};      // lines of the row's remote listings so far
    std::vector<SiteFinding> findings_;
    // Settled outcomes not yet written (the others are null), so that a vast
    // row holds only a few at a time; under reportMutex_.
    std::vector<std::unique_ptr<Outcome>> outcomes_;
    std::size_t written_ = 0; // outcomes before this are written
    CycleTally* tally_;
    Journal* journal_;
    FindingReminders* reminders_;
    ServerFingerprints* fingerprints_;   // the cycle's, when its compares may use them
    std::vector<FindingRecord>* mailed_; // the findings the report tells of, under reportMutex_
    const SiteTree* local_ = nullptr;
    const SiteTree* walkedMasters_ = nullptr; // the masters, while the remote walk runs
    std::int64_t cycleTime_ = 0;              // when the row's cycle began
    std::int64_t listedAt_ = 0;               // when the row's remote listing was complete
    std::unique_ptr<RowState> state_;
    std::vector<Plan> plan_; // per finding
    std::mutex earlyMutex_;
    std::unordered_map<std::string, std::string> early_; // path to the fingerprint downloaded
};

} // namespace site_detail
