#include "cli/run_record.h"

#include "fleet/site_record.h"
#include "site/site_settings.h"

#include <charconv>

void recordSiteRun(const std::string& folder, std::chrono::steady_clock::time_point started,
                   int code, const CycleCounts& counts, std::ostream& err) {
    using namespace std::chrono;
    const auto now = system_clock::now();
    const auto began = now - duration_cast<system_clock::duration>(steady_clock::now() - started);
    const SiteRecord record =
        siteRecordOf(counts, code, duration_cast<seconds>(began.time_since_epoch()).count(),
                     duration_cast<seconds>(now.time_since_epoch()).count());
    if (const std::string failure = writeSiteRecord(folder, record); !failure.empty())
        err << "brindlequill-check: " << failure
            << "; the fleet's status will not show this run.\n";
}

std::optional<std::string> takeConnectionsArgument(int argc, char** argv, int& i,
                                                   int& connections) {
    const std::string arg = argv[i];
    std::string value;
    if (arg == "--connections") {
        if (i + 1 >= argc)
            return std::string("--connections takes a whole number from 1 to 16");
        value = argv[++i];
    } else if (arg.rfind("--connections=", 0) == 0) {
        value = arg.substr(14);
    } else {
        return std::nullopt;
    }
    int number = 0;
    const auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), number);
    if (error != std::errc() || end != value.data() + value.size() || number < 1 ||
        number > SiteSettings::maxConnections)
        return "--connections takes a whole number from 1 to " +
               std::to_string(SiteSettings::maxConnections) + ", not '" + value + "'";
    connections = number;
    return std::string();
}
