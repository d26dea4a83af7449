#include "alerts/watch_alerts.h"

#include "base/atomic_file.h"
#include "base/clock.h"
#include "base/int_conversion.h"
#include "config/inherited_settings.h"
#include "config/ini_file.h"

#include <cstdio>
#include <fstream>
#include <utility>

namespace {

// Connected to nothing, or every file that was tried failed.
bool watchingFailed(const CycleCounts& counts) {
    return !counts.ran || (counts.checked == 0 && counts.errors > 0);
}

bool ranClean(const CycleCounts& counts) {
    return counts.ran && counts.errors == 0;
}

} // namespace

WatchAlerts::WatchAlerts(std::string appFolder, const Clock& clock, Sender send, TimeSource now)
    : appFolder_(std::move(appFolder)), clock_(clock), send_(std::move(send)),
      now_(std::move(now)) {}

std::string WatchAlerts::repeatHoursProblem(const std::string& text) {
    if (text.empty())
        return {};
    const std::size_t digits = text.front() == '+' ? 1 : 0;
    const bool decimal = text.size() > digits && text.size() - digits <= 9 &&
                         text.find_first_not_of("0123456789", digits) == std::string::npos;
    const long hours = decimal ? std::stol(text.substr(digits)) : 0;
    if (hours >= 1 && hours <= 8760)
        return {};
    return "The alert repeat interval " + text + " is not a whole number of hours from 1 to 8760.";
}

int WatchAlerts::repeatHours(const std::string& appFolder) {
    try {
        const auto text = readSiteSettings(appFolder).value("ALERTS", "RepeatHours");
        if (!text)
            return defaultRepeatHours;
        const int hours = strToInt(*text);
        return hours >= 1 && hours <= 8760 ? hours : defaultRepeatHours;
    } catch (...) {
        return defaultRepeatHours;
    }
}

std::string WatchAlerts::stamp() const {
    return "Date: " + clock_.shortDate() + " Time: " + clock_.longTime();
}

WatchAlerts::State WatchAlerts::load() const {
    State state;
    std::ifstream in(appFolder_ + stateFileName);
    std::string line;
    while (std::getline(in, line)) {
        const auto equals = line.find('=');
        if (equals == std::string::npos)
            continue;
        const std::string key = line.substr(0, equals);
        const std::string value = line.substr(equals + 1);
        if (key == "last-alert") {
            state.alerting = true;
            try {
                state.lastAlert = std::stoll(value);
            } catch (...) {
                state.lastAlert = 0; // unreadable: the next failing cycle alerts again
            }
        } else if (key == "since") {
            state.since = value;
        }
    }
    return state;
}

void WatchAlerts::store(const State& state) const {
    const std::string path = appFolder_ + stateFileName;
    if (!state.alerting) {
        std::remove(path.c_str());
        return;
    }
    // A state that cannot be written only makes the next alert come early.
    replaceFileAtomically(
        path, "last-alert=" + std::to_string(state.lastAlert) + "\nsince=" + state.since + "\n",
        0600);
}

void WatchAlerts::alert(const std::string& reason, const std::string& server, bool byMail,
                        bool inErrorLog) {
    State state = load();
    const long long now =
        std::chrono::duration_cast<std::chrono::seconds>(now_().time_since_epoch()).count();
    const long long repeat = static_cast<long long>(repeatHours(appFolder_)) * 3600;
    if (state.alerting && now - state.lastAlert < repeat)
        return;
    if (!state.alerting)
        state.since = clock_.shortDate() + " " + clock_.longTime();
    const std::string body =
        stamp() + " ALERT: Brindlequill cannot watch the site" +
        (server.empty() ? std::string() : " at " + server) + ": " + reason + ", since " +
        state.since + (inErrorLog ? ". See errors.txt" : "") + ". This alert is repeated every " +
        std::to_string(repeatHours(appFolder_)) + " hours while the failure lasts.";
    OutgoingReport report(ReportKind::Alert, body, server);
    report.byMail = byMail;
    // An alert that could not be sent is tried again at the next cycle.
    if (!send_(report).empty())
        return;
    state.alerting = true;
    state.lastAlert = now;
    store(state);
}

void WatchAlerts::afterCycle(const CycleCounts& counts, const std::string& server, bool byMail) {
    if (counts.stopped || !send_)
        return;
    if (watchingFailed(counts)) {
        alert(!counts.ran
                  ? "it cannot connect or log in to the FTP server" +
                        (counts.connectFailure.empty() ? std::string()
                                                       : " (" + counts.connectFailure + ")")
                  : "every file of the list failed (" + std::to_string(counts.errors) + " errors)",
              server, byMail, true);
        return;
    }
    const State state = load();
    if (state.alerting && ranClean(counts)) {
        OutgoingReport report(ReportKind::Recovery,
                              stamp() + " RECOVERED: Brindlequill watches the site at " + server +
                                  " again; it had failed since " + state.since + ".",
                              server);
        report.byMail = byMail;
        if (!send_(report).empty())
            return;
        store(State{});
    }
}

void WatchAlerts::afterSettingsProblem(const std::string& problem, const std::string& server,
                                       bool byMail) {
    if (send_)
        alert("its settings cannot be used (" + problem + ")", server, byMail, false);
}
