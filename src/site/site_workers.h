#pragma once

#include "check/sentinel_options.h"
#include "transport/ftp_timings.h"

#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

class FtpSession;
class StopSignal;

// Up to a few FTP sessions that work through one queue of tasks together,
// each session reused for many tasks. Sessions are opened as work queues up,
// not all at once: a short walk needs one, and a server that allows fewer
// connections than asked for is found out without a burst of refusals. A
// stop cancels every session, so the transfers in progress end at once.
class SiteWorkers {
public:
    using Task = std::function<void(FtpSession&)>;
    // Takes the one line that says the server allows fewer connections.
    using Note = std::function<void(const std::string&)>;

    // The sessions speak the transport of the server address, trusting what
    // the trust files of appFolder hold; at most count of them are open at once.
    SiteWorkers(const SentinelOptions& options, const FtpTimings& timings, int count,
                const StopSignal& stop, const std::string& appFolder, Note note = {});
    ~SiteWorkers();
    SiteWorkers(const SiteWorkers&) = delete;
    SiteWorkers& operator=(const SiteWorkers&) = delete;

    // Logs the first session in; false, with the cause, when it could not.
    bool logIn(std::string& failure);

    // Queues a task; tasks may queue more.
    void add(Task task);
    // Runs the queue until it is empty and no task runs, or until a stop,
    // opening more sessions while tasks wait for one. Tasks left when every
    // session is lost are dropped and counted in droppedTasks() (of this run).
    void runAll();
    std::size_t droppedTasks() const;
    bool stopped() const;
    // The most sessions that may be open at once: the count asked for, or
    // fewer once the server refused one (for the rest of the cycle).
    int limit() const;

private:
    struct Slot {
        std::unique_ptr<FtpSession> session;
        bool usable = false; // logged in
        bool tried = false;  // a login was tried in this cycle
    };
    void work(Slot& slot);
    void open(Slot& slot);
    // Starts sessions for tasks that wait while none is idle; under mutex_.
    void growLocked(std::vector<std::thread>& threads);
    // A further session was refused: no more are opened in this cycle, and
    // once those still logging in are settled, the limit is what is open.
    void refusedLocked(const std::string& why);
    void settleLimitLocked();

    const StopSignal& stop_;
    std::string server_;
    Note note_;
    std::string addressProblem_; // why the server address cannot be used, if it cannot
    std::vector<Slot> slots_;
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<Task> queue_;
    int busy_ = 0;    // sessions running a task
    int working_ = 0; // sessions in this run, those still logging in among them
    int opening_ = 0; // sessions logging in
    int limit_ = 1;
    bool refused_ = false;
    std::string refusal_; // the first refusal's words
    bool limitNoted_ = false;
    std::size_t dropped_ = 0;
};
