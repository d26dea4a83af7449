#include "cli/fleet_command.h"

#include "base/file_system.h"
#include "base/system_error.h"
#include "cli/exit_codes.h"
#include "cli/fleet_defaults.h"
#include "cli/fleet_run.h"
#include "cli/fleet_status.h"
#include "cli/import_sites.h"
#include "cli/run_metrics.h"
#include "cli/site_set_up.h"
#include "config/app_folder.h"
#include "fleet/fleet_folder.h"

#include <charconv>
#include <filesystem>

namespace {

struct FleetLine {
    bool fleetOption = false; // any option of the fleet's was given
    bool sites = false;       // --sites, with or without DIR
    std::string sitesFolder;
    std::optional<std::string> site;
    std::optional<std::string> addSite;
    std::optional<std::string> from;
    std::optional<std::string> importFile;
    bool pause = false;
    bool resume = false;
    bool status = false;
    bool all = false;
    std::optional<int> jobs;
    std::vector<std::string> rest; // every other argument, in order
};

// Reads the command line; "" or the reason it is wrong.
std::string readFleetLine(int argc, char** argv, FleetLine& line) {
    const auto value = [&](int& i, const std::string& arg, const char* name,
                           std::optional<std::string>& into) -> std::string {
        const std::string prefix = std::string(name) + "=";
        if (arg == name) {
            if (i + 1 >= argc)
                return std::string(name) + " takes a value";
            into = argv[++i];
        } else {
            into = arg.substr(prefix.size());
        }
        line.fleetOption = true;
        return {};
    };
    const auto is = [](const std::string& arg, const char* name) {
        return arg == name || arg.rfind(std::string(name) + "=", 0) == 0;
    };
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        std::string problem;
        if (arg == "--sites") {
            line.sites = line.fleetOption = true;
            if (i + 1 < argc && argv[i + 1][0] != '-')
                line.sitesFolder = argv[++i];
        } else if (arg.rfind("--sites=", 0) == 0) {
            line.sites = line.fleetOption = true;
            line.sitesFolder = arg.substr(8);
        } else if (is(arg, "--site")) {
            problem = value(i, arg, "--site", line.site);
        } else if (is(arg, "--add-site")) {
            problem = value(i, arg, "--add-site", line.addSite);
        } else if (is(arg, "--from")) {
            problem = value(i, arg, "--from", line.from);
        } else if (is(arg, "--import-sites")) {
            problem = value(i, arg, "--import-sites", line.importFile);
        } else if (is(arg, "--jobs")) {
            std::optional<std::string> text;
            problem = value(i, arg, "--jobs", text);
            int jobs = 0;
            if (problem.empty()) {
                const auto [end, error] =
                    std::from_chars(text->data(), text->data() + text->size(), jobs);
                if (error != std::errc() || end != text->data() + text->size() || jobs < 1 ||
                    jobs > 64)
                    problem = "--jobs takes a whole number from 1 to 64, not '" + *text + "'";
            }
            line.jobs = jobs;
        } else if (arg == "--pause" || arg == "--resume" || arg == "--status" || arg == "--all") {
            line.fleetOption = true;
            (arg == "--pause"    ? line.pause
             : arg == "--resume" ? line.resume
             : arg == "--status" ? line.status
                                 : line.all) = true;
        } else {
            line.rest.push_back(arg);
        }
        if (!problem.empty())
            return problem;
    }
    return {};
}

bool restHas(const FleetLine& line, const std::vector<std::string>& names) {
    for (const std::string& arg : line.rest)
        for (const std::string& name : names)
            if (arg == name || arg.rfind(name + "=", 0) == 0)
                return true;
    return false;
}

// The options a fleet run takes besides its own: --json, --metrics FILE,
// --verbose and --quiet. "" or the reason the rest is wrong.
std::string readRunOptions(const FleetLine& line, FleetRunOptions& options) {
    std::vector<char*> pointers{nullptr};
    std::vector<std::string> rest = line.rest;
    for (std::string& arg : rest)
        pointers.push_back(arg.data());
    const int count = static_cast<int>(pointers.size());
    for (int i = 1; i < count; ++i) {
        const std::string arg = pointers[i];
        if (arg == "--json") {
            options.json = true;
        } else if (arg == "--verbose" || arg == "-v") {
            options.verbose = true;
        } else if (arg == "--quiet" || arg == "-q") {
            options.quiet = true;
        } else if (takeMetricsArgument(count, pointers.data(), i, options.metricsPath)) {
            if (options.metricsPath.empty())
                return "--metrics takes the path of a file";
        } else {
            return "'" + arg +
                   "' cannot go with --sites (a fleet run takes --all, --jobs, "
                   "--status, --json, --metrics, --verbose and --quiet)";
        }
    }
    if (options.verbose && options.quiet)
        return "--verbose and --quiet cannot go together";
    return {};
}

int refused(std::ostream& err, const std::string& problem) {
    err << "brindlequill-check: " << problem << "\n";
    return exitUsage;
}

} // namespace

void FleetDispatch::takeCommandLine(int& argc, char**& argv) {
    if (arguments.empty())
        return;
    pointers_.clear();
    for (std::string& argument : arguments)
        pointers_.push_back(argument.data());
    pointers_.push_back(nullptr);
    argc = static_cast<int>(arguments.size());
    argv = pointers_.data();
}

FleetDispatch dispatchFleetCommand(int argc, char** argv, std::ostream& out, std::ostream& err) {
    FleetDispatch dispatch;
    FleetLine line;
    if (const std::string problem = readFleetLine(argc, argv, line); !problem.empty()) {
        dispatch.exitCode = refused(err, problem);
        return dispatch;
    }
    if (!line.fleetOption)
        return dispatch;
    const auto refuse = [&](const std::string& problem) {
        dispatch.exitCode = refused(err, problem);
        return dispatch;
    };
    // The usual answer, whatever else is given.
    if (restHas(line, {"--help", "-h", "--version"})) {
        dispatch.arguments = {argc > 0 ? argv[0] : "brindlequill-check",
                              restHas(line, {"--help", "-h"}) ? "--help" : "--version"};
        return dispatch;
    }
    if (restHas(line, {"--folder"}))
        return refuse("--folder names one site's folder; with the fleet's options use --site "
                      "NAME (and --sites DIR for a fleet elsewhere)");
    std::string fleet;
    if (!line.sitesFolder.empty()) {
        std::error_code ignored;
        const auto full = std::filesystem::absolute(line.sitesFolder, ignored);
        fleet = withTrailingSeparator(full.empty() ? line.sitesFolder
                                                   : full.lexically_normal().string());
        if (!isDirectory(fleet))
            return refuse("no such folder: " + fleet);
    } else {
        const AppFolderChoice place = chooseAppFolder();
        if (place.error) {
            err << "brindlequill-check: Cannot create " << place.folder << " ("
                << systemErrorText(place.error) << ")\n";
            dispatch.exitCode = exitFailed;
            return dispatch;
        }
        fleet = place.folder;
    }
    const int commands = (line.addSite ? 1 : 0) + (line.importFile ? 1 : 0) +
                         (line.pause || line.resume ? 1 : 0) + (line.status ? 1 : 0);
    if (commands > 1 || (line.pause && line.resume))
        return refuse("--add-site, --import-sites, --pause, --resume and --status are commands "
                      "of their own: give one at a time");
    if (line.from && !line.addSite)
        return refuse("--from goes with --add-site NAME");
    const bool runOptions = line.all || line.jobs;
    if (line.addSite || line.importFile) {
        if (line.site || runOptions || !line.rest.empty())
            return refuse(std::string(line.addSite ? "--add-site" : "--import-sites") +
                          " takes no other option but --sites DIR" +
                          (line.addSite ? " and --from SITE" : ""));
        dispatch.exitCode = line.addSite ? addSite(fleet, *line.addSite, line.from, out, err)
                                         : importSites(fleet, *line.importFile, out, err);
        return dispatch;
    }
    if (line.pause || line.resume) {
        if (!line.site)
            return refuse(std::string(line.pause ? "--pause" : "--resume") +
                          " goes with --site NAME");
        if (runOptions || !line.rest.empty())
            return refuse(std::string(line.pause ? "--pause" : "--resume") +
                          " takes no other option but --site NAME and --sites DIR");
        dispatch.exitCode = pauseSite(fleet, *line.site, line.pause, out, err);
        return dispatch;
    }
    if (line.site) {
        if (runOptions || line.status)
            return refuse("--all, --jobs and --status are for the whole fleet; --site NAME runs "
                          "one site");
        std::string folder;
        if (const std::string problem = existingSiteFolder(fleet, *line.site, folder);
            !problem.empty())
            return refuse(problem);
        dispatch.arguments.push_back(argc > 0 ? argv[0] : "brindlequill-check");
        dispatch.arguments.push_back("--folder");
        dispatch.arguments.push_back(folder);
        dispatch.arguments.insert(dispatch.arguments.end(), line.rest.begin(), line.rest.end());
        return dispatch;
    }
    if (restHas(line, {"--set", "--set-secret"})) {
        if (runOptions || line.status)
            return refuse("--set and --set-secret with --sites change the shared defaults; they "
                          "take no --all, --jobs or --status");
        dispatch.exitCode = setFleetDefaults(fleet, line.rest, out, err);
        return dispatch;
    }
    FleetRunOptions options;
    options.fleet = fleet;
    options.all = line.all;
    options.jobs = line.jobs.value_or(options.jobs);
    if (const std::string problem = readRunOptions(line, options); !problem.empty())
        return refuse(problem);
    if (line.status) {
        if (runOptions || options.verbose || options.quiet || !options.metricsPath.empty())
            return refuse("--status connects nowhere and runs nothing: it takes only --json");
        dispatch.exitCode = showFleetStatus(fleet, options.json, out, err);
        return dispatch;
    }
    dispatch.exitCode = runFleet(options, out, err);
    return dispatch;
}

const char* const fleetUsage =
    "Several sites (a fleet): the folder above is the site \"default\"; every\n"
    "other site is a folder sites/NAME/ below it, set up as any folder.\n"
    "  --sites [DIR]    check every site of the fleet DIR (default: the program's\n"
    "                   folder) that is due: its minutes (MONITOR.Time) have passed\n"
    "                   since its latest slot; sites on one interval start spread\n"
    "                   over it. One line per site as each ends (name, outcome,\n"
    "                   findings, error lines, seconds), then a summary line; exits\n"
    "                   with the worst status among the sites, in the order 4, 1,\n"
    "                   3, 5, 0 (a paused or not-due site counts 0)\n"
    "  --all            check every site, due or not (not the paused ones)\n"
    "  --jobs N         check at most N sites at once (default 4); never more\n"
    "                   connections to one server than the lowest\n"
    "                   SITE.Connections of the sites on it, or than it allowed\n"
    "  --json           one JSON array with an entry for every site folder\n"
    "  --metrics FILE   one file for the fleet, each series labelled with its site\n"
    "  --status         the table from what each site's last run recorded, without\n"
    "                   connecting: last check, outcome, standing findings, next\n"
    "                   due, paused\n"
    "  --site NAME      in front of any one-folder option: the same as --folder of\n"
    "                   that site (\"default\" is the fleet's folder itself)\n"
    "  --site NAME --pause | --resume\n"
    "                   skip the site in fleet runs (FLEET.Paused=Yes), or not\n"
    "  --sites [DIR] --set KEY=VALUE | --set-secret KEY\n"
    "                   store a shared default in DIR/defaults.ini, which every\n"
    "                   site follows for each key its own Settings.ini does not\n"
    "                   hold; names each site that sets the key itself\n"
    "  --add-site NAME [--from SITE]\n"
    "                   make sites/NAME/; --from copies that site's Settings.ini,\n"
    "                   never its rows, state, logs or stored passwords\n"
    "  --import-sites FILE\n"
    "                   make a site for each row of a CSV file with the header\n"
    "                   name,server,user,local,remote,passfile; one bad row\n"
    "                   refuses the whole file (exit 2), each named by its line\n"
    "  A site name is letters, digits, \"-\", \"_\" and \".\", not starting with\n"
    "  \".\", at most 64 characters.\n";
