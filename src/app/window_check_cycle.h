#pragma once

#include "sentinel/check_cycle_runner.h"

class CheckCycle;

// Runs the core's check cycle for the window's timer tick. The cycle works on
// threads of its own; the tick waits for it by handling window events, and
// the cycle's end posts an event to wake that wait, so waiting burns no
// processor. Stop, Exit and closing the window keep working meanwhile.
class WindowCheckCycle : public CheckCycleRunner {
public:
    explicit WindowCheckCycle(CheckCycle& cycle) : cycle_(cycle) {}

    // handlePendingEvents must wait for at least one event when none is
    // pending (QEventLoop::WaitForMoreEvents).
    void runCheckCycle(SentinelState& state,
                       const std::function<void()>& handlePendingEvents) override;
    void endWorkerNow() override;

private:
    CheckCycle& cycle_;
};
