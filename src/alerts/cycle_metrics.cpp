#include "alerts/cycle_metrics.h"

#include "base/atomic_file.h"
#include "config/inherited_settings.h"
#include "config/ini_file.h"

#include <algorithm>
#include <cstdio>
#include <utility>

namespace {

struct Gauge {
    const char* name;
    const char* help;
    std::string value;
};

std::string number(double value) {
    char text[64];
    std::snprintf(text, sizeof text, "%.3f", value);
    return text;
}

// Each row's counts by outcome; rows that name the same folders are added
// together, since a family may hold each set of labels once.
std::string rowFamily(const std::string& folderLabel, const std::vector<RowCounts>& rows) {
    std::vector<RowCounts> merged;
    for (const RowCounts& row : rows) {
        auto same = std::find_if(merged.begin(), merged.end(), [&](const RowCounts& other) {
            return other.master == row.master && other.remote == row.remote;
        });
        if (same == merged.end()) {
            merged.push_back(row);
            continue;
        }
        same->checked += row.checked;
        same->different += row.different;
        same->fixed += row.fixed;
        same->missing += row.missing;
        same->restored += row.restored;
        same->unknown += row.unknown;
        same->quarantined += row.quarantined;
    }
    if (merged.empty())
        return {};
    std::string text = "# HELP brindlequill_row_files What the last cycle found in each row: "
                       "a folder row (its remote and master folders) or the listed files "
                       "(row=\"listed files\").\n"
                       "# TYPE brindlequill_row_files gauge\n";
    for (const RowCounts& row : merged) {
        const bool listed = row.master.empty() && row.remote.empty();
        const std::string labels =
            "{folder=\"" + folderLabel + "\",row=\"" +
            (listed ? std::string("listed files") : prometheusLabelValue(row.remote)) +
            "\",master=\"" + prometheusLabelValue(row.master) + "\",outcome=\"";
        const std::pair<const char*, std::size_t> outcomes[] = {
            {"checked", row.checked},        {"different", row.different}, {"fixed", row.fixed},
            {"missing", row.missing},        {"restored", row.restored},   {"unknown", row.unknown},
            {"quarantined", row.quarantined}};
        for (const auto& [outcome, count] : outcomes)
            text +=
                "brindlequill_row_files" + labels + outcome + "\"} " + std::to_string(count) + "\n";
    }
    return text;
}

} // namespace

int cycleExitStatus(const CycleCounts& counts, bool writeFailed) {
    if (counts.failed() || writeFailed)
        return 4;
    return counts.foundSomething() ? 3 : 0;
}

std::string prometheusLabelValue(const std::string& value) {
    std::string escaped;
    escaped.reserve(value.size());
    for (const char c : value) {
        if (c == '\\')
            escaped += "\\\\";
        else if (c == '"')
            escaped += "\\\"";
        else if (c == '\n')
            escaped += "\\n";
        else
            escaped += c;
    }
    return escaped;
}

std::string prometheusText(const CycleMetrics& metrics) {
    const CycleCounts& c = metrics.counts;
    const auto count = [](std::size_t n) { return std::to_string(n); };
    const double endSeconds = std::chrono::duration<double>(metrics.end.time_since_epoch()).count();
    const Gauge gauges[] = {
        {"brindlequill_files_checked", "Live copies compared with their master in the last cycle.",
         count(c.checked)},
        {"brindlequill_files_different", "Live copies that differed from their master.",
         count(c.different)},
        {"brindlequill_files_fixed", "Differing live copies whose master was uploaded back.",
         count(c.fixed)},
        {"brindlequill_files_missing", "Files that should be on the site and were not.",
         count(c.missing)},
        {"brindlequill_files_restored", "Missing files whose master was uploaded again.",
         count(c.restored)},
        {"brindlequill_files_unknown", "Files on the site that are on no list.", count(c.unknown)},
        {"brindlequill_files_quarantined", "Unknown files kept and deleted from the site.",
         count(c.quarantined)},
        {"brindlequill_error_lines", "Lines the last cycle wrote to errors.txt.", count(c.errors)},
        {"brindlequill_cycle_connected", "1 when the last cycle connected and walked the list.",
         c.ran ? "1" : "0"},
        {"brindlequill_cycle_duration_seconds", "How long the last cycle took.",
         number(metrics.duration.count())},
        {"brindlequill_cycle_end_time_seconds", "When the last cycle ended, in Unix time.",
         number(endSeconds)},
        {"brindlequill_cycle_exit_status",
         "0 normal, 3 found something, 4 could not run or wrote errors (as brindlequill-check "
         "exits).",
         std::to_string(metrics.exitStatus)},
    };
    std::string folder = metrics.folder;
    while (folder.size() > 1 && folder.back() == '/')
        folder.pop_back();
    const std::string labels = "{folder=\"" + prometheusLabelValue(folder) + "\"}";
    std::string text;
    for (const Gauge& gauge : gauges) {
        text += std::string("# HELP ") + gauge.name + " " + gauge.help + "\n";
        text += std::string("# TYPE ") + gauge.name + " gauge\n";
        text += gauge.name + labels + " " + gauge.value + "\n";
    }
    return text + rowFamily(prometheusLabelValue(folder), c.rows);
}

std::string writeMetricsFile(const std::string& path, const std::string& text) {
    // The collector runs as another user: the file is readable by all.
    if (const int error = replaceFileAtomically(path, text, 0644))
        return "Cannot write the metrics file " + path + " (" + replaceFailureText(path, error) +
               ")";
    return {};
}

std::optional<std::string> configuredMetricsFile(const std::string& appFolder) {
    try {
        const auto path = readSiteSettings(appFolder).value("ALERTS", metricsFileKey);
        if (!path || path->empty())
            return std::nullopt;
        return path->front() == '/' ? *path : appFolder + *path;
    } catch (...) {
        return std::nullopt;
    }
}
