#include "cli/progress_line.h"

#include "sentinel/check_cycle.h"

#include <chrono>
#include <condition_variable>
#include <mutex>

ProgressLine::ProgressLine(std::ostream& out, bool enabled, std::size_t listedFiles)
    : out_(out), enabled_(enabled), listedFiles_(listedFiles) {}

ProgressLine::~ProgressLine() {
    clear();
}

std::string ProgressLine::text(const CycleCounts& counts, std::size_t listedFiles) {
    if (counts.pathsListed > 0)
        return "folder rows: " + std::to_string(counts.pathsSettled) + " of " +
               std::to_string(counts.pathsListed) + " paths checked";
    if (listedFiles == 0)
        return {};
    return "files: " + std::to_string(counts.checked) + " of " + std::to_string(listedFiles) +
           " checked";
}

void ProgressLine::show(const CycleCounts& counts) {
    if (!enabled_)
        return;
    const std::string now = text(counts, listedFiles_);
    if (now.empty() || now == shown_)
        return;
    // Carriage return and "erase to the end of the line": the line is
    // redrawn in place, however long the one before it was.
    out_ << "\r" << now << "\x1b[K" << std::flush;
    shown_ = now;
}

void ProgressLine::clear() {
    if (!enabled_ || shown_.empty())
        return;
    out_ << "\r\x1b[K" << std::flush;
    shown_.clear();
}

void runWithProgress(CheckCycle& cycle, const SentinelOptions& options, ProgressLine& progress) {
    if (!progress.enabled()) {
        cycle.runCheckCycle(options);
        return;
    }
    std::mutex mutex;
    std::condition_variable ended;
    bool done = false;
    const bool started = cycle.start(options, [&] {
        const std::lock_guard lock(mutex);
        done = true;
        ended.notify_all();
    });
    if (!started)
        return;
    std::unique_lock lock(mutex);
    while (!ended.wait_for(lock, std::chrono::milliseconds(250), [&] { return done; }))
        progress.show(cycle.lastCounts());
    lock.unlock();
    cycle.waitUntilIdle();
    progress.clear();
}
