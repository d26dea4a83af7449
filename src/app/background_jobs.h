#pragma once
// Work the interface thread hands to a worker thread so the window stays
// responsive while a server answers: the work runs on its own thread, and what
// follows it runs later on the interface thread, from the event loop.

#include <QObject>

#include <functional>
#include <list>
#include <thread>

class BackgroundJobs : public QObject {
    Q_OBJECT
public:
    // Starts work on a new thread; throws std::system_error when none can be
    // started.
    using ThreadStarter = std::function<std::thread(std::function<void()> work)>;

    explicit BackgroundJobs(ThreadStarter startThread = {}, QObject* parent = nullptr);
    // Waits for the jobs still running (each is bounded by its time-outs);
    // their follow-ups are dropped.
    ~BackgroundJobs() override;

    // Runs work on a new thread, then then() on this object's thread. False
    // when no thread could be started: nothing runs.
    bool start(std::function<void()> work, std::function<void()> then);

    std::size_t running() const { return threads_.size(); }

    static std::thread newThread(std::function<void()> work);

private:
    void finished(std::list<std::thread>::iterator job, const std::function<void()>& then);

    ThreadStarter startThread_;
    std::list<std::thread> threads_; // touched on this object's thread only
};
