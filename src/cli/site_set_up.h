#pragma once
// Setting up the sites of a fleet: --add-site NAME [--from SITE], and
// --pause / --resume of one site.

#include "config/ini_file.h"

#include <optional>
#include <ostream>
#include <string>

// The folder of the site name of the fleet, when it names a site there
// ("" returned, folder set), else the reason (an invalid name, no such site).
std::string existingSiteFolder(const std::string& fleet, const std::string& name,
                               std::string& folder);

// Makes sites/NAME/; with from, its Settings.ini is that site's own, less the
// passwords it keeps ([SECRETS], FTP.Pass, SMTP.Pass) and its pause. Exit
// status: 0, 2 for a refused name or an unknown --from site, 4 when the
// folder or file could not be made (nothing is left behind then).
int addSite(const std::string& fleet, const std::string& name,
            const std::optional<std::string>& from, std::ostream& out, std::ostream& err);

// The Settings.ini text of a new site copied from a site's own; with
// defaults (the fleet's defaults.ini), less each key that holds just what
// the new site inherits, so it follows the fleet there.
std::string copiedSiteSettings(const std::string& settings, const IniDocument* defaults = nullptr);

// Makes the folder of a new site (sites/ too when missing), refusing what
// exists or is a link. "" or the sentence saying why not.
std::string makeSiteFolder(const std::string& fleet, const std::string& name);

int pauseSite(const std::string& fleet, const std::string& name, bool pause, std::ostream& out,
              std::ostream& err);
