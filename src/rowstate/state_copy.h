#pragma once
// A copy of a state file for a run that must leave the real one as it was (a
// dry run): SQLite's online backup reads one consistent picture of it, the
// write-ahead log included, even while another process writes.

#include <string>

// Copies the state at from into a new file at to. Nothing is copied when from
// is missing; the answer is then empty, as on success. Otherwise it says why
// no copy was made. No part of either file is opened through a symbolic link,
// and from is never written: a log that holds changes not yet in the file is
// read in place, never folded into it.
std::string copyRowState(const std::string& from, const std::string& to);
