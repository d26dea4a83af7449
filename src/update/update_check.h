#pragma once
// Asking the maker's download server whether a version other than the running
// one is published. The request runs on a worker thread; the caller (the
// interface thread) waits a bounded time while it keeps handling its events.

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <string>

// The values of an update check's outcome.
inline constexpr const char* updateOutcomeNone = "";         // same version, no key, or no answer
inline constexpr const char* updateOutcomeNewer = "y";       // the server names another version
inline constexpr const char* updateOutcomeError = "error";   // no answer, or a broken-off body
inline constexpr const char* updateOutcomeError2 = "error2"; // status other than 200

// Address of the version file on the build's download server.
std::string updateVersionFileUrl();

// Bounds of one request, so that a worker always ends on its own.
struct UpdateRequestLimits {
    std::chrono::milliseconds connect{10000};
    std::chrono::milliseconds total{30000};
};

// Fetches url over HTTP (proxy settings from the environment, no redirects, no
// caches, the body read 1024 bytes at a time) and compares the seven
// characters after the first "Version=" with currentVersion. Returns one of
// the outcome values above; a 200 whose body breaks off before those seven
// characters (or the text's end) arrived is an error. Never throws.
std::string updateCheckWorker(const std::string& url, const std::string& currentVersion,
                              UpdateRequestLimits limits = {});

// What one call of UpdateCheck::checkForUpdates ended with.
struct UpdateCheckAnswer {
    enum class Kind {
        Ignored,            // a check was already busy: show nothing
        CannotCreateThread, // show "ERROR #6 : Cannot create thread."
        Finished,           // show the box for outcome
    };
    Kind kind = Kind::Ignored;
    std::string outcome;
};

// How long a check waits for its worker, and the pause between two looks.
struct UpdateCheckTiming {
    std::chrono::milliseconds waitLimit{8000};
    std::chrono::milliseconds pollPause{100};
};

class UpdateCheck {
public:
    // Handles the caller's pending events during the wait; may be empty.
    using EventPump = std::function<void()>;
    // Runs work on a new thread that outlives the call; throws (e.g.
    // std::system_error) when no thread can be started.
    using ThreadStarter = std::function<void(std::function<void()> work)>;

    using Timing = UpdateCheckTiming;

    explicit UpdateCheck(std::string url = updateVersionFileUrl(), Timing timing = {},
                         ThreadStarter startThread = startDetachedThread);
    ~UpdateCheck();
    UpdateCheck(const UpdateCheck&) = delete;
    UpdateCheck& operator=(const UpdateCheck&) = delete;

    // One check: at most about waitLimit long, never blocking longer than one
    // poll pause at a time between calls of pump. A call made while a check is
    // waiting (e.g. from pump) returns Ignored at once. A worker that outlives
    // the wait finishes on its own and its outcome is dropped.
    UpdateCheckAnswer checkForUpdates(const EventPump& pump = {});

    bool busy() const { return busy_.load(); }

    static void startDetachedThread(std::function<void()> work);

private:
    struct HandOver;

    std::string url_;
    std::string currentVersion_;
    Timing timing_;
    ThreadStarter startThread_;
    std::atomic<bool> busy_{false};
    std::shared_ptr<HandOver> handOver_;
};
