#pragma once

#include "sentinel/check_cycle_runner.h"

#include <string>

class CheckCycle;
class Logs;
class MailSignInAlerts;
class MessageSeam;
class WatchAlerts;
class WebHooks;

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
    // alerts, when given, hears of every cycle that ran to its end while
    // e-mail notification is on; hooks, when given, sends the heartbeat after
    // every cycle that was not stopped (both on the cycle's thread, the
    // folder still held). mailAlerts, when given, looks at the mail sign-in
    // after every cycle that was not stopped (a warning before it expires).
    WindowCheckCycle(CheckCycle& cycle, Logs& logs, MessageSeam& messages,
                     WatchAlerts* alerts = nullptr, WebHooks* hooks = nullptr,
                     MailSignInAlerts* mailAlerts = nullptr)
        : cycle_(cycle), logs_(logs), messages_(messages), alerts_(alerts), hooks_(hooks),
          mailAlerts_(mailAlerts) {}

    // handlePendingEvents must wait for at least one event when none is
    // pending (QEventLoop::WaitForMoreEvents).
    void runCheckCycle(SentinelState& state,
                       const std::function<void()>& handlePendingEvents) override;
    void endWorkerNow() override;
    std::optional<CycleCounts> lastTickCounts() const override { return lastTickCounts_; }

private:
    void reportLogFailure();
    void reportLockFailure(const std::string& path, int error);

    CheckCycle& cycle_;
    Logs& logs_;
    MessageSeam& messages_;
    WatchAlerts* alerts_;
    WebHooks* hooks_;
    MailSignInAlerts* mailAlerts_;
    bool lockFailureShown_ = false;
    std::optional<CycleCounts> lastTickCounts_;
};
