#include "site/site_workers.h"

#include "check/stop_signal.h"
#include "transport/ftp_address.h"
#include "transport/ftp_session.h"
#include "transport/transport_setup.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <system_error>

SiteWorkers::SiteWorkers(const SentinelOptions& options, const FtpTimings& timings, int count,
                         const StopSignal& stop, const std::string& appFolder, Note note,
                         KnownConnectionLimit known, std::shared_ptr<FtpSession> loggedIn)
    : stop_(stop), server_(options.server), note_(std::move(note)), limit_(std::max(1, count)),
      known_(known) {
    if (known_.allowed > 0)
        limit_ = std::min(limit_, known_.allowed + (known_.tryOneMore ? 1 : 0));
    const auto address = parseFtpAddress(options.server, options.port);
    if (const auto* problem = std::get_if<std::string>(&address)) {
        addressProblem_ = *problem;
        return;
    }
    if (loggedIn && !loggedIn->cancelled()) {
        Slot slot;
        loginTook_ = loggedIn->loginTook();
        slot.session = std::move(loggedIn);
        slot.usable = slot.tried = true;
        slots_.push_back(std::move(slot));
        mostOpen_ = 1;
    }
    const TransportOptions transport = transportOptionsFor(appFolder);
    while (static_cast<int>(slots_.size()) < limit_) {
        Slot slot;
        slot.session = std::make_shared<FtpSession>(std::get<FtpAddress>(address), options.userName,
                                                    options.password, timings, transport);
        slots_.push_back(std::move(slot));
    }
}

SiteWorkers::~SiteWorkers() {
    // Closing a session waits for the reply to its QUIT: the sessions this
    // cycle alone holds close side by side, so the cycle ends one round trip
    // after its last task rather than one per session.
    std::vector<std::thread> closing;
    for (Slot& slot : slots_) {
        if (!slot.usable || slot.session.use_count() != 1)
            continue;
        try {
            closing.emplace_back(
                [session = std::move(slot.session)]() mutable { session.reset(); });
        } catch (const std::system_error&) {
            slot.session.reset(); // no thread to spare: closed here, in turn
        }
    }
    for (auto& thread : closing)
        thread.join();
}

bool SiteWorkers::logIn(std::string& failure) {
    if (!addressProblem_.empty() || slots_.empty()) {
        failure = addressProblem_;
        return false;
    }
    // One session to begin with; the others open as the work asks for them.
    Slot& first = slots_.front();
    if (first.usable)
        return true; // the cycle's own, logged in already
    std::atomic<bool> finished{false};
    std::thread thread([this, &first, &finished] {
        first.usable = timedLogin(*first.session);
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
    if (first.usable) {
        std::lock_guard lock(mutex_);
        mostOpen_ = std::max(mostOpen_, 1);
        return true;
    }
    failure = first.session->failureText();
    return false;
}

void SiteWorkers::add(Task task) {
    {
        std::lock_guard lock(mutex_);
        queue_.push_back({std::move(task), Clock::now()});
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

std::optional<int> SiteWorkers::refusedAt() const {
    std::lock_guard lock(mutex_);
    return refusedAt_;
}

int SiteWorkers::mostOpen() const {
    std::lock_guard lock(mutex_);
    return mostOpen_;
}

bool SiteWorkers::timedLogin(FtpSession& session) {
    const auto start = Clock::now();
    const bool loggedIn = session.login();
    if (loggedIn) {
        std::lock_guard lock(mutex_);
        loginTook_ = Clock::now() - start;
    }
    return loggedIn;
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
    refusedAt_ = limit_;
    // A refusal at the limit an earlier cycle found is the server as known, no news.
    if (!note_ || (known_.allowed > 0 && limit_ >= known_.allowed))
        return;
    const std::string count = std::to_string(limit_);
    note_("Server " + server_ + " refused connection " + std::to_string(limit_ + 1) + " (" +
          refusal_ + "); it allows " + count + " at once, and this cycle goes on with " + count +
          "; later cycles open no more than " + count +
          " (lower Connections in Advanced Settings, SITE.Connections, to " + count + " to match)");
}

void SiteWorkers::open(Slot& slot) {
    // A refused session is not tried again in this cycle: asking a server
    // at its limit again and again is what gets an account banned.
    const bool loggedIn = timedLogin(*slot.session);
    {
        std::lock_guard lock(mutex_);
        --opening_;
        slot.usable = loggedIn;
        if (loggedIn) {
            int open = 0;
            for (const Slot& each : slots_)
                if (each.usable && !each.session->cancelled())
                    ++open;
            mostOpen_ = std::max(mostOpen_, open);
        }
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
    if (stop_.requested() || refused_ || queue_.empty())
        return;
    if (working_ - busy_ - opening_ > 0)
        return; // an idle session takes the work
    // Work that has waited less than two logins take is done as soon by the
    // sessions open now: a newcomer would arrive to little or nothing (a
    // short download holding up a queue of checks that need no transfer).
    // A queue long enough to keep them busy that long is not waited for: a
    // first cycle's walk fills it with folders and downloads.
    if (Clock::now() - queue_.front().since < 2 * loginTook_ && !longQueueLocked())
        return;
    int room = limit_ - working_;
    for (Slot& slot : slots_) {
        // Every newcomer finds a task waiting for it.
        if (room <= 0 || static_cast<int>(queue_.size()) <= opening_)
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

bool SiteWorkers::longQueueLocked() const {
    if (taskTook_ <= Clock::duration::zero() || working_ <= 0)
        return false; // no task done yet: nothing to judge by
    const auto backlog = taskTook_ * static_cast<Clock::rep>(queue_.size()) / working_;
    return backlog >= 2 * loginTook_;
}

void SiteWorkers::work(Slot& slot) {
    std::unique_lock lock(mutex_);
    for (;;) {
        changed_.wait(lock, [this] { return !queue_.empty() || busy_ == 0 || stop_.requested(); });
        if (stop_.requested() || (queue_.empty() && busy_ == 0))
            break;
        Task task = std::move(queue_.front().task);
        queue_.pop_front();
        ++busy_;
        lock.unlock();
        const auto began = Clock::now();
        try {
            task(*slot.session);
        } catch (...) {
            // A task reports its own failures; an unexpected one loses only that task.
        }
        const auto took = Clock::now() - began;
        // A lost connection is taken up again once; a session that cannot log
        // in again leaves the work to the others.
        bool keep = true;
        if (slot.session->connectionLost() && !slot.session->cancelled())
            keep = slot.session->login();
        lock.lock();
        --busy_;
        // Recent tasks weigh most: a walk's listings give way to its downloads.
        taskTook_ = taskTook_ == Clock::duration::zero() ? took : (3 * taskTook_ + took) / 4;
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
        // Each run's tasks are of their own kind (a walk's listings and
        // downloads, then checks that mostly need no transfer): what an
        // earlier run's took says nothing of these.
        taskTook_ = Clock::duration::zero();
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
