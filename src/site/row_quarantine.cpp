#include "site/row_check.h"

#include "check/sentinel_options.h"
#include "site/site_settings.h"
#include "site/site_statuses.h"
#include "transport/ftp_session.h"
#include "transport/transport_setup.h"

namespace site_detail {

Outcome RowCheck::unknownFile(FtpSession& session, const SiteFinding& finding) {
    if (!settings_.quarantine || options_.dryRun)
        return {statusUnknown, statusUnknown};
    if (finding.doubtful) {
        error("Remote " + singleLine(remotePathOf(finding.path)) +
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

bool RowCheck::quarantine(FtpSession& session, const std::string& relative, std::string* keptName) {
    if (!liesBelow(relative, "quarantined"))
        return false;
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
        error("Cannot delete " + singleLine(remotePathOf(relative)) + " (" + session.failureText() +
              ")");
    return false;
}

Outcome RowCheck::unknownFolder(FtpSession& session, const SiteFinding& finding) {
    if (!settings_.quarantine || options_.dryRun)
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
            error("Remote " + singleLine(remotePathOf(path)) +
                  (doubtful ? " not quarantined: its folder's listing holds lines not understood"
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
        if (!liesBelow(*folder, "removed"))
            return {statusQuarantineError, statusQuarantineError};
        if (!session.runCommands(remoteFolderOf(*folder),
                                 {removeFolderCommand(session.transport(), remoteFolderOf(*folder),
                                                      baseName(*folder))})) {
            if (!session.cancelled())
                error("Cannot remove remote folder " + singleLine(remotePathOf(*folder)) + " (" +
                      session.failureText() + ")");
            return {statusQuarantineError, statusQuarantineError};
        }
    }
    return {statusQuarantined, statusQuarantined};
}

} // namespace site_detail
