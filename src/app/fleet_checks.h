#pragma once
// The window's checks of the fleet's sites other than the one it shows: each
// is a run of the checker on the site's folder (brindlequill-check --folder
// SITE --wait 0 --connections K), a child process the event loop hears end, so
// the interface thread never waits for one. At most four sites at once and
// never more connections to one server than the fleet's budget allows
// (FleetJobs), the window's own check of its site counted in. Each run leaves
// its LastCheck.ini, which the Sites window shows.

#include "fleet/fleet_jobs.h"

#include <QObject>
#include <QProcess>
#include <QString>

#include <cstdint>
#include <map>
#include <string>
#include <vector>

class QTimer;

class FleetChecks : public QObject {
    Q_OBJECT
public:
    static constexpr int mostAtOnce = 4;

    // fleet ends in "/"; checker is the checker's executable ("" when none
    // was found: every check then says so).
    FleetChecks(std::string fleet, std::string checker, QObject* parent = nullptr);
    ~FleetChecks() override;

    // Checks those sites now, due or not; a site already waiting or running
    // is not added twice. "" or why nothing could start.
    std::string checkNow(const std::vector<std::string>& names);
    // While on, every set-up, unpaused site but the window's own is checked
    // whenever it falls due (siteDue), looked at once a minute.
    void setScheduled(bool on);
    bool scheduled() const { return scheduled_; }
    // The site the window checks itself, left out of the schedule.
    void setOwnSite(const std::string& name) { ownSite_ = name; }
    // The window's own check holds room on its site's server while it runs.
    void holdOwnSite(const std::string& siteFolder);
    void releaseOwnSite();

    // Whether the site waits for room or is being checked now.
    bool waiting(const std::string& name) const;
    bool running(const std::string& name) const;
    // What the last check this window started of the site said instead of a
    // record: "locked: another run holds the site", "failed: cannot start
    // its check (...)"; "" when it left its record.
    std::string note(const std::string& name) const;
    // When this window last started a check of the site (seconds since the
    // epoch), 0 when never.
    std::int64_t lastStarted(const std::string& name) const;

    // Looks for due sites now (the minute's look, for tests and start-up).
    void lookForDueSites();

signals:
    // A site's check ended with that exit status; its record is written.
    void siteChecked(const QString& name, int exitStatus);
    // A site started or ended: what is shown of the fleet changed.
    void changed();

private:
    std::size_t idOf(const std::string& name);
    void enqueue(const std::string& name);
    void startWaiting();
    void ended(std::size_t id, QProcess* process, int exitStatus, const std::string& note);

    std::string fleet_;
    std::string checker_;
    std::string ownSite_;
    bool scheduled_ = false;
    FleetJobs jobs_{mostAtOnce};
    std::vector<std::string> names_;            // id -> site name
    std::map<std::size_t, QProcess*> running_;  // id -> its check
    std::map<std::string, std::string> notes_;  // name -> note
    std::map<std::string, std::int64_t> tried_; // name -> when a check last started
    std::string heldKey_;
    int held_ = 0;
    QTimer* minute_ = nullptr;
};
