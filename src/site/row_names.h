#pragma once
// How a folder row names its paths in log lines and on the server. Internal to
// the folder-row check.

#include "base/line_text.h"

#include <optional>
#include <string>

namespace site_detail {

std::string remoteJoin(const std::string& root, const std::string& relative);

// root joined with relative, or nullopt unless every part of relative is a
// plain name (see isPlainName): then nothing sent to the server for that path
// can reach outside root.
std::optional<std::string> remotePathBelow(const std::string& root, const std::string& relative);

std::string baseName(const std::string& path);

} // namespace site_detail
