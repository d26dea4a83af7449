#pragma once
// brindlequill-check --sites [DIR]: checks the sites of a fleet that are due
// (every one with --all), each as a run of this same program on its folder,
// at most --jobs at once and never more connections to one server than the
// fleet's budget for it allows (fleet/host_budget.h).

#include <ostream>
#include <string>

struct FleetRunOptions {
    std::string fleet; // ends in "/"
    bool all = false;
    int jobs = 4;
    bool json = false;
    bool verbose = false;
    bool quiet = false;
    std::string metricsPath;
};

// The exit status: the worst among the sites (see worseExit).
int runFleet(const FleetRunOptions& options, std::ostream& out, std::ostream& err);
