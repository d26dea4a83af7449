#include "app/watched_launch.h"

#include <QSocketNotifier>

#include <csignal>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace {

// Readable when the child has ended; owns the descriptor.
class ChildWatch : public QSocketNotifier {
public:
    ChildWatch(int pidfd, QObject* parent)
        : QSocketNotifier(pidfd, QSocketNotifier::Read, parent), pidfd_(pidfd) {}
    ~ChildWatch() override { ::close(pidfd_); }

    // The child's end, collected: true when it was there to collect.
    bool collect(bool& succeeded) const {
        siginfo_t info{};
        if (::waitid(static_cast<idtype_t>(P_PIDFD), static_cast<id_t>(pidfd_), &info,
                     WEXITED | WNOHANG) != 0 ||
            info.si_pid == 0)
            return false;
        succeeded = info.si_code == CLD_EXITED && info.si_status == 0;
        return true;
    }

private:
    int pidfd_;
};

} // namespace

bool launchWatched(const std::string& program, const std::vector<std::string>& args,
                   QObject* context, std::function<void(bool succeeded)> ended) {
    std::vector<std::string> words{program};
    words.insert(words.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& word : words)
        argv.push_back(word.data());
    argv.push_back(nullptr);

    // Its own session, and the signals this process ignores back at their
    // defaults (an ignored SIGXFSZ would be inherited).
    posix_spawnattr_t attributes;
    ::posix_spawnattr_init(&attributes);
    sigset_t defaults;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGXFSZ);
    sigaddset(&defaults, SIGPIPE);
    ::posix_spawnattr_setsigdefault(&attributes, &defaults);
    ::posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGDEF);
    pid_t pid = 0;
    const int failure =
        ::posix_spawnp(&pid, program.c_str(), nullptr, &attributes, argv.data(), environ);
    ::posix_spawnattr_destroy(&attributes);
    if (failure != 0)
        return false;

    // Through syscall(): Debian 12's <sys/pidfd.h> lacks C linkage for C++.
    const int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
    if (pidfd < 0) {
        // Cannot be watched here: it is still collected when it ends, unheard.
        std::thread([pid] { ::waitpid(pid, nullptr, 0); }).detach();
        return true;
    }
    auto* watch = new ChildWatch(pidfd, context);
    QObject::connect(watch, &QSocketNotifier::activated, watch, [watch, ended = std::move(ended)] {
        bool succeeded = false;
        if (!watch->collect(succeeded))
            return;
        watch->setEnabled(false);
        watch->deleteLater();
        if (ended)
            ended(succeeded);
    });
    return true;
}
