#pragma once
// What a shell command prints, for tests and benchmarks that ask a peer tool
// (rclone, curl) for a figure or a value.

#include <string>

// The command's standard output, whole; empty when it could not be started.
std::string commandOutput(const std::string& command);
