#pragma once
// The lines a report mail adds about one changed file when MailDetails is on:
// where the live copy lies, both fingerprints and the first changed lines.

#include <cstddef>
#include <string>

// Changed lines a mail shows of one file.
inline constexpr std::size_t mailDiffLines = 60;
// Mail lines may hold at most 998 bytes; a diff line longer than this is cut.
inline constexpr std::size_t mailLineBytes = 900;

struct FindingDetails {
    std::string remoteFolder;
    std::string masterPath;  // the master on this computer
    std::string foreignPath; // the downloaded live copy, still in the work folder
    std::string remotePath;  // the live copy's name on the server, for the diff's header
    std::string masterFingerprint;
    std::string foreignFingerprint;
};

// "Remote folder: ...", "Master MD5: ...", "Live copy MD5: ..." and, for a
// text file, the unified diff of the master against the live copy (its
// first mailDiffLines changed lines); for another file, why there is none.
// Every line ends in CR LF; no line is longer than mailLineBytes plus a note,
// and control characters in the files' lines show as "?".
std::string findingDetailsText(const FindingDetails& details);
