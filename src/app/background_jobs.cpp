#include "app/background_jobs.h"

#include <QMetaObject>

#include <memory>

std::thread BackgroundJobs::newThread(std::function<void()> work) {
    return std::thread(std::move(work));
}

BackgroundJobs::BackgroundJobs(ThreadStarter startThread, QObject* parent)
    : QObject(parent), startThread_(startThread ? std::move(startThread) : newThread) {}

BackgroundJobs::~BackgroundJobs() {
    for (std::thread& thread : threads_)
        if (thread.joinable())
            thread.join();
    // Follow-ups the jobs posted die with this object, unrun.
}

bool BackgroundJobs::start(std::function<void()> work, std::function<void()> then) {
    threads_.emplace_back();
    const auto job = std::prev(threads_.end());
    // The thread learns its place in the list only after it was started.
    auto place = std::make_shared<std::list<std::thread>::iterator>(job);
    auto task = [this, place, work = std::move(work), then = std::move(then)] {
        work();
        // Queued: runs on this object's thread once the event loop gets to
        // it. The destructor joins this thread first, so this is still alive.
        QMetaObject::invokeMethod(
            this, [this, place, then] { finished(*place, then); }, Qt::QueuedConnection);
    };
    try {
        *job = startThread_(std::move(task));
    } catch (...) {
        threads_.erase(job);
        return false;
    }
    return true;
}

void BackgroundJobs::finished(std::list<std::thread>::iterator job,
                              const std::function<void()>& then) {
    // The thread has done all but return: joining it takes no time.
    if (job->joinable())
        job->join();
    threads_.erase(job);
    then();
}
