#pragma once

#include <string>

// The text fit for one line of a log, a mail or the journal: every control
// character (a line break above all, which would start a line of its own
// there) shown as "?". File names reach such lines from the local disk and
// from the server, and neither may add lines.
std::string singleLine(std::string text);
