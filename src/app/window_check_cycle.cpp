#include "app/window_check_cycle.h"

#include "alerts/cycle_metrics.h"
#include "alerts/mail_sign_in_alerts.h"
#include "alerts/watch_alerts.h"
#include "alerts/web_hooks.h"
#include "app/platform_seams.h"
#include "base/system_error.h"
#include "config/build_settings.h"
#include "records/logs.h"
#include "sentinel/check_cycle.h"
#include "sentinel/run_lock.h"
#include "sentinel/sentinel_state.h"

#include <QCoreApplication>
#include <QMetaObject>

#include <atomic>
#include <memory>

namespace {

// The folder's run lock, held from the cycle's start until the cycle's thread
// is done with it (alerts included), also for a stopped cycle whose worker
// winds down after the tick has returned.
class CycleHold {
public:
    explicit CycleHold(FolderRunLock lock) : lock_(std::move(lock)) {}
    void finish() {
        lock_.release();
        done_ = true;
    }
    bool done() const { return done_; }

private:
    FolderRunLock lock_;
    std::atomic<bool> done_{false};
};

// [ALERTS] MetricsFile, when set: the cycle's outcome for a monitoring system.
// A file that cannot be written is a line in errors.txt, as a failed webhook is.
void writeWindowMetrics(Logs& logs, const CycleCounts& counts,
                        std::chrono::steady_clock::time_point begun) {
    const std::string folder = logs.appFolder();
    const auto path = configuredMetricsFile(folder);
    if (!path)
        return;
    CycleMetrics metrics;
    metrics.folder = folder;
    metrics.counts = counts;
    metrics.duration = std::chrono::steady_clock::now() - begun;
    metrics.end = std::chrono::system_clock::now();
    metrics.exitStatus = cycleExitStatus(counts, false);
    if (const std::string failure = writeMetricsFile(*path, prometheusText(metrics));
        !failure.empty())
        logs.writeErrorLine("Error #17 : " + failure);
}

} // namespace

void WindowCheckCycle::runCheckCycle(SentinelState& state,
                                     const std::function<void()>& handlePendingEvents) {
    state.stopRequested = false;
    lastTickCounts_.reset();
    // Another process checking this folder now: this tick is dropped.
    FolderRunLock lock = FolderRunLock::acquire(logs_.appFolder());
    if (lock.state() == FolderRunLock::State::Busy)
        return;
    if (lock.state() == FolderRunLock::State::Unavailable)
        reportLockFailure(lock.path(), lock.error());
    else
        lockFailureShown_ = false;
    const auto hold = std::make_shared<CycleHold>(std::move(lock));
    // A stopped cycle's worker that is still winding down counts as a cycle in
    // progress: this tick is dropped. The callback may run after the tick has
    // returned, so it holds what it needs rather than this runner.
    const bool started =
        cycle_.start(state.options, [hold, cycle = &cycle_, alerts = alerts_, hooks = hooks_,
                                     mailAlerts = mailAlerts_, options = state.options,
                                     logs = &logs_, begun = std::chrono::steady_clock::now()] {
            const CycleCounts counts = cycle->lastCounts();
            if (alerts && (options.sendMail || webhookConfigured(logs->appFolder())))
                alerts->afterCycle(counts, options.server, options.sendMail);
            if (hooks && !counts.stopped)
                hooks->heartbeat(counts.failed());
            if (mailAlerts && !counts.stopped)
                mailAlerts->afterCycle(options.server, options.sendMail);
            if (!counts.stopped)
                writeWindowMetrics(*logs, counts, begun);
            hold->finish();
            // Any posted event ends a wait for more events.
            QMetaObject::invokeMethod(
                QCoreApplication::instance(), [] {}, Qt::QueuedConnection);
        });
    if (!started)
        return;
    while (!hold->done() && state.running && !state.stopRequested)
        handlePendingEvents();
    if (hold->done() && !cycle_.lastCounts().stopped)
        lastTickCounts_ = cycle_.lastCounts();
    if (cycle_.inProgress())
        cycle_.stop();
    reportLogFailure();
}

void WindowCheckCycle::reportLogFailure() {
    // The worker only records the failure; the box is shown here, on the
    // interface thread.
    if (const auto failure = logs_.takeWriteFailure())
        messages_.showBox(bq::build::applicationTitle,
                          logWriteFailureText(*failure) +
                              ". The sentinel keeps running, but what it finds is not logged.",
                          BoxIcon::Warning, BoxButtons::Ok);
}

void WindowCheckCycle::reportLockFailure(const std::string& path, int error) {
    if (lockFailureShown_)
        return;
    lockFailureShown_ = true;
    messages_.showBox(bq::build::applicationTitle,
                      "Cannot write " + path + " (" + systemErrorText(error) +
                          "). The sentinel keeps running, but a brindlequill-check run at the "
                          "same time could check the same files twice.",
                      BoxIcon::Warning, BoxButtons::Ok);
}

void WindowCheckCycle::endWorkerNow() {
    cycle_.stop();
}
