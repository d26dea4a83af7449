#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>

// A request to stop that sleeping threads can wait on, so a stop ends a pause
// at once instead of after it.
class StopSignal {
public:
    void request() {
        {
            std::lock_guard lock(mutex_);
            requested_ = true;
        }
        changed_.notify_all();
    }

    void reset() {
        std::lock_guard lock(mutex_);
        requested_ = false;
    }

    bool requested() const {
        std::lock_guard lock(mutex_);
        return requested_;
    }

    // Sleeps for the given time; true when a stop was requested before or during it.
    bool waitFor(std::chrono::milliseconds duration) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, duration, [this] { return requested_; });
    }

private:
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    bool requested_ = false;
};
