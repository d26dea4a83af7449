#pragma once

#include "check/cycle_tally.h"

#include <string>

// What a cycle came to in a few words, for the tray's tip and notifications:
// "1 fixed", "2 not fixed, 1 unknown, 1 error", "1 restored, 1 quarantined",
// "no changes", "could not run".
std::string cycleOutcomeText(const CycleCounts& counts);
