#include "cli/fleet_run.h"

#include "alerts/cycle_metrics.h"
#include "base/file_system.h"
#include "base/system_error.h"
#include "cli/exit_codes.h"
#include "cli/fleet_metrics.h"
#include "cli/fleet_table.h"
#include "config/ini_file.h"
#include "fleet/fleet_folder.h"
#include "fleet/fleet_jobs.h"
#include "fleet/fleet_schedule.h"
#include "fleet/site_record.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fcntl.h>
#include <filesystem>
#include <iomanip>
#include <map>
#include <optional>
#include <spawn.h>
#include <sstream>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

struct SiteJob {
    std::string name;
    std::string folder;
    std::string state; // outcome in words once known
    int exitStatus = exitNormal;
    bool due = false;
    bool ran = false;
    SiteServer server;
    int given = 0;
    Clock::time_point start;
    double seconds = 0;
    std::string files; // the scratch files' stem
    std::string summary;
    std::size_t findings = 0;
    std::size_t errorLines = 0;
    std::string reason;
    std::vector<std::string> listed; // --verbose, --quiet: the site's findings
    bool spoke = true;               // --quiet: the site's run printed something
    std::string metrics;
    std::optional<std::int64_t> nextDue;
};

// A whole number from a flat JSON object such as the site's summary.
std::size_t jsonCount(const std::string& json, const std::string& key) {
    const std::string marker = "\"" + key + "\":";
    const std::size_t at = json.find(marker);
    if (at == std::string::npos)
        return 0;
    return std::strtoull(json.c_str() + at + marker.size(), nullptr, 10);
}

std::vector<std::string> linesOf(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line))
        if (!line.empty())
            lines.push_back(line);
    return lines;
}

// Why a site's run failed, from what it said on standard error: its first
// line of its own, else the first line of errors.txt it repeated.
std::string failureReason(const std::string& err) {
    const std::string prefix = "brindlequill-check: ";
    for (const std::string& line : linesOf(err)) {
        if (line.rfind(prefix, 0) == 0) {
            const std::string own = line.substr(prefix.size());
            if (own.find("errors.txt") == std::string::npos || own.rfind("Cannot write", 0) == 0)
                return shownText(own);
            continue;
        }
        // An errors.txt line without its time: "<date> <time> -> Error #11 : ..."
        const std::size_t arrow = line.find(" -> ");
        const std::size_t start =
            arrow != std::string::npos ? arrow + 4 : line.find_first_not_of(' ');
        if (start != std::string::npos)
            return shownText(line.substr(start));
    }
    return {};
}

class FleetRun {
public:
    FleetRun(const FleetRunOptions& options, std::ostream& out, std::ostream& err)
        : options_(options), out_(out), err_(err) {}

    int run();

private:
    bool prepareScratch();
    void plan(const FleetListing& listing);
    bool start(SiteJob& job, int given, pid_t& pid);
    void finish(SiteJob& job, int status);
    void say(const SiteJob& job, bool evenQuiet = false);
    void sayJson();
    void saySummary(int code);
    bool quietlyWell(int code) const;

    const FleetRunOptions& options_;
    std::ostream& out_;
    std::ostream& err_;
    std::vector<SiteJob> jobs_;
    std::string scratch_;
    std::size_t width_ = 4;
    std::int64_t runStart_ = 0;
};

bool FleetRun::prepareScratch() {
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern =
        std::string(tmp && *tmp == '/' ? tmp : "/tmp") + "/brindlequill-fleet-XXXXXX";
    if (!::mkdtemp(pattern.data())) {
        err_ << "brindlequill-check: Cannot make a temporary folder for the sites' output ("
             << systemErrorText(errno) << ")\n";
        return false;
    }
    scratch_ = pattern + "/";
    return true;
}

void FleetRun::plan(const FleetListing& listing) {
    for (const FleetSite& site : listing.sites) {
        SiteJob job;
        job.name = site.name;
        job.folder = site.folder;
        width_ = std::max(width_, site.name.size());
        std::string settings;
        if (readWholeFile(site.folder + "Settings.ini", settings) != 0) {
            job.state = "not set up";
            job.exitStatus = exitSettingsIncomplete;
            job.reason = "no Settings.ini in " + site.folder;
        } else if (sitePaused(site.folder)) {
            job.state = "paused";
        } else {
            const auto record = readSiteRecord(site.folder);
            const SiteTiming timing{site.name, siteIntervalMinutesOf(site.folder) * 60,
                                    record ? std::optional(record->started) : std::nullopt};
            job.due = options_.all || siteDue(timing, runStart_);
            if (job.due) {
                job.server = siteServerOf(site.folder);
            } else {
                job.state = "not due";
                job.nextDue = nextDue(timing, runStart_);
            }
        }
        jobs_.push_back(std::move(job));
    }
}

bool FleetRun::start(SiteJob& job, int given, pid_t& pid) {
    job.files = scratch_ + std::to_string(&job - jobs_.data());
    std::vector<std::string> arguments{
        "brindlequill-check", "--folder",           job.folder, "--json", "--wait", "0",
        "--connections",      std::to_string(given)};
    // Quiet sites stay silent as a quiet run of one folder does: after a
    // clean run, or one whose every finding stands from an earlier report.
    if (options_.verbose || (options_.quiet && !options_.json))
        arguments.push_back(options_.verbose ? "--verbose" : "--quiet");
    if (!options_.metricsPath.empty()) {
        arguments.push_back("--metrics");
        arguments.push_back(job.files + ".prom");
    }
    std::vector<char*> argv;
    for (std::string& argument : arguments)
        argv.push_back(argument.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, (job.files + ".out").c_str(),
                                     O_WRONLY | O_CREAT | O_EXCL, 0600);
    posix_spawn_file_actions_addopen(&actions, 2, (job.files + ".err").c_str(),
                                     O_WRONLY | O_CREAT | O_EXCL, 0600);
    const int error =
        ::posix_spawn(&pid, "/proc/self/exe", &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    job.start = Clock::now();
    job.given = given;
    if (error == 0)
        return true;
    job.state = "failed";
    job.exitStatus = exitFailed;
    job.reason = "cannot start its check (" + systemErrorText(error) + ")";
    return false;
}

void FleetRun::finish(SiteJob& job, int status) {
    job.ran = true;
    job.seconds = std::chrono::duration<double>(Clock::now() - job.start).count();
    int code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    std::string out;
    std::string err;
    readWholeFile(job.files + ".out", out);
    readWholeFile(job.files + ".err", err);
    if (!options_.metricsPath.empty())
        readWholeFile(job.files + ".prom", job.metrics);
    for (const std::string& line : linesOf(out)) {
        if (line.front() == '{' && line.back() == '}')
            job.summary = line;
        else
            job.listed.push_back(shownText(line));
    }
    job.spoke = !linesOf(out).empty();
    job.findings = jsonCount(job.summary, "different") + jsonCount(job.summary, "missing") +
                   jsonCount(job.summary, "unknown");
    job.errorLines = jsonCount(job.summary, "errors");
    // A quiet site that said nothing: its counts are in the record it left.
    if (job.summary.empty())
        if (const auto record = readSiteRecord(job.folder);
            record && record->started >= runStart_) {
            job.findings = record->findings();
            job.errorLines = record->errorLines;
        }
    if (!WIFEXITED(status))
        job.reason = "its check ended on signal " + std::to_string(WTERMSIG(status));
    else if (code != exitNormal && code != exitFound)
        job.reason = failureReason(err);
    if (code == exitFolderBusy)
        job.reason = "another run holds the site";
    job.exitStatus = code;
    job.state = outcomeOfExit(code);
    // A site taken away while the run was going (from the Sites window or by
    // hand) is no longer set up: said as such, not as a failed check.
    if (code != exitNormal && code != exitFound && !isRegularFile(job.folder + "Settings.ini")) {
        job.exitStatus = exitSettingsIncomplete;
        job.state = "removed";
        job.reason = isDirectory(job.folder) ? "its Settings.ini went during the run"
                                             : "its folder went during the run";
    }
}

void FleetRun::say(const SiteJob& job, bool evenQuiet) {
    if (options_.json || (options_.quiet && !evenQuiet))
        return;
    out_ << std::left << std::setw(static_cast<int>(width_)) << job.name << "  " << std::setw(16)
         << job.state;
    if (job.ran)
        out_ << "  findings " << job.findings << ", error lines " << job.errorLines << ", "
             << std::fixed << std::setprecision(1) << job.seconds << " s";
    else if (job.nextDue)
        out_ << "  next " << localTimeText(*job.nextDue);
    if (!job.reason.empty())
        out_ << (job.ran ? ": " : "  ") << job.reason;
    out_ << "\n";
    for (const std::string& line : job.listed)
        out_ << "    " << line << "\n";
    out_.flush();
}

void FleetRun::sayJson() {
    out_ << "[";
    for (std::size_t i = 0; i < jobs_.size(); ++i) {
        const SiteJob& job = jobs_[i];
        out_ << (i ? ",\n " : "") << "{\"site\":" << jsonString(job.name)
             << ",\"folder\":" << jsonString(job.folder) << ",\"state\":" << jsonString(job.state)
             << ",\"exit\":" << job.exitStatus << ",\"findings\":" << job.findings
             << ",\"error_lines\":" << job.errorLines << ",\"seconds\":" << std::fixed
             << std::setprecision(3) << job.seconds << ",\"reason\":" << jsonString(job.reason)
             << ",\"next_due\":"
             << (job.nextDue ? jsonString(utcTimeText(*job.nextDue)) : std::string("null"))
             << ",\"summary\":" << (job.summary.empty() ? "null" : job.summary) << "}";
    }
    out_ << "]\n";
}

void FleetRun::saySummary(int code) {
    std::map<std::string, int> counts;
    for (const SiteJob& job : jobs_)
        ++counts[job.state];
    out_ << jobs_.size() << (jobs_.size() == 1 ? " site" : " sites");
    const char* order[] = {"normal",  "found",  "failed", "settings problem", "not set up",
                           "removed", "locked", "paused", "not due"};
    const char* separator = ": ";
    for (const char* state : order)
        if (counts[state] > 0) {
            out_ << separator << counts[state] << " " << state;
            separator = ", ";
        }
    out_ << "; exit " << code << "\n";
}

bool FleetRun::quietlyWell(int code) const {
    if (code != exitNormal && code != exitFound)
        return false;
    return std::none_of(jobs_.begin(), jobs_.end(),
                        [](const SiteJob& job) { return job.ran && job.spoke; });
}

int FleetRun::run() {
    runStart_ = std::time(nullptr);
    const FleetListing listing = listFleet(options_.fleet);
    for (const std::string& problem : listing.problems)
        err_ << "brindlequill-check: " << problem << "\n";
    plan(listing);
    for (const SiteJob& job : jobs_)
        if (!job.due && (job.state != "not due" || options_.verbose))
            say(job);
    if (!prepareScratch())
        return exitFailed;
    FleetJobs picker(options_.jobs);
    for (std::size_t i = 0; i < jobs_.size(); ++i)
        if (jobs_[i].due)
            picker.enqueue(i, jobs_[i].server);
    std::map<pid_t, std::size_t> running;
    while (!picker.idle()) {
        for (const FleetJobs::Start& next : picker.startable()) {
            SiteJob& job = jobs_[next.id];
            pid_t pid = -1;
            if (start(job, next.given, pid)) {
                running[pid] = next.id;
            } else {
                picker.ended(next.id);
                say(job);
            }
        }
        if (running.empty())
            continue;
        int status = 0;
        const pid_t ended = ::waitpid(-1, &status, 0);
        if (ended < 0) {
            if (errno == EINTR)
                continue;
            err_ << "brindlequill-check: lost track of the sites' checks ("
                 << systemErrorText(errno) << ")\n";
            return exitFailed;
        }
        const auto entry = running.find(ended);
        if (entry == running.end())
            continue;
        const std::size_t index = entry->second;
        running.erase(entry);
        SiteJob& job = jobs_[index];
        finish(job, status);
        // A refusal this site met holds for every other site on its server.
        picker.ended(index, rememberedLimit(job.folder, job.server.key, runStart_));
        say(job);
    }
    std::error_code ignored;
    int code = listing.unreadable ? exitFailed : exitNormal;
    for (const SiteJob& job : jobs_)
        code = worseExit(code, job.exitStatus);
    if (!options_.metricsPath.empty()) {
        std::vector<std::pair<std::string, std::string>> texts;
        for (const SiteJob& job : jobs_)
            if (job.ran)
                texts.emplace_back(job.name, job.metrics);
        if (const std::string failure =
                writeMetricsFile(options_.metricsPath, fleetMetricsText(texts));
            !failure.empty()) {
            err_ << "brindlequill-check: " << failure << ".\n";
            code = exitFailed;
        }
    }
    std::filesystem::remove_all(scratch_, ignored);
    if (options_.json)
        sayJson();
    else if (!options_.quiet || !quietlyWell(code)) {
        // Quiet: silent after a fleet that is all well, or whose every finding
        // stands from an earlier report; otherwise every site's line.
        if (options_.quiet)
            for (const SiteJob& job : jobs_)
                if (job.state != "not due")
                    say(job, true);
        saySummary(code);
    }
    return code;
}

} // namespace

int runFleet(const FleetRunOptions& options, std::ostream& out, std::ostream& err) {
    return FleetRun(options, out, err).run();
}
