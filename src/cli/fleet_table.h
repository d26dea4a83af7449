#pragma once
// What the fleet's run and status print: JSON texts and times (a site's
// outcome in words and the worst status are the fleet's, site_outcome.h).

#include "fleet/site_outcome.h"

#include <cstdint>
#include <string>

// text as a JSON string, quotes included.
std::string jsonString(const std::string& text);
// Seconds since the epoch as "2026-12-17T04:46:27Z", and in local time for
// the table ("2026-12-17 05:46").
std::string utcTimeText(std::int64_t seconds);
std::string localTimeText(std::int64_t seconds);
// Text shown on a terminal: control characters as blanks.
std::string shownText(std::string text);
