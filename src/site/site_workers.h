#pragma once

#include "check/sentinel_options.h"
#include "transport/ftp_timings.h"

#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

class FtpSession;
class StopSignal;

// A few FTP sessions that work through one queue of tasks together, each
// session reused for many tasks. A stop cancels every session, so the
// transfers in progress end at once.
class SiteWorkers {
public:
    using Task = std::function<void(FtpSession&)>;

    // The sessions speak the transport of the server address, trusting what
    // the trust files of appFolder hold.
    SiteWorkers(const SentinelOptions& options, const FtpTimings& timings, int count,
                const StopSignal& stop, const std::string& appFolder);
    ~SiteWorkers();
    SiteWorkers(const SiteWorkers&) = delete;
    SiteWorkers& operator=(const SiteWorkers&) = delete;

    // Logs every session in at once; false, with the first failure's cause,
    // when none could log in. Sessions that could not are not used.
    bool logIn(std::string& failure);

    // Queues a task; tasks may queue more.
    void add(Task task);
    // Runs the queue on every session until it is empty and no task runs, or
    // until a stop. Tasks left when every session is lost are dropped and
    // counted in droppedTasks() (of this run).
    void runAll();
    std::size_t droppedTasks() const;
    bool stopped() const;

private:
    struct Slot {
        std::unique_ptr<FtpSession> session;
        bool usable = false;
    };
    void work(Slot& slot);

    const StopSignal& stop_;
    std::string addressProblem_; // why the server address cannot be used, if it cannot
    std::vector<Slot> slots_;
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<Task> queue_;
    int busy_ = 0;
    int working_ = 0;
    std::size_t dropped_ = 0;
};
