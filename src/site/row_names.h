#pragma once
// How a folder row names its paths in log lines and on the server. Internal to
// the folder-row check.

#include <string>

namespace site_detail {

// A name or line fit for one log line: control characters shown as "?".
std::string printable(std::string text);

std::string remoteJoin(const std::string& root, const std::string& relative);

std::string baseName(const std::string& path);

} // namespace site_detail
