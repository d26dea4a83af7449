#include "cli/site_set_up.h"

#include "base/file_system.h"
#include "cli/exit_codes.h"
#include "fleet/site_record.h"

int addSite(const std::string& fleet, const std::string& name,
            const std::optional<std::string>& from, std::ostream& out, std::ostream& err) {
    const NewSiteOutcome made = makeSite(fleet, name, from);
    if (!made.problem.empty()) {
        err << "brindlequill-check: " << made.problem << (made.refused ? " Nothing was made." : "")
            << "\n";
        return made.refused              ? exitUsage
               : made.defaultsUnreadable ? exitSettingsIncomplete
                                         : exitFailed;
    }
    out << "made site " << name << ": " << made.folder << "\n";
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
