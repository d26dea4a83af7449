#pragma once

#include <atomic>
#include <cstddef>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

// What one row found in a cycle: a folder row, or the listed files together.
struct RowCounts {
    std::string master; // the local master folder; "" for the listed files
    std::string remote; // the remote folder; "" for the listed files
    std::size_t checked = 0;
    std::size_t different = 0;
    std::size_t fixed = 0;
    std::size_t missing = 0;
    std::size_t restored = 0;
    std::size_t unknown = 0;
    std::size_t quarantined = 0;
};

// What one check cycle found, counted as it goes. The worker and the cycle's
// thread add to it; whoever ran the cycle reads it once the cycle is over.
struct CycleCounts {
    std::size_t checked = 0;     // live copies compared with their master
    std::size_t verified = 0;    // of the folder rows' files, those compared by content
    std::size_t different = 0;   // of those, the ones that differed
    std::size_t fixed = 0;       // of those, the ones whose master was uploaded back
    std::size_t missing = 0;     // files that should be on the site and are not
    std::size_t restored = 0;    // of those, the ones whose master was uploaded again
    std::size_t unknown = 0;     // files on the site that nobody put on the list
    std::size_t quarantined = 0; // of those, the ones kept and deleted from the site
    std::size_t errors = 0;      // lines written to errors.txt during the cycle
    // Findings left out of this cycle's reports: each stands unchanged from
    // an earlier report (0 where the cycle makes no reports).
    std::size_t standing = 0;
    bool ran = false;           // the cycle connected and walked the list
    bool stopped = false;       // the cycle was told to stop before its end
    std::string connectFailure; // why the cycle could not connect or log in, if it could not
    // How far the folder rows have come: paths listed on both sides to be
    // settled, and of those the ones settled so far (for a progress line).
    std::size_t pathsListed = 0;
    std::size_t pathsSettled = 0;
    std::vector<RowCounts> rows; // each row's share of the counts above, in the order checked

    bool foundSomething() const { return different + missing + unknown > 0; }
    // Found something, and every finding stood from an earlier report.
    bool foundOnlyStanding() const {
        return foundSomething() && standing >= different + missing + unknown;
    }
    // Could not connect or log in, or wrote lines to errors.txt.
    bool failed() const { return !ran || errors > 0; }
};

class CycleTally {
public:
    void reset() {
        checked_ = verified_ = different_ = fixed_ = missing_ = restored_ = unknown_ =
            quarantined_ = errors_ = standing_ = 0;
        pathsListed_ = pathsSettled_ = 0;
        ran_ = false;
        stopped_ = false;
        std::lock_guard lock(connectFailureMutex_);
        connectFailure_.clear();
        rows_.clear();
    }
    void addChecked() { ++checked_; }
    void addVerified() { ++verified_; }
    void addDifferent() { ++different_; }
    void addFixed() { ++fixed_; }
    void addMissing() { ++missing_; }
    void addRestored() { ++restored_; }
    void addUnknown() { ++unknown_; }
    void addQuarantined() { ++quarantined_; }
    void addErrors(std::size_t count) { errors_ += count; }
    void noteStanding(std::size_t count) { standing_ = count; }
    void addPathsListed(std::size_t count) { pathsListed_ += count; }
    void addPathSettled() { ++pathsSettled_; }
    void markRan() { ran_ = true; }
    void markStopped() { stopped_ = true; }
    void noteConnectFailure(const std::string& cause) {
        std::lock_guard lock(connectFailureMutex_);
        connectFailure_ = cause;
    }
    // One row is done: what was counted since before is its share. Rows are
    // checked one after another, so nothing of another row is in it.
    void noteRow(std::string master, std::string remote, const CycleCounts& before) {
        RowCounts row;
        row.master = std::move(master);
        row.remote = std::move(remote);
        row.checked = checked_ - before.checked;
        row.different = different_ - before.different;
        row.fixed = fixed_ - before.fixed;
        row.missing = missing_ - before.missing;
        row.restored = restored_ - before.restored;
        row.unknown = unknown_ - before.unknown;
        row.quarantined = quarantined_ - before.quarantined;
        std::lock_guard lock(connectFailureMutex_);
        rows_.push_back(std::move(row));
    }

    CycleCounts counts() const {
        CycleCounts c;
        c.checked = checked_;
        c.verified = verified_;
        c.different = different_;
        c.fixed = fixed_;
        c.missing = missing_;
        c.restored = restored_;
        c.unknown = unknown_;
        c.quarantined = quarantined_;
        c.errors = errors_;
        c.standing = standing_;
        c.pathsListed = pathsListed_;
        c.pathsSettled = pathsSettled_;
        c.ran = ran_;
        c.stopped = stopped_;
        std::lock_guard lock(connectFailureMutex_);
        c.connectFailure = connectFailure_;
        c.rows = rows_;
        return c;
    }

private:
    std::atomic<std::size_t> checked_{0};
    std::atomic<std::size_t> verified_{0};
    std::atomic<std::size_t> different_{0};
    std::atomic<std::size_t> fixed_{0};
    std::atomic<std::size_t> missing_{0};
    std::atomic<std::size_t> restored_{0};
    std::atomic<std::size_t> unknown_{0};
    std::atomic<std::size_t> quarantined_{0};
    std::atomic<std::size_t> errors_{0};
    std::atomic<std::size_t> standing_{0};
    std::atomic<std::size_t> pathsListed_{0};
    std::atomic<std::size_t> pathsSettled_{0};
    std::atomic<bool> ran_{false};
    std::atomic<bool> stopped_{false};
    mutable std::mutex connectFailureMutex_; // also guards rows_
    std::string connectFailure_;
    std::vector<RowCounts> rows_;
};
