#pragma once
// One site's cycle over its folder rows, as every row of it sees it: what it
// reads (the folder, the options and settings, the patterns, the clock) and
// what it writes into (the report and its details, the findings mailed, the
// tally, the journal, the reminders and the server's fingerprints). The rows
// take it whole rather than as a long list of parameters; several sites'
// cycles at once each have their own.

#include "records/journal.h"

#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

class CycleTally;
class FindingReminders;
class IgnorePatterns;
class Journal;
class Logs;
class OwnFolder;
class ServerFingerprints;
struct SentinelOptions;
struct SiteSettings;

// What the rows write; report, details and mailed under mutex.
struct SiteCycleOutputs {
    std::mutex mutex;
    std::vector<std::string> report;   // the report's lines
    std::vector<std::string> details;  // the details of each changed file
    std::vector<FindingRecord> mailed; // the findings the report tells of
    CycleTally* tally = nullptr;
    Journal* journal = nullptr;
    FindingReminders* reminders = nullptr;
    ServerFingerprints* fingerprints = nullptr; // when the compares may use them
};

struct SiteCycle {
    const std::string& appFolder; // ends in "/"
    Logs& logs;
    const SentinelOptions& options;
    const SiteSettings& settings;
    const IgnorePatterns& ignore;
    const IgnorePatterns& alwaysVerify; // the paths compared by content every cycle
    const OwnFolder& workFolder;        // TempWork, open
    // Seconds since the epoch, for the marks of the rows' state; the system
    // clock when empty.
    std::function<std::int64_t()> now;
    SiteCycleOutputs& outputs;
};
