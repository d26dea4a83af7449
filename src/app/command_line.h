#pragma once
// The desktop program's own command-line options, answered before any window
// or display connection exists, so they work on a machine without a desktop.

#include <optional>
#include <string>

// The text for --help or --version (the first one given), or nothing when the
// program is to start its window. Other arguments are left to Qt.
std::optional<std::string> commandLineAnswer(int argc, const char* const* argv);
