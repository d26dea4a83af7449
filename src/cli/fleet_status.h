#pragma once
// brindlequill-check --sites [DIR] --status: the fleet's table from what each
// site's last run recorded, without connecting anywhere or writing anything.

#include <ostream>
#include <string>

// The exit status: the worst among the sites' last runs (see worseExit), a
// site not set up counting 1.
int showFleetStatus(const std::string& fleet, bool json, std::ostream& out, std::ostream& err);
