#pragma once
// --metrics FILE: the run's outcome for node_exporter's textfile collector
// (alerts/cycle_metrics.h), written as the run ends, whatever its outcome.

#include "check/cycle_tally.h"

#include <chrono>
#include <ostream>
#include <string>

// Takes "--metrics FILE" or "--metrics=FILE" at argv[i] (moving i past the
// value). False when argv[i] is another argument; path empty when the value
// is missing or empty.
bool takeMetricsArgument(int argc, char** argv, int& i, std::string& path);

// Writes the metrics of a run that began at started and ends now with code.
// False, after one line on err naming the file and the reason, when the file
// could not be written; the file is then as it was before.
bool writeRunMetrics(const std::string& path, const std::string& folder, const CycleCounts& counts,
                     std::chrono::steady_clock::time_point started, int code, std::ostream& err);
