#pragma once
// The checker's commands that set up the sites of a fleet: --add-site NAME
// [--from SITE], and --pause / --resume of one site (fleet/site_set_up.h does
// the work).

#include "fleet/site_set_up.h"

#include <optional>
#include <ostream>
#include <string>

// Exit status: 0, 2 for a refused name or an unknown --from site, 4 when the
// folder or file could not be made (nothing is left behind then).
int addSite(const std::string& fleet, const std::string& name,
            const std::optional<std::string>& from, std::ostream& out, std::ostream& err);

int pauseSite(const std::string& fleet, const std::string& name, bool pause, std::ostream& out,
              std::ostream& err);
