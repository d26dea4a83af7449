#include "site/site_workers.h"

#include "check/stop_signal.h"
#include "transport/ftp_address.h"
#include "transport/ftp_session.h"
#include "transport/transport_setup.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>

SiteWorkers::SiteWorkers(const SentinelOptions& options, const FtpTimings& timings, int count,
                         const StopSignal& stop, const std::string& appFolder)
    : stop_(stop) {
    const auto address = parseFtpAddress(options.server, options.port);
    if (const auto* problem = std::get_if<std::string>(&address)) {
        addressProblem_ = *problem;
        return;
    }
    const TransportOptions transport = transportOptionsFor(appFolder);
    for (int i = 0; i < std::max(1, count); ++i) {
        Slot slot;
        slot.session = std::make_unique<FtpSession>(std::get<FtpAddress>(address), options.userName,
                                                    options.password, timings, transport);
        slots_.push_back(std::move(slot));
    }
}

SiteWorkers::~SiteWorkers() = default;

bool SiteWorkers::logIn(std::string& failure) {
    if (!addressProblem_.empty()) {
        failure = addressProblem_;
        return false;
    }
    std::atomic<std::size_t> finished{0};
    std::vector<std::thread> threads;
    for (Slot& slot : slots_)
        threads.emplace_back([&slot, &finished] {
            slot.usable = slot.session->login();
            ++finished;
        });
    // A stop while logging in cancels the sessions, which ends their waits.
    while (finished < slots_.size()) {
        if (stop_.requested())
            for (Slot& slot : slots_)
                slot.session->cancel();
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    for (auto& thread : threads)
        thread.join();
    for (Slot& slot : slots_)
        if (slot.usable)
            return true;
    failure = slots_.empty() ? std::string() : slots_.front().session->failureText();
    return false;
}

void SiteWorkers::add(Task task) {
    {
        std::lock_guard lock(mutex_);
        queue_.push_back(std::move(task));
    }
    changed_.notify_all();
}

bool SiteWorkers::stopped() const {
    return stop_.requested();
}

std::size_t SiteWorkers::droppedTasks() const {
    std::lock_guard lock(mutex_);
    return dropped_;
}

void SiteWorkers::work(Slot& slot) {
    std::unique_lock lock(mutex_);
    for (;;) {
        changed_.wait(lock, [this] { return !queue_.empty() || busy_ == 0 || stop_.requested(); });
        if (stop_.requested() || (queue_.empty() && busy_ == 0))
            break;
        Task task = std::move(queue_.front());
        queue_.pop_front();
        ++busy_;
        lock.unlock();
        try {
            task(*slot.session);
        } catch (...) {
            // A task reports its own failures; an unexpected one loses only that task.
        }
        // A lost connection is taken up again once; a session that cannot log
        // in again leaves the work to the others.
        bool keep = true;
        if (slot.session->connectionLost() && !slot.session->cancelled())
            keep = slot.session->login();
        lock.lock();
        --busy_;
        changed_.notify_all();
        if (!keep || slot.session->cancelled()) {
            slot.usable = false;
            break;
        }
    }
    --working_;
    if (working_ == 0 && !stop_.requested()) {
        dropped_ += queue_.size();
        queue_.clear();
    }
    changed_.notify_all();
}

void SiteWorkers::runAll() {
    std::vector<std::thread> threads;
    {
        std::lock_guard lock(mutex_);
        dropped_ = 0;
        working_ = 0;
        for (Slot& slot : slots_)
            if (slot.usable && !slot.session->cancelled())
                ++working_;
        if (working_ == 0) {
            dropped_ += queue_.size();
            queue_.clear();
            return;
        }
    }
    for (Slot& slot : slots_)
        if (slot.usable && !slot.session->cancelled())
            threads.emplace_back([this, &slot] { work(slot); });
    {
        std::unique_lock lock(mutex_);
        while (working_ > 0) {
            changed_.wait_for(lock, std::chrono::milliseconds(10));
            if (stop_.requested()) {
                lock.unlock();
                for (Slot& slot : slots_)
                    slot.session->cancel();
                changed_.notify_all();
                lock.lock();
            }
        }
    }
    for (auto& thread : threads)
        thread.join();
    // A session that gave up is not used again in this cycle.
    for (Slot& slot : slots_)
        if (slot.session->cancelled())
            slot.usable = false;
}
