#include "history/cycle_summary.h"

#include <string>
#include <vector>

namespace {

std::string counted(std::size_t count, const char* one, const char* many) {
    return std::to_string(count) + " " + (count == 1 ? one : many);
}

} // namespace

std::string cycleOutcomeText(const CycleCounts& counts) {
    if (!counts.ran)
        return "could not run";
    std::vector<std::string> parts;
    if (counts.fixed > 0)
        parts.push_back(counted(counts.fixed, "fixed", "fixed"));
    if (counts.different > counts.fixed)
        parts.push_back(counted(counts.different - counts.fixed, "not fixed", "not fixed"));
    // What was put right is said as such; only what still stands is "missing"
    // or "unknown".
    if (counts.restored > 0)
        parts.push_back(counted(counts.restored, "restored", "restored"));
    if (counts.missing > counts.restored)
        parts.push_back(counted(counts.missing - counts.restored, "missing", "missing"));
    if (counts.quarantined > 0)
        parts.push_back(counted(counts.quarantined, "quarantined", "quarantined"));
    if (counts.unknown > counts.quarantined)
        parts.push_back(counted(counts.unknown - counts.quarantined, "unknown", "unknown"));
    if (counts.errors > 0)
        parts.push_back(counted(counts.errors, "error", "errors"));
    if (parts.empty())
        return "no changes";
    std::string text = parts.front();
    for (std::size_t i = 1; i < parts.size(); ++i)
        text += ", " + parts[i];
    return text;
}
