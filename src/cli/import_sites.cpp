#include "cli/import_sites.h"

#include "base/file_system.h"
#include "base/system_error.h"
#include "cli/exit_codes.h"
#include "cli/list_command.h"
#include "cli/settings_command.h"
#include "cli/site_set_up.h"
#include "config/row_refusals.h"
#include "fleet/fleet_folder.h"

#include <algorithm>
#include <filesystem>
#include <map>

namespace {

// Whether anything stands at path, a dangling link included.
bool somethingAt(const std::string& path) {
    std::error_code error;
    const auto status = std::filesystem::symlink_status(path, error);
    // What cannot be looked at is left for the making to refuse, with its reason.
    return !error && status.type() != std::filesystem::file_type::not_found;
}

constexpr const char* columns[] = {"name", "server", "user", "local", "remote", "passfile"};
constexpr std::size_t columnCount = 6;
constexpr std::size_t maxImportBytes = 16 * 1024 * 1024;

std::string lower(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

bool hasControlCharacter(const std::string& text) {
    return std::any_of(text.begin(), text.end(),
                       [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7f; });
}

std::string fullPath(const std::string& typed) {
    std::error_code error;
    const auto full = std::filesystem::absolute(typed, error);
    std::string path = error ? typed : full.lexically_normal().string();
    while (path.size() > 1 && path.back() == '/')
        path.pop_back();
    return path;
}

struct SiteRow {
    std::string name;
    std::string server;
    std::string user;
    std::string local;
    std::string remote;
    std::string passFile;
};

} // namespace

CsvReading readCsv(const std::string& text) {
    CsvReading reading;
    std::size_t i = 0;
    std::size_t line = 1;
    if (text.rfind("\xEF\xBB\xBF", 0) == 0)
        i = 3; // a byte-order mark, as spreadsheets write it
    while (i < text.size()) {
        CsvRecord record;
        record.line = line;
        std::string field;
        bool broken = false;
        bool ended = false;
        while (!ended) {
            if (i < text.size() && text[i] == '"') {
                ++i;
                bool closed = false;
                while (i < text.size()) {
                    if (text[i] == '"') {
                        if (i + 1 < text.size() && text[i + 1] == '"') {
                            field += '"';
                            i += 2;
                            continue;
                        }
                        ++i;
                        closed = true;
                        break;
                    }
                    if (text[i] == '\n')
                        ++line;
                    field += text[i++];
                }
                if (!closed) {
                    reading.problems.push_back("line " + std::to_string(record.line) +
                                               ": a quoted field is not closed");
                    return reading;
                }
                if (i < text.size() && text[i] != ',' && text[i] != '\n' &&
                    !(text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') &&
                    !(text[i] == '\r' && i + 1 == text.size()))
                    broken = true;
            }
            while (i < text.size() && text[i] != ',' && text[i] != '\n' &&
                   !(text[i] == '\r' && (i + 1 == text.size() || text[i + 1] == '\n'))) {
                if (text[i] == '"')
                    broken = true;
                field += text[i++];
            }
            record.fields.push_back(field);
            field.clear();
            if (i < text.size() && text[i] == ',') {
                ++i;
                continue;
            }
            if (i < text.size() && text[i] == '\r')
                ++i;
            if (i < text.size() && text[i] == '\n') {
                ++i;
                ++line;
            }
            ended = true;
        }
        if (broken)
            reading.problems.push_back("line " + std::to_string(record.line) +
                                       ": a quotation mark stands inside a field that is not "
                                       "quoted, or after a quoted one");
        else if (!(record.fields.size() == 1 && record.fields.front().empty()))
            reading.records.push_back(std::move(record));
    }
    return reading;
}

int importSites(const std::string& fleet, const std::string& file, std::ostream& out,
                std::ostream& err) {
    std::string text;
    if (isRegularFile(file) && std::filesystem::file_size(file) > maxImportBytes) {
        err << "brindlequill-check: " << file << " is larger than 16 MiB; nothing was made.\n";
        return exitUsage;
    }
    if (const int error = readWholeFile(file, text)) {
        err << "brindlequill-check: Cannot read " << file << " (" << systemErrorText(error)
            << "); nothing was made.\n";
        return exitUsage;
    }
    const CsvReading csv = readCsv(text);
    std::vector<std::string> problems = csv.problems;
    std::vector<SiteRow> rows;
    std::vector<std::size_t> rowLines;
    bool header = false;
    if (problems.empty()) {
        header = !csv.records.empty() && csv.records.front().line == 1 &&
                 csv.records.front().fields.size() == columnCount &&
                 std::equal(csv.records.front().fields.begin(), csv.records.front().fields.end(),
                            std::begin(columns), [](const std::string& a, const char* b) {
                                return lower(a.substr(0, a.find_last_not_of(" ") + 1)) == b;
                            });
        if (!header)
            problems.push_back("line 1: the header must be name,server,user,local,remote,passfile");
        else if (csv.records.size() == 1)
            problems.push_back("the file holds no site, only its header");
    }
    std::map<std::string, std::size_t> names;
    for (std::size_t r = 1; header && r < csv.records.size(); ++r) {
        const CsvRecord& record = csv.records[r];
        const std::string at = "line " + std::to_string(record.line) + ": ";
        std::vector<std::string> own;
        auto fields = record.fields;
        if (fields.size() == columnCount - 1)
            fields.push_back(""); // the password file is optional
        if (fields.size() != columnCount) {
            problems.push_back(at + "has " + std::to_string(record.fields.size()) +
                               " fields, not 6 (name,server,user,local,remote,passfile)");
            continue;
        }
        for (std::size_t c = 0; c < columnCount; ++c)
            if (hasControlCharacter(fields[c]))
                own.push_back(at + "the " + columns[c] + " field holds a control character");
        for (std::size_t c = 0; c < columnCount - 1; ++c)
            if (fields[c].empty())
                own.push_back(at + "the " + columns[c] + " field is empty");
        if (!own.empty()) {
            problems.insert(problems.end(), own.begin(), own.end());
            continue;
        }
        const SiteRow row{fields[0],           fields[1], fields[2],
                          fullPath(fields[3]), fields[4], fields[5]};
        if (const std::string problem = siteNameProblem(row.name); !problem.empty())
            own.push_back(at + problem);
        else if (row.name == defaultSiteName)
            own.push_back(at + "the site default is the fleet's folder itself");
        else if (const auto earlier = names.find(row.name); earlier != names.end())
            own.push_back(at + "the site " + row.name + " is also on line " +
                          std::to_string(earlier->second));
        else if (somethingAt(fleet + sitesFolderName + "/" + row.name))
            own.push_back(at + "the site " + row.name + " exists already");
        names.emplace(row.name, record.line);
        std::vector<SettingChange> changes{{"FTP.Server", row.server}, {"FTP.User", row.user}};
        if (!row.passFile.empty())
            changes.push_back({"FTP.PassFile", row.passFile});
        for (const std::string& problem : settingChangeProblems(changes, false))
            own.push_back(at + problem);
        const std::string folder = siteFolderOf(fleet, row.name);
        if (!isDirectory(row.local))
            own.push_back(at + "the master folder " + row.local + " is not a folder");
        else if (const auto refusal = refusalOfMasterFolder(folder, row.local))
            own.push_back(at + *refusal);
        if (const auto refusal = refusalOfRemoteFolder(row.remote))
            own.push_back(at + *refusal);
        problems.insert(problems.end(), own.begin(), own.end());
        rows.push_back(row);
        rowLines.push_back(record.line);
    }
    if (!problems.empty()) {
        for (const std::string& problem : problems)
            err << "brindlequill-check: " << file << ", " << problem << "\n";
        err << "brindlequill-check: nothing was made.\n";
        return exitUsage;
    }
    // Every row is good: make them, and undo them all should one fail.
    std::vector<std::string> made;
    const auto undo = [&made]() {
        for (const std::string& folder : made) {
            std::error_code ignored;
            std::filesystem::remove_all(folder, ignored);
        }
    };
    for (const SiteRow& row : rows) {
        std::string failure = makeSiteFolder(fleet, row.name);
        const std::string folder = siteFolderOf(fleet, row.name);
        if (failure.empty()) {
            made.push_back(folder);
            std::vector<SettingChange> changes{{"FTP.Server", row.server}, {"FTP.User", row.user}};
            if (!row.passFile.empty())
                changes.push_back({"FTP.PassFile", row.passFile});
            if (const auto written = writeSettingChanges(folder, changes, true))
                failure = *written;
        }
        if (failure.empty()) {
            const ListEditOutcome lists =
                applyListChanges(folder, {{ListChange::Kind::AddFolder, row.local, row.remote}});
            if (!lists.problems.empty())
                failure = lists.problems.front();
        }
        if (!failure.empty()) {
            err << "brindlequill-check: " << failure << "\n"
                << "brindlequill-check: the sites of this import were removed again.\n";
            undo();
            return exitFailed;
        }
    }
    for (const SiteRow& row : rows)
        out << "made site " << row.name << ": " << row.server << ", " << row.local << " -> "
            << row.remote << "\n";
    return exitNormal;
}
