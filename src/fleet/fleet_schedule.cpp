/*
 * Decides when each site of a fleet should next run, from its interval and a fixed offset derived
 * from its name. siteIntervalMinutes validates [MONITOR] Time, and siteIntervalMinutesOf falls
 * back to the default when the site's settings throw. sitePhase hashes the name to a second within
 * the interval, and latestSlot uses that phase to step back to the most recent slot. siteDue and
 * nextDue compare a site's last start against that slot.
 */
#include "fleet/fleet_schedule.h"

#include "base/exceptions.h"
#include "config/inherited_settings.h"
#include "config/ini_file.h"

#include <charconv>

std::int64_t siteIntervalMinutes(const IniDocument& settings) {
    const std::string text = settings.value("MONITOR", "Time").value_or("");
    std::int64_t minutes = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), minutes);
    // Leading signs, fractions, trailing text and values above 366 days (527040 minutes) all give
    // the default; so does an empty or missing value, since from_chars fails on it.
    if (error != std::errc() || end != text.data() + text.size() || minutes < 1 ||
        minutes > 366 * 24 * 60)
        return defaultIntervalMinutes;
    return minutes;
}

std::int64_t siteIntervalMinutesOf(const std::string& siteFolder) {
    try {
        return siteIntervalMinutes(readSiteSettings(siteFolder));
    } catch (const Exception&) {
        return defaultIntervalMinutes;
    }
}

std::int64_t sitePhase(const std::string& name, std::int64_t intervalSeconds) {
    if (intervalSeconds <= 1)
        return 0;
    // FNV-1a: the same name keeps its phase across runs and machines.
    std::uint64_t hash = 14695981039346656037ull;
    for (const char c : name) {
        hash ^= static_cast<unsigned char>(c);
        hash *= 1099511628211ull;
    }
    // The result lies in [0, intervalSeconds), and it depends only on the name's bytes.
    return static_cast<std::int64_t>(hash % static_cast<std::uint64_t>(intervalSeconds));
}

std::int64_t latestSlot(const std::string& name, std::int64_t intervalSeconds, std::int64_t now) {
    if (intervalSeconds < 1)
        return now;
    const std::int64_t phase = sitePhase(name, intervalSeconds);
    // C++ % keeps the sign of the left side, so a now before the phase gives a negative rest that
    // is corrected below. Example: interval 3600, phase 600, now 7000: (7000-600)%3600 = 2800,
    // slot 4200 = 600+3600; now 100: -500 becomes 3100, slot -3000.
    std::int64_t past = (now - phase) % intervalSeconds;
    if (past < 0)
        past += intervalSeconds;
    return now - past;
}

bool siteDue(const SiteTiming& site, std::int64_t now) {
    if (!site.lastStarted)
        return true;
    // A start exactly at the slot counts as done, so the site is not due again until the following
    // slot.
    return *site.lastStarted < latestSlot(site.name, site.intervalSeconds, now);
}

std::int64_t nextDue(const SiteTiming& site, std::int64_t now) {
    if (siteDue(site, now))
        return now;
    // The slot after the latest one; it is always later than now, because the latest slot is at or
    // before now.
    return latestSlot(site.name, site.intervalSeconds, now) + site.intervalSeconds;
}
