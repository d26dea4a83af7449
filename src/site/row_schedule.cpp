#include "site/row_check.h"

#include "config/monitored_list.h"
#include "rowstate/row_state.h"
#include "site/ignore_patterns.h"
#include "site/listed_time.h"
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

std::int64_t RowCheck::clockNow() const {
    return now_ ? now_() : systemNow();
}

void RowCheck::openState() {
    cycleTime_ = clockNow();
    listedAt_ = cycleTime_;
    // A window of nothing verifies every file every cycle: no state is needed.
    if (settings_.verifyWithinHours <= 0)
        return;
    state_ = std::make_unique<RowState>(appFolder_ + stateFileName, localRoot_, remoteRoot_);
    stateProblems();
}

void RowCheck::forgetServerWord(const std::string& appFolder, const MonitoredFile& row,
                                const SiteSettings& settings,
                                const std::function<void(const std::string&)>& error) {
    if (settings.verifyWithinHours <= 0)
        return;
    RowState state(appFolder + stateFileName, localRootOf(row), row.remoteDirectory);
    state.forgetVouched();
    for (const auto& line : state.takeProblems())
        error(line);
}

void RowCheck::stateProblems() {
    if (!state_)
        return;
    for (const auto& line : state_->takeProblems())
        error(line);
}

bool RowCheck::alwaysVerified(const std::string& relative) const {
    if (alwaysVerify_.empty())
        return false;
    if (alwaysVerify_.ignores(relative, false))
        return true;
    // A folder pattern takes everything below it along.
    for (std::string folder = parentPath(relative); !folder.empty(); folder = parentPath(folder))
        if (alwaysVerify_.ignores(folder, true))
            return true;
    return false;
}

// Git's "racily clean" entries, for a listing's times: the content seen at a
// moment inside the tick the listed time names may have been changed again
// later in that tick, the text staying as it was. The tick had surely ended
// once its reading in UTC (allowing for the zone and the server's clock) lay
// behind us, or once a whole tick had gone by since the text was first
// listed (the change it shows came before that listing), whatever the zone.
bool RowCheck::settled(const PathState& mark) {
    if (mark.remoteTime.empty())
        return true; // no time: the size and the schedule decide
    const std::int64_t confirmed = mark.vouchedAt ? mark.vouchedAt : mark.verifiedAt;
    const auto tick = listedTick(mark.remoteTime, confirmed);
    if (!tick)
        return false; // a form of unknown resolution: verified every cycle
    if (confirmed >= tick->surelyEnded)
        return true;
    return mark.timeSeenAt > 0 && confirmed - mark.timeSeenAt >= tick->length;
}

void RowCheck::planVerification(const SiteTree& local) {
    plan_.assign(findings_.size(), Plan::Download);
    if (!state_ || state_->paths().empty())
        return;
    const double window = settings_.verifyWithinHours * 3600;
    std::size_t files = 0;
    std::size_t overdue = 0;
    struct Waiting {
        std::int64_t verifiedAt;
        std::int64_t turn;
        std::size_t finding;
        bool operator<(const Waiting& other) const {
            return verifiedAt != other.verifiedAt ? verifiedAt < other.verifiedAt
                                                  : turn < other.turn;
        }
    };
    std::vector<Waiting> waiting;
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
        // A mark from the future (the clock was set back) proves nothing; one
        // older than the window is due, whatever the server says.
        const std::int64_t age = cycleTime_ - known->verifiedAt;
        const bool withinWindow = age >= 0 && static_cast<double>(age) < window;
        // A listing that gives no size leaves nothing to trust.
        const bool sameFacts =
            live->second.size >= 0 && known->remoteSize == live->second.size &&
            known->remoteTime == live->second.time && known->masterSize == master->second.size &&
            known->masterMtimeNs == master->second.mtimeNs &&
            known->masterInode == master->second.inode && known->masterMd5 == known->verifiedMd5;
        if (!withinWindow) {
            if (sameFacts)
                ++overdue;
            continue;
        }
        if (!sameFacts || !settled(*known)) {
            plan_[i] = Plan::MayVouch;
            continue;
        }
        waiting.push_back({known->verifiedAt, known->turn, i});
        plan_[i] = Plan::Trusted;
    }
    // Each cycle takes its share of the window's work, the files downloaded
    // longest ago first, so a site verified whole at once does not fall due
    // whole at once a window later; among those downloaded in one cycle each
    // path's random turn decides, so no file's place follows from its name.
    // A row without a finished cycle has no measure of its pace yet and
    // verifies everything.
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
        plan_[waiting[k].finding] = Plan::Download;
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
    // The earliest listing of this time text, which the change it shows preceded.
    facts.timeSeenAt = listedAt_;
    if (const PathState* known = state_ ? state_->find(relative) : nullptr) {
        facts.turn = known->turn;
        if (known->remoteTime == facts.remoteTime && known->timeSeenAt > 0)
            facts.timeSeenAt = std::min(known->timeSeenAt, listedAt_);
    }
    return facts;
}

PathState RowCheck::vouchedFactsOf(const std::string& relative,
                                   const std::string& fingerprint) const {
    PathState facts = factsOf(relative, fingerprint);
    // Planned MayVouch only with a mark downloaded within the window.
    facts.verifiedAt = state_->find(relative)->verifiedAt;
    facts.vouchedAt = cycleTime_;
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
