#pragma once
// What the download benchmarks share: running the command-line tools they
// measure against, and keeping the best of several rounds.

#include <chrono>
#include <fcntl.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

using Stopwatch = std::chrono::steady_clock;

inline double secondsSince(Stopwatch::time_point start) {
    return std::chrono::duration<double>(Stopwatch::now() - start).count();
}

// Runs a program found on the PATH (no shell), its output discarded; true when
// it ended with status 0.
inline bool runTool(std::vector<std::string> arguments) {
    std::vector<char*> argv;
    for (auto& argument : arguments)
        argv.push_back(argument.data());
    argv.push_back(nullptr);
    const pid_t pid = ::fork();
    if (pid < 0)
        return false;
    if (pid == 0) {
        const int null = ::open("/dev/null", O_WRONLY);
        ::dup2(null, STDOUT_FILENO);
        ::execvp(argv[0], argv.data());
        ::_exit(127);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// One round's seconds, and the best of the rounds so far.
struct Timing {
    double download = 1e9;
    double fingerprint = 1e9;
    double total() const { return download + fingerprint; }
};

inline void keepBest(Timing& best, const Timing& round) {
    if (round.total() < best.total())
        best = round;
}
