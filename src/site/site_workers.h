#pragma once

#include "check/sentinel_options.h"
#include "transport/ftp_timings.h"

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

class FtpSession;
class StopSignal;

// What earlier cycles learnt of a server's limit on connections at once.
struct KnownConnectionLimit {
    int allowed = 0;         // 0: nothing known
    bool tryOneMore = false; // this cycle may ask for one more, to see whether it rose
};

// Up to a few FTP sessions that work through one queue of tasks together,
// each session reused for many tasks. A session is opened only for work that
// waits for one: when the oldest queued task has waited twice as long as a
// login takes, or the queue holds that much work for the sessions open (the
// tasks done so far tell how long one takes), and enough tasks wait that
// each newcomer will find one. A quiet walk of a small tree needs one
// session, a long queue gets them all as soon as it is seen to be long, and
// hosts that ban accounts for logging in too often see no log-ins without
// work. A server that allows fewer connections than asked for is found out
// without a burst of refusals. A stop cancels every session, so the
// transfers in progress end at once; at the end every session says goodbye
// at once, not one round trip after another.
class SiteWorkers {
public:
    using Task = std::function<void(FtpSession&)>;
    // Takes the one line that says the server allows fewer connections than
    // was known.
    using Note = std::function<void(const std::string&)>;

    // The sessions speak the transport of the server address, trusting what
    // the trust files of appFolder hold; at most count of them are open at
    // once, and no more than the known limit allows. loggedIn, when given, is
    // a session logged in already (the cycle's own connection, idle now),
    // taken as the first one instead of logging in another.
    SiteWorkers(const SentinelOptions& options, const FtpTimings& timings, int count,
                const StopSignal& stop, const std::string& appFolder, Note note = {},
                KnownConnectionLimit known = {}, std::shared_ptr<FtpSession> loggedIn = {});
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
    // How many were open when the server refused one more, if it did.
    std::optional<int> refusedAt() const;
    // The most sessions logged in at once in this cycle.
    int mostOpen() const;

private:
    using Clock = std::chrono::steady_clock;
    struct Queued {
        Task task;
        Clock::time_point since;
    };
    struct Slot {
        std::shared_ptr<FtpSession> session;
        bool usable = false; // logged in
        bool tried = false;  // a login was tried in this cycle
    };
    void work(Slot& slot);
    void open(Slot& slot);
    // Logs the session in, noting how long that took.
    bool timedLogin(FtpSession& session);
    // Starts sessions for tasks that wait while none is idle; under mutex_.
    void growLocked(std::vector<std::thread>& threads);
    // Whether the queued work keeps the sessions open busy for twice a
    // login's time or longer, by what the tasks so far took; under mutex_.
    bool longQueueLocked() const;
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
    std::deque<Queued> queue_;
    int busy_ = 0;    // sessions running a task
    int working_ = 0; // sessions in this run, those still logging in among them
    int opening_ = 0; // sessions logging in
    int limit_ = 1;
    KnownConnectionLimit known_;
    Clock::duration loginTook_{}; // the last login's time, what a new session costs
    Clock::duration taskTook_{};  // a task's time, averaged over the recent ones
    int mostOpen_ = 0;
    std::optional<int> refusedAt_;
    bool refused_ = false;
    std::string refusal_; // the first refusal's words
    bool limitNoted_ = false;
    std::size_t dropped_ = 0;
};
