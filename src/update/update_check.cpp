#include "update/update_check.h"

#include "config/build_settings.h"

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>

// Shared by the driver and its workers. Each check has its own generation; a
// worker publishes only while its generation is still the current one, so a
// late worker can never answer for a finished or a later check.
struct UpdateCheck::HandOver {
    std::mutex mutex;
    std::condition_variable published;
    std::uint64_t generation = 0;
    bool workerDone = false;
    std::string outcome;
};

std::string updateVersionFileUrl() {
    return std::string("http://") + bq::build::updateHost + "/updates/brindlequill/version.ini";
}

UpdateCheck::UpdateCheck(std::string url, Timing timing, ThreadStarter startThread)
    : url_(std::move(url)), currentVersion_(bq::build::version), timing_(timing),
      startThread_(std::move(startThread)), handOver_(std::make_shared<HandOver>()) {}

UpdateCheck::~UpdateCheck() {
    // Workers still running keep the hand-over alive; make sure they drop
    // what they find.
    std::lock_guard lock(handOver_->mutex);
    ++handOver_->generation;
}

void UpdateCheck::startDetachedThread(std::function<void()> work) {
    std::thread(std::move(work)).detach();
}

UpdateCheckAnswer UpdateCheck::checkForUpdates(const EventPump& pump) {
    if (busy_.exchange(true))
        return {UpdateCheckAnswer::Kind::Ignored, {}};

    std::uint64_t generation;
    {
        std::lock_guard lock(handOver_->mutex);
        generation = ++handOver_->generation;
        handOver_->workerDone = false;
        handOver_->outcome.clear();
    }

    auto work = [handOver = handOver_, generation, url = url_, version = currentVersion_] {
        std::string outcome = updateCheckWorker(url, version);
        std::lock_guard lock(handOver->mutex);
        if (handOver->generation != generation)
            return; // the driver has stopped waiting for this worker
        handOver->outcome = std::move(outcome);
        handOver->workerDone = true;
        handOver->published.notify_all();
    };
    try {
        startThread_(std::move(work));
    } catch (...) {
        std::lock_guard lock(handOver_->mutex);
        ++handOver_->generation;
        busy_ = false;
        return {UpdateCheckAnswer::Kind::CannotCreateThread, {}};
    }

    // Wait in pauses of at most one poll pause, handling the caller's events
    // after each, until the worker has published or the limit is reached.
    const auto start = std::chrono::steady_clock::now();
    for (;;) {
        const auto elapsed = std::chrono::steady_clock::now() - start;
        bool done;
        {
            std::unique_lock lock(handOver_->mutex);
            done = handOver_->published.wait_for(lock, timing_.pollPause,
                                                 [&] { return handOver_->workerDone; });
        }
        if (pump)
            pump();
        if (done || elapsed >= timing_.waitLimit)
            break;
    }

    std::string outcome;
    {
        std::lock_guard lock(handOver_->mutex);
        if (handOver_->workerDone)
            outcome = handOver_->outcome;
        ++handOver_->generation; // whatever the worker still does is dropped
        handOver_->workerDone = false;
    }
    busy_ = false;
    return {UpdateCheckAnswer::Kind::Finished, outcome};
}
