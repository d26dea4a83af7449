// The main window's start-up, closing, exits, tray and sentinel control.
#include "app/form1.h"
#include "app/fleet_checks.h"
#include "app/form_advanced.h"
#include "app/form_sites.h"
#include "app/program_icon.h"
#include "app/window_placement.h"

#include "base/exceptions.h"
#include "base/file_system.h"
#include "base/int_conversion.h"
#include "base/system_error.h"
#include "config/build_settings.h"
#include "config/file_list_store.h"
#include "config/live_settings.h"
#include "config/monitored_list.h"
#include "config/row_refusals.h"
#include "records/logs.h"
#include "sentinel/check_cycle_runner.h"
#include "sentinel/sentinel_state.h"
#include "sentinel/start_check.h"
#include "sentinel/tick_options.h"
#include "site/folder_list_store.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QDir>
#include <QEventLoop>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QStatusBar>
#include <QTabWidget>
#include <QTimer>
#include <QTreeWidget>

#include <algorithm>
#include <cerrno>
#include <ctime>
#include <map>
#include <sys/stat.h>

namespace {
const char* const kStartCaption = "Start The Sentinel";
const char* const kStopCaption = "Stop The Sentinel";
// How long the status bar says that a save worked before its notice returns.
constexpr int savedNoticeMs = 10000;
} // namespace

TForm1::TForm1(Form1Dependencies deps) : deps_(std::move(deps)) {
    buildWindow();
    keepPristineControls();
    if (!deps_.fleetFolder.empty() && deps_.openSite) {
        fleetChecks_ = new FleetChecks(deps_.fleetFolder, deps_.checkerProgram, this);
        connect(fleetChecks_, &FleetChecks::siteChecked, this,
                [this](const QString& name, int exitStatus) {
                    guarded([&] { otherSiteChecked(name.toStdString(), exitStatus); });
                });
        if (deps_.appFolder != deps_.fleetFolder)
            siteName_ = QDir(QString::fromStdString(deps_.appFolder)).dirName().toStdString();
        fleetChecks_->setOwnSite(siteName_);
    }
    bindEvents();
    FormCreate();
}

TForm1::~TForm1() {
    FormDestroy();
}

void TForm1::bindEvents() {
    auto on = [this](const char* actionName, void (TForm1::*handler)()) {
        connect(findChild<QAction*>(actionName), &QAction::triggered, this,
                [this, handler] { guarded([this, handler] { (this->*handler)(); }); });
    };
    on("Exit1", &TForm1::Exit1Click);
    on("Exit2", &TForm1::Exit2Click);
    on("SaveSettings1", &TForm1::SaveSettings1Click);
    on("LoadSettings1", &TForm1::LoadSettings1Click);
    on("AdvancedSettings1", &TForm1::AdvancedSettings1Click);
    on("Open1", &TForm1::Open1Click);
    on("Settings1", &TForm1::Settings1Click);
    on("Notify1", &TForm1::Notify1Click);
    on("RemoveSelectedFile1", &TForm1::RemoveSelectedFile1Click);
    on("AddFolder1", &TForm1::AddFolder1Click);
    on("AddFolder2", &TForm1::AddFolder1Click);
    on("CheckNow1", &TForm1::CheckNow1Click);
    on("CheckNow2", &TForm1::CheckNow1Click);
    on("History1", &TForm1::History1Click);
    on("History2", &TForm1::History1Click);
    if (findChild<QAction*>("Sites1"))
        on("Sites1", &TForm1::Sites1Click);

    auto click = [this](const char* buttonName, void (TForm1::*handler)()) {
        connect(findChild<QPushButton*>(buttonName), &QPushButton::clicked, this,
                [this, handler] { guarded([this, handler] { (this->*handler)(); }); });
    };
    click("SpeedButton1", &TForm1::SpeedButton1Click);
    click("BitBtn1", &TForm1::BitBtn1Click);
    click("BitBtn2", &TForm1::BitBtn2Click);

    // clicked is a user's click only; loads go through setChecked.
    connect(box("CheckBox6"), &QCheckBox::clicked, this,
            [this] { guarded([this] { CheckBox6Click(); }); });
    connect(box("CheckBox9"), &QCheckBox::clicked, this,
            [this] { guarded([this] { CheckBox9Click(); }); });
    connect(timer1_, &QTimer::timeout, this, [this] { guarded([this] { Timer1Timer(); }); });

    // The worker reads these at the moment of use, never the widgets.
    connect(box("CheckBox8"), &QCheckBox::toggled, this,
            [this](bool on) { deps_.live->setLogOnlyModified(on); });
    for (const char* name : {"Edit6", "Edit7", "Edit8", "Edit9", "Edit11", "Edit12"})
        connect(edit(name), &QLineEdit::textChanged, this, [this] { updateLiveEmail(); });
    connect(listView1_, &QTreeWidget::itemChanged, this, &TForm1::listItemEdited);
    connect(listView1_, &QWidget::customContextMenuRequested, this, [this](const QPoint& at) {
        popupMenu1_->popup(listView1_->viewport()->mapToGlobal(at));
    });
    bindMenuCommands();
}

// ---- start-up and shutdown ----

void TForm1::FormCreate() {
    // The program's own icon, never the desktop's generic one.
    setWindowIcon(programIcon());
    deps_.tray->setup(programIcon(), QString::fromUtf8(bq::build::applicationTitle), popupMenu2_);
    findChild<QTabWidget*>("PageControl1")->setCurrentIndex(0);
    deps_.live->setLogOnlyModified(box("CheckBox8")->isChecked());
    updateLiveEmail();
    unreadSettings_ = loadSettings(deps_.appFolder, *this);
    showPasswordFiles();
    idleNotice_ = findChild<QLabel*>("StatusPanel")->text();
    takeInstanceLock("Brindlequill_Mutex_Check");
    if (refused_)
        return;
    sayUnopenedPasswords();
    loadLists();
    showTitle();
    if (box("CheckBox6")->isChecked() && box("CheckBox7")->isChecked()) {
        guarded([this] { SpeedButton1Click(); });
        // A start in background mode hid the window: it is not shown at all.
        if (deps_.sentinel->running && box("CheckBox3")->isChecked())
            showAtStart_ = false;
    }
}

void TForm1::takeInstanceLock(const std::string& name) {
    bool alreadyRunning = false;
    try {
        alreadyRunning = deps_.instanceLock->acquire(name);
        lockHeld_ = true;
    } catch (...) {
        return; // run without the single-instance test
    }
    if (alreadyRunning && box("CheckBox5")->isChecked()) {
        refused_ = true;
        showAtStart_ = false;
        deps_.messages->showBox(bq::build::applicationTitle, "Program is already running!",
                                BoxIcon::None, BoxButtons::Ok);
        deps_.endProcess(0);
    }
}

void TForm1::FormDestroy() {
    if (lockHeld_) {
        deps_.instanceLock->release();
        lockHeld_ = false;
    }
}

void TForm1::closeEvent(QCloseEvent* event) {
    if (formClose())
        event->accept();
    else
        event->ignore();
}

bool TForm1::formClose() {
    // A failed save is shown, and the window still closes: the user is never held.
    saveSettingsAndList();
    if (box("CheckBox3")->isChecked()) {
        hideToTray();
        return false;
    }
    deps_.tray->removeTrayIcon();
    // The loop does not end by itself when its last window closes (boxes
    // shown while the window is hidden would end it too): it is told here.
    if (deps_.endEventLoop)
        deps_.endEventLoop();
    return true;
}

void TForm1::Exit1Click() {
    close();
    deps_.tray->removeTrayIcon();
    deps_.sentinel->stopRequested = true;
    deps_.sentinel->running = false;
    if (cycleInProgress_ && deps_.checkCycle) {
        try {
            deps_.checkCycle->endWorkerNow();
        } catch (...) {
        }
    }
    FormDestroy();
    deps_.endProcess(0);
}

void TForm1::Exit2Click() {
    deps_.tray->removeTrayIcon();
    Exit1Click();
}

void TForm1::showEvent(QShowEvent* event) {
    QMainWindow::showEvent(event);
    centreOnFirstShow(*this, centred_);
}

// ---- tray ----

void TForm1::hideToTray() {
    if (!deps_.tray->available()) {
        // Without a notification area a hidden window could never come back:
        // minimise it instead, so the taskbar still leads to it.
        showMinimized();
        return;
    }
    hide();
    deps_.tray->addTrayIcon();
}

void TForm1::showOnTab(int index) {
    findChild<QTabWidget*>("PageControl1")->setCurrentIndex(index);
    if (isMinimized())
        showNormal();
    show();
    raise();
    activateWindow();
}

void TForm1::Open1Click() {
    showOnTab(0);
}
void TForm1::Settings1Click() {
    showOnTab(1);
}
void TForm1::Notify1Click() {
    showOnTab(2);
}

// ---- sentinel control ----

void TForm1::SpeedButton1Click() {
    if (speedButton1_->text() != kStartCaption) {
        stopSentinel();
        trimIfAsked();
        return;
    }
    startSentinel(true);
}

void TForm1::startSentinel(bool hide) {
    showPasswordFiles();
    const SecretFileControls settings = runSettings();
    if (refusedForPasswordFile(settings)) {
        stopSentinel();
        return;
    }
    // A mail that signs in with a token needs no password ([SMTP] Auth=oauth2).
    const StartCheckInput in = startCheckInputOf(
        settings, static_cast<std::size_t>(listView1_->topLevelItemCount()), deps_.appFolder);
    if (const auto refusal = checkStartSettings(in)) {
        deps_.messages->showBox(refusal->title, refusal->text, BoxIcon::Warning, BoxButtons::Ok);
        stopSentinel();
        return;
    }
    if (const auto refusal = settingsFieldRefusal()) {
        deps_.messages->showBox("Warning", *refusal, BoxIcon::Warning, BoxButtons::Ok);
        stopSentinel();
        return;
    }
    // What the sentinel watches is on disk from now on: a crash keeps the set-up,
    // and brindlequill-check on this folder checks the same list.
    saveSettingsAndList();
    speedButton1_->setText(kStopCaption);
    deps_.sentinel->running = true;
    // Minutes above 35791 would overflow a 32-bit millisecond count; the timer
    // takes the largest interval it can hold instead.
    const long long interval = static_cast<long long>(strToInt(in.minutes)) * 60000LL;
    timer1_->setInterval(static_cast<int>(std::min<long long>(interval, INT32_MAX)));
    timer1_->start();
    showSchedule();
    if (fleetChecks_)
        fleetChecks_->setScheduled(true);
    trimIfAsked();
    if (hide && checked("CheckBox3"))
        hideToTray();
}

void TForm1::stopSentinel() {
    speedButton1_->setText(kStartCaption);
    deps_.sentinel->running = false;
    timer1_->stop();
    if (fleetChecks_)
        fleetChecks_->setScheduled(false);
    showSchedule();
}

void TForm1::trimIfAsked() {
    if (checked("CheckBox4") && deps_.trimMemory)
        deps_.trimMemory();
}

void TForm1::Timer1Timer() {
    const SecretFileControls settings = runSettings();
    copyTickOptions(settings, deps_.sentinel->options);
    if (!deps_.sentinel->running) {
        timer1_->stop();
        showSchedule();
        return;
    }
    // A tick that falls due during a cycle is dropped: the connection, the
    // worker and the work copies exist once.
    if (cycleInProgress_ || !deps_.checkCycle)
        return;
    if (const auto& problem = settings.problem()) {
        skipCheckForPasswordFile(*problem);
        return;
    }
    passwordFileProblemShown_ = false;
    // The mail password a file provides is read afresh for every check.
    deps_.live->setEmail(emailSettingsOf(settings));
    cycleInProgress_ = true;
    if (formSites_)
        formSites_->refresh();
    // The site's server counts this check among its connections, so the
    // fleet's other sites on it wait for room.
    if (fleetChecks_)
        fleetChecks_->holdOwnSite(deps_.appFolder);
    const std::int64_t started = std::time(nullptr);
    QApplication::processEvents();
    try {
        deps_.sentinel->reduceMemory = checked("CheckBox4");
        // The wait sleeps until the next event: the cycle's end posts one.
        deps_.checkCycle->runCheckCycle(
            *deps_.sentinel, [] { QApplication::processEvents(QEventLoop::WaitForMoreEvents); });
    } catch (...) {
        cycleInProgress_ = false;
        if (fleetChecks_)
            fleetChecks_->releaseOwnSite();
        throw;
    }
    cycleInProgress_ = false;
    if (fleetChecks_)
        fleetChecks_->releaseOwnSite();
    if (const auto counts = deps_.checkCycle->lastTickCounts()) {
        recordOwnCycle(*counts, started);
        showCycleOutcome(*counts, siteName_);
    }
    if (formSites_)
        formSites_->refresh();
    showSchedule();
}

// ---- the framework's error box ----

void TForm1::showFrameworkError(const std::string& message) {
    std::string text = message;
    if (text.empty() || text.back() != '.')
        text += '.';
    deps_.messages->showBox(bq::build::applicationTitle, text, BoxIcon::Error, BoxButtons::Ok);
}

void TForm1::guarded(const std::function<void()>& handler) {
    try {
        handler();
    } catch (const std::exception& e) {
        showFrameworkError(e.what());
    } catch (...) {
        showFrameworkError("Unknown error");
    }
}

// ---- start with the desktop session ----

void TForm1::CheckBox6Click() {
    deps_.autostart->setStartWithWindows(checked("CheckBox6"));
}

// ---- keeping the differing live copies ----

void TForm1::CheckBox9Click() {
    if (!checked("CheckBox9"))
        return;
    // The check keeps copies only in an existing folder: make it now, or say
    // why it cannot be, rather than keep nothing without a word.
    const std::string folder = deps_.appFolder + "Different Files";
    if (isDirectory(folder))
        return;
    if (::mkdir(folder.c_str(), 0777) != 0) {
        const int code = errno;
        deps_.messages->showBox(bq::build::applicationTitle,
                                "Cannot create the folder " + folder + ": " +
                                    systemErrorText(code) + ".",
                                BoxIcon::Warning, BoxButtons::Ok);
    }
}

// ---- settings ----

void TForm1::SaveSettings1Click() {
    // A failure has shown its box; a save that worked says so where the eye is.
    if (saveSettingsAndList())
        findChild<QStatusBar*>("StatusBar1")
            ->showMessage(QString::fromStdString("Settings and list saved in " + deps_.appFolder),
                          savedNoticeMs);
}

bool TForm1::saveSettingsAndList() {
    bool saved = true;
    // Each file is saved on its own, so one failure does not cost the other.
    // A field holding a control character keeps Settings.ini as it was.
    if (const auto refusal = settingsFieldRefusal()) {
        deps_.messages->showBox("Warning", *refusal, BoxIcon::Warning, BoxButtons::Ok);
        saved = false;
    } else if (const auto failure = saveSettings(deps_.appFolder, *this, unreadSettings_)) {
        showFrameworkError(*failure);
        saved = false;
    } else {
        keepNewSettingsDefaults();
    }
    if (const auto failure = saveFileList(deps_.appFolder, listRows())) {
        showFrameworkError(*failure);
        saved = false;
    }
    if (deps_.folders)
        if (const auto failure = saveFolderList(deps_.appFolder, folderRows())) {
            showFrameworkError(*failure);
            saved = false;
        }
    return saved;
}

// The shown site's listed files and folder rows, each refused row logged.
void TForm1::loadLists() {
    std::vector<std::string> refused;
    for (const MonitoredFile& row : loadFileList(deps_.appFolder, &refused))
        addMonitoredFile(row.localPath, row.remoteDirectory);
    loadFolderRows(false, refused);
    logRefusedRows(refused);
}

void TForm1::sayUnopenedPasswords() {
    if (!unreadSettings_.defaultsProblem.empty())
        deps_.messages->showBox(bq::build::applicationTitle,
                                unreadSettings_.defaultsProblem +
                                    ". Until it is mended this site shows only its own settings, "
                                    "and they cannot be saved.",
                                BoxIcon::Warning, BoxButtons::Ok);
    for (const UnreadSettings::Problem& problem : unreadSettings_.problems)
        deps_.messages->showBox(bq::build::applicationTitle,
                                problem.text +
                                    ". Type it again on the Settings tab; until then the stored "
                                    "one is kept as it is.",
                                BoxIcon::Warning, BoxButtons::Ok);
}

void TForm1::AdvancedSettings1Click() {
    if (formAdvanced_ && formAdvanced_->isVisible()) {
        formAdvanced_->raise();
        formAdvanced_->activateWindow();
        return;
    }
    // Made afresh each time, so it shows what the file holds now.
    delete formAdvanced_;
    formAdvanced_ = new TFormAdvanced(
        deps_.appFolder, *deps_.messages,
        [this](const std::string& message) { showFrameworkError(message); }, this,
        deps_.settingsAreNew, deps_.opener);
    formAdvanced_->open();
}

void TForm1::LoadSettings1Click() {
    unreadSettings_ = loadSettings(deps_.appFolder, *this);
    sayUnopenedPasswords();
    showPasswordFiles();
    // A stored row already shown is not added again, or the next save would
    // write it twice; each shown row stands for one stored row. Counted in a
    // map, so a long list loads in n log n.
    std::map<std::pair<std::string, std::string>, int> shown;
    for (const MonitoredFile& row : listRows())
        ++shown[{row.localPath, row.remoteDirectory}];
    std::vector<std::string> refused;
    for (const MonitoredFile& row : loadFileList(deps_.appFolder, &refused)) {
        const auto same = shown.find({row.localPath, row.remoteDirectory});
        if (same != shown.end() && same->second > 0)
            --same->second;
        else
            addMonitoredFile(row.localPath, row.remoteDirectory);
    }
    loadFolderRows(true, refused);
    logRefusedRows(refused);
}

void TForm1::logRefusedRows(const std::vector<std::string>& refused) {
    if (deps_.logs)
        for (const std::string& refusal : refused)
            deps_.logs->writeErrorLine(listRowErrorPrefix + refusal);
}

std::optional<std::string> TForm1::settingsFieldRefusal() const {
    // Each text box of the two tabs by the label shown above it.
    static const std::map<std::string, std::string> labels = {
        {"Edit1", "Label8"},  {"Edit2", "Label7"},   {"Edit3", "Label9"},  {"Edit4", "Label10"},
        {"Edit5", "Label3"},  {"Edit6", "Label12"},  {"Edit7", "Label13"}, {"Edit8", "Label14"},
        {"Edit9", "Label15"}, {"Edit12", "Label16"}, {"Edit11", "Label17"}};
    for (const SettingsRow& row : settingsRows) {
        if (row.form == StoredForm::Flag)
            continue;
        std::string label = row.control;
        if (const auto named = labels.find(row.control); named != labels.end())
            if (const auto* shown = findChild<QLabel*>(QString::fromStdString(named->second)))
                label = shown->text().toStdString();
        while (!label.empty() && label.back() == ':')
            label.pop_back();
        if (auto refusal =
                refusalOfControlCharacters("The field \"" + label + "\"", text(row.control)))
            return refusal;
    }
    return std::nullopt;
}

QLineEdit* TForm1::edit(const std::string& name) const {
    auto* found = findChild<QLineEdit*>(QString::fromStdString(name));
    if (!found)
        throw Exception("No text box " + name);
    return found;
}

QCheckBox* TForm1::box(const std::string& name) const {
    auto* found = findChild<QCheckBox*>(QString::fromStdString(name));
    if (!found)
        throw Exception("No check box " + name);
    return found;
}

std::string TForm1::text(const std::string& controlName) const {
    return edit(controlName)->text().toStdString();
}

void TForm1::setText(const std::string& controlName, const std::string& value) {
    edit(controlName)->setText(QString::fromStdString(value));
}

bool TForm1::checked(const std::string& controlName) const {
    return box(controlName)->isChecked();
}

void TForm1::setChecked(const std::string& controlName, bool value) {
    QCheckBox* target = box(controlName);
    if (target->isChecked() == value)
        return;
    target->setChecked(value);
    // A change from code runs the box's click binding as a user's click does;
    // loading another site leaves the desktop's autostart as it was.
    if (controlName == "CheckBox6" && !switching_)
        CheckBox6Click();
}

void TForm1::updateLiveEmail() {
    deps_.live->setEmail(emailSettingsOf(runSettings()));
}
