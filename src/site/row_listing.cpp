#include "site/row_check.h"

#include "site/ignore_patterns.h"
#include "site/site_settings.h"
#include "site/site_workers.h"
#include "transport/ftp_session.h"

#include <cctype>
#include <cerrno>
#include <map>
#include <optional>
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

using Listing = FtpSession::Listing;

bool isHiddenName(const std::string& name) {
    return name.starts_with('.');
}

// The line that stops a row whose folder the server listed only in part:
// the folder, the server's limit, and how hosts raise it.
std::string cutListingLine(const std::string& directory, const std::string& reply) {
    std::string limit;
    const auto to = reply.find(" to ");
    if (to != std::string::npos) {
        std::size_t digits = to + 4;
        while (digits < reply.size() && std::isdigit(static_cast<unsigned char>(reply[digits])))
            ++digits;
        limit = reply.substr(to + 4, digits - to - 4);
    }
    return "Remote folder " + singleLine(directory) + " holds more entries than the server lists" +
           (limit.empty() ? std::string() : " (at most " + limit + " a listing)") +
           "; it answered \"" + singleLine(reply) +
           "\". Folder row stopped: what lies past the cut would be taken for missing, so "
           "nothing was changed on the server. The host raises the limit in the server's settings "
           "(Pure-FTPd: the first number of its -L option, LimitRecursion in its configuration)";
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
    if (session.transport() == FtpTransport::Sftp)
        overSftp_ = true;
    FolderListing listing;
    const bool listed = fetchListing(session, relative, directory, listing);
    std::lock_guard lock(treeMutex_);
    if (!listing.cut.empty()) {
        // Whatever lies past the cut would be taken for missing: nothing is
        // done on a half-seen folder.
        if (!remote_.stopped)
            errorLocked(cutListingLine(directory, listing.cut));
        remote_.stopped = true;
        return;
    }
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
    queueEarlyDownloads(workers, relative, listing.files);
}

// MLSD where the server has it (it says what is a folder without
// guessing), LIST otherwise. MLSD may report a link as what it points to,
// so the LIST of the same folder names the links, which are never entered.
// A server that owns up to cutting MLSD short may still send LIST whole.
// SFTP has no MLSD: libcurl lists its folders in the "ls -l" form.
bool RowCheck::fetchListing(FtpSession& session, const std::string& relative,
                            const std::string& directory, FolderListing& listing) {
    CheaperTried tried;
    if (const auto quick = listQuickly(session, relative, directory, listing, tried))
        return *quick;
    const bool listed = listUsualWay(session, relative, directory, listing);
    if (listed)
        learnFrom(tried);
    return listed;
}

bool RowCheck::listUsualWay(FtpSession& session, const std::string& relative,
                            const std::string& directory, FolderListing& listing) {
    if (mlsd_ != Mlsd::No && session.transport() != FtpTransport::Sftp) {
        if (readListing(session, relative, directory, ListForm::Facts, listing)) {
            mlsd_ = Mlsd::Yes;
            return markLinks(session, relative, directory, listing);
        }
        if (!listing.cut.empty() && !session.cancelled()) {
            mlsd_ = Mlsd::Yes;
            discard(relative, listing);
            return readLines(session, relative, directory, listing);
        }
        if (listing.tooMany || session.cancelled() || session.connectionLost() ||
            !session.directoryReached() || mlsd_ == Mlsd::Yes)
            return false;
        mlsd_ = Mlsd::No; // refused once the folder was reached: the server lacks it
        listing = {};
    }
    return readLines(session, relative, directory, listing);
}

// Names beginning with "." are hidden by many servers unless LIST is given
// "-a", which a few take for a name instead and then list nothing (or
// refuse). The first folder listed with ordinary names settles it: a
// listing with "-a" that shows none, where one without shows some, was not
// understood.
bool RowCheck::readLines(FtpSession& session, const std::string& relative,
                         const std::string& directory, FolderListing& listing) {
    if (session.transport() == FtpTransport::Sftp || listAll_ == ListAll::No)
        return readListing(session, relative, directory, ListForm::Lines, listing);
    const bool settled = listAll_ == ListAll::Yes;
    if (!readListing(session, relative, directory, ListForm::AllLines, listing)) {
        if (settled || listing.tooMany || !listing.cut.empty() || session.cancelled() ||
            session.connectionLost() || !session.directoryReached())
            return false;
        listAll_ = ListAll::No; // refused once the folder was reached
        discard(relative, listing);
        return readListing(session, relative, directory, ListForm::Lines, listing);
    }
    if (settled || listing.ordinaryNames > 0) {
        listAll_ = ListAll::Yes;
        return true;
    }
    const auto ordinary = listsOrdinaryNames(session, directory);
    if (!ordinary)
        return false;
    if (!*ordinary)
        return true; // the same names either way: nothing settled yet
    listAll_ = ListAll::No;
    discard(relative, listing);
    return readListing(session, relative, directory, ListForm::Lines, listing);
}

std::optional<bool> RowCheck::listsOrdinaryNames(FtpSession& session,
                                                 const std::string& directory) {
    bool ordinary = false;
    ListingReader reader(
        ListingReader::Form::List,
        [&ordinary](RemoteEntry&& entry) { ordinary = ordinary || !isHiddenName(entry.name); }, 0);
    const bool done = session.list(directory, Listing::Lines,
                                   [this, &reader](const char* data, std::size_t size) {
                                       reader.feed({data, size});
                                       return reader.lines() > settings_.maxPaths ? EFBIG : 0;
                                   });
    if (!done)
        return std::nullopt;
    reader.finish();
    return ordinary;
}

void RowCheck::discard(const std::string& relative, FolderListing& listing) {
    listed_ -= listing.lines;
    listing = {};
    std::lock_guard lock(treeMutex_);
    const std::string prefix = relative.empty() ? std::string() : relative + "/";
    for (auto entry = remote_.entries.lower_bound(prefix);
         entry != remote_.entries.end() && entry->first.starts_with(prefix);) {
        if (entry->first.find('/', prefix.size()) == std::string::npos)
            entry = remote_.entries.erase(entry);
        else
            ++entry;
    }
}

// Each entry goes into the remote tree as its line arrives; the lines are
// counted against the row's bound as they come, and the transfer is ended
// the moment they pass it.
bool RowCheck::readListing(FtpSession& session, const std::string& relative,
                           const std::string& directory, ListForm form, FolderListing& listing,
                           bool byPath, bool* ownFolder) {
    ListingReader reader(
        form == ListForm::Facts ? ListingReader::Form::Mlsd : ListingReader::Form::List,
        [this, &relative, &listing](RemoteEntry&& entry) {
            takeEntry(relative, std::move(entry), listing);
        },
        namedUnknownLines);
    std::size_t counted = 0;
    const bool done = session.list(
        directory,
        form == ListForm::Facts   ? Listing::Facts
        : form == ListForm::Lines ? Listing::Lines
                                  : Listing::AllLines,
        [this, &reader, &counted, &listing](const char* data, std::size_t size) {
            reader.feed({data, size});
            const std::size_t added = reader.lines() - counted;
            counted = reader.lines();
            if (listed_.fetch_add(added) + added > settings_.maxPaths) {
                listing.tooMany = true;
                return EFBIG;
            }
            return 0;
        },
        byPath);
    listing.lines = reader.lines();
    if (!done)
        return false;
    reader.finish();
    if (ownFolder)
        *ownFolder = reader.ownFolderListed();
    listing.lines = reader.lines();
    if (listed_.fetch_add(reader.lines() - counted) + (reader.lines() - counted) >
        settings_.maxPaths) {
        listing.tooMany = true;
        return false;
    }
    listing.cut = session.listingCut();
    listing.namedLines = reader.unknownLines();
    listing.unknownLines = reader.unknownLineCount();
    if (!listing.cut.empty())
        return false;
    learntWhole(reader.entryLines());
    return true;
}

void RowCheck::takeEntry(const std::string& relative, RemoteEntry&& entry, FolderListing& listing) {
    if (isHiddenName(entry.name))
        hiddenNamesListed_ = true;
    else
        ++listing.ordinaryNames;
    const std::string path = childPath(relative, entry.name);
    SiteEntry found{kindOf(entry.kind), entry.size, std::move(entry.time)};
    if (ignore_.ignores(path, found.kind == SiteEntry::Kind::Folder))
        return;
    std::lock_guard lock(treeMutex_);
    const SiteEntry::Kind kind = found.kind;
    remote_.entries.insert_or_assign(path, std::move(found));
    if (kind == SiteEntry::Kind::Folder)
        listing.subfolders.push_back(std::move(entry.name));
    else if (kind == SiteEntry::Kind::File)
        listing.files.push_back(std::move(entry.name));
}

// Only the links of the plain listing are kept: its other lines were
// already read from MLSD, and are bounded like them. A link MLSD left out
// (ProFTPD hides one whose target cannot be read) joins the tree as a link.
// It asks for hidden names too, or a link so named would pass for what MLSD
// says it points to.
bool RowCheck::markLinks(FtpSession& session, const std::string& relative,
                         const std::string& directory, FolderListing& listing) {
    std::map<std::string, RemoteEntry> links;
    bool ordinary = false;
    const auto read = [&](Listing form) {
        links.clear();
        ordinary = false;
        ListingReader reader(
            ListingReader::Form::List,
            [&links, &ordinary](RemoteEntry&& entry) {
                ordinary = ordinary || !isHiddenName(entry.name);
                if (entry.kind == RemoteEntry::Kind::Link)
                    links.insert_or_assign(entry.name, std::move(entry));
            },
            0);
        const bool done = session.list(
            directory, form, [this, &reader, &listing](const char* data, std::size_t size) {
                reader.feed({data, size});
                if (reader.lines() > settings_.maxPaths) {
                    listing.tooMany = true;
                    return EFBIG;
                }
                return 0;
            });
        reader.finish();
        listing.cut = done ? session.listingCut() : std::string();
        return done && listing.cut.empty();
    };
    const bool settled = listAll_ != ListAll::Unknown;
    bool done = read(listAll_ == ListAll::No ? Listing::Lines : Listing::AllLines);
    if (!settled) {
        // MLSD showed ordinary names: a "LIST -a" that shows none, or is
        // refused, was not understood.
        const bool understood = done ? ordinary || listing.ordinaryNames == 0
                                     : !listing.cut.empty() || listing.tooMany ||
                                           session.cancelled() || session.connectionLost() ||
                                           !session.directoryReached();
        if (!understood) {
            listAll_ = ListAll::No;
            done = read(Listing::Lines);
        } else if (done && ordinary) {
            listAll_ = ListAll::Yes;
        }
    }
    if (!done)
        return false;
    if (links.empty())
        return true;
    std::vector<RemoteEntry> leftOut;
    {
        std::lock_guard lock(treeMutex_);
        for (auto& [name, link] : links) {
            const auto entry = remote_.entries.find(childPath(relative, name));
            if (entry != remote_.entries.end())
                entry->second.kind = SiteEntry::Kind::Link;
            else
                leftOut.push_back(std::move(link));
        }
    }
    std::erase_if(listing.subfolders,
                  [&links](const std::string& name) { return links.count(name) > 0; });
    std::erase_if(listing.files,
                  [&links](const std::string& name) { return links.count(name) > 0; });
    listed_ += leftOut.size();
    listing.lines += leftOut.size();
    for (auto& link : leftOut)
        takeEntry(relative, std::move(link), listing);
    return true;
}

} // namespace site_detail
