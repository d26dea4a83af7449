#pragma once

#include "fleet/fleet_status.h"

#include <QDialog>

#include <functional>
#include <string>
#include <vector>

class FleetChecks;
class MessageSeam;
class QCheckBox;
class QLineEdit;
class QTimer;
class QTreeWidget;

// The Sites window: every site of the fleet with its server, last check,
// outcome (the tray's marks), standing findings, next check and pause, from
// what each site recorded; sorted by any column and filtered by text. From
// here a site is shown in the main window, added, removed, paused, resumed
// or checked now.
class TFormSites : public QDialog {
    Q_OBJECT
public:
    enum Column { Site, Server, LastCheck, Outcome, Standing, NextCheck, Paused, Columns };

    // shownSite names the site the main window shows; showSite makes another
    // one shown (false when it could not, its box shown); shownSiteChecking
    // says whether the main window is checking its site now.
    TFormSites(std::string fleet, FleetChecks& checks, MessageSeam& messages,
               std::function<std::string()> shownSite,
               std::function<bool(const std::string&)> showSite, QWidget* parent = nullptr,
               std::function<bool()> shownSiteChecking = {});

    // Reads every site's record again; the selection stays on the same names.
    void refresh();

    void ShowSiteClick();
    void AddSiteClick();
    void RemoveSiteClick();
    void PauseSiteClick();
    void ResumeSiteClick();
    void CheckSelectedClick();
    void CheckAllClick();

    std::vector<std::string> selectedNames() const;
    void select(const std::vector<std::string>& names);
    const FleetStatus& status() const { return status_; }

signals:
    // A site was added or removed.
    void sitesChanged();

private:
    void applyFilter();
    void pause(bool paused);
    void check(const std::vector<std::string>& names);
    void warn(const std::string& text);
    const SiteStatus* siteNamed(const std::string& name) const;

    std::string fleet_;
    FleetChecks& checks_;
    MessageSeam& messages_;
    std::function<std::string()> shownSite_;
    std::function<bool(const std::string&)> showSite_;
    std::function<bool()> shownSiteChecking_;
    FleetStatus status_;
    QTreeWidget* table_ = nullptr;
    QLineEdit* filter_ = nullptr;
    QLineEdit* newName_ = nullptr;
    QCheckBox* copySelected_ = nullptr;
    QTimer* refreshTimer_ = nullptr;
};
