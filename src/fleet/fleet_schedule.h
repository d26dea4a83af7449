#pragma once
// Which sites of a fleet are due. A site's interval is [MONITOR] Time of its
// Settings.ini, in minutes, as the window's timer takes it. Sites on one
// interval do not all start together: each has a stable phase, a hash of its
// name within its interval, and its slots are phase + k x interval. A site is
// due when it has not started since its latest slot at or before now, so a
// fleet timer that fires every few minutes runs each site once per interval,
// spread over it. A site never checked is due at once.

#include <cstdint>
#include <optional>
#include <string>

class IniDocument;

inline constexpr std::int64_t defaultIntervalMinutes = 60;

// [MONITOR] Time as minutes; missing or not a whole number above 0 reads as
// the window's default.
std::int64_t siteIntervalMinutes(const IniDocument& settings);

// The interval of the site in siteFolder, inherited defaults included; a
// site whose settings cannot be read has the default (its run says why).
std::int64_t siteIntervalMinutesOf(const std::string& siteFolder);

// Seconds past a multiple of the interval where the site's slots lie.
std::int64_t sitePhase(const std::string& name, std::int64_t intervalSeconds);
// The latest slot at or before now (seconds since the epoch).
std::int64_t latestSlot(const std::string& name, std::int64_t intervalSeconds, std::int64_t now);

struct SiteTiming {
    std::string name;
    std::int64_t intervalSeconds = defaultIntervalMinutes * 60;
    std::optional<std::int64_t> lastStarted; // nullopt: never checked
};

bool siteDue(const SiteTiming& site, std::int64_t now);
// When the site is next due: now when due, else its next slot.
std::int64_t nextDue(const SiteTiming& site, std::int64_t now);
