#pragma once
// The progress line a checker run keeps on a terminal: how many paths of the
// folder rows are settled of those listed (or how many listed files were
// checked before the folder rows start), redrawn in place on standard error.
// Never drawn when standard error is not a terminal, so logs and pipes get
// only the lines that matter.

#include "check/cycle_tally.h"
#include "check/sentinel_options.h"

#include <cstddef>
#include <ostream>
#include <string>

class CheckCycle;

class ProgressLine {
public:
    // out is drawn on only when enabled.
    ProgressLine(std::ostream& out, bool enabled, std::size_t listedFiles);
    ~ProgressLine();
    ProgressLine(const ProgressLine&) = delete;
    ProgressLine& operator=(const ProgressLine&) = delete;

    bool enabled() const { return enabled_; }
    // Draws the counts when they read differently from the last drawing.
    void show(const CycleCounts& counts);
    // Wipes the line, so what follows starts at the left edge.
    void clear();

    // The text for counts, without line control; empty while there is
    // nothing to count yet.
    static std::string text(const CycleCounts& counts, std::size_t listedFiles);

private:
    std::ostream& out_;
    bool enabled_;
    std::size_t listedFiles_;
    std::string shown_;
};

// Runs one cycle. With the line enabled the cycle runs on its own thread and
// the line is redrawn four times a second until the cycle's end says so;
// otherwise the cycle simply runs to its end.
void runWithProgress(CheckCycle& cycle, const SentinelOptions& options, ProgressLine& progress);
