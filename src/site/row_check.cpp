#include "site/row_check.h"

#include "config/file_system.h"
#include "config/monitored_list.h"
#include "sentinel/ftp_session.h"
#include "site/ignore_patterns.h"
#include "site/site_workers.h"

namespace site_detail {

RowCheck::RowCheck(const std::string& appFolder, Logs& logs, const MonitoredFile& row,
                   const SentinelOptions& options, const SiteSettings& settings,
                   const IgnorePatterns& ignore, const OwnFolder& workFolder,
                   std::vector<std::string>& report, std::vector<std::string>& details,
                   std::mutex& reportMutex, CycleTally* tally, Journal* journal,
                   FindingReminders* reminders)
    : appFolder_(appFolder), logs_(logs), localRoot_(row.localPath),
      remoteRoot_(row.remoteDirectory), options_(options), settings_(settings), ignore_(ignore),
      workFolder_(workFolder), report_(report), details_(details), reportMutex_(reportMutex),
      tally_(tally), journal_(journal), reminders_(reminders) {
    while (localRoot_.size() > 1 && localRoot_.back() == '/')
        localRoot_.pop_back();
}

void RowCheck::run(SiteWorkers& workers) {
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

void RowCheck::listRemote(FtpSession& session, SiteWorkers& workers, const std::string& relative,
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
            errorLocked("Remote folder " + printable(remoteJoin(remoteRoot_, subfolders.front())) +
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
std::optional<ParsedListing> RowCheck::fetchListing(FtpSession& session,
                                                    const std::string& directory) {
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

void RowCheck::markLinks(ParsedListing& parsed, const ParsedListing& plain) {
    for (const RemoteEntry& entry : plain.entries) {
        if (entry.kind != RemoteEntry::Kind::Link)
            continue;
        for (RemoteEntry& candidate : parsed.entries)
            if (candidate.name == entry.name)
                candidate.kind = RemoteEntry::Kind::Link;
    }
}

} // namespace site_detail
