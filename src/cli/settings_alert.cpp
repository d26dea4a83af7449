#include "cli/settings_alert.h"

#include "alerts/watch_alerts.h"
#include "alerts/web_hooks.h"
#include "base/clock.h"
#include "cli/run_errors.h"
#include "config/build_settings.h"
#include "config/control_values.h"
#include "config/live_settings.h"
#include "mailauth/oauth_settings.h"
#include "records/logs.h"
#include "report/email_report.h"

void alertSettingsProblem(const std::string& folder, const ControlValues& controls,
                          const std::string& problem, bool mailBroken, std::ostream& err) {
    SystemClock clock;
    LiveSettings live;
    live.setEmail(emailSettingsOf(controls));
    Logs logs(folder, clock, live, bq::build::makerUrl);
    EmailReport mailer(logs, live, clock);
    WebHooks hooks(folder, logs);
    const std::string errorLog = folder + "errors.txt";
    const std::uintmax_t mark = errorLogEnd(errorLog);
    // Mail incomplete is refused by the start check itself: no mail then.
    const bool byMail = controls.checked("CheckBox2") && !mailBroken &&
                        emailFieldsComplete(live.email(), loadOAuthSettings(folder).auth);
    if (byMail || webhookConfigured(folder)) {
        const auto send = [&](const OutgoingReport& report) {
            return hooks.deliver(
                report, [&mailer](const OutgoingReport& mail) { return mailer.sendReport(mail); });
        };
        WatchAlerts(folder, clock, send)
            .afterSettingsProblem(problem, controls.text("Edit1"), byMail);
    }
    hooks.heartbeat(true);
    printRunErrors(err, errorLog, errorLinesSince(errorLog, mark), 10);
}
