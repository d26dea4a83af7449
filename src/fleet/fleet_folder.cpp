#include "fleet/fleet_folder.h"

#include "base/file_system.h"
#include "base/system_error.h"

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <system_error>

namespace {

bool nameCharacter(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
           c == '_' || c == '.';
}

// Shown in a sentence: control characters and bytes past ASCII as "?", so a
// hostile folder name cannot rewrite the terminal.
std::string shownName(const std::string& name) {
    std::string shown = name;
    for (char& c : shown)
        if (static_cast<unsigned char>(c) < 0x20 || static_cast<unsigned char>(c) >= 0x7f)
            c = '?';
    return shown;
}

} // namespace

std::string siteNameProblem(const std::string& name) {
    if (name.empty())
        return "A site needs a name.";
    if (name.size() > maxSiteNameLength)
        return "The site name " + shownName(name.substr(0, 20)) + "... is longer than " +
               std::to_string(maxSiteNameLength) + " characters.";
    if (name.front() == '.')
        return "The site name " + shownName(name) + " starts with \".\".";
    const auto bad = std::find_if_not(name.begin(), name.end(), nameCharacter);
    if (bad != name.end())
        return "The site name " + shownName(name) +
               " holds a character other than letters, digits, \"-\", \"_\" and \".\".";
    return {};
}

std::string siteFolderOf(const std::string& fleetFolder, const std::string& name) {
    if (name == defaultSiteName)
        return fleetFolder;
    return fleetFolder + sitesFolderName + "/" + name + "/";
}

FleetListing listFleet(const std::string& fleetFolder) {
    namespace fs = std::filesystem;
    FleetListing listing;
    std::vector<FleetSite> others;
    const std::string sitesPath = fleetFolder + sitesFolderName;
    std::error_code error;
    const auto sitesStatus = fs::symlink_status(sitesPath, error);
    if (!error && fs::is_symlink(sitesStatus)) {
        listing.problems.push_back(sitesPath + " is a symbolic link, not a folder: no site in it "
                                               "is checked.");
    } else if (!error && fs::is_directory(sitesStatus)) {
        fs::directory_iterator entries(sitesPath, error);
        for (; !error && entries != fs::directory_iterator(); entries.increment(error)) {
            const std::string name = entries->path().filename().string();
            const std::string shown = sitesPath + "/" + shownName(name);
            std::error_code kindError;
            const auto status = entries->symlink_status(kindError);
            if (kindError) {
                listing.problems.push_back(shown + " cannot be read (" + kindError.message() +
                                           "); it is not checked.");
            } else if (fs::is_symlink(status)) {
                listing.problems.push_back(shown + " is a symbolic link, not a site folder; it "
                                                   "is not checked.");
            } else if (!fs::is_directory(status)) {
                listing.problems.push_back(shown + " is not a folder; it is not checked.");
            } else if (const std::string problem = siteNameProblem(name); !problem.empty()) {
                listing.problems.push_back(shown + " is not checked: " + problem);
            } else if (name == defaultSiteName) {
                listing.problems.push_back(shown + " is not checked: \"default\" is the fleet "
                                                   "folder itself.");
            } else {
                others.push_back({name, siteFolderOf(fleetFolder, name)});
            }
        }
        listing.unreadable = static_cast<bool>(error);
        if (error)
            listing.problems.push_back("Cannot read the folder " + sitesPath + " (" +
                                       error.message() + ").");
    } else if (!error) {
        listing.problems.push_back(sitesPath + " is not a folder: no site in it is checked.");
    } else if (error != std::errc::no_such_file_or_directory) {
        listing.unreadable = true;
        listing.problems.push_back("Cannot read the folder " + sitesPath + " (" + error.message() +
                                   ").");
    }
    std::sort(others.begin(), others.end(),
              [](const FleetSite& a, const FleetSite& b) { return a.name < b.name; });
    if (others.empty() || isRegularFile(fleetFolder + "Settings.ini"))
        listing.sites.push_back({defaultSiteName, fleetFolder});
    listing.sites.insert(listing.sites.end(), others.begin(), others.end());
    return listing;
}
