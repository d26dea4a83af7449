#include "cli/run_metrics.h"

#include "alerts/cycle_metrics.h"

bool takeMetricsArgument(int argc, char** argv, int& i, std::string& path) {
    const std::string arg = argv[i];
    if (arg == "--metrics") {
        path = i + 1 < argc ? argv[++i] : "";
        return true;
    }
    if (arg.rfind("--metrics=", 0) == 0) {
        path = arg.substr(10);
        return true;
    }
    return false;
}

bool writeRunMetrics(const std::string& path, const std::string& folder, const CycleCounts& counts,
                     std::chrono::steady_clock::time_point started, int code, std::ostream& err) {
    CycleMetrics metrics;
    metrics.folder = folder;
    metrics.counts = counts;
    metrics.duration = std::chrono::steady_clock::now() - started;
    metrics.end = std::chrono::system_clock::now();
    metrics.exitStatus = code;
    const std::string failure = writeMetricsFile(path, prometheusText(metrics));
    if (failure.empty())
        return true;
    err << "brindlequill-check: " << failure << ".\n";
    return false;
}
