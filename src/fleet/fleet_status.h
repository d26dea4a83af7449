#pragma once
// The state of every site of a fleet from what each site recorded, without
// connecting anywhere or writing anything: the checker's --status table and
// the window's Sites window read it alike.

#include "fleet/site_record.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

struct SiteStatus {
    std::string name;
    std::string folder; // ends in "/"
    std::string server; // the server's address as set, "" when none or unreadable
    std::string state;  // "not set up", "never checked", or the last run's outcome
    bool setUp = false; // the folder holds a Settings.ini
    bool paused = false;
    std::optional<SiteRecord> record;
    std::optional<std::int64_t> nextDue; // none when paused or not set up
    int exitStatus = 0;                  // what the site counts for in the fleet's status
};

struct FleetStatus {
    std::vector<SiteStatus> sites; // as listFleet orders them
    std::vector<std::string> problems;
    bool unreadable = false;
    int exitStatus = 0; // the worst among the sites (worseExit), 4 when unreadable
};

// now: seconds since the epoch, for the next due times.
FleetStatus readFleetStatus(const std::string& fleetFolder, std::int64_t now);
