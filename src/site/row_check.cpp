/*
 * Runs the check of one folder row in two passes over the same workers: a remote walk seeded by a
 * single root listing task, then one action task per finding once the local and remote trees are
 * classified. Between the passes it stops with a line for errors when the local walk, the remote
 * walk or the connections fell short. walkedMasters_ and local_ point at the stack-local tree only
 * while their tasks run. Outcomes are written in path order, and the state is finished only after
 * a pass with no dropped task.
 */
#include "site/row_check.h"

#include "base/file_system.h"
#include "check/cycle_tally.h"
#include "config/monitored_list.h"
#include "rowstate/row_state.h"
#include "site/ignore_patterns.h"
#include "site/server_fingerprints.h"
#include "site/site_settings.h"
#include "site/site_workers.h"

namespace site_detail {

std::string localRootOf(const MonitoredFile& row) {
    std::string root = row.localPath;
    // Trailing slashes go but a lone "/" stays: "/data//" becomes "/data", and "/" stays "/".
    while (root.size() > 1 && root.back() == '/')
        root.pop_back();
    return root;
}

RowCheck::RowCheck(const SiteCycle& cycle, const MonitoredFile& row)
    : appFolder_(cycle.appFolder), logs_(cycle.logs), localRoot_(localRootOf(row)),
      remoteRoot_(row.remoteDirectory), options_(cycle.options), settings_(cycle.settings),
      ignore_(cycle.ignore), alwaysVerify_(cycle.alwaysVerify), workFolder_(cycle.workFolder),
      now_(cycle.now), report_(cycle.outputs.report), details_(cycle.outputs.details),
      reportMutex_(cycle.outputs.mutex), tally_(cycle.outputs.tally),
      journal_(cycle.outputs.journal), reminders_(cycle.outputs.reminders),
      fingerprints_(cycle.outputs.fingerprints), mailed_(&cycle.outputs.mailed) {}

RowCheck::~RowCheck() = default;

void RowCheck::run(SiteWorkers& workers) {
    if (!isDirectory(localRoot_)) {
        error("Folder " + localRoot_ + " does not exist; folder row not checked");
        return;
    }
    const SiteTree local = walkLocalFolder(localRoot_, ignore_, settings_.maxPaths);
    for (const auto& message : local.errors)
        error(message);
    if (local.stopped) {
        error("Folder row " + localRoot_ + " not checked");
        return;
    }
    openState();

    // Read by surelyDownloaded while the walk's tasks run; it points at a local, so it is reset
    // once they have all finished.
    walkedMasters_ = &local;
    workers.add([this, &workers](FtpSession& session) { listRemote(session, workers, "", 0); });
    workers.runAll();
    if (!workers.stopped() && workers.droppedTasks() == 0)
        findHiddenNames(workers, local);
    walkedMasters_ = nullptr;
    listedAt_ = clockNow();
    if (workers.stopped())
        return;
    if (workers.droppedTasks() > 0 || remote_.stopped) {
        error("Remote folder " + remoteRoot_ + " not checked (" +
              (remote_.stopped ? "see the lines before" : "the connections were lost") + ")");
        return;
    }

    findings_ = classifySite(local, remote_);
    // One slot per finding, filled as its act task settles, so outcomes can be written in path
    // order.
    outcomes_.resize(findings_.size());
    if (tally_)
        tally_->addPathsListed(findings_.size());
    written_ = 0;
    local_ = &local;
    planVerification(local);
    for (std::size_t i = 0; i < findings_.size(); ++i)
        workers.add([this, i](FtpSession& session) { act(session, i); });
    workers.runAll();
    // With true, every settled outcome still left is written, not only those due in order.
    writeOutcomes(true);
    // Caught lying, in this row or before it: nothing the server vouched for stands.
    if (state_ && fingerprints_ && fingerprints_->caughtLying())
        state_->forgetVouched();
    // Only a row gone through whole drops paths no longer compared and notes the cycle's time.
    if (!workers.stopped() && workers.droppedTasks() == 0)
        finishState();
    stateProblems();
    local_ = nullptr;
}

} // namespace site_detail
