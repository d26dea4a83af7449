#include "cli/fleet_status.h"

#include "cli/fleet_table.h"
#include "fleet/fleet_status.h"

#include <algorithm>
#include <ctime>
#include <iomanip>

int showFleetStatus(const std::string& fleet, bool json, std::ostream& out, std::ostream& err) {
    const std::int64_t now = std::time(nullptr);
    const FleetStatus status = readFleetStatus(fleet, now);
    for (const std::string& problem : status.problems)
        err << "brindlequill-check: " << problem << "\n";
    const std::vector<SiteStatus>& rows = status.sites;
    if (json) {
        out << "[";
        for (std::size_t i = 0; i < rows.size(); ++i) {
            const SiteStatus& row = rows[i];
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
        return status.exitStatus;
    }
    std::size_t width = 4;
    for (const SiteStatus& row : rows)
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
    for (const SiteStatus& row : rows) {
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
    return status.exitStatus;
}
