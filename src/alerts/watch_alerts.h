#pragma once

#include "check/cycle_tally.h"
#include "records/outgoing_report.h"

#include <chrono>
#include <functional>
#include <string>

class Clock;

// Alert mails when watching fails: a cycle that cannot connect or log in, or
// one in which every file failed, sends an alert at the first such cycle, then
// at most once per RepeatHours ([ALERTS] in Settings.ini, 24 by default) while
// it lasts, and one "recovered" mail when a cycle runs clean again. The state
// lies in alerts.state beside Settings.ini, so a restart neither repeats an
// alert early nor forgets to say the failure is over.
class WatchAlerts {
public:
    using Sender = std::function<std::string(const OutgoingReport& report)>; // "" when sent
    using TimeSource = std::function<std::chrono::system_clock::time_point()>;

    static constexpr int defaultRepeatHours = 24;
    static constexpr const char* stateFileName = "alerts.state";

    WatchAlerts(
        std::string appFolder, const Clock& clock, Sender send,
        TimeSource now = [] { return std::chrono::system_clock::now(); });

    // After a cycle that ran to its end, with e-mail notification on or a
    // webhook set. server names the site in the mail; byMail: mailed as
    // well as posted (see OutgoingReport).
    void afterCycle(const CycleCounts& counts, const std::string& server, bool byMail = true);

    // A run that could not start for its settings (an unattended one: the
    // window refuses them in a box). problem says why; alerted as a failed
    // cycle is, and a clean cycle later sends the recovery.
    void afterSettingsProblem(const std::string& problem, const std::string& server,
                              bool byMail = true);

    // [ALERTS] RepeatHours of the folder's Settings.ini; the default when it is
    // absent or not a whole number from 1 to 8760.
    static int repeatHours(const std::string& appFolder);

    // Why text cannot be stored as RepeatHours, as a sentence, or empty when it
    // can (empty text means the default). Decimal digits only, 1 to 8760.
    static std::string repeatHoursProblem(const std::string& text);

private:
    struct State {
        bool alerting = false;
        long long lastAlert = 0; // seconds since the epoch
        std::string since;       // date and time of the first failing cycle
    };
    State load() const;
    void store(const State& state) const;
    std::string stamp() const;
    // The alert for a failure that lasts, at most once per RepeatHours;
    // inErrorLog: the failure's lines are in errors.txt.
    void alert(const std::string& reason, const std::string& server, bool byMail, bool inErrorLog);

    std::string appFolder_;
    const Clock& clock_;
    Sender send_;
    TimeSource now_;
};
