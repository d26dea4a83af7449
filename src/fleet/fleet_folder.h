#pragma once
// A fleet is a folder of sites. The site "default" is the folder itself, its
// own Settings.ini as a single-site set-up has always had it; every other
// site is a folder sites/<name>/ below it, laid out as any site folder.

#include <string>
#include <vector>

inline constexpr const char* defaultSiteName = "default";
inline constexpr const char* sitesFolderName = "sites";
inline constexpr std::size_t maxSiteNameLength = 64;

// Why name cannot name a site ("" when it can): letters, digits, "-", "_"
// and ".", not starting with ".", 1 to 64 characters.
std::string siteNameProblem(const std::string& name);

struct FleetSite {
    std::string name;
    std::string folder; // ends in "/"
};

struct FleetListing {
    std::vector<FleetSite> sites; // "default" first, then by name
    // What stands under sites/ and is no site (a file, a link, a bad name),
    // or why sites/ could not be read: one sentence each, never checked.
    std::vector<std::string> problems;
    bool unreadable = false; // sites/ is there but could not be read
};

// fleetFolder ends in "/". The default site is listed when the fleet folder
// holds a Settings.ini, or when there is no other site (a folder never set
// up is then reported as such rather than as an empty fleet).
FleetListing listFleet(const std::string& fleetFolder);

// The folder of a site of the fleet, whether it exists or not; the name is
// not checked here.
std::string siteFolderOf(const std::string& fleetFolder, const std::string& name);
