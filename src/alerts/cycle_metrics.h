#pragma once
// The outcome of the last cycle as a Prometheus text-format file, for
// node_exporter's textfile collector: the summary's counts, how long the
// cycle took, when it ended and its exit status, each labelled with the folder
// the run checked, so several set-ups can share the collector's folder. The
// checker writes it with --metrics FILE, the window after each of its cycles
// when [ALERTS] MetricsFile names a file.

#include "check/cycle_tally.h"

#include <chrono>
#include <optional>
#include <string>

inline constexpr const char* metricsFileKey = "MetricsFile";

struct CycleMetrics {
    std::string folder; // the set-up's folder: Settings.ini, Files.dat, the logs
    CycleCounts counts;
    std::chrono::duration<double> duration{0};
    std::chrono::system_clock::time_point end;
    int exitStatus = 0; // as brindlequill-check exits: 0, 3 found, 4 failed, ...
};

// The exit status a cycle with these counts earns: 4 when it failed (or a
// log could not be written), else 3 when it found something, else 0.
int cycleExitStatus(const CycleCounts& counts, bool writeFailed);

// The metrics in the text format, HELP and TYPE lines included.
std::string prometheusText(const CycleMetrics& metrics);

// A label value escaped as the text format wants: backslash, double quote
// and line feed.
std::string prometheusLabelValue(const std::string& value);

// Writes the file whole or not at all (a temporary file in the same folder,
// then renamed over it), readable by the collector. Returns "" or, when it
// could not be written, the sentence that says why.
std::string writeMetricsFile(const std::string& path, const std::string& text);

// [ALERTS] MetricsFile of the folder's Settings.ini, a relative path taken
// from the folder; nothing when absent or empty.
std::optional<std::string> configuredMetricsFile(const std::string& appFolder);
