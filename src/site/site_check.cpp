#include "site/site_check.h"

#include "config/file_system.h"
#include "config/monitored_list.h"
#include "config/own_files.h"
#include "history/journal.h"
#include "history/mail_details.h"
#include "report/clock.h"
#include "report/logs.h"
#include "report/system_error.h"
#include "sentinel/cycle_tally.h"
#include "sentinel/fingerprint.h"
#include "sentinel/ftp_session.h"
#include "sentinel/statuses.h"
#include "sentinel/stop_signal.h"
#include "site/remote_listing.h"
#include "site/site_classifier.h"
#include "site/site_settings.h"
#include "site/site_workers.h"
#include "transport/transport_setup.h"

#include <atomic>
#include <cerrno>
#include <fcntl.h>
#include <mutex>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace {

const std::string statusMissing = "!!!MISSING!!!";
const std::string statusRestored = "!!!MISSING!!! ==> RESTORED !!!";
const std::string statusRestoreError = "!!!MISSING!!! ==> ERROR ON UPLOAD ORIGINAL FILE ";
const std::string statusUnknown = "!!!UNKNOWN FILE!!!";
const std::string statusQuarantined = "!!!UNKNOWN FILE!!! ==> QUARANTINED !!!";
const std::string statusQuarantineError = "!!!UNKNOWN FILE!!! ==> ERROR ON QUARANTINE !!!";

const std::string errorPrefix = "Error #16 : ";

// A name or line fit for one log line: control characters shown as "?".
std::string printable(std::string text) {
    for (char& c : text)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F)
            c = '?';
    return text;
}

std::string remoteJoin(const std::string& root, const std::string& relative) {
    if (relative.empty())
        return root;
    if (root.empty())
        return relative;
    return root.back() == '/' ? root + relative : root + "/" + relative;
}

std::string baseName(const std::string& path) {
    const auto slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Counts a finding's outcome for the cycle's summary: a compared file (and
// whether it differed and was fixed), a missing or an unknown one.
void countOutcome(CycleTally& tally, const std::string& status) {
    if (status == statusNormal) {
        tally.addChecked();
    } else if (status.rfind("!!!DIFFERENT!!!", 0) == 0) {
        tally.addChecked();
        tally.addDifferent();
        if (status == statusFixed)
            tally.addFixed();
    } else if (status.rfind(statusMissing, 0) == 0) {
        tally.addMissing();
    } else if (status.rfind(statusUnknown, 0) == 0) {
        tally.addUnknown();
    }
}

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
void settle(Outcome& outcome, const std::string& status, const std::string& mailText) {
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
             std::mutex& reportMutex, CycleTally* tally, Journal* journal)
        : appFolder_(appFolder), logs_(logs), localRoot_(row.localPath),
          remoteRoot_(row.remoteDirectory), options_(options), settings_(settings), ignore_(ignore),
          workFolder_(workFolder), report_(report), details_(details), reportMutex_(reportMutex),
          tally_(tally), journal_(journal) {
        while (localRoot_.size() > 1 && localRoot_.back() == '/')
            localRoot_.pop_back();
    }

    void run(SiteWorkers& workers) {
        if (!isDirectory(localRoot_)) {
            error("Folder " + localRoot_ + " does not exist; folder row not checked");
            return;
        }
        const SiteTree local = walkLocalFolder(localRoot_, ignore_);
        for (const auto& message : local.errors)
            error(message);
        if (local.stopped) {
            error("Folder row " + localRoot_ + " not checked");
            return;
        }

        workers.add([this, &workers](FtpSession& session) { listRemote(session, workers, "", 0); });
        workers.runAll();
        if (workers.stopped())
            return;
        if (workers.droppedTasks() > 0 || remote_.stopped) {
            error("Remote folder " + remoteRoot_ + " not checked (" +
                  (remote_.stopped ? "see the lines before" : "the connections were lost") + ")");
            return;
        }

        findings_ = classifySite(local, remote_);
        outcomes_.resize(findings_.size());
        local_ = &local;
        for (std::size_t i = 0; i < findings_.size(); ++i)
            workers.add([this, i](FtpSession& session) { act(session, i); });
        workers.runAll();
        writeOutcomes();
        local_ = nullptr;
    }

private:
    // ---- remote walk ----

    void listRemote(FtpSession& session, SiteWorkers& workers, const std::string& relative,
                    int depth) {
        const std::string directory = remoteJoin(remoteRoot_, relative);
        std::optional<ParsedListing> parsed = fetchListing(session, directory);
        if (!parsed) {
            if (session.cancelled())
                return;
            std::lock_guard lock(treeMutex_);
            remote_.unreadFolders.insert(relative);
            if (relative.empty())
                remote_.stopped = true;
            errorLocked(
                (relative.empty() ? "Cannot list remote folder " : "Cannot list remote folder ") +
                printable(directory) + " (" + session.failureText() + ")");
            return;
        }
        std::vector<std::string> subfolders;
        {
            std::lock_guard lock(treeMutex_);
            if (!parsed->unknownLines.empty()) {
                remote_.doubtfulFolders.insert(relative);
                for (const auto& line : parsed->unknownLines)
                    errorLocked("Listing of remote folder " + printable(directory) +
                                " holds a line not understood: " + printable(line) +
                                "; nothing in it is quarantined");
            }
            for (const RemoteEntry& entry : parsed->entries) {
                const std::string path = childPath(relative, entry.name);
                SiteEntry found{SiteEntry::Kind::File, entry.size};
                if (entry.kind == RemoteEntry::Kind::Folder)
                    found.kind = SiteEntry::Kind::Folder;
                else if (entry.kind == RemoteEntry::Kind::Link)
                    found.kind = SiteEntry::Kind::Link;
                if (ignore_.ignores(path, found.kind == SiteEntry::Kind::Folder))
                    continue;
                remote_.entries[path] = found;
                if (found.kind == SiteEntry::Kind::Folder)
                    subfolders.push_back(path);
            }
            if (!subfolders.empty() && depth + 1 > maxSiteDepth) {
                remote_.stopped = true;
                errorLocked("Remote folder " +
                            printable(remoteJoin(remoteRoot_, subfolders.front())) +
                            " lies deeper than " + std::to_string(maxSiteDepth) + " levels");
                return;
            }
            if (remote_.stopped)
                return;
        }
        for (const auto& path : subfolders)
            workers.add([this, &workers, path, depth](FtpSession& next) {
                listRemote(next, workers, path, depth + 1);
            });
    }

    // MLSD where the server has it (it says what is a folder without
    // guessing), LIST otherwise. MLSD may report a link as what it points to,
    // so the LIST of the same folder names the links, which are never entered.
    // SFTP has no MLSD: libcurl lists its folders in the "ls -l" form.
    std::optional<ParsedListing> fetchListing(FtpSession& session, const std::string& directory) {
        std::string text;
        if (mlsd_ != Mlsd::No && session.transport() != FtpTransport::Sftp) {
            if (session.list(directory, true, text)) {
                mlsd_ = Mlsd::Yes;
                ParsedListing parsed = parseMlsdListing(text);
                std::string plain;
                if (!session.list(directory, false, plain))
                    return std::nullopt;
                markLinks(parsed, parseListListing(plain));
                return parsed;
            }
            if (session.cancelled() || session.connectionLost() || !session.directoryReached() ||
                mlsd_ == Mlsd::Yes)
                return std::nullopt;
            mlsd_ = Mlsd::No; // refused once the folder was reached: the server lacks it
        }
        if (!session.list(directory, false, text))
            return std::nullopt;
        return parseListListing(text);
    }

    static void markLinks(ParsedListing& parsed, const ParsedListing& plain) {
        for (const RemoteEntry& entry : plain.entries) {
            if (entry.kind != RemoteEntry::Kind::Link)
                continue;
            for (RemoteEntry& candidate : parsed.entries)
                if (candidate.name == entry.name)
                    candidate.kind = RemoteEntry::Kind::Link;
        }
    }

    // ---- actions ----

    std::string localPathOf(const std::string& relative) const {
        return localRoot_ + "/" + relative;
    }
    std::string remotePathOf(const std::string& relative) const {
        return remoteJoin(remoteRoot_, relative);
    }
    std::string remoteFolderOf(const std::string& relative) const {
        return remoteJoin(remoteRoot_, parentPath(relative));
    }
    std::string deleteCommand(const FtpSession& session, const std::string& relative) const {
        return deleteFileCommand(session.transport(), remoteFolderOf(relative), baseName(relative));
    }

    void act(FtpSession& session, std::size_t index) {
        const SiteFinding& finding = findings_[index];
        Outcome& outcome = outcomes_[index];
        switch (finding.kind) {
        case SiteFinding::Kind::Compare:
            outcome = compare(session, finding);
            break;
        case SiteFinding::Kind::Missing:
            outcome = restoreFile(session, finding.path);
            break;
        case SiteFinding::Kind::MissingFolder:
            outcome = restoreFolder(session, finding);
            break;
        case SiteFinding::Kind::Unknown:
            outcome = unknownFile(session, finding);
            break;
        case SiteFinding::Kind::UnknownFolder:
            outcome = unknownFolder(session, finding);
            break;
        case SiteFinding::Kind::UnknownLink:
            error("Remote " + printable(remotePathOf(finding.path)) +
                  " is a symbolic link; it is never followed nor quarantined");
            outcome = {statusUnknown, statusUnknown};
            break;
        case SiteFinding::Kind::LeftoverUpload:
            // Our own copy of an upload that broke off: dropped without a finding.
            session.runCommands(remoteFolderOf(finding.path),
                                {deleteCommand(session, finding.path)});
            break;
        case SiteFinding::Kind::LocalLink:
            error("Master " + localPathOf(finding.path) +
                  " is a symbolic link; it is never followed and not checked");
            break;
        case SiteFinding::Kind::KindConflict:
            error("Master " + localPathOf(finding.path) + " and remote " +
                  printable(remotePathOf(finding.path)) +
                  " are not of the same kind (file, folder, link); not checked");
            break;
        }
        // A stop that broke off the repair is no finding of its own.
        if (session.cancelled() && outcome.status.find("ERROR ON") != std::string::npos)
            outcome = {};
    }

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
    std::optional<Fetched> fetch(FtpSession& session, const std::string& relative, bool keepCopy) {
        if (keepCopy && !workFolder_.isOpen()) {
            error("Cannot download " + printable(remotePathOf(relative)) + " (" +
                  systemErrorText(workFolder_.error()) + ")");
            return std::nullopt;
        }
        Fetched fetched;
        int fd = -1;
        if (keepCopy) {
            std::string temp;
            fd = createTempFileIn(workFolder_.fd(), ".download-", temp);
            if (fd < 0) {
                error("Cannot download " + printable(remotePathOf(relative)) + " (" +
                      systemErrorText(errno) + ")");
                return std::nullopt;
            }
            fetched.temp = temp;
        }
        TMD5 md5;
        const bool received =
            session.retrieveByPath(remoteFolderOf(relative), baseName(relative),
                                   [&md5, fd](const char* data, std::size_t size) {
                                       md5.Update(data, static_cast<std::uint32_t>(size));
                                       return fd < 0 ? 0 : writeAll(fd, data, size);
                                   });
        const int localError = session.localWriteError();
        const bool closed = fd < 0 || ::close(fd) == 0;
        if (received && closed && localError == 0) {
            fetched.fingerprint = md5.DigestText().substr(0, 32);
            return fetched;
        }
        if (fetched.temp)
            dropTemp(*fetched.temp);
        if (!session.cancelled())
            error("Cannot download " + printable(remotePathOf(relative)) + " (" +
                  (localError ? systemErrorText(localError) : session.failureText()) + ")");
        return std::nullopt;
    }

    // Writes the bytes whole; 0, or the errno value of the failed write.
    static int writeAll(int fd, const char* data, std::size_t size) {
        while (size > 0) {
            const ssize_t n = ::write(fd, data, size);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                return n < 0 ? errno : ENOSPC;
            data += n;
            size -= static_cast<std::size_t>(n);
        }
        return 0;
    }

    void dropTemp(const std::string& temp) const { ::unlinkat(workFolder_.fd(), temp.c_str(), 0); }

    std::string tempPath(const std::string& temp) const { return appFolder_ + "TempWork/" + temp; }

    // Keeps the fetched copy in Different Files under its fingerprint; with
    // create, the folder is made when missing. False with the error written.
    // keptName gets the fingerprint when a copy of it is there now.
    bool keep(const std::string& temp, const std::string& relative, bool create,
              std::string* keptName = nullptr) {
        const std::string folderText = appFolder_ + "Different Files/";
        const OwnFolder kept = OwnFolder::open(appFolder_ + "Different Files", create);
        if (!kept.isOpen()) {
            if (create || kept.notARealFolder())
                error("Cannot copy different file " + printable(relative) + " to " + folderText +
                      " (" + systemErrorText(kept.error()) + ")");
            return !create;
        }
        try {
            const std::string name = fileFingerprint(tempPath(temp));
            if (::linkat(workFolder_.fd(), temp.c_str(), kept.fd(), name.c_str(), 0) == 0 ||
                errno == EEXIST) {
                if (keptName)
                    *keptName = name;
                return true;
            }
            if (errno != EXDEV) {
                error("Cannot copy different file " + printable(relative) + " to " + folderText +
                      " (" + systemErrorText(errno) + ")");
                return false;
            }
            const bool copied = copyAcross(temp, kept, name, relative, folderText);
            if (copied && keptName)
                *keptName = name;
            return copied;
        } catch (...) {
            error("Cannot copy different file " + printable(relative) + " to " + folderText);
            return false;
        }
    }

    bool copyAcross(const std::string& temp, const OwnFolder& kept, const std::string& name,
                    const std::string& relative, const std::string& folderText) {
        std::string content;
        if (readWholeFile(tempPath(temp), content) == 0) {
            std::string partial;
            const int out = createTempFileIn(kept.fd(), ".partial-", partial);
            if (out >= 0) {
                const bool written = ::write(out, content.data(), content.size()) ==
                                     static_cast<ssize_t>(content.size());
                const bool closed = ::close(out) == 0;
                const bool linked =
                    written && closed &&
                    (::linkat(kept.fd(), partial.c_str(), kept.fd(), name.c_str(), 0) == 0 ||
                     errno == EEXIST);
                ::unlinkat(kept.fd(), partial.c_str(), 0);
                if (linked)
                    return true;
            }
        }
        error("Cannot copy different file " + printable(relative) + " to " + folderText + " (" +
              systemErrorText(errno) + ")");
        return false;
    }

    bool upload(FtpSession& session, const std::string& relative, bool createFolders) {
        const std::string master = localPathOf(relative);
        const int fd = ::open(master.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
        struct stat info {};
        if (fd < 0 || ::fstat(fd, &info) != 0) {
            const int code = errno;
            if (fd >= 0)
                ::close(fd);
            error("Cannot upload " + printable(remotePathOf(relative)) + " (" + master + ": " +
                  systemErrorText(code) + ")");
            return false;
        }
        const bool stored = session.store(remoteFolderOf(relative), baseName(relative), fd,
                                          info.st_size, createFolders);
        ::close(fd);
        if (!stored && !session.cancelled())
            error("Cannot upload " + printable(remotePathOf(relative)) + " (" +
                  session.failureText() + ")");
        return stored;
    }

    Outcome compare(FtpSession& session, const SiteFinding& finding) {
        const std::string master = localPathOf(finding.path);
        Outcome outcome;
        bool different = false;
        std::optional<std::string> temp;
        // The details of a mail need the live copy itself.
        const bool details = options_.mailDetails && options_.sendMail;
        // Sizes that differ settle it without a download, unless the foreign
        // copy is to be kept or shown in the mail.
        if (!options_.saveDifferent && !details && finding.localSize >= 0 &&
            finding.remoteSize >= 0 && finding.localSize != finding.remoteSize) {
            different = true;
            try {
                outcome.masterFingerprint = fileFingerprint(master);
            } catch (const EFOpenError&) {
                // Unknown; the upload below says why it cannot read the master.
            }
        } else {
            // The copy goes to disk only when it is kept or diffed for the mail.
            const auto fetched = fetch(session, finding.path, options_.saveDifferent || details);
            if (!fetched)
                return {};
            temp = fetched->temp;
            try {
                outcome.masterFingerprint = fileFingerprint(master);
                outcome.foreignFingerprint = fetched->fingerprint;
                different = outcome.masterFingerprint != outcome.foreignFingerprint;
            } catch (const EFOpenError& failure) {
                const int code = errno;
                if (temp)
                    dropTemp(*temp);
                error(std::string(failure.what()) + ": " + systemErrorText(code));
                return {};
            }
        }
        if (!different) {
            if (temp)
                dropTemp(*temp);
            return {statusNormal, {}};
        }
        if (temp && options_.saveDifferent)
            keep(*temp, finding.path, false, &outcome.keptCopy);
        if (temp && details)
            outcome.details =
                "File: " + printable(remotePathOf(finding.path)) + "\r\n" +
                findingDetailsText({remoteFolderOf(finding.path), master, tempPath(*temp),
                                    remotePathOf(finding.path), outcome.masterFingerprint,
                                    outcome.foreignFingerprint});
        if (temp)
            dropTemp(*temp);
        if (!options_.autoRepair)
            settle(outcome, statusNotUploaded, mailNotUploaded);
        else if (upload(session, finding.path, false))
            settle(outcome, statusFixed, statusFixed);
        else
            settle(outcome, statusUploadError + master, statusUploadError + master);
        return outcome;
    }

    Outcome restoreFile(FtpSession& session, const std::string& relative) {
        if (!options_.autoRepair)
            return {statusMissing, statusMissing};
        if (upload(session, relative, true))
            return {statusRestored, statusRestored};
        const std::string text = statusRestoreError + localPathOf(relative);
        return {text, text};
    }

    Outcome restoreFolder(FtpSession& session, const SiteFinding& finding) {
        if (!options_.autoRepair)
            return {statusMissing, statusMissing};
        bool allDone = makeFolder(session, finding.path);
        for (const auto& path : finding.below) {
            if (session.cancelled())
                return {};
            const auto entry = local_->entries.find(path);
            if (entry == local_->entries.end())
                continue;
            if (entry->second.kind == SiteEntry::Kind::Folder)
                allDone = makeFolder(session, path) && allDone;
            else if (entry->second.kind == SiteEntry::Kind::File)
                allDone = upload(session, path, true) && allDone;
        }
        if (allDone)
            return {statusRestored, statusRestored};
        const std::string text = statusRestoreError + localPathOf(finding.path);
        return {text, text};
    }

    bool makeFolder(FtpSession& session, const std::string& relative) {
        if (session.runCommands(remoteFolderOf(relative),
                                {makeFolderCommand(session.transport(), remoteFolderOf(relative),
                                                   baseName(relative))}))
            return true;
        if (!session.cancelled())
            error("Cannot create remote folder " + printable(remotePathOf(relative)) + " (" +
                  session.failureText() + ")");
        return false;
    }

    Outcome unknownFile(FtpSession& session, const SiteFinding& finding) {
        if (!settings_.quarantine)
            return {statusUnknown, statusUnknown};
        if (finding.doubtful) {
            error("Remote " + printable(remotePathOf(finding.path)) +
                  " not quarantined: its folder's listing holds lines not understood");
            return {statusQuarantineError, statusQuarantineError};
        }
        Outcome outcome;
        if (quarantine(session, finding.path, &outcome.keptCopy)) {
            outcome.foreignFingerprint = outcome.keptCopy;
            settle(outcome, statusQuarantined, statusQuarantined);
        } else {
            settle(outcome, statusQuarantineError, statusQuarantineError);
        }
        return outcome;
    }

    // Keeps the file, then deletes it from the server; nothing is deleted
    // that could not be kept first.
    bool quarantine(FtpSession& session, const std::string& relative,
                    std::string* keptName = nullptr) {
        const auto fetched = fetch(session, relative, true);
        if (!fetched)
            return false;
        const bool kept = keep(*fetched->temp, relative, true, keptName);
        dropTemp(*fetched->temp);
        if (!kept)
            return false;
        if (session.runCommands(remoteFolderOf(relative), {deleteCommand(session, relative)}))
            return true;
        if (!session.cancelled())
            error("Cannot delete " + printable(remotePathOf(relative)) + " (" +
                  session.failureText() + ")");
        return false;
    }

    Outcome unknownFolder(FtpSession& session, const SiteFinding& finding) {
        if (!settings_.quarantine)
            return {statusUnknown, statusUnknown};
        bool allDone = true;
        std::vector<std::string> folders{finding.path};
        for (const auto& path : finding.below) {
            if (session.cancelled())
                return {};
            const SiteEntry& entry = remote_.entries.at(path);
            const bool doubtful = remote_.doubtfulFolders.count(parentPath(path)) > 0;
            if (entry.kind == SiteEntry::Kind::Folder) {
                folders.push_back(path);
            } else if (entry.kind == SiteEntry::Kind::Link || doubtful) {
                error("Remote " + printable(remotePathOf(path)) +
                      (doubtful
                           ? " not quarantined: its folder's listing holds lines not understood"
                           : " is a symbolic link; it is never followed nor quarantined"));
                allDone = false;
            } else {
                allDone = quarantine(session, path) && allDone;
            }
        }
        if (!allDone)
            return {statusQuarantineError, statusQuarantineError};
        // Deepest first, so each folder is empty when it goes.
        for (auto folder = folders.rbegin(); folder != folders.rend(); ++folder) {
            if (!session.runCommands(
                    remoteFolderOf(*folder),
                    {removeFolderCommand(session.transport(), remoteFolderOf(*folder),
                                         baseName(*folder))})) {
                if (!session.cancelled())
                    error("Cannot remove remote folder " + printable(remotePathOf(*folder)) + " (" +
                          session.failureText() + ")");
                return {statusQuarantineError, statusQuarantineError};
            }
        }
        return {statusQuarantined, statusQuarantined};
    }

    // ---- log and report ----

    void writeOutcomes() {
        std::lock_guard lock(reportMutex_);
        for (std::size_t i = 0; i < findings_.size(); ++i) {
            const SiteFinding& finding = findings_[i];
            const Outcome& outcome = outcomes_[i];
            if (outcome.status.empty())
                continue;
            if (tally_)
                countOutcome(*tally_, outcome.status);
            const bool folder = finding.kind == SiteFinding::Kind::MissingFolder ||
                                finding.kind == SiteFinding::Kind::UnknownFolder;
            logs_.writeActivityLine(logs_.activityLogPath(),
                                    printable(finding.path) + (folder ? "/" : ""), outcome.status);
            if (journal_ && outcome.status != statusNormal)
                journal_->append(recordOf(finding, outcome, folder));
            if (!outcome.details.empty())
                details_.push_back(outcome.details);
            if (outcome.mailText.empty())
                continue;
            report_.push_back("File: " + printable(remotePathOf(finding.path)) +
                              (folder ? "/" : "") + " Status: " + outcome.mailText);
            for (const auto& path : finding.below) {
                const SiteTree& side =
                    finding.kind == SiteFinding::Kind::MissingFolder ? *local_ : remote_;
                const auto entry = side.entries.find(path);
                const bool isFolder =
                    entry != side.entries.end() && entry->second.kind == SiteEntry::Kind::Folder;
                report_.push_back("    " + printable(remotePathOf(path)) + (isFolder ? "/" : ""));
            }
        }
    }

    FindingRecord recordOf(const SiteFinding& finding, const Outcome& outcome, bool folder) const {
        FindingRecord record;
        record.row = FindingRecord::Row::Folder;
        record.file = printable(finding.path) + (folder ? "/" : "");
        record.localPath = localPathOf(finding.path);
        record.remoteFolder = remoteFolderOf(finding.path);
        record.remotePath = remotePathOf(finding.path);
        record.status = outcome.status;
        record.masterFingerprint = outcome.masterFingerprint;
        record.foreignFingerprint = outcome.foreignFingerprint;
        record.keptCopy = outcome.keptCopy;
        if (!folder && finding.kind != SiteFinding::Kind::Missing)
            record.foreignSize = finding.remoteSize;
        record.server = options_.server;
        return record;
    }

    void error(const std::string& message) {
        std::lock_guard lock(reportMutex_);
        logs_.writeErrorLine(errorPrefix + message);
        report_.push_back(errorPrefix + message);
    }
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
    const SiteTree* local_ = nullptr;
};

} // namespace

SiteCheck::SiteCheck(std::string appFolder, Logs& logs, const MonitoredFileList& folders,
                     FileCheck::ReportSender sendReport, FtpTimings timings, Journal* journal)
    : appFolder_(std::move(appFolder)), logs_(logs), folders_(folders),
      sendReport_(std::move(sendReport)), timings_(timings), journal_(journal) {}

void SiteCheck::checkFolders(const SentinelOptions& options, const StopSignal& stop,
                             const OwnFolder& workFolder, CycleTally* tally) {
    const auto ids = folders_.rowIds();
    if (ids.empty() || stop.requested())
        return;
    std::vector<std::string> report;
    std::vector<std::string> details;
    std::mutex reportMutex;
    try {
        const SiteSettings settings = loadSiteSettings(appFolder_);
        const IgnorePatterns ignore(settings.ignore);
        SiteWorkers workers(options, timings_, settings.connections, stop, appFolder_);
        std::string failure;
        if (!workers.logIn(failure)) {
            if (stop.requested())
                return;
            const std::string line =
                "Error #11 : Cannot connect to FTP Address: " + options.server + " (" + failure +
                ")";
            logs_.writeErrorLine(line);
            report.push_back(line);
        } else {
            for (const auto id : ids) {
                if (stop.requested())
                    return;
                const auto row = folders_.byId(id);
                if (!row)
                    continue;
                RowCheck(appFolder_, logs_, *row, options, settings, ignore, workFolder, report,
                         details, reportMutex, tally, journal_)
                    .run(workers);
            }
        }
    } catch (...) {
        const std::string line =
            errorPrefix + "Folder rows not checked (" + systemErrorText(errno) + ")";
        logs_.writeErrorLine(line);
        report.push_back(line);
    }
    if (stop.requested() || report.empty() || !options.sendMail || !sendReport_)
        return;
    std::string body = "Date: " + logs_.clock().shortDate() + " Time: " + logs_.clock().longTime() +
                       " Site: " + options.server + ":" + std::to_string(options.port) + "\r\n";
    for (const auto& line : report)
        body += line + "\r\n";
    // The details of each changed file follow the usual lines, each after a blank line.
    for (const auto& block : details)
        body += "\r\n" + block;
    sendReport_(body);
}
