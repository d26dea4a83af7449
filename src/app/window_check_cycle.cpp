#include "app/window_check_cycle.h"

#include "app/platform_seams.h"
#include "config/build_settings.h"
#include "report/logs.h"
#include "sentinel/check_cycle.h"
#include "sentinel/sentinel_state.h"

#include <QCoreApplication>
#include <QMetaObject>

void WindowCheckCycle::runCheckCycle(SentinelState& state,
                                     const std::function<void()>& handlePendingEvents) {
    state.stopRequested = false;
    // A stopped cycle's worker that is still winding down counts as a cycle in
    // progress: this tick is dropped.
    const bool started = cycle_.start(state.options, [] {
        // Any posted event ends a wait for more events.
        QMetaObject::invokeMethod(
            QCoreApplication::instance(), [] {}, Qt::QueuedConnection);
    });
    if (!started)
        return;
    while (cycle_.inProgress() && state.running && !state.stopRequested)
        handlePendingEvents();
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

void WindowCheckCycle::endWorkerNow() {
    cycle_.stop();
}
