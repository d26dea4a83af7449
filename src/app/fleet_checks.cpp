/*
 * Runs checks of the fleet's other sites as child processes of the checker, queued by checkNow or
 * by a once-a-minute look for due sites. Each site name gets a small id through idOf, and jobs_
 * decides which queued ids may start within its limits. startWaiting launches those ids, stamps
 * tried_ and maps each id to its process in running_. A process's finished or errorOccurred signal
 * leads to ended, which reports to jobs_, keeps a note and starts whatever now fits. holdOwnSite
 * and releaseOwnSite take and return connections for the window's own check, so other sites on
 * that server wait.
 */
#include "app/fleet_checks.h"

#include "base/file_system.h"
#include "config/ini_file.h"
#include "fleet/fleet_folder.h"
#include "fleet/fleet_schedule.h"
#include "fleet/site_outcome.h"
#include "fleet/site_record.h"

#include <QTimer>

#include <algorithm>
#include <ctime>

FleetChecks::FleetChecks(std::string fleet, std::string checker, QObject* parent)
    : QObject(parent), fleet_(std::move(fleet)), checker_(std::move(checker)),
      minute_(new QTimer(this)) {
    minute_->setInterval(60 * 1000);
    connect(minute_, &QTimer::timeout, this, &FleetChecks::lookForDueSites);
}

FleetChecks::~FleetChecks() {
    // A check still running when the window goes is ended with it; its site
    // is checked again at its next slot.
    for (auto& [id, process] : running_) {
        // Disconnecting first keeps any signal from the killed process from reaching ended while
        // this object is being destroyed.
        process->disconnect(this);
        process->kill();
    }
}

// Ids are indexes into names_, which only grows, so an id stays valid for the object's life. With
// names_ {"a","b"}, idOf("c") appends it and returns 2.
std::size_t FleetChecks::idOf(const std::string& name) {
    const auto found = std::find(names_.begin(), names_.end(), name);
    if (found != names_.end())
        return static_cast<std::size_t>(found - names_.begin());
    names_.push_back(name);
    return names_.size() - 1;
}

bool FleetChecks::waiting(const std::string& name) const {
    // Searches names_ itself rather than calling idOf, so asking about an unknown name adds
    // nothing.
    const auto found = std::find(names_.begin(), names_.end(), name);
    if (found == names_.end())
        return false;
    const auto id = static_cast<std::size_t>(found - names_.begin());
    // jobs_ still holds an id after its process starts, until ended reports it, so running ids are
    // excluded here.
    return jobs_.has(id) && !running_.count(id);
}

bool FleetChecks::running(const std::string& name) const {
    const auto found = std::find(names_.begin(), names_.end(), name);
    return found != names_.end() &&
           running_.count(static_cast<std::size_t>(found - names_.begin())) > 0;
}

std::string FleetChecks::note(const std::string& name) const {
    const auto found = notes_.find(name);
    return found == notes_.end() ? std::string() : found->second;
}

std::int64_t FleetChecks::lastStarted(const std::string& name) const {
    const auto found = tried_.find(name);
    return found == tried_.end() ? 0 : found->second;
}

std::string FleetChecks::checkNow(const std::vector<std::string>& names) {
    // An empty checker_ queues nothing and returns the reason instead.
    if (checker_.empty())
        return "The checker brindlequill-check was found neither beside this program nor on "
               "the PATH, so no other site can be checked from here.";
    for (const std::string& name : names)
        enqueue(name);
    startWaiting();
    return {};
}

void FleetChecks::enqueue(const std::string& name) {
    const std::size_t id = idOf(name);
    // A site already queued or running is not added twice.
    if (jobs_.has(id))
        return;
    jobs_.enqueue(id, siteServerOf(siteFolderOf(fleet_, name)));
}

void FleetChecks::setScheduled(bool on) {
    scheduled_ = on;
    if (on) {
        minute_->start();
        // Looks at once, so a site that is already due does not wait a full minute.
        lookForDueSites();
    } else {
        minute_->stop();
    }
}

void FleetChecks::lookForDueSites() {
    if (!scheduled_ || checker_.empty())
        return;
    const std::int64_t now = std::time(nullptr);
    for (const FleetSite& site : listFleet(fleet_).sites) {
        if (site.name == ownSite_)
            continue;
        std::string settings;
        // Skips a site whose Settings.ini cannot be read and a site that is paused.
        if (readWholeFile(site.folder + "Settings.ini", settings) != 0 || sitePaused(site.folder))
            continue;
        // A check that left no record (it could not start, or found the
        // site locked) counts as the site's start, so it is not tried again
        // every minute.
        std::optional<std::int64_t> started;
        if (const auto record = readSiteRecord(site.folder))
            started = record->started;
        if (const auto tried = tried_.find(site.name); tried != tried_.end())
            started = std::max(started.value_or(0), tried->second);
        const SiteTiming timing{site.name, siteIntervalMinutesOf(site.folder) * 60, started};
        if (siteDue(timing, now))
            enqueue(site.name);
    }
    startWaiting();
}

void FleetChecks::holdOwnSite(const std::string& siteFolder) {
    // Returns any earlier hold first, so room is never held twice.
    releaseOwnSite();
    const SiteServer server = siteServerOf(siteFolder);
    if (server.key.empty())
        return;
    jobs_.budget().addSite(server);
    heldKey_ = server.key;
    // Keeps what take granted, so releaseOwnSite gives back exactly that amount.
    held_ = jobs_.budget().take(server.key, server.connections);
}

void FleetChecks::releaseOwnSite() {
    if (held_ > 0)
        jobs_.budget().giveBack(heldKey_, held_);
    held_ = 0;
    heldKey_.clear();
    // Sites waiting for that server's room may start now.
    startWaiting();
}

void FleetChecks::startWaiting() {
    bool started = false;
    for (const FleetJobs::Start& next : jobs_.startable()) {
        const std::string& name = names_[next.id];
        // The start time is stamped before launch. lookForDueSites and ended both read it.
        tried_[name] = std::time(nullptr);
        auto* process = new QProcess(this);
        process->setProgram(QString::fromStdString(checker_));
        // What it finds goes to the site's own logs and record; its words
        // on the terminal are not needed.
        process->setArguments({"--folder", QString::fromStdString(siteFolderOf(fleet_, name)),
                               "--wait", "0", "--connections", QString::number(next.given)});
        process->setStandardInputFile(QProcess::nullDevice());
        process->setStandardOutputFile(QProcess::nullDevice());
        process->setStandardErrorFile(QProcess::nullDevice());
        const std::size_t id = next.id;
        connect(process, &QProcess::finished, this,
                [this, id, process](int code, QProcess::ExitStatus status) {
                    if (status == QProcess::NormalExit)
                        ended(id, process, code,
                              code == exitFolderBusy ? "locked: another run holds the site" : "");
                    else
                        ended(id, process, exitFailed, "failed: its check ended abnormally");
                });
        connect(process, &QProcess::errorOccurred, this,
                [this, id, process](QProcess::ProcessError error) {
                    // Only FailedToStart is handled here, since a process that never starts emits
                    // no finished.
                    if (error == QProcess::FailedToStart)
                        ended(id, process, exitFailed,
                              "failed: cannot start its check (" +
                                  process->errorString().toStdString() + ")");
                });
        // The process is registered before start(), so ended finds its entry even if start reports
        // a failure at once.
        running_[id] = process;
        process->start();
        started = true;
    }
    if (started)
        emit changed();
}

void FleetChecks::ended(std::size_t id, QProcess* process, int exitStatus,
                        const std::string& note) {
    const auto entry = running_.find(id);
    // Ignores a second call for the same process, or a process no longer in running_.
    if (entry == running_.end() || entry->second != process)
        return;
    running_.erase(entry);
    // deleteLater, because this runs inside the process's own signal.
    process->deleteLater();
    const std::string& name = names_[id];
    const std::string folder = siteFolderOf(fleet_, name);
    const SiteServer server = siteServerOf(folder);
    // A site never tried here gives 0.
    const auto since = tried_.count(name) ? tried_[name] : 0;
    jobs_.ended(id, rememberedLimit(folder, server.key, since));
    notes_[name] = note;
    emit siteChecked(QString::fromStdString(name), exitStatus);
    // The slot just freed may let a waiting site start.
    startWaiting();
    emit changed();
}
