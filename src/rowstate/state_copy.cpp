#include "rowstate/state_copy.h"

#include <cerrno>
#include <sqlite3.h>
#include <sys/stat.h>

namespace {

struct Connection {
    sqlite3* handle = nullptr;
    ~Connection() { sqlite3_close_v2(handle); }
    std::string error() const { return handle ? sqlite3_errmsg(handle) : "out of memory"; }
};

} // namespace

std::string copyRowState(const std::string& from, const std::string& to) {
    struct stat info {};
    if (::lstat(from.c_str(), &info) != 0)
        return errno == ENOENT ? std::string() : from + " cannot be read";
    bool logThere = false;
    for (const char* part : {"", "-wal", "-shm", "-journal"}) {
        const std::string name = from + part;
        if (::lstat(name.c_str(), &info) != 0)
            continue;
        if (!S_ISREG(info.st_mode))
            return name +
                   (S_ISLNK(info.st_mode) ? " is a symbolic link" : " is not a regular file");
        logThere = logThere || std::string(part) == "-wal";
    }
    // A reader that is the last to close folds the log into the file and
    // removes it: harmless when there was no log (it removes only what it
    // made), but a log left by another process is read without writing.
    Connection source;
    const int sourceFlags = (logThere ? SQLITE_OPEN_READONLY : SQLITE_OPEN_READWRITE) |
                            SQLITE_OPEN_NOMUTEX | SQLITE_OPEN_NOFOLLOW;
    if (sqlite3_open_v2(from.c_str(), &source.handle, sourceFlags, nullptr) != SQLITE_OK)
        return from + " cannot be opened (" + source.error() + ")";
    sqlite3_busy_timeout(source.handle, 5000);
    Connection copy;
    if (::lstat(to.c_str(), &info) == 0)
        return to + " is there already";
    const int copyFlags =
        SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX | SQLITE_OPEN_NOFOLLOW;
    if (sqlite3_open_v2(to.c_str(), &copy.handle, copyFlags, nullptr) != SQLITE_OK)
        return to + " cannot be made (" + copy.error() + ")";
    sqlite3_backup* backup = sqlite3_backup_init(copy.handle, "main", source.handle, "main");
    if (!backup)
        return from + " cannot be copied (" + copy.error() + ")";
    const int stepped = sqlite3_backup_step(backup, -1);
    const int finished = sqlite3_backup_finish(backup);
    if (stepped != SQLITE_DONE || finished != SQLITE_OK)
        return from + " cannot be copied (" +
               sqlite3_errstr(stepped != SQLITE_DONE ? stepped : finished) + ")";
    return {};
}
