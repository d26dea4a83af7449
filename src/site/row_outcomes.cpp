#include "site/row_check.h"

#include "alerts/finding_reminders.h"
#include "check/cycle_tally.h"
#include "check/sentinel_options.h"
#include "check/statuses.h"
#include "records/journal.h"
#include "records/logs.h"
#include "site/site_statuses.h"

namespace site_detail {

void RowCheck::settled(std::size_t index, std::unique_ptr<Outcome> outcome) {
    std::lock_guard lock(reportMutex_);
    outcomes_[index] = std::move(outcome);
    if (tally_)
        tally_->addPathSettled();
    writeOutcomes();
}

void RowCheck::writeOutcomes(bool atEnd) {
    std::unique_lock lock(reportMutex_, std::defer_lock);
    if (atEnd)
        lock.lock(); // otherwise the caller holds it
    for (; written_ < findings_.size(); ++written_) {
        if (!outcomes_[written_]) {
            if (!atEnd)
                return; // not settled yet; a stop leaves it out at the end
            continue;
        }
        writeOutcome(written_);
        outcomes_[written_].reset();
    }
}

void RowCheck::writeOutcome(std::size_t index) {
    const SiteFinding& finding = findings_[index];
    const Outcome& outcome = *outcomes_[index];
    if (outcome.status.empty())
        return;
    if (tally_)
        countOutcome(*tally_, outcome.status);
    const bool folder = finding.kind == SiteFinding::Kind::MissingFolder ||
                        finding.kind == SiteFinding::Kind::UnknownFolder;
    logs_.writeActivityLine(logs_.activityLogPath(), singleLine(finding.path) + (folder ? "/" : ""),
                            outcome.status);
    if (journal_ && outcome.status != statusNormal)
        journal_->append(recordOf(finding, outcome, folder));
    if (outcome.mailText.empty())
        return;
    const std::string line = "File: " + singleLine(remotePathOf(finding.path)) +
                             (folder ? "/" : "") + " Status: " + outcome.mailText;
    std::vector<std::string> lines = {line};
    for (const auto& path : finding.below) {
        const SiteTree& side = finding.kind == SiteFinding::Kind::MissingFolder ? *local_ : remote_;
        const auto entry = side.entries.find(path);
        const bool isFolder =
            entry != side.entries.end() && entry->second.kind == SiteEntry::Kind::Folder;
        lines.push_back("    " + singleLine(remotePathOf(path)) + (isFolder ? "/" : ""));
    }
    // A finding that stands unrepaired from an earlier mail waits for its reminder.
    if (reminders_ &&
        !reminders_->admit(identityOf(finding, outcome, lines), line, isRepair(outcome.status)))
        return;
    if (!outcome.details.empty())
        details_.push_back(outcome.details);
    report_.insert(report_.end(), lines.begin(), lines.end());
    if (mailed_)
        mailed_->push_back(recordOf(finding, outcome, folder));
}

bool RowCheck::isRepair(const std::string& status) {
    return status == statusFixed || status == statusRestored || status == statusQuarantined;
}

std::string RowCheck::identityOf(const SiteFinding& finding, const Outcome& outcome,
                                 const std::vector<std::string>& lines) const {
    // Path, status and content: a live copy changed again, or a planted file
    // that grew, is news.
    std::string identity = "folder\n" + remotePathOf(finding.path) + "\n" + outcome.status + "\n" +
                           outcome.foreignFingerprint + "\n" + std::to_string(finding.remoteSize);
    for (std::size_t i = 1; i < lines.size(); ++i)
        identity += "\n" + lines[i];
    return identity;
}

FindingRecord RowCheck::recordOf(const SiteFinding& finding, const Outcome& outcome,
                                 bool folder) const {
    FindingRecord record;
    record.row = FindingRecord::Row::Folder;
    record.file = singleLine(finding.path) + (folder ? "/" : "");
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

void RowCheck::error(const std::string& message) {
    std::lock_guard lock(reportMutex_);
    logs_.writeErrorLine(errorPrefix + message);
    report_.push_back(errorPrefix + message);
}

} // namespace site_detail
