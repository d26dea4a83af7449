/*
 * Stores and reads the record a checker run leaves in LastCheck.ini, and the [FLEET] Paused flag
 * in Settings.ini. siteRecordOf copies a cycle's counts. writeSiteRecord writes a fixed set of
 * [LASTCHECK] keys, replacing the whole file atomically with mode 0600. readSiteRecord parses them
 * back and reads a missing or malformed number as 0. sitePaused and setSitePaused read and edit
 * only the Paused key.
 */
#include "fleet/site_record.h"

#include "base/atomic_file.h"
#include "base/file_system.h"
#include "check/cycle_tally.h"
#include "config/ini_file.h"

#include <algorithm>
#include <charconv>

namespace {

constexpr const char* recordSection = "LASTCHECK";
constexpr const char* fleetSection = "FLEET";
constexpr const char* pausedKey = "Paused";

// Subtracts without wrapping: if more were done than found, the result is 0 rather than a huge
// size_t.
std::size_t fewer(std::size_t all, std::size_t done) {
    return all > done ? all - done : 0;
}

// A missing key, an empty value, a non-number, trailing text or an out-of-range value all give 0;
// for example, "12x" reads as 0.
template <typename Number> Number numberOf(const IniDocument& document, const char* key) {
    const std::string text = document.value(recordSection, key).value_or("");
    Number number = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), number);
    return error == std::errc() && end == text.data() + text.size() ? number : 0;
}

// Control bytes, newlines included, become spaces, so the text cannot break the INI line it is
// written on; the result is cut to 500 bytes. Example: "a\nb" becomes "a b".
std::string oneLine(std::string text) {
    for (char& c : text)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f)
            c = ' ';
    return text.substr(0, 500);
}

} // namespace

std::size_t SiteRecord::standing() const {
    // Example: 5 different with 2 fixed, 1 missing with 1 restored, and 0 unknown gives 3 + 0 + 0
    // = 3.
    return fewer(different, fixed) + fewer(missing, restored) + fewer(unknown, quarantined);
}

SiteRecord siteRecordOf(const CycleCounts& counts, int exitStatus, std::int64_t started,
                        std::int64_t ended) {
    SiteRecord record;
    record.started = started;
    record.ended = ended;
    record.exitStatus = exitStatus;
    record.checked = counts.checked;
    record.different = counts.different;
    record.fixed = counts.fixed;
    record.missing = counts.missing;
    record.restored = counts.restored;
    record.unknown = counts.unknown;
    record.quarantined = counts.quarantined;
    record.errorLines = counts.errors;
    // The failure text is copied as given; writeSiteRecord makes it one line.
    record.failure = counts.connectFailure;
    return record;
}

std::string writeSiteRecord(const std::string& siteFolder, const SiteRecord& r) {
    const std::pair<const char*, std::string> rows[] = {
        {"Started", std::to_string(r.started)},
        {"Ended", std::to_string(r.ended)},
        {"Exit", std::to_string(r.exitStatus)},
        {"Checked", std::to_string(r.checked)},
        {"Different", std::to_string(r.different)},
        {"Fixed", std::to_string(r.fixed)},
        {"Missing", std::to_string(r.missing)},
        {"Restored", std::to_string(r.restored)},
        {"Unknown", std::to_string(r.unknown)},
        {"Quarantined", std::to_string(r.quarantined)},
        {"ErrorLines", std::to_string(r.errorLines)},
        {"Failure", oneLine(r.failure)},
    };
    // Only the failure can hold free text, and it is made one line, so every row stays a single
    // key=value line.
    std::string text = std::string("[") + recordSection + "]\n";
    for (const auto& [key, value] : rows)
        text += std::string(key) + "=" + value + "\n";
    const std::string path = siteFolder + siteRecordFileName;
    // A nonzero error becomes a sentence naming the path; "" means the record was written.
    if (const int error = replaceFileAtomically(path, text, 0600))
        return "Cannot write " + path + " (" + replaceFailureText(path, error) + ")";
    return {};
}

std::optional<SiteRecord> readSiteRecord(const std::string& siteFolder) {
    std::string text;
    if (readWholeFile(siteFolder + siteRecordFileName, text) != 0)
        return std::nullopt;
    const IniDocument document = IniDocument::parse(text);
    // A file without Ended counts as no record, so a site whose record lacks it shows as never
    // checked.
    if (!document.value(recordSection, "Ended"))
        return std::nullopt;
    SiteRecord r;
    r.started = numberOf<std::int64_t>(document, "Started");
    r.ended = numberOf<std::int64_t>(document, "Ended");
    r.exitStatus = numberOf<int>(document, "Exit");
    r.checked = numberOf<std::size_t>(document, "Checked");
    r.different = numberOf<std::size_t>(document, "Different");
    r.fixed = numberOf<std::size_t>(document, "Fixed");
    r.missing = numberOf<std::size_t>(document, "Missing");
    r.restored = numberOf<std::size_t>(document, "Restored");
    r.unknown = numberOf<std::size_t>(document, "Unknown");
    r.quarantined = numberOf<std::size_t>(document, "Quarantined");
    r.errorLines = numberOf<std::size_t>(document, "ErrorLines");
    // The failure is cleaned again on reading, because the file may have been edited by hand.
    r.failure = oneLine(document.value(recordSection, "Failure").value_or(""));
    return r;
}

bool sitePaused(const std::string& siteFolder) {
    std::string text;
    if (readWholeFile(siteFolder + "Settings.ini", text) != 0)
        return false;
    const auto value = IniDocument::parse(text).value(fleetSection, pausedKey);
    // Only "Yes" and "yes" pause a site; "YES", "true" or an unreadable Settings.ini leave it
    // running.
    return value && (*value == "Yes" || *value == "yes");
}

std::string setSitePaused(const std::string& siteFolder, bool paused) {
    try {
        TIniFile ini(siteFolder + "Settings.ini");
        // Unpausing a site that never had the key writes nothing, so its Settings.ini is left
        // untouched.
        if (!paused && !ini.Document().value(fleetSection, pausedKey))
            return {};
        ini.WriteString(fleetSection, pausedKey, paused ? "Yes" : "No");
        return {};
    } catch (const Exception& error) {
        // A failure to open or write the file is returned as its exception's message.
        return error.what();
    }
}
