#include "cli/site_set_up.h"

#include "base/atomic_file.h"
#include "base/file_system.h"
#include "base/system_error.h"
#include "cli/exit_codes.h"
#include "config/inherited_settings.h"
#include "fleet/fleet_folder.h"
#include "fleet/site_record.h"

#include <cctype>
#include <cerrno>
#include <filesystem>
#include <sys/stat.h>

namespace {

// Whether anything stands at path, a dangling link included.
bool somethingAt(const std::string& path) {
    std::error_code error;
    const auto status = std::filesystem::symlink_status(path, error);
    // What cannot be looked at is left for the making to refuse, with its reason.
    return !error && status.type() != std::filesystem::file_type::not_found;
}

std::string withoutTrailingSlash(std::string path) {
    while (path.size() > 1 && path.back() == '/')
        path.pop_back();
    return path;
}

bool isLink(const std::string& path) {
    struct stat info {};
    return ::lstat(path.c_str(), &info) == 0 && S_ISLNK(info.st_mode);
}

std::string trimmed(const std::string& line) {
    const auto first = line.find_first_not_of(" \t\r");
    if (first == std::string::npos)
        return {};
    const auto last = line.find_last_not_of(" \t\r");
    return line.substr(first, last - first + 1);
}

bool sameName(std::string a, const std::string& b) {
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(a[i])) !=
            std::tolower(static_cast<unsigned char>(b[i])))
            return false;
    return true;
}

} // namespace

std::string existingSiteFolder(const std::string& fleet, const std::string& name,
                               std::string& folder) {
    if (const std::string problem = siteNameProblem(name); !problem.empty())
        return problem;
    folder = siteFolderOf(fleet, name);
    if (name != defaultSiteName && (isLink(withoutTrailingSlash(folder)) || !isDirectory(folder)))
        return "There is no site " + name + " in " + fleet + " (no folder " + folder + ").";
    return {};
}

std::string copiedSiteSettings(const std::string& settings, const IniDocument* defaults) {
    // Line by line, so every kept line stays byte for byte as it was.
    std::string copied;
    std::string section;
    std::size_t start = 0;
    while (start < settings.size()) {
        const std::size_t end = settings.find('\n', start);
        const std::size_t next = end == std::string::npos ? settings.size() : end + 1;
        const std::string line = settings.substr(start, next - start);
        const std::string bare = trimmed(line.substr(0, line.find('\n')));
        start = next;
        if (!bare.empty() && bare.front() == '[' && bare.back() == ']')
            section = bare.substr(1, bare.size() - 2);
        if (sameName(section, "SECRETS") || sameName(section, "FLEET"))
            continue;
        const std::string key = trimmed(bare.substr(0, bare.find('=')));
        if (bare.find('=') != std::string::npos && sameName(key, "Pass") &&
            (sameName(section, "FTP") || sameName(section, "SMTP")))
            continue;
        if (defaults && bare.find('=') != std::string::npos) {
            const auto inherited = defaults->value(section, key);
            if (inherited &&
                inherited == IniDocument::parse("[" + section + "]\n" + bare).value(section, key))
                continue;
        }
        copied += line;
    }
    return copied;
}

std::string makeSiteFolder(const std::string& fleet, const std::string& name) {
    const std::string sites = fleet + sitesFolderName;
    if (::mkdir(sites.c_str(), 0700) != 0 && errno != EEXIST)
        return "Cannot make the folder " + sites + " (" + systemErrorText(errno) + ")";
    if (isLink(sites) || !isDirectory(sites))
        return sites + " is not a folder";
    const std::string folder = siteFolderOf(fleet, name);
    if (::mkdir(withoutTrailingSlash(folder).c_str(), 0700) != 0)
        return errno == EEXIST
                   ? "The site " + name + " exists already (" + folder + ")"
                   : "Cannot make the folder " + folder + " (" + systemErrorText(errno) + ")";
    return {};
}

int addSite(const std::string& fleet, const std::string& name,
            const std::optional<std::string>& from, std::ostream& out, std::ostream& err) {
    std::string problem = siteNameProblem(name);
    if (problem.empty() && name == defaultSiteName)
        problem = "The site default is the fleet's folder itself and exists already.";
    std::string settings;
    if (problem.empty() && from) {
        std::string source;
        problem = existingSiteFolder(fleet, *from, source);
        if (problem.empty()) {
            if (const int error = readWholeFile(source + "Settings.ini", settings)) {
                err << "brindlequill-check: Cannot read " << source << "Settings.ini ("
                    << systemErrorText(error) << ").\n";
                return error == ENOENT ? exitUsage : exitFailed;
            }
            std::optional<IniDocument> defaults;
            try {
                defaults = readDefaultsFile(fleet + defaultsFileName);
            } catch (const std::exception& error) {
                err << "brindlequill-check: " << error.what() << "; nothing was made.\n";
                return exitSettingsIncomplete;
            }
            settings = copiedSiteSettings(settings, defaults ? &*defaults : nullptr);
        }
    }
    if (problem.empty() && somethingAt(withoutTrailingSlash(siteFolderOf(fleet, name))))
        problem = "The site " + name + " exists already (" + siteFolderOf(fleet, name) + ").";
    if (!problem.empty()) {
        err << "brindlequill-check: " << problem << " Nothing was made.\n";
        return exitUsage;
    }
    if (const std::string failure = makeSiteFolder(fleet, name); !failure.empty()) {
        err << "brindlequill-check: " << failure << ".\n";
        return exitFailed;
    }
    const std::string folder = siteFolderOf(fleet, name);
    if (from) {
        const std::string path = folder + "Settings.ini";
        if (const int error = replaceFileAtomically(path, settings, 0600)) {
            err << "brindlequill-check: Cannot write " << path << " ("
                << replaceFailureText(path, error) << ").\n";
            std::error_code ignored;
            std::filesystem::remove_all(folder, ignored);
            return exitFailed;
        }
    }
    out << "made site " << name << ": " << folder << "\n";
    if (!from)
        out << "set it up with: brindlequill-check --site " << name
            << " --set FTP.Server=... --add-folder LOCAL REMOTE ...\n";
    return exitNormal;
}

int pauseSite(const std::string& fleet, const std::string& name, bool pause, std::ostream& out,
              std::ostream& err) {
    std::string folder;
    if (const std::string problem = existingSiteFolder(fleet, name, folder); !problem.empty()) {
        err << "brindlequill-check: " << problem << "\n";
        return exitUsage;
    }
    if (!isRegularFile(folder + "Settings.ini")) {
        err << "brindlequill-check: The site " << name << " is not set up (no Settings.ini in "
            << folder << "); there is nothing to " << (pause ? "pause" : "resume") << ".\n";
        return exitUsage;
    }
    if (const std::string failure = setSitePaused(folder, pause); !failure.empty()) {
        err << "brindlequill-check: " << failure << "\n";
        return exitFailed;
    }
    out << (pause ? "paused " : "resumed ") << name << "\n";
    return exitNormal;
}
