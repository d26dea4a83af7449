// A folder listed in fewer round trips than a directory change and a
// listing over a data connection (and, beside MLSD, a second listing that
// names the links), chosen from what the server showed, never by its name:
//   - "STAT -a <folder>": the LIST lines inside the reply on the control
//     connection, one round trip; taken only when they hold the folder's own
//     "." entry (a file in the folder's place lists as itself, and a server
//     that reads "-a" as a name lists nothing), and only when shorter than a
//     listing the server sent whole over a data connection in this cycle: a
//     server may cut a STAT reply at its limit on entries without a word
//     (Pure-FTPd's -L), where a data connection's listing owns up to the cut.
//     The first folder of a row is therefore listed over a data connection;
//   - "MLSD <folder>": no directory change; taken only with the folder's own
//     type=cdir entry (a file in its place is refused or shows none).
// Whatever is not taken is listed the usual way, which says what a file in a
// folder's place, a refusal or a cut listing is, exactly as before.
#include "site/row_check.h"

#include "site/site_settings.h"
#include "transport/ftp_session.h"

#include <algorithm>
#include <set>
#include <string_view>

namespace site_detail {

namespace {

// A folder whose STAT reply holds more lines than this is listed the usual
// way: a reply on the control connection is held whole.
constexpr std::size_t mostStatLines = 1000;
constexpr std::size_t namedUnknownLines = 10;

} // namespace

std::optional<bool> RowCheck::listQuickly(FtpSession& session, const std::string& relative,
                                          const std::string& named, FolderListing& listing,
                                          CheaperTried& tried) {
    // A folder named from the login folder is named whole, as the server
    // told where that lies: no path is read against a current folder.
    const std::string& login = session.loginFolder();
    const std::string directory = named.starts_with('/') ? named
                                  : login.empty()        ? std::string()
                                  : named.empty()        ? login
                                                         : remoteJoin(login, named);
    if (session.transport() == FtpTransport::Sftp || directory.empty())
        return std::nullopt;
    const std::size_t whole = wholeListingLines_;
    if (stat_ != Learnt::No && whole > 1 && FtpSession::statFits(directory)) {
        const auto lines = session.statListing(directory, std::min(mostStatLines, whole - 1));
        if (!lines && (session.cancelled() || session.connectionLost()))
            return false;
        if (lines) {
            std::vector<RemoteEntry> entries;
            ListingReader reader(
                ListingReader::Form::List,
                [&entries](RemoteEntry&& entry) { entries.push_back(std::move(entry)); },
                namedUnknownLines);
            for (const auto& line : *lines) {
                // ProFTPD sets each line of a reply in by a blank; no LIST line
                // begins with one.
                const auto start = line.find_first_not_of(' ');
                if (start == std::string::npos)
                    continue;
                reader.feed(std::string_view(line).substr(start));
                reader.feed("\n");
            }
            reader.finish();
            // A line not understood is listed the usual way, which names it.
            if (!reader.ownFolderListed()) {
                tried.statNotUnderstood = true;
            } else if (reader.unknownLineCount() == 0 && !mastersMissing(relative, entries)) {
                stat_ = Learnt::Yes;
                // Its "-a" was understood, as LIST's is by the same servers.
                ListAll unknown = ListAll::Unknown;
                listAll_.compare_exchange_strong(unknown, ListAll::Yes);
                return takeEntries(relative, std::move(entries), reader.lines(), listing);
            }
        } else if (!session.statTooLong()) {
            tried.statNotUnderstood = true;
        }
    }
    if (mlsd_ == Mlsd::No || mlsdByPath_ == Learnt::No)
        return std::nullopt;
    bool ownFolder = false;
    if (readListing(session, relative, directory, ListForm::Facts, listing, true, &ownFolder) &&
        ownFolder) {
        mlsd_ = Mlsd::Yes;
        mlsdByPath_ = Learnt::Yes;
        learnFrom({tried.statNotUnderstood, false});
        return markLinks(session, relative, directory, listing);
    }
    if (listing.tooMany || session.cancelled() || session.connectionLost())
        return false;
    tried.pathNotUnderstood = listing.cut.empty();
    discard(relative, listing);
    return std::nullopt;
}

void RowCheck::learnFrom(const CheaperTried& tried) {
    // The folder is one: a cheaper way that could not list it will not list
    // the others either.
    Learnt unknown = Learnt::Unknown;
    if (tried.statNotUnderstood)
        stat_.compare_exchange_strong(unknown, Learnt::No);
    unknown = Learnt::Unknown;
    if (tried.pathNotUnderstood)
        mlsdByPath_.compare_exchange_strong(unknown, Learnt::No);
}

void RowCheck::learntWhole(std::size_t lines) {
    std::size_t known = wholeListingLines_;
    while (lines > known && !wholeListingLines_.compare_exchange_weak(known, lines)) {
    }
}

bool RowCheck::takeEntries(const std::string& relative, std::vector<RemoteEntry>&& entries,
                           std::size_t lines, FolderListing& listing) {
    listing.lines = lines;
    if (listed_.fetch_add(lines) + lines > settings_.maxPaths) {
        listing.tooMany = true;
        return false;
    }
    for (auto& entry : entries)
        takeEntry(relative, std::move(entry), listing);
    return true;
}

bool RowCheck::mastersMissing(const std::string& relative,
                              const std::vector<RemoteEntry>& entries) const {
    if (!walkedMasters_)
        return false;
    const std::string prefix = relative.empty() ? std::string() : relative + "/";
    std::set<std::string_view> listed;
    for (const auto& entry : entries)
        listed.insert(entry.name);
    const auto& masters = walkedMasters_->entries;
    auto master = masters.lower_bound(prefix);
    while (master != masters.end() && master->first.starts_with(prefix)) {
        const std::string_view name = std::string_view(master->first).substr(prefix.size());
        if (const auto slash = name.find('/'); slash != std::string_view::npos) {
            // Past what lies below that folder ("0" follows "/").
            master = masters.lower_bound(prefix + std::string(name.substr(0, slash)) + "0");
            continue;
        }
        if (!name.empty() && master->second.kind != SiteEntry::Kind::Link && !listed.count(name))
            return true;
        ++master;
    }
    return false;
}

} // namespace site_detail
