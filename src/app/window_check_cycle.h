#pragma once

#include "sentinel/check_cycle_runner.h"

#include <string>

class CheckCycle;
class Logs;
class MessageSeam;

// Runs the core's check cycle for the window's timer tick. The cycle works on
// threads of its own; the tick waits for it by handling window events, and
// the cycle's end posts an event to wake that wait, so waiting burns no
// processor. Stop, Exit and closing the window keep working meanwhile.
// After the wait it tells the user, in a box, when a log could not be written
// (once, until that log can be written again). A tick that finds the folder's
// run lock held by another process (a brindlequill-check run) is skipped
// without a word.
class WindowCheckCycle : public CheckCycleRunner {
public:
    WindowCheckCycle(CheckCycle& cycle, Logs& logs, MessageSeam& messages)
        : cycle_(cycle), logs_(logs), messages_(messages) {}

    // handlePendingEvents must wait for at least one event when none is
    // pending (QEventLoop::WaitForMoreEvents).
    void runCheckCycle(SentinelState& state,
                       const std::function<void()>& handlePendingEvents) override;
    void endWorkerNow() override;

private:
    void reportLogFailure();
    void reportLockFailure(const std::string& path, int error);

    CheckCycle& cycle_;
    Logs& logs_;
    MessageSeam& messages_;
    bool lockFailureShown_ = false;
};
