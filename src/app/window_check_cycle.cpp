#include "app/window_check_cycle.h"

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
}

void WindowCheckCycle::endWorkerNow() {
    cycle_.stop();
}
