#pragma once

#include "support/temp_dir.h"

#include <chrono>
#include <filesystem>
#include <string>

// One page of a benchmark's site: its master and its live copy with the same
// content, the live one as a cycle meets a site's files: not changed since
// yesterday. A LIST time is the server's local time in a zone it never
// names, so a file changed within the last twelve hours is verified again in
// the next cycle a minute or more later (its tick may not be over).
inline void putSitePage(const std::string& master, const std::string& live,
                        const std::string& content) {
    namespace fs = std::filesystem;
    fs::create_directories(fs::path(master).parent_path());
    writeFile(master, content);
    fs::create_directories(fs::path(live).parent_path());
    writeFile(live, content);
    fs::last_write_time(live, fs::last_write_time(live) - std::chrono::hours(48));
}
