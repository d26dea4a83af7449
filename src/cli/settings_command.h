#pragma once
// --set, --set-secret and --show-settings: Settings.ini written and read
// without the window, with the window's storage rules (credentials
// enciphered, the main settings written whole as the window saves them).

#include "config/secret_files.h"

#include <optional>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

// One typed change: the key as named on the command line and its value.
struct SettingChange {
    std::string name;
    std::string value;
};

// Splits "KEY=VALUE" at its first "="; nullopt without one.
std::optional<SettingChange> parseSettingAssignment(const std::string& text);

// Why the changes cannot be made (an unknown key, a value the window would
// refuse, a password given with --set): every problem, one sentence each.
// Empty when all can be stored.
std::vector<std::string> settingChangeProblems(const std::vector<SettingChange>& changes,
                                               bool fromSecretInput);

// Why the changes would leave e-mail notification on without a field a
// mail needs (SMTP.Host, SMTP.User, EMAIL.From, EMAIL.To), as the window
// refuses to start so; asked only of changes that touch mail. The password
// may come later, with --set-secret or SMTP.PassFile. nullopt when fine.
std::optional<std::string> mailSetUpProblem(const std::string& appFolder,
                                            const std::vector<SettingChange>& changes);

// Writes the changes into appFolder + "Settings.ini" in one replace (the
// file is created when missing, readable by its owner only). When a main
// window setting is among them, the window's eighteen keys are written as
// the window saves them, from its defaults for a new file. A new file also
// gets ADVANCED.MailDetails=Yes unless the changes set it, as the window's
// first save does. nullopt, or the failure's message; the file then stays
// as it was.
// newSite: a site made from nothing (--import-sites) holds only the changes
// and what reads otherwise without it (the window's defaults for the port,
// the minutes and repair), never what it inherits from the fleet's defaults.
std::optional<std::string> writeSettingChanges(const std::string& appFolder,
                                               const std::vector<SettingChange>& changes,
                                               bool newSite = false);

// Every known key as "NAME=value", one a line, as the checker reads it:
// credentials deciphered, passwords shown as "********" when set.
void showSettings(const std::string& appFolder, std::ostream& out);

// The secret from standard input: all of it, less one trailing line end;
// on a terminal it asks on standard error and does not echo. Refused (the
// problem says why, as a sentence naming the key) when it holds a NUL byte
// or passes maxSecretBytes, where reading stops.
SecretRead readSecretInput(const std::string& name);
