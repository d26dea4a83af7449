#pragma once
// What each checker run of a site leaves in its folder for the fleet's status
// table (LastCheck.ini: when it ran, how it ended, what it found), and whether
// the site is paused ([FLEET] Paused=Yes in its Settings.ini, written only
// once a site is paused). A dry run leaves no record.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

inline constexpr const char* siteRecordFileName = "LastCheck.ini";

struct SiteRecord {
    std::int64_t started = 0; // seconds since the epoch
    std::int64_t ended = 0;
    int exitStatus = 0; // as brindlequill-check exited
    std::size_t checked = 0;
    std::size_t different = 0;
    std::size_t fixed = 0;
    std::size_t missing = 0;
    std::size_t restored = 0;
    std::size_t unknown = 0;
    std::size_t quarantined = 0;
    std::size_t errorLines = 0; // lines the run wrote to errors.txt
    std::string failure;        // why the cycle could not connect, one line, or ""

    std::size_t findings() const { return different + missing + unknown; }
    // Findings the run left on the server: not uploaded back, not restored,
    // not taken into quarantine.
    std::size_t standing() const;
};

struct CycleCounts;
// The record of a cycle that ran from started to ended and ended with that
// exit status.
SiteRecord siteRecordOf(const CycleCounts& counts, int exitStatus, std::int64_t started,
                        std::int64_t ended);

// Replaces the record in one step, never through a symbolic link. "" or the
// sentence saying why it could not be written.
std::string writeSiteRecord(const std::string& siteFolder, const SiteRecord& record);
// nullopt when the site has no record (never checked) or it cannot be read.
std::optional<SiteRecord> readSiteRecord(const std::string& siteFolder);

// Whether the site's Settings.ini says [FLEET] Paused=Yes.
bool sitePaused(const std::string& siteFolder);
// Writes [FLEET] Paused=Yes, or No when it was set before; every other line
// of Settings.ini stays as it was. "" or the sentence saying why it could not.
std::string setSitePaused(const std::string& siteFolder, bool paused);
