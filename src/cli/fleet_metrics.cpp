#include "cli/fleet_metrics.h"

#include "alerts/cycle_metrics.h"

#include <map>
#include <sstream>

std::string fleetMetricsText(const std::vector<std::pair<std::string, std::string>>& sites) {
    struct Family {
        std::string header; // its HELP and TYPE lines
        std::string series;
    };
    std::vector<std::string> order;
    std::map<std::string, Family> families;
    const auto familyOf = [&](const std::string& name) -> Family& {
        const auto [entry, added] = families.try_emplace(name);
        if (added)
            order.push_back(name);
        return entry->second;
    };
    for (const auto& [site, text] : sites) {
        const std::string label = "site=\"" + prometheusLabelValue(site) + "\"";
        std::istringstream lines(text);
        std::string line;
        while (std::getline(lines, line)) {
            if (line.empty())
                continue;
            if (line.rfind("# HELP ", 0) == 0 || line.rfind("# TYPE ", 0) == 0) {
                const std::string name = line.substr(7, line.find(' ', 7) - 7);
                Family& family = familyOf(name);
                if (family.header.find(line.substr(0, 7)) == std::string::npos)
                    family.header += line + "\n";
                continue;
            }
            if (line.front() == '#')
                continue;
            const std::size_t brace = line.find('{');
            const std::size_t blank = line.find(' ');
            if (blank == std::string::npos)
                continue;
            if (brace != std::string::npos && brace < blank)
                familyOf(line.substr(0, brace)).series +=
                    line.substr(0, brace + 1) + label + "," + line.substr(brace + 1) + "\n";
            else
                familyOf(line.substr(0, blank)).series +=
                    line.substr(0, blank) + "{" + label + "}" + line.substr(blank) + "\n";
        }
    }
    std::string merged;
    for (const std::string& name : order)
        merged += families[name].header + families[name].series;
    return merged;
}
