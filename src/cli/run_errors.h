#pragma once
// The lines one run adds to errors.txt, read back so the checker can repeat
// them on standard error: cron and systemd mail or keep what a job prints
// there, and a failed run should say why without opening the folder.

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

// Where errors.txt ends now (0 when there is none yet): the mark a run's own
// lines start from.
std::uintmax_t errorLogEnd(const std::string& path);

// The lines after mark, each without its CR LF. Nothing when the file is
// gone or shorter than the mark.
std::vector<std::string> errorLinesSince(const std::string& path, std::uintmax_t mark);

// "brindlequill-check: N error line(s) in <path>:" and the first `shown`
// lines indented, then how many more there are. Nothing for no lines.
void printRunErrors(std::ostream& out, const std::string& path,
                    const std::vector<std::string>& lines, std::size_t shown);
