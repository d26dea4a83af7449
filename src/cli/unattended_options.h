#pragma once
// The checker's options for running unattended: setting a folder up without
// the window (--set, --set-secret, --add-file, --add-folder, --remove,
// --show-settings), checking a set-up (--check-settings) and how a cycle
// speaks (--dry-run, --verbose, --quiet).

#include "cli/list_command.h"
#include "cli/settings_command.h"

#include <optional>
#include <string>
#include <vector>

struct UnattendedOptions {
    std::vector<SettingChange> settings;  // --set KEY=VALUE, in order
    std::optional<std::string> secretKey; // --set-secret KEY
    std::vector<ListChange> listChanges;  // --add-file, --add-folder, --remove
    bool showSettings = false;
    bool checkSettings = false;
    bool signInMail = false; // --sign-in-mail
    bool dryRun = false;
    bool verbose = false;
    bool quiet = false;

    // Whether the run edits or shows the folder's set-up instead of checking.
    bool editsSetUp() const {
        return !settings.empty() || secretKey || !listChanges.empty() || showSettings;
    }

    // Takes argv[i] (and the values after it) when it is one of these
    // options, moving i past them. nullopt when argv[i] is none of them;
    // otherwise "" or the reason the command line is wrong.
    std::optional<std::string> take(int argc, char** argv, int& i);

    // Why these options cannot go together, or "".
    std::string conflict() const;
};

// The lines of --help that describe these options.
extern const char* const unattendedUsage;
