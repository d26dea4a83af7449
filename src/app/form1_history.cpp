// The main window's history commands: the History window, Check Now, and what
// the tray and the status bar say after each cycle.
#include "app/form1.h"
#include "app/form_history.h"
#include "base/exceptions.h"
#include "check/sentinel_options.h"
#include "config/advanced_settings.h"
#include "config/build_settings.h"
#include "fleet/fleet_folder.h"
#include "history/cycle_summary.h"
#include "history/history_settings.h"
#include "sentinel/sentinel_state.h"
#include "sentinel/tick_options.h"

#include <QDateTime>
#include <QLabel>
#include <QTime>
#include <QTimer>

#include <algorithm>

namespace {
const QString kTitle = QString::fromUtf8(bq::build::applicationTitle);
} // namespace

void TForm1::History1Click() {
    if (!formHistory_) {
        formHistory_ = new TFormHistory(
            deps_.appFolder, *deps_.messages,
            [this] {
                const SecretFileControls settings = runSettings();
                if (const auto& problem = settings.problem())
                    throw Exception(*problem);
                SentinelOptions options;
                copyTickOptions(settings, options);
                return options;
            },
            deps_.ftpTimings, deps_.startThread, this);
        // Over a fleet, the history of each site or of all.
        if (manySites()) {
            std::vector<TFormHistory::Site> sites;
            for (const FleetSite& site : listFleet(deps_.fleetFolder).sites)
                sites.push_back({site.name, site.folder});
            formHistory_->setSites(std::move(sites), siteName_);
        }
    } else {
        formHistory_->RefreshClick();
    }
    formHistory_->show();
    formHistory_->raise();
    formHistory_->activateWindow();
}

void TForm1::CheckNow1Click() {
    if (!deps_.sentinel->running) {
        deps_.messages->showBox(
            bq::build::applicationTitle,
            "The sentinel is not started. Press \"Start The Sentinel\", and the check runs at "
            "once and then every few minutes as set.",
            BoxIcon::Information, BoxButtons::Ok);
        return;
    }
    if (cycleInProgress_) {
        deps_.messages->showBox(bq::build::applicationTitle,
                                "A check is running now. Its outcome shows in the tray and the "
                                "History window when it ends.",
                                BoxIcon::Information, BoxButtons::Ok);
        return;
    }
    // The next timed check comes a whole interval after this one.
    timer1_->start();
    Timer1Timer();
}

void TForm1::showCycleOutcome(const CycleCounts& counts, const std::string& site) {
    const QString when = QTime::currentTime().toString("HH:mm");
    const QString outcome = QString::fromStdString(cycleOutcomeText(counts));
    // With many sites, each line names its site ("shop.example: ...").
    const QString prefix = sitePrefix(site);
    if (site == siteName_)
        lastCheck_ = when + ", " + outcome;
    deps_.tray->setTip(kTitle + ": " + prefix + "last check " + when + ", " + outcome);
    deps_.tray->showOutcome(counts.failed()           ? CheckOutcome::Failed
                            : counts.foundSomething() ? CheckOutcome::Found
                                                      : CheckOutcome::Normal);
    if (!counts.foundSomething() && !counts.failed())
        return;
    // A notification is for a window behind the tray; one in view shows the tip.
    if (isVisible() && !isMinimized())
        return;
    if (!loadHistorySettings(deps_.appFolder, deps_.settingsAreNew).notifications)
        return;
    deps_.tray->notify(kTitle, prefix + "Check at " + when + ": " + outcome + ". " +
                                   (counts.foundSomething() ? "File > History shows what changed."
                                                            : "File > Open Errors shows why."));
}

void TForm1::keepNewSettingsDefaults() {
    if (!deps_.settingsAreNew)
        return;
    const AdvancedValues stored =
        loadSettingsValues(deps_.appFolder, {{mailDetailsKey, {}, advancedSection, {}}});
    if (!stored.front().value.empty())
        return;
    if (const auto failure =
            saveAdvancedSettings(deps_.appFolder, {{mailDetailsKey, "Yes", advancedSection, {}}}))
        showFrameworkError(*failure);
}

void TForm1::showSchedule() {
    auto* panel = findChild<QLabel*>("StatusPanel");
    if (!deps_.sentinel->running || !timer1_->isActive()) {
        panel->setText(lastCheck_.isEmpty() ? idleNotice_
                                            : "Sentinel stopped. Last check " + lastCheck_);
        return;
    }
    const QDateTime now = QDateTime::currentDateTime();
    const QDateTime next = now.addMSecs(std::max(0, timer1_->remainingTime()));
    // Intervals run to weeks: a check on another day carries its date.
    const QString at = next.toString(next.date() == now.date() ? "HH:mm" : "yyyy-MM-dd HH:mm");
    panel->setText(lastCheck_.isEmpty() ? "Sentinel started; first check " + at
                                        : "Last check " + lastCheck_ + "; next check " + at);
}

TFormHistory* TForm1::historyWindow() const {
    return formHistory_;
}
