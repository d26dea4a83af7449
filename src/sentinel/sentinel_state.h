#pragma once

#include "check/sentinel_options.h"

// Process-wide state of the watch. Written only on the interface thread; the
// check cycle's worker reads only `options`. The worker thread itself belongs
// to the check cycle (CheckCycleRunner), which ends it on Exit.
struct SentinelState {
    bool running = false;       // the sentinel is started
    bool stopRequested = false; // set by Exit, cleared at each cycle's start
    bool reduceMemory = false;  // CheckBox4 as it stood when the cycle began
    SentinelOptions options;    // copied from the window at every tick
};
