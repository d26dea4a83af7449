#include "cli/fleet_status.h"

#include "base/file_system.h"
#include "cli/exit_codes.h"
#include "cli/fleet_table.h"
#include "config/ini_file.h"
#include "fleet/fleet_folder.h"
#include "fleet/fleet_schedule.h"
#include "fleet/site_record.h"

#include <algorithm>
#include <ctime>
#include <iomanip>
#include <optional>
#include <vector>

namespace {

struct StatusRow {
    std::string name;
    std::string folder;
    std::string state; // "not set up", "never checked", or the last run's outcome
    bool paused = false;
    std::optional<SiteRecord> record;
    std::optional<std::int64_t> nextDue;
    int exitStatus = 0;
};

} // namespace

int showFleetStatus(const std::string& fleet, bool json, std::ostream& out, std::ostream& err) {
    const FleetListing listing = listFleet(fleet);
    for (const std::string& problem : listing.problems)
        err << "brindlequill-check: " << problem << "\n";
    const std::int64_t now = std::time(nullptr);
    std::vector<StatusRow> rows;
    int code = listing.unreadable ? exitFailed : exitNormal;
    for (const FleetSite& site : listing.sites) {
        StatusRow row{site.name, site.folder, "", false, std::nullopt, std::nullopt, exitNormal};
        std::string settings;
        if (readWholeFile(site.folder + "Settings.ini", settings) != 0) {
            row.state = "not set up";
            row.exitStatus = exitSettingsIncomplete;
        } else {
            row.paused = sitePaused(site.folder);
            row.record = readSiteRecord(site.folder);
            row.state = row.record ? outcomeOfExit(row.record->exitStatus) : "never checked";
            if (row.record && !row.paused)
                row.exitStatus = row.record->exitStatus;
            if (!row.paused) {
                const SiteTiming timing{site.name, siteIntervalMinutesOf(site.folder) * 60,
                                        row.record ? std::optional(row.record->started)
                                                   : std::nullopt};
                row.nextDue = nextDue(timing, now);
            }
        }
        code = worseExit(code, row.exitStatus);
        rows.push_back(std::move(row));
    }
    if (json) {
        out << "[";
        for (std::size_t i = 0; i < rows.size(); ++i) {
            const StatusRow& row = rows[i];
            const SiteRecord* r = row.record ? &*row.record : nullptr;
            out << (i ? ",\n " : "") << "{\"site\":" << jsonString(row.name)
                << ",\"folder\":" << jsonString(row.folder)
                << ",\"state\":" << jsonString(row.paused ? "paused" : row.state)
                << ",\"paused\":" << (row.paused ? "true" : "false")
                << ",\"last_check\":" << (r ? jsonString(utcTimeText(r->ended)) : "null")
                << ",\"outcome\":" << (r ? jsonString(outcomeOfExit(r->exitStatus)) : "null")
                << ",\"exit\":" << (r ? std::to_string(r->exitStatus) : "null")
                << ",\"findings\":" << (r ? r->findings() : 0)
                << ",\"standing\":" << (r ? r->standing() : 0)
                << ",\"error_lines\":" << (r ? r->errorLines : 0)
                << ",\"reason\":" << jsonString(r ? r->failure : "") << ",\"next_due\":"
                << (row.nextDue ? jsonString(utcTimeText(*row.nextDue)) : "null") << "}";
        }
        out << "]\n";
        return code;
    }
    std::size_t width = 4;
    for (const StatusRow& row : rows)
        width = std::max(width, row.name.size());
    const auto cell = [](std::ostream& o, const std::string& text, std::size_t w) {
        o << std::left << std::setw(static_cast<int>(w)) << text << "  ";
    };
    cell(out, "SITE", width);
    cell(out, "LAST CHECK", 16);
    cell(out, "OUTCOME", 16);
    cell(out, "STANDING", 8);
    cell(out, "NEXT DUE", 16);
    out << "PAUSED\n";
    for (const StatusRow& row : rows) {
        const SiteRecord* r = row.record ? &*row.record : nullptr;
        cell(out, row.name, width);
        cell(out, r ? localTimeText(r->ended) : "-", 16);
        cell(out, row.state, 16);
        cell(out, r ? std::to_string(r->standing()) : "-", 8);
        cell(out, row.nextDue ? (*row.nextDue <= now ? "now" : localTimeText(*row.nextDue)) : "-",
             16);
        out << (row.paused ? "yes" : "no");
        if (r && !r->failure.empty())
            out << "  (" << shownText(r->failure) << ")";
        out << "\n";
    }
    return code;
}
