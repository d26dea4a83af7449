#pragma once
// Making, finding and removing the sites of a fleet, shared by the checker's
// --add-site and the window's Sites window. Nothing here prints; each says
// what went wrong in one sentence.

#include "config/ini_file.h"

#include <cstdint>
#include <optional>
#include <string>

// The folder of the site name of the fleet, when it names a site there
// ("" returned, folder set), else the reason (an invalid name, no such site).
std::string existingSiteFolder(const std::string& fleet, const std::string& name,
                               std::string& folder);

// The Settings.ini text of a new site copied from a site's own: less the
// passwords it keeps ([SECRETS], FTP.Pass, SMTP.Pass) and its pause; with
// defaults (the fleet's defaults.ini), less each key that holds just what
// the new site inherits, so it follows the fleet there.
std::string copiedSiteSettings(const std::string& settings, const IniDocument* defaults = nullptr);

// Makes the folder of a new site (sites/ too when missing), refusing what
// exists or is a link. "" or the sentence saying why not.
std::string makeSiteFolder(const std::string& fleet, const std::string& name);

struct NewSiteOutcome {
    std::string folder;  // the site's folder once made
    std::string problem; // why nothing was made, "" when it was
    // The request was wrong (a refused name, an existing site, an unknown
    // source site) rather than the folder or file failing to be made.
    bool refused = false;
    // The fleet's defaults.ini could not be read, so what the new site
    // inherits was unknown.
    bool defaultsUnreadable = false;
};
// Makes sites/NAME/: blank, or with from, that site's own settings copied
// (copiedSiteSettings), never its rows, state, logs or stored passwords.
// Nothing is left behind when it fails.
NewSiteOutcome makeSite(const std::string& fleet, const std::string& name,
                        const std::optional<std::string>& from);

// Moves a site's folder aside to <fleet>/removed/<name>-<date>[-n]/, where
// the fleet no longer lists it; its masters lie elsewhere and are never
// touched. The default site (the fleet's folder) cannot be removed, nor a
// site another run is checking (its run lock held). now:
// seconds since the epoch, for the date. "" (movedTo set) or why not.
std::string removeSite(const std::string& fleet, const std::string& name, std::int64_t now,
                       std::string& movedTo);
inline constexpr const char* removedSitesFolderName = "removed";
