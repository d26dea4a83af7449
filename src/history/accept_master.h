#pragma once
// "Accept as new master": the foreign copy kept from the server becomes the
// master; the old master is kept beside it so the step can be undone.

#include "check/sentinel_options.h"
#include "records/journal.h"
#include "transport/ftp_timings.h"

#include <chrono>
#include <string>

struct AcceptOutcome {
    bool replaced = false;   // the master now holds the kept copy
    std::string backupPath;  // where the old master went ("" when there was none)
    std::string error;       // why it was not replaced, a sentence for a box
};

// Replaces record's master with appFolder + "Different Files/" + keptCopy.
// The old master is renamed to "<name>.bak-<YYYYMMDD-HHMMSS>" in its folder
// (a number is added when that name is taken); the new one is written to a
// temporary name first and renamed into place, so a failure leaves the old
// master as it was. Refuses a record without a kept copy, a kept copy whose
// fingerprint is not the record's, and a master in the work folders.
AcceptOutcome acceptAsNewMaster(const std::string& appFolder, const FindingRecord& record,
                                std::chrono::system_clock::time_point now);

// Puts the (new) master of record on the server over a connection of its own,
// so the next check finds the live copy equal to it. "" or the failure's text.
std::string putMasterOnServer(const std::string& appFolder, const FindingRecord& record,
                              const SentinelOptions& options, const FtpTimings& timings);
