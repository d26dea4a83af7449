// Master files and folders whose names begin with "." where the server's
// listings show no such name, even when asked with "LIST -a" (vsftpd with
// hide_file, a host that filters them): each is asked for by name, so that a
// defaced .htaccess is compared like any file, and one the server will not
// give is neither taken for missing nor uploaded every cycle.
#include "site/row_check.h"

#include "alerts/finding_reminders.h"
#include "records/logs.h"
#include "site/site_statuses.h"
#include "site/site_workers.h"
#include "transport/ftp_session.h"

#include <algorithm>
#include <set>

namespace site_detail {

namespace {

// Unseen paths named in the line; the rest are counted.
constexpr std::size_t namedUnseen = 5;

int depthOf(const std::string& relative) {
    return static_cast<int>(std::count(relative.begin(), relative.end(), '/'));
}

} // namespace

void RowCheck::findHiddenNames(SiteWorkers& workers, const SiteTree& local) {
    // MLSD and SFTP list every name; hiding is a habit of LIST.
    if (remote_.stopped || overSftp_ || mlsd_ == Mlsd::Yes || hiddenNamesListed_)
        return;
    // Rounds: a hidden folder found by name is listed, and the hidden names
    // below it are asked for in the next round.
    std::set<std::string> asked;
    for (;;) {
        std::vector<std::pair<std::string, bool>> wanted; // path, folder
        {
            std::lock_guard lock(treeMutex_);
            for (const auto& [path, entry] : local.entries) {
                if (entry.kind == SiteEntry::Kind::Link || !baseName(path).starts_with('.') ||
                    remote_.entries.count(path) || asked.count(path))
                    continue;
                const std::string parent = parentPath(path);
                if (!parent.empty()) {
                    const auto folder = remote_.entries.find(parent);
                    if (folder == remote_.entries.end() ||
                        folder->second.kind != SiteEntry::Kind::Folder ||
                        remote_.unreadFolders.count(parent))
                        continue;
                }
                wanted.emplace_back(path, entry.kind == SiteEntry::Kind::Folder);
            }
        }
        if (wanted.empty() || hiddenNamesListed_)
            break;
        for (const auto& [path, folder] : wanted) {
            asked.insert(path);
            workers.add([this, &workers, path, folder](FtpSession& session) {
                probeHidden(session, workers, path, folder);
            });
        }
        workers.runAll();
        if (workers.stopped() || workers.droppedTasks() > 0 || remote_.stopped)
            return;
    }
    sayHiddenNames(hiddenFound_);
}

void RowCheck::probeHidden(FtpSession& session, SiteWorkers& workers, const std::string& relative,
                           bool folder) {
    if (!remotePathBelow(remoteRoot_, relative)) {
        std::lock_guard lock(treeMutex_);
        remote_.unseenPaths.insert(relative);
        return;
    }
    if (folder) {
        if (session.changeDirectory(remotePathOf(relative))) {
            {
                std::lock_guard lock(treeMutex_);
                SiteEntry entry;
                entry.kind = SiteEntry::Kind::Folder;
                remote_.entries.insert_or_assign(relative, std::move(entry));
            }
            ++hiddenFound_;
            listRemote(session, workers, relative, depthOf(relative) + 1);
            return;
        }
    } else if (const auto facts = session.fileFacts(remoteFolderOf(relative), baseName(relative))) {
        // Without a time the size proves nothing: the content is verified
        // every cycle.
        SiteEntry entry;
        entry.size = facts->time.empty() ? -1 : facts->size;
        entry.time = facts->time;
        {
            std::lock_guard lock(treeMutex_);
            remote_.entries.insert_or_assign(relative, std::move(entry));
        }
        ++hiddenFound_;
        return;
    }
    if (session.cancelled())
        return;
    std::lock_guard lock(treeMutex_);
    remote_.unseenPaths.insert(relative);
    // A refusal or a missing name is what hiding looks like; anything else
    // is a failure of its own.
    if (session.connectionLost())
        errorLocked("Cannot ask the server for " + singleLine(remotePathOf(relative)) + " (" +
                    session.failureText() + ")");
}

void RowCheck::sayHiddenNames(std::size_t found) {
    std::lock_guard lock(reportMutex_);
    if (found == 0 && remote_.unseenPaths.empty())
        return;
    std::string line = "Remote folder " + singleLine(remoteRoot_) +
                       " lists no names beginning with \".\"" +
                       (listAll_ == ListAll::Yes ? " even when asked (LIST -a)" : "") + ": ";
    std::string identity = "hidden names\n" + remoteRoot_ + "\n" + std::to_string(found);
    if (found > 0)
        line += std::to_string(found) +
                (found == 1 ? " master so named was" : " masters so named were") +
                " found by name and checked, but a file so named planted on the server cannot be "
                "seen; ";
    if (!remote_.unseenPaths.empty()) {
        const std::size_t count = remote_.unseenPaths.size();
        line += std::to_string(count) + (count == 1 ? " master" : " masters") + " (";
        std::size_t named = 0;
        for (const auto& path : remote_.unseenPaths) {
            identity += "\n" + path;
            if (named < namedUnseen)
                line += (named++ > 0 ? ", " : "") + singleLine(path);
        }
        if (count > named)
            line += ", ...";
        line += std::string(count == 1 ? ") is" : ") are") +
                " not given by name either (the server hides and refuses such names, or they were "
                "deleted): not checked and not restored; ";
    }
    // A server that takes "-a" hides them on purpose; one that does not may
    // show them when told to list them always.
    line += listAll_ == ListAll::Yes
                ? "the host's server settings hide them (vsftpd: hide_file, deny_file)"
                : "hosts list them always with a setting such as vsftpd's force_dot_files=YES";
    // Said when it first stands (or changes), as a standing finding is
    // mailed once: the same line every cycle would bury the rest.
    if (reminders_ && !reminders_->admit(identity, errorPrefix + line, false))
        return;
    logs_.writeErrorLine(errorPrefix + line);
    report_.push_back(errorPrefix + line);
}

} // namespace site_detail
