#pragma once
// --metrics FILE of a fleet run: the metrics each site's run wrote, in one
// file, every series labelled with its site and each family's HELP and TYPE
// said once, as the text format wants.

#include <string>
#include <utility>
#include <vector>

// sites: each site's name and the metrics text its run wrote.
std::string fleetMetricsText(const std::vector<std::pair<std::string, std::string>>& sites);
