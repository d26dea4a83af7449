#pragma once
// The fleet's commands, taken before the one-folder command line is read:
// --sites [DIR] runs the sites that are due (or --all) and --status shows
// them; --add-site, --import-sites, --pause and --resume set sites up; and
// --site NAME turns any one-folder command into one on that site's folder.

#include <optional>
#include <ostream>
#include <string>
#include <vector>

struct FleetDispatch {
    // Set when a fleet command ran or was refused: the process's exit status.
    std::optional<int> exitCode;
    // Otherwise, when --site NAME was given, the command line to go on with
    // ("--folder <site folder>" in its place); empty when there was no fleet
    // option at all.
    std::vector<std::string> arguments;

    // Points argc and argv at the arguments when there are any.
    void takeCommandLine(int& argc, char**& argv);

private:
    std::vector<char*> pointers_;
};

FleetDispatch dispatchFleetCommand(int argc, char** argv, std::ostream& out, std::ostream& err);

// The lines of --help that describe the fleet.
extern const char* const fleetUsage;
