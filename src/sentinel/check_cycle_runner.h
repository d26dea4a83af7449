#pragma once

#include "check/cycle_tally.h"

#include <functional>
#include <optional>

struct SentinelState;

// One check cycle, run by the timer tick on the interface thread: connect,
// start the worker that walks the list, wait for it while handling window
// events, close the connection. The window holds one and never runs two cycles
// at once.
class CheckCycleRunner {
public:
    virtual ~CheckCycleRunner() = default;

    // Returns when the cycle is over. handlePendingEvents handles the window
    // events pending at that moment and returns; the wait calls it on every pass
    // so Stop, the menus, the tray and Exit keep working.
    virtual void runCheckCycle(SentinelState& state,
                               const std::function<void()>& handlePendingEvents) = 0;

    // Exit during a cycle: end the worker at once without waiting for it to
    // finish its list. Nothing happens when no worker runs.
    virtual void endWorkerNow() = 0;

    // What the cycle of the last runCheckCycle call found, when that call ran
    // one to its end (not for a dropped tick or a stopped cycle).
    virtual std::optional<CycleCounts> lastTickCounts() const { return std::nullopt; }
};
