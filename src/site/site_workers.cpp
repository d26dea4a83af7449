#include "site/site_workers.h"

#include "check/stop_signal.h"
#include "transport/ftp_address.h"
#include "transport/ftp_session.h"
#include "transport/transport_setup.h"

#include <algorithm>
#include <atomic>
#include <chrono>

SiteWorkers::SiteWorkers(const SentinelOptions& options, const FtpTimings& timings, int count,
                         const StopSignal& stop, const std::string& appFolder, Note note)
    : stop_(stop), server_(options.server), note_(std::move(note)), limit_(std::max(1, count)) {
    const auto address = parseFtpAddress(options.server, options.port);
    if (const auto* problem = std::get_if<std::string>(&address)) {
        addressProblem_ = *problem;
        return;
    }
    const TransportOptions transport = transportOptionsFor(appFolder);
    for (int i = 0; i < limit_; ++i) {
        Slot slot;
        slot.session = std::make_unique<FtpSession>(std::get<FtpAddress>(address), options.userName,
                                                    options.password, timings, transport);
        slots_.push_back(std::move(slot));
    }
}

SiteWorkers::~SiteWorkers() = default;

bool SiteWorkers::logIn(std::string& failure) {
    if (!addressProblem_.empty() || slots_.empty()) {
        failure = addressProblem_;
        return false;
    }
    // One session to begin with; the others open as the work asks for them.
    Slot& first = slots_.front();
    std::atomic<bool> finished{false};
    std::thread thread([&first, &finished] {
        first.usable = first.session->login();
        finished = true;
    });
    // A stop while logging in cancels the session, which ends its waits.
    while (!finished) {
        if (stop_.requested())
            first.session->cancel();
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    thread.join();
    first.tried = true;
    if (first.usable)
        return true;
    failure = first.session->failureText();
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

int SiteWorkers::limit() const {
    std::lock_guard lock(mutex_);
    return limit_;
}

void SiteWorkers::refusedLocked(const std::string& why) {
    if (refused_)
        return;
    refused_ = true;
    refusal_ = why;
}

void SiteWorkers::settleLimitLocked() {
    if (!refused_ || opening_ > 0 || limitNoted_)
        return;
    limitNoted_ = true;
    int open = 0;
    for (const Slot& slot : slots_)
        if (slot.usable && !slot.session->cancelled())
            ++open;
    limit_ = std::max(1, open);
    if (!note_)
        return;
    const std::string count = std::to_string(limit_);
    note_("Server " + server_ + " refused connection " + std::to_string(limit_ + 1) + " (" +
          refusal_ + "); it allows " + count + " at once, and this cycle goes on with " + count);
}

void SiteWorkers::open(Slot& slot) {
    // A refused session is not tried again in this cycle: asking a server
    // at its limit again and again is what gets an account banned.
    const bool loggedIn = slot.session->login();
    {
        std::lock_guard lock(mutex_);
        --opening_;
        slot.usable = loggedIn;
        if (!loggedIn) {
            if (!slot.session->cancelled() && !stop_.requested())
                refusedLocked(slot.session->failureText());
            settleLimitLocked();
            --working_;
            if (working_ == 0 && !stop_.requested()) {
                dropped_ += queue_.size();
                queue_.clear();
            }
        } else {
            settleLimitLocked();
        }
    }
    changed_.notify_all();
    if (loggedIn)
        work(slot);
}

void SiteWorkers::growLocked(std::vector<std::thread>& threads) {
    if (stop_.requested() || refused_)
        return;
    const int idle = working_ - busy_ - opening_;
    auto waiting = static_cast<int>(std::min<std::size_t>(queue_.size(), slots_.size()));
    waiting -= idle + opening_;
    int room = std::min(waiting, limit_ - working_);
    for (Slot& slot : slots_) {
        if (room <= 0)
            break;
        if (slot.tried)
            continue;
        slot.tried = true;
        ++working_;
        ++opening_;
        --room;
        threads.emplace_back([this, &slot] { open(slot); });
    }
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
            growLocked(threads);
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
