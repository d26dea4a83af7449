#pragma once
// A site's settings as every reader sees them: its own Settings.ini over the
// fleet's defaults.ini. A key the site's file holds wins, even when empty;
// every other key comes from the defaults. Which defaults a folder inherits
// goes by its path alone, so a copy of a folder elsewhere inherits nothing:
// a folder <fleet>/sites/<name>/ inherits <fleet>/defaults.ini; any other
// folder inherits the defaults.ini it holds itself (a fleet's root, whose
// own Settings.ini is the site "default"). Without a defaults.ini a folder
// reads and writes exactly as it always has.
//
// Writers write only the site's own file, and a key only when the site holds
// it already or its new value differs from what it inherits, so saving a site
// once does not freeze the fleet's defaults into it.

#include "config/ini_file.h"
#include "secrets/secret_store.h"

#include <optional>
#include <string>

inline constexpr const char* defaultsFileName = "defaults.ini";

// The folder whose defaults.ini folder inherits (ending in "/"), whether the
// file exists or not. folder ends in "/".
std::string defaultsFolderOf(const std::string& folder);

struct SiteSettingsLayers {
    IniDocument own;
    std::optional<IniDocument> defaults; // nullopt: no defaults.ini to inherit
    std::string defaultsFolder;          // holds defaults.ini, ends in "/"

    // What the site reads for the key: its own, else the inherited value.
    std::optional<std::string> value(std::string_view section, std::string_view key) const;
    // The site's file does not hold the key and the defaults do.
    bool inherits(std::string_view section, std::string_view key) const;
    // The site's file with every key it does not hold added from the defaults.
    IniDocument merged() const;
    // The site's own file once a writer changed merged() into updated: the
    // keys it holds take their new values, and a key it does not hold is
    // added only when its new value differs from what the site reads without
    // it: the inherited value, or for a main window key the defaults do not
    // hold either, empty (or "No" for a check box). Without defaults,
    // updated itself, unless minimal (a site made from nothing).
    IniDocument ownAfter(const IniDocument& updated, bool minimal = false) const;
};

// The defaults.ini at path; nullopt when there is none. Throws EFOpenError
// when it is a symbolic link (never followed), not a regular file, or
// unreadable.
std::optional<IniDocument> readDefaultsFile(const std::string& path);

// Reads folder + "Settings.ini" (missing: empty) and the defaults it
// inherits. Throws EFOpenError when either cannot be read; defaults.ini is
// never read through a symbolic link and must be a regular file.
SiteSettingsLayers readSiteSettingsLayers(const std::string& folder);

// readSiteSettingsLayers(folder).merged().
IniDocument readSiteSettings(const std::string& folder);

// Why the defaults folder inherits cannot be read, as a sentence naming the
// file; empty when they can or there are none.
std::string inheritedDefaultsProblem(const std::string& folder);

// The store for folder's passwords that also opens those it inherits (under
// the key file beside defaults.ini), and never drops them.
SecretStore siteSecretStore(const std::string& folder, const SiteSettingsLayers& layers);

// Where a password file named by [section] key is taken from: the folder of
// the file that gives the key (a relative name in defaults.ini is beside it).
std::string settingSourceFolder(const std::string& folder, const SiteSettingsLayers& layers,
                                std::string_view section, std::string_view key);
