#pragma once

#include <chrono>
#include <string>
#include <utility>

// The lock that keeps two check cycles off one folder at a time: the window's
// cycle and any brindlequill-check started by cron or a timer. It is an
// advisory lock (flock) on ".brindlequill.lock" in the folder, so the system
// releases it when the holding process ends, however it ends.
class FolderRunLock {
public:
    // Absent: the folder has no lock file and none was to be made (see
    // ExistingOnly); no run has ever held it.
    enum class State { Held, Busy, Unavailable, Absent };
    // Create makes the lock file where there is none; ExistingOnly, for a
    // dry run, leaves a folder that never ran without one.
    enum class Creation { Create, ExistingOnly };

    static constexpr const char* fileName = ".brindlequill.lock";

    // Tries to take the lock, retrying until wait has passed while another
    // process holds it. Unavailable when the lock file cannot be opened (a
    // folder that cannot be written and has no lock file yet, or a link or
    // other non-file in its place); error() then holds the errno value.
    static FolderRunLock acquire(const std::string& folder,
                                 std::chrono::milliseconds wait = std::chrono::milliseconds(0),
                                 Creation creation = Creation::Create);

    FolderRunLock(FolderRunLock&& other) noexcept;
    FolderRunLock& operator=(FolderRunLock&& other) noexcept;
    FolderRunLock(const FolderRunLock&) = delete;
    FolderRunLock& operator=(const FolderRunLock&) = delete;
    ~FolderRunLock();

    State state() const { return state_; }
    bool held() const { return state_ == State::Held; }
    int error() const { return error_; }
    const std::string& path() const { return path_; }

    // Gives the lock up before the object ends.
    void release();

private:
    FolderRunLock(std::string path, State state, int fd, int error)
        : path_(std::move(path)), state_(state), fd_(fd), error_(error) {}

    std::string path_;
    State state_ = State::Unavailable;
    int fd_ = -1;
    int error_ = 0;
};
