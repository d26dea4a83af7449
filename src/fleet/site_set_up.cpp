/*
 * Makes, finds and removes the site folders of a fleet. makeSite checks the name and, when given a
 * source site, copies its Settings.ini through copiedSiteSettings. makeSiteFolder then makes
 * sites/NAME with mode 0700, and the settings are written atomically; the folder is deleted again
 * if that write fails. removeSite holds the site's run lock, without creating one, while it
 * renames the folder into removed/ under a dated name that never replaces an existing one.
 */
#include "fleet/site_set_up.h"

#include "base/atomic_file.h"
#include "base/file_system.h"
#include "base/system_error.h"
#include "config/inherited_settings.h"
#include "fleet/fleet_folder.h"
#include "sentinel/run_lock.h"

#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <fcntl.h>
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
    // A lone "/" is kept. Without this, lstat and rename on a path ending in "/" would resolve a
    // symbolic link instead of seeing it.
    while (path.size() > 1 && path.back() == '/')
        path.pop_back();
    return path;
}

bool isLink(const std::string& path) {
    struct stat info {};
    // lstat does not follow the last link, so a link to a folder is still seen as a link; any
    // lstat error gives false.
    return ::lstat(path.c_str(), &info) == 0 && S_ISLNK(info.st_mode);
}

std::string trimmed(const std::string& line) {
    // Only spaces, tabs and CR are trimmed, so lines ending in CRLF compare like plain ones.
    const auto first = line.find_first_not_of(" \t\r");
    if (first == std::string::npos)
        return {};
    const auto last = line.find_last_not_of(" \t\r");
    return line.substr(first, last - first + 1);
}

// Compares ASCII letters without regard to case, one byte at a time; names of different lengths
// never match.
bool sameName(std::string a, const std::string& b) {
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(a[i])) !=
            std::tolower(static_cast<unsigned char>(b[i])))
            return false;
    return true;
}

// A real folder at path, made when missing; "" or why not.
std::string ensureFolder(const std::string& path) {
    // An existing entry is accepted here and then must be a real folder, not a link. Mode 0700
    // applies only to a folder this call makes.
    if (::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST)
        return "Cannot make the folder " + path + " (" + systemErrorText(errno) + ")";
    if (isLink(path) || !isDirectory(path))
        return path + " is not a folder";
    return {};
}

} // namespace

std::string existingSiteFolder(const std::string& fleet, const std::string& name,
                               std::string& folder) {
    if (const std::string problem = siteNameProblem(name); !problem.empty())
        return problem;
    folder = siteFolderOf(fleet, name);
    // The default site is the fleet's folder itself, so it skips the folder check; for other
    // sites, a link is refused even when it points to a folder.
    if (name != defaultSiteName && (isLink(withoutTrailingSlash(folder)) || !isDirectory(folder)))
        return "There is no site " + name + " in " + fleet + " (no folder " + folder + ").";
    return {};
}

std::string copiedSiteSettings(const std::string& settings, const IniDocument* defaults) {
    // Line by line, so every kept line stays byte for byte as it was.
    std::string copied;
    std::string section;
    std::size_t start = 0;
    // Each piece is one line with its newline, so a last line without one is kept as it is.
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
        // Pass is dropped only in FTP and SMTP, with section and key matched without regard to
        // case; a Pass in any other section is kept.
        if (bare.find('=') != std::string::npos && sameName(key, "Pass") &&
            (sameName(section, "FTP") || sameName(section, "SMTP")))
            continue;
        if (defaults && bare.find('=') != std::string::npos) {
            const auto inherited = defaults->value(section, key);
            // The line is parsed alone within its section, so it is compared as IniDocument reads
            // it, not as raw text. A key with no inherited value is always kept.
            if (inherited &&
                inherited == IniDocument::parse("[" + section + "]\n" + bare).value(section, key))
                continue;
        }
        copied += line;
    }
    return copied;
}

std::string makeSiteFolder(const std::string& fleet, const std::string& name) {
    if (std::string problem = ensureFolder(fleet + sitesFolderName); !problem.empty())
        return problem;
    const std::string folder = siteFolderOf(fleet, name);
    // Unlike ensureFolder, an existing entry here is refused, a link included, because mkdir does
    // not accept it.
    if (::mkdir(withoutTrailingSlash(folder).c_str(), 0700) != 0)
        return errno == EEXIST
                   ? "The site " + name + " exists already (" + folder + ")"
                   : "Cannot make the folder " + folder + " (" + systemErrorText(errno) + ")";
    return {};
}

NewSiteOutcome makeSite(const std::string& fleet, const std::string& name,
                        const std::optional<std::string>& from) {
    NewSiteOutcome outcome;
    // Marks the problem as a wrong request and returns a copy of outcome.
    const auto refuse = [&outcome](std::string problem) {
        outcome.problem = std::move(problem);
        outcome.refused = true;
        return outcome;
    };
    if (std::string problem = siteNameProblem(name); !problem.empty())
        return refuse(problem);
    if (name == defaultSiteName)
        return refuse("The site default is the fleet's folder itself and exists already.");
    std::string settings;
    if (from) {
        std::string source;
        if (std::string problem = existingSiteFolder(fleet, *from, source); !problem.empty())
            return refuse(problem);
        if (const int error = readWholeFile(source + "Settings.ini", settings)) {
            outcome.problem =
                "Cannot read " + source + "Settings.ini (" + systemErrorText(error) + ").";
            // Only a missing Settings.ini counts as a wrong request; any other read error is a
            // failure.
            outcome.refused = error == ENOENT;
            return outcome;
        }
        std::optional<IniDocument> defaults;
        try {
            defaults = readDefaultsFile(fleet + defaultsFileName);
        } catch (const std::exception& error) {
            // Nothing has been made yet, so there is nothing to undo. The outcome is not marked
            // refused.
            outcome.problem = std::string(error.what()) + "; nothing was made.";
            outcome.defaultsUnreadable = true;
            return outcome;
        }
        // With no defaults, copiedSiteSettings drops no key as inherited.
        settings = copiedSiteSettings(settings, defaults ? &*defaults : nullptr);
    }
    // This checks without following links, so even a dangling link at the name refuses the new
    // site; this happens before sites/ is made.
    if (somethingAt(withoutTrailingSlash(siteFolderOf(fleet, name))))
        return refuse("The site " + name + " exists already (" + siteFolderOf(fleet, name) + ").");
    if (const std::string failure = makeSiteFolder(fleet, name); !failure.empty()) {
        // A making failure, so refused stays false.
        outcome.problem = failure + ".";
        return outcome;
    }
    const std::string folder = siteFolderOf(fleet, name);
    // A blank site gets no Settings.ini, so readFleetStatus shows it as not set up.
    if (from) {
        const std::string path = folder + "Settings.ini";
        if (const int error = replaceFileAtomically(path, settings, 0600)) {
            outcome.problem =
                "Cannot write " + path + " (" + replaceFailureText(path, error) + ").";
            std::error_code ignored;
            // The folder was made just above by this call; errors while removing it are ignored,
            // so the write error is the one reported.
            std::filesystem::remove_all(folder, ignored);
            return outcome;
        }
    }
    outcome.folder = folder;
    return outcome;
}

std::string removeSite(const std::string& fleet, const std::string& name, std::int64_t now,
                       std::string& movedTo) {
    if (name == defaultSiteName)
        return "The site default is the fleet's folder itself; it cannot be removed.";
    std::string folder;
    if (std::string problem = existingSiteFolder(fleet, name, folder); !problem.empty())
        return problem;
    // A run checking the site keeps it: its files would go from under it.
    // Held to the move, so none starts meanwhile; a site never run has no
    // lock file, and none is made.
    const FolderRunLock lock = FolderRunLock::acquire(folder, std::chrono::milliseconds(0),
                                                      FolderRunLock::Creation::ExistingOnly);
    // Only Busy refuses: any other state, such as a site with no lock file, goes ahead.
    if (lock.state() == FolderRunLock::State::Busy)
        return "Another run is checking the site " + name +
               " now; remove it when that run has ended.";
    const std::string removed = fleet + removedSitesFolderName;
    if (std::string problem = ensureFolder(removed); !problem.empty())
        return problem + ".";
    const std::time_t time = static_cast<std::time_t>(now);
    std::tm parts{};
    ::localtime_r(&time, &parts);
    char date[16];
    // The date is the local day, as YYYY-MM-DD; 10 characters plus the terminator fit in 16.
    std::strftime(date, sizeof date, "%Y-%m-%d", &parts);
    const std::string stem = removed + "/" + name + "-" + date;
    // A plain rename would replace an empty folder: a name is taken only when free.
    for (int n = 1; n < 1000; ++n) {
        const std::string target = n == 1 ? stem : stem + "-" + std::to_string(n);
        // RENAME_NOREPLACE fails with EEXIST when the target name exists. ENOTEMPTY is also read
        // as a taken name and the next one is tried; any other error stops the loop.
        if (::renameat2(AT_FDCWD, withoutTrailingSlash(folder).c_str(), AT_FDCWD, target.c_str(),
                        RENAME_NOREPLACE) == 0) {
            // movedTo ends in "/", like other folder paths here.
            movedTo = target + "/";
            return {};
        }
        if (errno != EEXIST && errno != ENOTEMPTY)
            return "Cannot move " + folder + " to " + target + " (" + systemErrorText(errno) + ").";
    }
    // Reached only when all 999 names were taken.
    return "Cannot move " + folder + " aside: too many removed copies of " + name + " in " +
           removed + ".";
}
