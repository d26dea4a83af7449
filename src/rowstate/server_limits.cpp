#include "rowstate/server_limits.h"

#include "rowstate/row_state.h"
#include "rowstate/state_parts.h"

#include <cerrno>
#include <sqlite3.h>
#include <sys/stat.h>
#include <utility>

namespace {

constexpr const char* createTable = "CREATE TABLE IF NOT EXISTS server_limits("
                                    "server TEXT PRIMARY KEY, allowed INTEGER NOT NULL, "
                                    "learnt_at INTEGER NOT NULL) WITHOUT ROWID";

struct Database {
    sqlite3* handle = nullptr;
    ~Database() { sqlite3_close_v2(handle); }
};

struct Statement {
    sqlite3_stmt* handle = nullptr;
    ~Statement() { sqlite3_finalize(handle); }
};

// The state, never through a link; made only to be written (rows that keep
// no marks of their own, VerifyWithin=0, have none), and a file of a later
// version is not ours to write.
bool openState(const std::string& path, Database& db, bool make) {
    struct stat info {};
    if (::lstat(path.c_str(), &info) != 0 && (errno != ENOENT || !make))
        return false;
    if (oddStatePart(path))
        return false;
    const int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX | SQLITE_OPEN_NOFOLLOW |
                      (make ? SQLITE_OPEN_CREATE : 0);
    if (sqlite3_open_v2(realFolderPath(path).c_str(), &db.handle, flags, nullptr) != SQLITE_OK)
        return false;
    sqlite3_busy_timeout(db.handle, 2000);
    Statement version;
    return sqlite3_prepare_v2(db.handle, "PRAGMA user_version", -1, &version.handle, nullptr) ==
               SQLITE_OK &&
           sqlite3_step(version.handle) == SQLITE_ROW &&
           sqlite3_column_int(version.handle, 0) <= RowState::schemaVersion;
}

bool runWithServer(const std::string& path, const char* sql, const std::string& server,
                   const ServerLimit* limit) {
    Database db;
    if (!openState(path, db, true) ||
        sqlite3_exec(db.handle, createTable, nullptr, nullptr, nullptr) != SQLITE_OK)
        return false;
    Statement statement;
    if (sqlite3_prepare_v2(db.handle, sql, -1, &statement.handle, nullptr) != SQLITE_OK)
        return false;
    sqlite3_bind_text(statement.handle, 1, server.data(), static_cast<int>(server.size()),
                      SQLITE_TRANSIENT);
    if (limit) {
        sqlite3_bind_int(statement.handle, 2, limit->allowed);
        sqlite3_bind_int64(statement.handle, 3, limit->learntAt);
    }
    return sqlite3_step(statement.handle) == SQLITE_DONE;
}

} // namespace

ServerLimits::ServerLimits(std::string statePath) : path_(std::move(statePath)) {}

std::optional<ServerLimit> ServerLimits::find(const std::string& server) const {
    Database db;
    if (!openState(path_, db, false))
        return std::nullopt;
    Statement statement;
    // No table yet is nothing known.
    if (sqlite3_prepare_v2(db.handle,
                           "SELECT allowed, learnt_at FROM server_limits WHERE server=?1", -1,
                           &statement.handle, nullptr) != SQLITE_OK)
        return std::nullopt;
    sqlite3_bind_text(statement.handle, 1, server.data(), static_cast<int>(server.size()),
                      SQLITE_TRANSIENT);
    if (sqlite3_step(statement.handle) != SQLITE_ROW)
        return std::nullopt;
    ServerLimit limit{sqlite3_column_int(statement.handle, 0),
                      sqlite3_column_int64(statement.handle, 1)};
    if (limit.allowed < 1)
        return std::nullopt;
    return limit;
}

bool ServerLimits::remember(const std::string& server, const ServerLimit& limit) {
    return runWithServer(path_,
                         "INSERT OR REPLACE INTO server_limits(server, allowed, learnt_at) "
                         "VALUES(?1,?2,?3)",
                         server, &limit);
}

bool ServerLimits::forget(const std::string& server) {
    return runWithServer(path_, "DELETE FROM server_limits WHERE server=?1", server, nullptr);
}
