#pragma once
// --sites [DIR] --set KEY=VALUE and --set-secret KEY: the fleet's shared
// defaults (defaults.ini at its root), which every site follows for each key
// its own Settings.ini does not hold.

#include <iosfwd>
#include <string>
#include <vector>

// rest: the command line's other options, of which only --set and
// --set-secret may stand. Writes defaults.ini in one replace, says each key
// set, then names every site that holds the key itself and so does not
// follow. The exit status: 0, 2 for a refused key, value or option, 1 when
// defaults.ini cannot be read, 4 when it cannot be written.
int setFleetDefaults(const std::string& fleet, const std::vector<std::string>& rest,
                     std::ostream& out, std::ostream& err);
