/*
 * Builds the fleet's status table by reading each listed site's own files without changing them.
 * It takes the listing's problems and unreadable flag, then gives every site a row with its state,
 * server, pause, record and next due time. The fleet's exit status starts as failed when the
 * listing was unreadable and is folded with every row's status through worseExit.
 */
#include "fleet/fleet_status.h"

#include "base/exceptions.h"
#include "base/file_system.h"
#include "config/inherited_settings.h"
#include "config/ini_file.h"
#include "fleet/fleet_folder.h"
#include "fleet/fleet_schedule.h"
#include "fleet/host_budget.h"
#include "fleet/site_outcome.h"

FleetStatus readFleetStatus(const std::string& fleetFolder, std::int64_t now) {
    const FleetListing listing = listFleet(fleetFolder);
    FleetStatus status;
    status.problems = listing.problems;
    status.unreadable = listing.unreadable;
    status.exitStatus = listing.unreadable ? exitFailed : exitNormal;
    for (const FleetSite& site : listing.sites) {
        SiteStatus row;
        row.name = site.name;
        row.folder = site.folder;
        std::string settings;
        // Only the site's own Settings.ini decides whether it is set up; inherited defaults alone
        // do not count.
        if (readWholeFile(site.folder + "Settings.ini", settings) != 0) {
            row.state = "not set up";
            row.exitStatus = exitSettingsIncomplete;
        } else {
            // The site's own text is parsed first, so the server address can still be shown when
            // readSiteSettings throws; in that case the interval stays at the default.
            IniDocument document = IniDocument::parse(settings);
            std::int64_t intervalMinutes = defaultIntervalMinutes;
            try {
                document = readSiteSettings(site.folder); // the server may be inherited
                intervalMinutes = siteIntervalMinutes(document);
            } catch (const Exception&) {
                // the site's own run says what is wrong with its defaults
            }
            row.setUp = true;
            row.server = siteServerAddress(document);
            row.paused = sitePaused(site.folder);
            row.record = readSiteRecord(site.folder);
            row.state = row.record ? outcomeOfExit(row.record->exitStatus) : "never checked";
            // A paused site keeps exitStatus 0 and gets no next due time, so its last outcome
            // never worsens the fleet's status.
            if (row.record && !row.paused)
                row.exitStatus = row.record->exitStatus;
            if (!row.paused) {
                // With no record, lastStarted is nullopt and nextDue returns now.
                const SiteTiming timing{site.name, intervalMinutes * 60,
                                        row.record ? std::optional(row.record->started)
                                                   : std::nullopt};
                row.nextDue = nextDue(timing, now);
            }
        }
        status.exitStatus = worseExit(status.exitStatus, row.exitStatus);
        status.sites.push_back(std::move(row));
    }
    return status;
}
