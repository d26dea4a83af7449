#pragma once
// The run that edits or shows a folder's set-up instead of checking:
// --set, --set-secret, --add-file, --add-folder, --remove, --show-settings.
// Every change is checked before anything is written; a refused one leaves
// Settings.ini, Files.dat and Folders.dat as they were.

#include <iosfwd>
#include <string>
#include <vector>

struct SettingChange;
struct UnattendedOptions;

// The changes --set and --set-secret ask for (the secret read from standard
// input), and every problem with them, one sentence each.
std::vector<std::string> typedSettingChanges(const UnattendedOptions& options,
                                             std::vector<SettingChange>& changes);

// The exit status: 0, 2 for a refused key or value (the command line asked
// for what cannot be stored), 4 when a file could not be written.
int editSetUp(const std::string& appFolder, const UnattendedOptions& options, std::ostream& out,
              std::ostream& err);
