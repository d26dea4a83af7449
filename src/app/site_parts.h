#pragma once
// The parts of the main window's dependencies that belong to one site's
// folder: what the window hands over when it is switched to another site.

#include <string>

class CheckCycleRunner;
class EmailReport;
class LiveSettings;
class Logs;
class MonitoredFileList;

struct SiteParts {
    std::string folder; // ends in "/"
    bool settingsAreNew = false;
    LiveSettings* live = nullptr;
    MonitoredFileList* files = nullptr;
    MonitoredFileList* folders = nullptr;
    CheckCycleRunner* checkCycle = nullptr;
    EmailReport* emailReport = nullptr;
    Logs* logs = nullptr;
};
