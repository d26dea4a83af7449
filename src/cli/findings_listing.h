#pragma once
// --verbose: the findings of one run, read back from the journal the rows
// write as they go, as "<status> <remote path>" lines on standard output.

#include <cstdint>
#include <ostream>
#include <string>

// Where the journal of appFolder ends now: the mark this run's records start from.
std::uintmax_t journalEnd(const std::string& appFolder);

// The one word a finding's status is listed under: different, fixed,
// missing, restored, unknown or quarantined ("finding" for any other).
std::string findingWord(const std::string& status);

// Writes a line for each record appended after mark. A journal that was
// rotated meanwhile is read from its start.
void listFindingsSince(const std::string& appFolder, std::uintmax_t mark, std::ostream& out);
