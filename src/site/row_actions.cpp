#include "site/row_check.h"

#include "base/exceptions.h"
#include "base/fingerprint.h"
#include "base/system_error.h"
#include "check/cycle_tally.h"
#include "check/sentinel_options.h"
#include "check/statuses.h"
#include "config/own_files.h"
#include "diff/mail_details.h"
#include "rowstate/row_state.h"
#include "site/server_fingerprints.h"
#include "site/site_statuses.h"
#include "transport/ftp_session.h"
#include "transport/transport_setup.h"

#include <memory>

namespace site_detail {

std::string RowCheck::deleteCommand(const FtpSession& session, const std::string& relative) const {
    return deleteFileCommand(session.transport(), remoteFolderOf(relative), baseName(relative));
}

bool RowCheck::liesBelow(const std::string& relative, const char* notDone) {
    if (remotePathBelow(remoteRoot_, relative))
        return true;
    error("Remote " + singleLine(remotePathOf(relative)) + " does not lie below remote folder " +
          singleLine(remoteRoot_) + "; not " + notDone);
    return false;
}

void RowCheck::act(FtpSession& session, std::size_t index) {
    const SiteFinding& finding = findings_[index];
    auto done = std::make_unique<Outcome>();
    Outcome& outcome = *done;
    // Whatever else is found where a file was, the marks of that file go.
    if (state_ && finding.kind != SiteFinding::Kind::Compare && state_->find(finding.path))
        state_->forget(finding.path);
    switch (finding.kind) {
    case SiteFinding::Kind::Compare:
        if (plan_[index] == Plan::Trusted)
            outcome = {statusNormal, {}};
        else
            outcome = compare(session, finding, plan_[index]);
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
        error("Remote " + singleLine(remotePathOf(finding.path)) +
              " is a symbolic link; it is never followed nor quarantined");
        outcome = {statusUnknown, statusUnknown};
        break;
    case SiteFinding::Kind::LeftoverUpload:
        // Our own copy of an upload that broke off: dropped without a
        // finding, except by a dry run, which deletes nothing.
        if (!options_.dryRun && liesBelow(finding.path, "deleted"))
            session.runCommands(remoteFolderOf(finding.path),
                                {deleteCommand(session, finding.path)});
        break;
    case SiteFinding::Kind::LocalLink:
        error("Master " + localPathOf(finding.path) +
              " is a symbolic link; it is never followed and not checked");
        break;
    case SiteFinding::Kind::KindConflict:
        error("Master " + localPathOf(finding.path) + " and remote " +
              singleLine(remotePathOf(finding.path)) +
              " are not of the same kind (file, folder, link); not checked");
        break;
    }
    // A stop that broke off the repair is no finding of its own.
    if (session.cancelled() && outcome.status.find("ERROR ON") != std::string::npos)
        outcome = {};
    settled(index, std::move(done));
}

Outcome RowCheck::compare(FtpSession& session, const SiteFinding& finding, Plan plan) {
    const std::string master = localPathOf(finding.path);
    Outcome outcome;
    bool different = false;
    std::optional<std::string> temp;
    // The details of a mail need the live copy itself.
    const bool details = options_.mailDetails && options_.sendsReports();
    // Sizes that differ settle it without a download, unless the foreign
    // copy is to be kept or shown in the mail.
    if (!options_.saveDifferent && !details && finding.localSize >= 0 && finding.remoteSize >= 0 &&
        finding.localSize != finding.remoteSize) {
        different = true;
        try {
            outcome.masterFingerprint = fileFingerprint(master);
        } catch (const EFOpenError&) {
            // Unknown; the upload below says why it cannot read the master.
        }
        if (state_)
            state_->forget(finding.path);
    } else {
        // The server is asked even where a download is due: what it says is
        // then checked against the bytes, which catches a server that lies.
        const auto answer =
            fingerprints_
                ? fingerprints_->ask(session, remoteFolderOf(finding.path), baseName(finding.path),
                                     master, remotePathOf(finding.path))
                : ServerFingerprints::Answer{};
        // A trusted server's fingerprint that matches the master spares the
        // download only between downloads: it renews the mark's facts but
        // never the time of its last download, so the schedule's turn stays due.
        if (answer.asked && answer.same && !answer.sample && plan == Plan::MayVouch) {
            try {
                outcome.masterFingerprint = knownMasterFingerprint(finding.path);
                if (outcome.masterFingerprint.empty())
                    outcome.masterFingerprint = fileFingerprint(master);
                if (state_)
                    state_->markVerified(finding.path,
                                         vouchedFactsOf(finding.path, outcome.masterFingerprint));
            } catch (const EFOpenError&) {
            }
            return {statusNormal, {}};
        }
        // The copy goes to disk only when it is kept or diffed for the mail.
        // One downloaded while the walk went on serves, unless it differs
        // and is to be kept.
        const bool keepCopy = options_.saveDifferent || details;
        std::optional<Fetched> fetched;
        const auto early = takeEarlyDownload(finding.path);
        // A copy that would be kept needs the work folder, as before.
        if (early && (!keepCopy || workFolder_.isOpen())) {
            try {
                std::string known = knownMasterFingerprint(finding.path);
                if (!keepCopy || *early == (known.empty() ? fileFingerprint(master) : known))
                    fetched = Fetched{*early, std::nullopt};
            } catch (const EFOpenError&) {
                // Said below, where the master is read again.
            }
        }
        if (!fetched)
            fetched = fetch(session, finding.path, keepCopy);
        if (!fetched)
            return {};
        temp = fetched->temp;
        if (tally_)
            tally_->addVerified();
        try {
            // An unchanged master is not read again.
            outcome.masterFingerprint = knownMasterFingerprint(finding.path);
            if (outcome.masterFingerprint.empty())
                outcome.masterFingerprint = fileFingerprint(master);
            outcome.foreignFingerprint = fetched->fingerprint;
            different = outcome.masterFingerprint != outcome.foreignFingerprint;
            if (fingerprints_)
                fingerprints_->confirm(answer, !different, remotePathOf(finding.path));
        } catch (const EFOpenError& failure) {
            const int code = errno;
            if (temp)
                dropTemp(*temp);
            error(std::string(failure.what()) + ": " + systemErrorText(code));
            return {};
        }
        // The mark is written only now that the content was seen; a copy
        // that differs loses what was known of it until it matches again.
        if (state_ && !different)
            state_->markVerified(finding.path, factsOf(finding.path, outcome.foreignFingerprint));
        else if (state_)
            state_->forget(finding.path);
    }
    if (!different) {
        if (temp)
            dropTemp(*temp);
        return {statusNormal, {}};
    }
    // The folder is made when missing: a copy asked for is kept or its error said.
    if (temp && options_.saveDifferent)
        keep(*temp, finding.path, true, &outcome.keptCopy);
    if (temp && details)
        outcome.details = "File: " + singleLine(remotePathOf(finding.path)) + "\r\n" +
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
        settle(outcome, statusUploadError + singleLine(master),
               statusUploadError + singleLine(master));
    return outcome;
}

Outcome RowCheck::restoreFile(FtpSession& session, const std::string& relative) {
    if (!options_.autoRepair)
        return {statusMissing, statusMissing};
    if (upload(session, relative, true))
        return {statusRestored, statusRestored};
    const std::string text = statusRestoreError + singleLine(localPathOf(relative));
    return {text, text};
}

Outcome RowCheck::restoreFolder(FtpSession& session, const SiteFinding& finding) {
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
    const std::string text = statusRestoreError + singleLine(localPathOf(finding.path));
    return {text, text};
}

bool RowCheck::makeFolder(FtpSession& session, const std::string& relative) {
    if (!liesBelow(relative, "created"))
        return false;
    if (session.runCommands(
            remoteFolderOf(relative),
            {makeFolderCommand(session.transport(), remoteFolderOf(relative), baseName(relative))}))
        return true;
    if (!session.cancelled())
        error("Cannot create remote folder " + singleLine(remotePathOf(relative)) + " (" +
              session.failureText() + ")");
    return false;
}

} // namespace site_detail
