#include "site/row_check.h"

#include "site/ignore_patterns.h"
#include "site/site_settings.h"
#include "site/site_workers.h"
#include "transport/ftp_session.h"

#include <cerrno>
#include <set>

namespace site_detail {

namespace {

// Lines not understood that are named one by one; the rest are counted.
constexpr std::size_t namedUnknownLines = 10;

SiteEntry::Kind kindOf(RemoteEntry::Kind kind) {
    switch (kind) {
    case RemoteEntry::Kind::Folder:
        return SiteEntry::Kind::Folder;
    case RemoteEntry::Kind::Link:
        return SiteEntry::Kind::Link;
    case RemoteEntry::Kind::File:
        break;
    }
    return SiteEntry::Kind::File;
}

} // namespace

void RowCheck::listRemote(FtpSession& session, SiteWorkers& workers, const std::string& relative,
                          int depth) {
    {
        std::lock_guard lock(treeMutex_);
        if (remote_.stopped)
            return;
    }
    const std::string directory = remoteJoin(remoteRoot_, relative);
    FolderListing listing;
    const bool listed = fetchListing(session, relative, directory, listing);
    std::lock_guard lock(treeMutex_);
    if (listing.tooMany) {
        if (!remote_.stopped)
            errorLocked("Remote folder " + singleLine(remoteRoot_) + " lists more than " +
                        std::to_string(settings_.maxPaths) +
                        " paths (MaxPaths in the [SITE] section of Settings.ini); folder row "
                        "stopped");
        remote_.stopped = true;
        return;
    }
    if (!listed) {
        if (session.cancelled() || remote_.stopped)
            return;
        remote_.unreadFolders.insert(relative);
        if (relative.empty())
            remote_.stopped = true;
        errorLocked("Cannot list remote folder " + singleLine(directory) + " (" +
                    session.failureText() + ")");
        return;
    }
    if (listing.unknownLines > 0) {
        remote_.doubtfulFolders.insert(relative);
        for (const auto& line : listing.namedLines)
            errorLocked("Listing of remote folder " + singleLine(directory) +
                        " holds a line not understood: " + singleLine(line) +
                        "; nothing in it is quarantined");
        if (listing.unknownLines > listing.namedLines.size())
            errorLocked("Listing of remote folder " + singleLine(directory) + " holds " +
                        std::to_string(listing.unknownLines - listing.namedLines.size()) +
                        " more lines not understood");
    }
    if (remote_.stopped)
        return;
    if (!listing.subfolders.empty() && depth + 1 > maxSiteDepth) {
        remote_.stopped = true;
        errorLocked(
            "Remote folder " +
            singleLine(remoteJoin(remoteRoot_, childPath(relative, listing.subfolders.front()))) +
            " lies deeper than " + std::to_string(maxSiteDepth) + " levels");
        return;
    }
    for (const auto& name : listing.subfolders) {
        std::string path = childPath(relative, name);
        workers.add([this, &workers, path = std::move(path), depth](FtpSession& next) {
            listRemote(next, workers, path, depth + 1);
        });
    }
}

// MLSD where the server has it (it says what is a folder without
// guessing), LIST otherwise. MLSD may report a link as what it points to,
// so the LIST of the same folder names the links, which are never entered.
// SFTP has no MLSD: libcurl lists its folders in the "ls -l" form.
bool RowCheck::fetchListing(FtpSession& session, const std::string& relative,
                            const std::string& directory, FolderListing& listing) {
    if (mlsd_ != Mlsd::No && session.transport() != FtpTransport::Sftp) {
        if (readListing(session, relative, directory, true, listing)) {
            mlsd_ = Mlsd::Yes;
            return markLinks(session, relative, directory, listing);
        }
        if (listing.tooMany || session.cancelled() || session.connectionLost() ||
            !session.directoryReached() || mlsd_ == Mlsd::Yes)
            return false;
        mlsd_ = Mlsd::No; // refused once the folder was reached: the server lacks it
        listing = {};
    }
    return readListing(session, relative, directory, false, listing);
}

// Each entry goes into the remote tree as its line arrives; the lines are
// counted against the row's bound as they come, and the transfer is ended
// the moment they pass it.
bool RowCheck::readListing(FtpSession& session, const std::string& relative,
                           const std::string& directory, bool mlsd, FolderListing& listing) {
    ListingReader reader(
        mlsd ? ListingReader::Form::Mlsd : ListingReader::Form::List,
        [this, &relative, &listing](RemoteEntry&& entry) {
            const std::string path = childPath(relative, entry.name);
            SiteEntry found{kindOf(entry.kind), entry.size, std::move(entry.time)};
            if (ignore_.ignores(path, found.kind == SiteEntry::Kind::Folder))
                return;
            std::lock_guard lock(treeMutex_);
            const bool folder = found.kind == SiteEntry::Kind::Folder;
            remote_.entries.insert_or_assign(path, std::move(found));
            if (folder)
                listing.subfolders.push_back(std::move(entry.name));
        },
        namedUnknownLines);
    std::size_t counted = 0;
    const bool done = session.list(
        directory, mlsd, [this, &reader, &counted, &listing](const char* data, std::size_t size) {
            reader.feed({data, size});
            const std::size_t added = reader.lines() - counted;
            counted = reader.lines();
            if (listed_.fetch_add(added) + added > settings_.maxPaths) {
                listing.tooMany = true;
                return EFBIG;
            }
            return 0;
        });
    if (!done)
        return false;
    reader.finish();
    if (listed_.fetch_add(reader.lines() - counted) + (reader.lines() - counted) >
        settings_.maxPaths) {
        listing.tooMany = true;
        return false;
    }
    listing.namedLines = reader.unknownLines();
    listing.unknownLines = reader.unknownLineCount();
    return true;
}

// Only the links of the plain listing are kept: its other lines were
// already read from MLSD, and are bounded like them.
bool RowCheck::markLinks(FtpSession& session, const std::string& relative,
                         const std::string& directory, FolderListing& listing) {
    std::set<std::string> links;
    ListingReader reader(
        ListingReader::Form::List,
        [&links](RemoteEntry&& entry) {
            if (entry.kind == RemoteEntry::Kind::Link)
                links.insert(std::move(entry.name));
        },
        0);
    const bool done = session.list(directory, false,
                                   [this, &reader, &listing](const char* data, std::size_t size) {
                                       reader.feed({data, size});
                                       if (reader.lines() > settings_.maxPaths) {
                                           listing.tooMany = true;
                                           return EFBIG;
                                       }
                                       return 0;
                                   });
    if (!done)
        return false;
    reader.finish();
    if (links.empty())
        return true;
    std::lock_guard lock(treeMutex_);
    for (const auto& name : links) {
        const auto entry = remote_.entries.find(childPath(relative, name));
        if (entry != remote_.entries.end())
            entry->second.kind = SiteEntry::Kind::Link;
    }
    std::erase_if(listing.subfolders,
                  [&links](const std::string& name) { return links.count(name) > 0; });
    return true;
}

} // namespace site_detail
