#pragma once
// The installation's key: 256 random bits in a file beside Settings.ini,
// readable and writable by its owner only. Whoever reads it and Settings.ini
// (the user's account, root) can open the sealed passwords; a copy of
// Settings.ini alone (a backup, a file sent for help) cannot.

#include "secrets/sealed_value.h"

#include <optional>
#include <string>

inline constexpr const char* secretKeyFileName = "Secrets.key";

// The key, or the clause saying why the file cannot serve ("is a symbolic
// link, which is not followed", "can be read by others (mode 0644); ...").
struct KeyFileRead {
    std::optional<SealKey> key;
    std::string problem; // empty when key is set, or when the file is missing
    bool missing = false;
};

// Reads the key file at path: a regular file of the running user, neither
// group nor others with any right to it, one line of 64 hexadecimal digits.
// Never follows a symbolic link.
KeyFileRead readKeyFile(const std::string& path);

// The same, but a missing file is made first: a new random key written to a
// temporary file (mode 0600) and linked in under its name, which never
// replaces a file or follows a link, so two saves at once agree on one key.
KeyFileRead readOrMakeKeyFile(const std::string& path);
