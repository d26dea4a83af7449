// The main window over a fleet of sites: the Sites window, switching the
// shown site, and what the window tells of the other sites' checks.
#include "alerts/cycle_metrics.h"
#include "app/fleet_checks.h"
#include "app/form1.h"
#include "app/form_advanced.h"
#include "app/form_history.h"
#include "app/form_sites.h"
#include "config/build_settings.h"
#include "config/file_list_store.h"
#include "config/live_settings.h"
#include "config/monitored_list.h"
#include "fleet/fleet_folder.h"
#include "fleet/site_outcome.h"
#include "fleet/site_record.h"
#include "fleet/site_set_up.h"
#include "history/cycle_summary.h"
#include "history/history_settings.h"
#include "records/logs.h"
#include "sentinel/sentinel_state.h"

#include <QCheckBox>
#include <QDateTime>
#include <QLineEdit>
#include <QTabWidget>
#include <QTreeWidget>

#include <ctime>

void TForm1::Sites1Click() {
    if (!fleetChecks_)
        return;
    if (!formSites_) {
        formSites_ = new TFormSites(
            deps_.fleetFolder, *fleetChecks_, *deps_.messages, [this] { return siteName_; },
            [this](const std::string& name) {
                bool shown = false;
                guarded([&] { shown = switchToSite(name); });
                return shown;
            },
            this, [this] { return cycleInProgress_; });
        // A second site makes the title name the shown one; the last other
        // one gone, it no longer does.
        connect(formSites_, &TFormSites::sitesChanged, this, [this] { showTitle(); });
    } else {
        formSites_->refresh();
    }
    formSites_->show();
    formSites_->raise();
    formSites_->activateWindow();
}

TFormSites* TForm1::sitesWindow() const {
    return formSites_;
}

bool TForm1::manySites() const {
    if (!fleetChecks_)
        return false;
    return siteName_ != defaultSiteName || listFleet(deps_.fleetFolder).sites.size() > 1;
}

QString TForm1::sitePrefix(const std::string& name) const {
    return manySites() ? QString::fromStdString(name) + ": " : QString();
}

void TForm1::showTitle() {
    QString title = QString::fromUtf8(bq::build::applicationTitle) + " " +
                    QString::fromUtf8(bq::build::version);
    if (manySites())
        title += " - " + QString::fromStdString(siteName_);
    setWindowTitle(title);
}

void TForm1::keepPristineControls() {
    auto* pages = findChild<QTabWidget*>("PageControl1");
    for (const QLineEdit* edit : pages->findChildren<QLineEdit*>())
        if (!edit->objectName().isEmpty())
            pristineTexts_[edit->objectName().toStdString()] = edit->text();
    for (const QCheckBox* box : pages->findChildren<QCheckBox*>())
        if (!box->objectName().isEmpty())
            pristineChecks_[box->objectName().toStdString()] = box->isChecked();
}

void TForm1::restorePristineControls() {
    // Straight on the widgets: a user's click bindings do not run.
    for (const auto& [name, value] : pristineTexts_)
        edit(name)->setText(value);
    for (const auto& [name, value] : pristineChecks_)
        box(name)->setChecked(value);
}

bool TForm1::switchToSite(const std::string& name) {
    if (!fleetChecks_)
        return false;
    std::string folder;
    if (const std::string problem = existingSiteFolder(deps_.fleetFolder, name, folder);
        !problem.empty()) {
        deps_.messages->showBox(bq::build::applicationTitle, problem, BoxIcon::Warning,
                                BoxButtons::Ok);
        return false;
    }
    if (folder == deps_.appFolder)
        return true;
    // The check cycle and the tests work on the shown site's files.
    if (cycleInProgress_ || ftpTestRunning_ || emailTestRunning_ ||
        (formHistory_ && formHistory_->busy())) {
        deps_.messages->showBox(bq::build::applicationTitle,
                                "A check or a test of the site " + siteName_ +
                                    " is running now. Show another site when it has ended.",
                                BoxIcon::Information, BoxButtons::Ok);
        return false;
    }
    // The Advanced Settings window edits the shown site's file until it is
    // closed: what it holds is not dropped unsaved.
    if (formAdvanced_ && formAdvanced_->isVisible()) {
        deps_.messages->showBox(bq::build::applicationTitle,
                                "The Advanced Settings window of the site " + siteName_ +
                                    " is open. Close it before showing another site.",
                                BoxIcon::Information, BoxButtons::Ok);
        return false;
    }
    // What the shown site's tabs hold is saved first; a save that fails has
    // said why, and the site stays shown so nothing typed is lost.
    if (!saveSettingsAndList())
        return false;
    const bool wasRunning = deps_.sentinel->running;
    if (wasRunning)
        stopSentinel();
    const SiteParts parts = deps_.openSite(folder);
    deps_.appFolder = parts.folder;
    deps_.settingsAreNew = parts.settingsAreNew;
    deps_.live = parts.live;
    deps_.files = parts.files;
    deps_.folders = parts.folders;
    deps_.checkCycle = parts.checkCycle;
    deps_.emailReport = parts.emailReport;
    deps_.logs = parts.logs;
    siteName_ = name;
    fleetChecks_->setOwnSite(name);
    // The Advanced Settings and History windows showed the other site.
    delete formAdvanced_;
    delete formHistory_;
    loadShownSite();
    // The sentinel goes on, now over this site, when its settings allow.
    if (wasRunning)
        startSentinel(false);
    return true;
}

void TForm1::loadShownSite() {
    switching_ = true;
    try {
        restorePristineControls();
        listView1_->clear();
        deps_.files->clear();
        if (deps_.folders)
            deps_.folders->clear();
        unreadSettings_ = loadSettings(deps_.appFolder, *this);
    } catch (...) {
        switching_ = false;
        throw;
    }
    switching_ = false;
    deps_.live->setLogOnlyModified(box("CheckBox8")->isChecked());
    updateLiveEmail();
    showPasswordFiles();
    sayUnopenedPasswords();
    loadLists();
    lastCheck_.clear();
    passwordFileProblemShown_ = false;
    showSchedule();
    showTitle();
}

void TForm1::recordOwnCycle(const CycleCounts& counts, std::int64_t started) {
    // Only a fleet's window leaves the record its Sites window reads; a
    // single folder's stays as it always was.
    if (!manySites())
        return;
    const SiteRecord record =
        siteRecordOf(counts, cycleExitStatus(counts, false), started, std::time(nullptr));
    if (const std::string failure = writeSiteRecord(deps_.appFolder, record);
        !failure.empty() && deps_.logs)
        deps_.logs->writeErrorLine(failure + "; the Sites window will not show this check.");
}

void TForm1::otherSiteChecked(const std::string& name, int exitStatus) {
    const std::string folder = siteFolderOf(deps_.fleetFolder, name);
    const auto record = readSiteRecord(folder);
    // A check that found the site locked leaves its record as it was: the
    // other run tells its own outcome.
    if (exitStatus == exitFolderBusy)
        return;
    const std::string note = fleetChecks_ ? fleetChecks_->note(name) : std::string();
    CycleCounts counts;
    // A record begun before this check started (a second's rounding aside)
    // is an older run's.
    const std::int64_t startedSince = fleetChecks_ ? fleetChecks_->lastStarted(name) - 1 : 0;
    if (!note.empty() || !record || record->started < startedSince) {
        // The check could not run (its record is none or an older one).
        counts.connectFailure = note.empty() ? "its check left no record" : note;
        showCycleOutcome(counts, name);
        return;
    }
    // A run that could not connect, or found its settings wanting, did not
    // run as a check; one that ran and wrote error lines did.
    counts.ran = exitStatus == exitNormal || exitStatus == exitFound ||
                 (exitStatus == exitFailed && record->failure.empty() && record->errorLines > 0);
    counts.checked = record->checked;
    counts.different = record->different;
    counts.fixed = record->fixed;
    counts.missing = record->missing;
    counts.restored = record->restored;
    counts.unknown = record->unknown;
    counts.quarantined = record->quarantined;
    counts.errors = record->errorLines;
    counts.connectFailure = record->failure;
    showCycleOutcome(counts, name);
}
