#include "site/row_check.h"

#include "rowstate/row_state.h"
#include "site/ignore_patterns.h"
#include "site/site_settings.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <unordered_set>

namespace site_detail {

namespace {

std::int64_t systemNow() {
    return std::chrono::duration_cast<std::chrono::seconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

} // namespace

void RowCheck::openState() {
    cycleTime_ = now_ ? now_() : systemNow();
    // A window of nothing verifies every file every cycle: no state is needed.
    if (settings_.verifyWithinHours <= 0)
        return;
    state_ = std::make_unique<RowState>(appFolder_ + stateFileName, localRoot_, remoteRoot_);
    stateProblems();
}

void RowCheck::stateProblems() {
    if (!state_)
        return;
    for (const auto& line : state_->takeProblems())
        error(line);
}

bool RowCheck::alwaysVerified(const std::string& relative) const {
    if (!alwaysVerify_ || alwaysVerify_->empty())
        return false;
    if (alwaysVerify_->ignores(relative, false))
        return true;
    // A folder pattern takes everything below it along.
    for (std::string folder = parentPath(relative); !folder.empty(); folder = parentPath(folder))
        if (alwaysVerify_->ignores(folder, true))
            return true;
    return false;
}

void RowCheck::planVerification(const SiteTree& local) {
    trusted_.assign(findings_.size(), 0);
    if (!state_ || state_->paths().empty())
        return;
    const double window = settings_.verifyWithinHours * 3600;
    std::size_t files = 0;
    std::size_t overdue = 0;
    std::vector<std::pair<std::int64_t, std::size_t>> waiting; // verified at, finding
    for (std::size_t i = 0; i < findings_.size(); ++i) {
        const SiteFinding& finding = findings_[i];
        if (finding.kind != SiteFinding::Kind::Compare)
            continue;
        ++files;
        const PathState* known = state_->find(finding.path);
        if (!known || known->verifiedMd5.empty() || alwaysVerified(finding.path))
            continue;
        const auto master = local.entries.find(finding.path);
        const auto live = remote_.entries.find(finding.path);
        if (master == local.entries.end() || live == remote_.entries.end())
            continue;
        // A listing that gives no size leaves nothing to trust.
        if (live->second.size < 0 || known->remoteSize != live->second.size ||
            known->remoteTime != live->second.time)
            continue;
        if (known->masterSize != master->second.size ||
            known->masterMtimeNs != master->second.mtimeNs ||
            known->masterInode != master->second.inode || known->masterMd5 != known->verifiedMd5)
            continue;
        // A mark from the future (the clock was set back) proves nothing.
        const std::int64_t age = cycleTime_ - known->verifiedAt;
        if (age < 0 || static_cast<double>(age) >= window) {
            ++overdue;
            continue;
        }
        waiting.emplace_back(known->verifiedAt, i);
        trusted_[i] = 1;
    }
    // Each cycle takes its share of the window's work, the files verified
    // longest ago first, so a site verified whole at once does not fall due
    // whole at once a window later. A row without a finished cycle has no
    // measure of its pace yet and verifies everything.
    const auto last = state_->lastCycle();
    double share = static_cast<double>(files);
    if (last) {
        const double since = std::clamp(static_cast<double>(cycleTime_ - *last), 0.0, window);
        share = std::ceil(static_cast<double>(files) * since / window);
    }
    const auto wanted = static_cast<std::size_t>(share);
    if (wanted <= overdue)
        return;
    const std::size_t extra = std::min(wanted - overdue, waiting.size());
    std::partial_sort(waiting.begin(), waiting.begin() + static_cast<std::ptrdiff_t>(extra),
                      waiting.end());
    for (std::size_t k = 0; k < extra; ++k)
        trusted_[waiting[k].second] = 0;
}

PathState RowCheck::factsOf(const std::string& relative, const std::string& fingerprint) const {
    PathState facts;
    if (const auto live = remote_.entries.find(relative); live != remote_.entries.end()) {
        facts.remoteSize = live->second.size;
        facts.remoteTime = live->second.time;
    }
    if (const auto master = local_->entries.find(relative); master != local_->entries.end()) {
        facts.masterSize = master->second.size;
        facts.masterMtimeNs = master->second.mtimeNs;
        facts.masterInode = master->second.inode;
    }
    facts.verifiedMd5 = fingerprint;
    facts.masterMd5 = fingerprint;
    facts.verifiedAt = cycleTime_;
    return facts;
}

std::string RowCheck::knownMasterFingerprint(const std::string& relative) const {
    if (!state_)
        return {};
    const PathState* known = state_->find(relative);
    const auto master = local_->entries.find(relative);
    if (!known || master == local_->entries.end() || known->masterMd5.empty() ||
        known->masterSize != master->second.size ||
        known->masterMtimeNs != master->second.mtimeNs ||
        known->masterInode != master->second.inode)
        return {};
    return known->masterMd5;
}

void RowCheck::finishState() {
    if (!state_)
        return;
    std::unordered_set<std::string_view> compared;
    for (const auto& finding : findings_)
        if (finding.kind == SiteFinding::Kind::Compare)
            compared.insert(finding.path);
    for (const auto& [path, facts] : state_->paths())
        if (!compared.count(path))
            state_->forget(path);
    state_->finishCycle(cycleTime_);
}

} // namespace site_detail
