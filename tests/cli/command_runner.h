#pragma once
// brindlequill-check run as a child with its arguments handed over whole (no
// shell between), standard input fed from a text, extra environment, and,
// when the test runs as root, optionally as "nobody" so that file modes
// count. Standard output and error are kept apart.

#include "support/temp_dir.h"

#include <map>
#include <string>
#include <vector>

struct CheckerRun {
    std::vector<std::string> arguments;
    std::string input;     // standard input, then its end
    std::string inputFrom; // when set, standard input is this file instead (/dev/zero: endless)
    std::map<std::string, std::string> environment; // added to the test's own
    std::vector<std::string> unset;                 // names removed from the environment
    bool asNobody = false;                          // only when running as root
};

struct CheckerResult {
    int exitCode = -1; // 128 + the signal's number when a signal ended it
    std::string out;
    std::string err;
};

// Runs it and waits for its end; scratch keeps the captured output.
CheckerResult runChecker(const CheckerRun& run, const TempDir& scratch);
// The same with only the arguments.
CheckerResult runChecker(const std::vector<std::string>& arguments, const TempDir& scratch);

// Every regular file below root by its path relative to root, with its bytes:
// two snapshots compare equal when nothing was added, removed or changed.
std::map<std::string, std::string> snapshotTree(const std::string& root);

// Whether the test runs as root, which reads any file whatever its mode.
bool runningAsRoot();

// Hands every path below folder (and folder itself) to "nobody".
void giveToNobody(const std::string& folder);
