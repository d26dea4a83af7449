#pragma once

#include <string>
#include <sys/types.h>

// Replaces the file at path with content, whole or not at all: the content goes
// to a new file in the same folder, is flushed to disk, and is then renamed over
// the old one, so a crash or a full disk leaves the previous file as it was.
// The new file gets the given permission bits. Returns 0, or the errno value of
// the step that failed (the old file is then untouched).
int replaceFileAtomically(const std::string& path, const std::string& content, mode_t mode);
