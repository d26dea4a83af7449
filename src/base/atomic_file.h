#pragma once

#include <string>
#include <sys/types.h>

// Replaces the file at path with content, whole or not at all: the content goes
// to a new file in the same folder, is flushed to disk, and is then renamed over
// the old one, so a crash or a full disk leaves the previous file as it was.
//
// An existing file must be writable for the caller, and a file nobody may write
// counts as read-only even for root; the replacement keeps the old file's owner,
// group and the permission bits of keptModeBits. A new file gets newFileMode.
// Only a regular file or a new name is replaced: a symbolic link (ELOOP), a
// folder (EISDIR), a device, a fifo or a socket (EINVAL) stays as it is.
// Temporary files of earlier saves to path that were left behind by a crash
// ("<name>.tmp-XXXXXX", no longer held by a save) are removed first.
//
// Returns 0, or the errno value of the step that failed (the old file is then
// untouched).
int replaceFileAtomically(const std::string& path, const std::string& content, mode_t newFileMode,
                          mode_t keptModeBits = 07777);

// Why replaceFileAtomically(path, ...) failed with error, for the end of a
// sentence: what stands at path when that is no regular file ("it is a
// character device, not a regular file"), else the system's text.
std::string replaceFailureText(const std::string& path, int error);
