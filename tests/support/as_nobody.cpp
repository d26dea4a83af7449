/*
 * Runs a callback in a forked child that has dropped to the ids of nobody and nogroup, and carries
 * the text it returns back to the parent through a pipe. The child's exit code tells the parent
 * whether the switch, the body and the write all went through; any other outcome makes runAsNobody
 * throw.
 */
#include "support/as_nobody.h"

#include <grp.h>
#include <pwd.h>
#include <stdexcept>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

NobodyIds nobodyIds() {
    const passwd* user = getpwnam("nobody");
    const group* grp = getgrnam("nogroup");
    if (!user || !grp)
        throw std::runtime_error("no user nobody or group nogroup");
    return {user->pw_uid, grp->gr_gid};
}

bool canSwitchToNobody() {
    return geteuid() == 0 && getpwnam("nobody") && getgrnam("nogroup");
}

std::string runAsNobody(const std::function<std::string()>& body) {
    const NobodyIds ids = nobodyIds();
    int channel[2];
    if (pipe(channel) != 0)
        throw std::runtime_error("no pipe");
    const pid_t child = fork();
    if (child < 0)
        throw std::runtime_error("no fork");
    if (child == 0) {
        close(channel[0]);
        // Groups go first and the gid before the uid, because once setuid has dropped root the
        // child may no longer change its groups or gid; any failure exits with 3.
        if (setgroups(0, nullptr) != 0 || setgid(ids.gid) != 0 || setuid(ids.uid) != 0)
            _exit(3);
        const std::string result = body();
        std::size_t done = 0;
        while (done < result.size()) {
            const ssize_t n = write(channel[1], result.data() + done, result.size() - done);
            if (n <= 0)
                _exit(4);
            done += static_cast<std::size_t>(n);
        }
        _exit(0); // no exit handlers: they belong to the parent
    }
    close(channel[1]);
    std::string result;
    char buffer[4096];
    ssize_t n;
    // Reading until end of file ends only because the parent has closed its own write end; the
    // child's exit closes the other one.
    while ((n = read(channel[0], buffer, sizeof buffer)) > 0)
        result.append(buffer, static_cast<std::size_t>(n));
    close(channel[0]);
    int status = 0;
    waitpid(child, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        throw std::runtime_error("the child as nobody failed");
    return result;
}

void openForEveryone(const std::string& path) {
    if (chmod(path.c_str(), 0755) != 0)
        throw std::runtime_error("cannot open " + path);
}

void giveToNobody(const std::string& path) {
    const NobodyIds ids = nobodyIds();
    if (chown(path.c_str(), ids.uid, ids.gid) != 0)
        throw std::runtime_error("cannot hand over " + path);
}
