#include "cli/findings_listing.h"

#include "check/statuses.h"
#include "records/journal.h"
#include "site/site_statuses.h"

#include <fstream>
#include <sys/stat.h>

namespace {

bool startsWith(const std::string& text, const std::string& start) {
    return text.rfind(start, 0) == 0;
}

} // namespace

std::uintmax_t journalEnd(const std::string& appFolder) {
    struct stat info {};
    const std::string path = appFolder + journalFileName;
    if (::stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode))
        return 0;
    return static_cast<std::uintmax_t>(info.st_size);
}

std::string findingWord(const std::string& status) {
    if (status == statusFixed)
        return "fixed";
    if (startsWith(status, "!!!DIFFERENT!!!"))
        return "different";
    if (status == site_detail::statusRestored)
        return "restored";
    if (startsWith(status, site_detail::statusMissing))
        return "missing";
    if (status == site_detail::statusQuarantined)
        return "quarantined";
    if (startsWith(status, site_detail::statusUnknown))
        return "unknown";
    return "finding";
}

void listFindingsSince(const std::string& appFolder, std::uintmax_t mark, std::ostream& out) {
    const std::uintmax_t end = journalEnd(appFolder);
    std::ifstream in(appFolder + journalFileName, std::ios::binary);
    if (!in || !in.seekg(static_cast<std::streamoff>(end < mark ? 0 : mark)))
        return;
    for (std::string line; std::getline(in, line);) {
        const auto record = parseJournalLine(line);
        if (!record)
            continue;
        const std::string& path = record->remotePath.empty() ? record->file : record->remotePath;
        out << findingWord(record->status) << " " << path << "\n";
    }
}
