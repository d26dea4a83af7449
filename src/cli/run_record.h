#pragma once
// What a checker run of a folder leaves there for the fleet's status table
// (fleet/site_record.h), and --connections N, the most control connections
// the run opens (a fleet run gives each site its share of a server).

#include "check/cycle_tally.h"

#include <chrono>
#include <optional>
#include <ostream>
#include <string>

// Writes LastCheck.ini of folder for a run that began at started and ends now
// with code. A record that cannot be written is said on err; the run's exit
// status stays what its cycle earned.
void recordSiteRun(const std::string& folder, std::chrono::steady_clock::time_point started,
                   int code, const CycleCounts& counts, std::ostream& err);

// Takes "--connections N" or "--connections=N" at argv[i] (moving i past the
// value). nullopt when argv[i] is another argument; otherwise "" with
// connections set, or the reason the value is refused.
std::optional<std::string> takeConnectionsArgument(int argc, char** argv, int& i, int& connections);
