// Downloads begun while the remote walk goes on: a file whose content the
// cycle will download whatever the rest of the walk shows is fetched as soon
// as its folder is listed, on whichever connection is free, and only its
// fingerprint is kept. The comparison itself, and everything that changes
// the server, waits for the whole walk as before; a copy found different is
// downloaded again when it is to be kept or shown in the mail.
#include "site/row_check.h"

#include "base/fingerprint.h"
#include "check/sentinel_options.h"
#include "rowstate/row_state.h"
#include "site/site_settings.h"
#include "site/site_workers.h"
#include "transport/ftp_session.h"

namespace site_detail {

// Under treeMutex_ (listRemote holds it).
void RowCheck::queueEarlyDownloads(SiteWorkers& workers, const std::string& relative,
                                   const std::vector<std::string>& files) {
    for (const auto& name : files) {
        std::string path = childPath(relative, name);
        if (!surelyDownloaded(path))
            continue;
        workers.add(
            [this, path = std::move(path)](FtpSession& session) { downloadEarly(session, path); });
    }
}

// What planVerification leaves to be downloaded whatever else it finds.
// Under treeMutex_.
bool RowCheck::surelyDownloaded(const std::string& path) const {
    if (!walkedMasters_)
        return false;
    const auto master = walkedMasters_->entries.find(path);
    const auto live = remote_.entries.find(path);
    if (master == walkedMasters_->entries.end() || live == remote_.entries.end() ||
        master->second.kind != SiteEntry::Kind::File || live->second.kind != SiteEntry::Kind::File)
        return false;
    // Sizes that differ settle it without a download unless the copy is kept.
    const bool details = options_.mailDetails && options_.sendsReports();
    if (!options_.saveDifferent && !details && master->second.size >= 0 && live->second.size >= 0 &&
        master->second.size != live->second.size)
        return false;
    if (!state_ || state_->paths().empty() || alwaysVerified(path))
        return true;
    const PathState* known = state_->find(path);
    if (!known || known->verifiedMd5.empty())
        return true;
    const std::int64_t age = cycleTime_ - known->verifiedAt;
    return !(age >= 0 && static_cast<double>(age) < settings_.verifyWithinHours * 3600);
}

void RowCheck::downloadEarly(FtpSession& session, const std::string& path) {
    if (!remotePathBelow(remoteRoot_, path))
        return;
    {
        // A row stopped will compare nothing.
        std::lock_guard lock(treeMutex_);
        if (remote_.stopped)
            return;
    }
    TMD5 md5;
    const bool received = session.retrieveByPath(
        remoteFolderOf(path), baseName(path),
        [&md5](const char* data, std::size_t size) {
            md5.Update(data, static_cast<std::uint32_t>(size));
            return 0;
        },
        [&md5] {
            md5.Reset();
            return true;
        });
    // A failure is left to the comparison, which downloads again and says why.
    if (!received)
        return;
    std::lock_guard lock(earlyMutex_);
    early_.insert_or_assign(path, md5.DigestText().substr(0, 32));
}

std::optional<std::string> RowCheck::takeEarlyDownload(const std::string& path) {
    std::lock_guard lock(earlyMutex_);
    const auto found = early_.find(path);
    if (found == early_.end())
        return std::nullopt;
    std::string fingerprint = std::move(found->second);
    early_.erase(found);
    return fingerprint;
}

} // namespace site_detail
