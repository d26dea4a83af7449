#pragma once
// The [SITE] section of Settings.ini: how folder rows are checked. Older
// files have no such section and read as the defaults; the window's own
// settings never touch it.
//   Ignore=.git/;*.tmp;cache/**
//   Quarantine=No
//   Connections=8      (the most sessions a folder check opens at once)
//   MaxPaths=1000000   (written only when set to another value)
//   VerifyWithin=24    (hours; written only when set to another value)
//   AlwaysVerify=      (glob patterns as Ignore; written only when set)
//   ServerFingerprints=No (written only once set to Yes)

#include "config/ini_file.h"

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

inline constexpr const char* siteSection = "SITE";

struct SiteSettings {
    static constexpr int defaultConnections = 8;
    static constexpr int maxConnections = 16;
    static constexpr std::size_t defaultMaxPaths = 1'000'000;

    std::vector<std::string> ignore;      // glob patterns, see IgnorePatterns
    bool quarantine = false;              // move unknown server files into Different Files
    int connections = defaultConnections; // 1 to 16
    // The most paths a folder row may list on either side (the master
    // folder's walk, the server's listings); past it the row stops, so a
    // listing without end cannot take all memory.
    std::size_t maxPaths = defaultMaxPaths;
    // Every file's content is downloaded and compared at least once within
    // this many hours; in between, a file whose listed size and time and
    // whose master have not changed is trusted. 0: every file every cycle.
    static constexpr double defaultVerifyWithin = 24;
    double verifyWithinHours = defaultVerifyWithin;
    // Paths whose content is compared every cycle (patterns as ignore).
    std::vector<std::string> alwaysVerify;
    // Whether, between the downloads verifyWithinHours makes due, a file the
    // server can fingerprint (HASH, XMD5, XSHA256) may be compared by that
    // fingerprint instead of a download. Off unless asked for: a server that
    // is itself broken into can lie about its files.
    bool serverFingerprints = false;
};

// Reads the section; a missing or unreadable value gives its default, a
// number of connections outside 1..16 is brought into that range.
SiteSettings siteSettingsOf(const IniDocument& document);
// A stored Connections value as read: a whole number brought into 1..16,
// anything else the default.
int siteConnectionsOf(const std::string& stored);
// A stored MaxPaths value as read: a whole number of at least 1, anything
// else the default.
std::size_t siteMaxPathsOf(const std::string& stored);
// A stored VerifyWithin value as read: hours of at least 0, fractions
// allowed; anything else the default.
double siteVerifyWithinOf(const std::string& stored);
// Hours as VerifyWithin stores them: "24", "0.5".
std::string verifyWithinText(double hours);
// Writes the keys; MaxPaths, VerifyWithin and AlwaysVerify only when it is not the default or the
// file already has it, so an old file gains no line it did not ask for.
void setSiteSettings(IniDocument& document, const SiteSettings& settings);

// appFolder + "Settings.ini"; a missing or unreadable file gives the defaults.
SiteSettings loadSiteSettings(const std::string& appFolder);
// Writes the keys as setSiteSettings does, every other line of the file as it was. nullopt, or
// "Unable to write to <full path>".
std::optional<std::string> saveSiteSettings(const std::string& appFolder,
                                            const SiteSettings& settings);
