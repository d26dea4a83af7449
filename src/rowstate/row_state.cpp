#include "rowstate/row_state.h"

#include <cstdio>
#include <ctime>
#include <sqlite3.h>
#include <utility>

namespace {

// One row per folder row, one per path of it. Paths keep no rowid of their
// own: the key is the row and the path, which is how they are looked up.
constexpr const char* createTables = R"(
CREATE TABLE IF NOT EXISTS folder_rows(
    id INTEGER PRIMARY KEY,
    local_folder TEXT NOT NULL,
    remote_folder TEXT NOT NULL,
    last_cycle INTEGER,
    UNIQUE(local_folder, remote_folder));
CREATE TABLE IF NOT EXISTS paths(
    row_id INTEGER NOT NULL,
    path TEXT NOT NULL,
    remote_size INTEGER NOT NULL,
    remote_time TEXT NOT NULL,
    verified_md5 TEXT NOT NULL,
    verified_at INTEGER NOT NULL,
    master_size INTEGER NOT NULL,
    master_mtime_ns INTEGER NOT NULL,
    master_inode INTEGER NOT NULL,
    master_md5 TEXT NOT NULL,
    PRIMARY KEY(row_id, path)) WITHOUT ROWID;
)";

std::string textAt(sqlite3_stmt* statement, int column) {
    const auto* text = sqlite3_column_text(statement, column);
    return text ? std::string(reinterpret_cast<const char*>(text),
                              static_cast<std::size_t>(sqlite3_column_bytes(statement, column)))
                : std::string();
}

void bindText(sqlite3_stmt* statement, int index, const std::string& text) {
    sqlite3_bind_text(statement, index, text.data(), static_cast<int>(text.size()),
                      SQLITE_TRANSIENT);
}

std::string stamp() {
    const std::time_t now = std::time(nullptr);
    std::tm parts{};
    ::gmtime_r(&now, &parts);
    char text[32];
    std::strftime(text, sizeof text, "%Y%m%d-%H%M%S", &parts);
    return text;
}

// Closes the statement whatever happens to the caller.
struct Statement {
    sqlite3_stmt* handle = nullptr;
    ~Statement() { sqlite3_finalize(handle); }
};

} // namespace

RowState::RowState(const std::string& path, const std::string& localRoot,
                   const std::string& remoteRoot)
    : path_(path), localRoot_(localRoot), remoteRoot_(remoteRoot) {
    if (openFile() && readRow())
        return;
    // What was read of it cannot be trusted either.
    paths_.clear();
    lastCycle_.reset();
    close();
    // A fresh file serves the next cycles; this one checks every content anyway.
    if (!setAside_)
        return; // still there: tried again, it would only fail again
    if (!openFile() || !readRow()) {
        paths_.clear();
        lastCycle_.reset();
        close();
    }
}

RowState::~RowState() {
    flush();
    close();
}

bool RowState::usable() const {
    std::lock_guard lock(mutex_);
    return db_ != nullptr;
}

std::string RowState::lastError() const {
    return db_ ? sqlite3_errmsg(db_) : "out of memory";
}

bool RowState::execute(const char* sql) {
    return sqlite3_exec(db_, sql, nullptr, nullptr, nullptr) == SQLITE_OK;
}

void RowState::close() {
    sqlite3_finalize(put_);
    sqlite3_finalize(drop_);
    put_ = drop_ = nullptr;
    // A statement still open in the caller's scope ends the connection when
    // it is finalized.
    if (db_)
        sqlite3_close_v2(db_);
    db_ = nullptr;
}

void RowState::setAside(const std::string& why) {
    close();
    const std::string aside = path_ + ".unreadable-" + stamp();
    std::string line = "Check state " + path_ + " cannot be used (" + why + "); ";
    if (std::rename(path_.c_str(), aside.c_str()) == 0) {
        std::remove((path_ + "-wal").c_str());
        std::remove((path_ + "-shm").c_str());
        line += "set aside as " + aside;
        setAside_ = true;
    } else {
        line += "it could not be set aside";
    }
    problems_.push_back(line + "; every file's content is checked");
}

bool RowState::openFile() {
    const int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX;
    if (sqlite3_open_v2(path_.c_str(), &db_, flags, nullptr) != SQLITE_OK) {
        const std::string why = lastError();
        close();
        problems_.push_back("Check state " + path_ + " cannot be opened (" + why +
                            "); every file's content is checked");
        return false;
    }
    sqlite3_busy_timeout(db_, 5000);
    if (sqlite3_db_readonly(db_, "main") == 1) {
        setAside("it is read-only");
        return false;
    }
    int version = -1;
    {
        Statement statement;
        if (sqlite3_prepare_v2(db_, "PRAGMA user_version", -1, &statement.handle, nullptr) !=
                SQLITE_OK ||
            sqlite3_step(statement.handle) != SQLITE_ROW) {
            setAside(lastError());
            return false;
        }
        version = sqlite3_column_int(statement.handle, 0);
    }
    if (version > schemaVersion) {
        setAside("written by a later version, " + std::to_string(version));
        return false;
    }
    // A crash loses at most the last transactions, never the file; NORMAL
    // sync is safe with WAL and spares a flush at every commit.
    if (!execute("PRAGMA journal_mode=WAL") || !execute("PRAGMA synchronous=NORMAL") ||
        !execute("BEGIN IMMEDIATE") || !execute(createTables) ||
        !execute(("PRAGMA user_version=" + std::to_string(schemaVersion)).c_str()) ||
        !execute("COMMIT")) {
        setAside(lastError());
        return false;
    }
    if (sqlite3_prepare_v2(db_,
                           "INSERT OR REPLACE INTO paths VALUES(?1,?2,?3,?4,?5,?6,?7,?8,?9,?10)",
                           -1, &put_, nullptr) != SQLITE_OK ||
        sqlite3_prepare_v2(db_, "DELETE FROM paths WHERE row_id=?1 AND path=?2", -1, &drop_,
                           nullptr) != SQLITE_OK) {
        setAside(lastError());
        return false;
    }
    return true;
}

bool RowState::readRow() {
    {
        Statement add;
        if (sqlite3_prepare_v2(db_,
                               "INSERT OR IGNORE INTO folder_rows(local_folder, remote_folder) "
                               "VALUES(?1,?2)",
                               -1, &add.handle, nullptr) != SQLITE_OK) {
            setAside(lastError());
            return false;
        }
        bindText(add.handle, 1, localRoot_);
        bindText(add.handle, 2, remoteRoot_);
        if (sqlite3_step(add.handle) != SQLITE_DONE) {
            setAside(lastError());
            return false;
        }
    }
    {
        Statement row;
        if (sqlite3_prepare_v2(db_,
                               "SELECT id, last_cycle FROM folder_rows WHERE local_folder=?1 AND "
                               "remote_folder=?2",
                               -1, &row.handle, nullptr) != SQLITE_OK) {
            setAside(lastError());
            return false;
        }
        bindText(row.handle, 1, localRoot_);
        bindText(row.handle, 2, remoteRoot_);
        if (sqlite3_step(row.handle) != SQLITE_ROW) {
            setAside(lastError());
            return false;
        }
        rowId_ = sqlite3_column_int64(row.handle, 0);
        if (sqlite3_column_type(row.handle, 1) != SQLITE_NULL)
            lastCycle_ = sqlite3_column_int64(row.handle, 1);
    }
    Statement all;
    if (sqlite3_prepare_v2(db_,
                           "SELECT path, remote_size, remote_time, verified_md5, verified_at, "
                           "master_size, master_mtime_ns, master_inode, master_md5 FROM paths "
                           "WHERE row_id=?1",
                           -1, &all.handle, nullptr) != SQLITE_OK) {
        setAside(lastError());
        return false;
    }
    sqlite3_bind_int64(all.handle, 1, rowId_);
    int step = SQLITE_ROW;
    while ((step = sqlite3_step(all.handle)) == SQLITE_ROW) {
        PathState facts;
        facts.remoteSize = sqlite3_column_int64(all.handle, 1);
        facts.remoteTime = textAt(all.handle, 2);
        facts.verifiedMd5 = textAt(all.handle, 3);
        facts.verifiedAt = sqlite3_column_int64(all.handle, 4);
        facts.masterSize = sqlite3_column_int64(all.handle, 5);
        facts.masterMtimeNs = sqlite3_column_int64(all.handle, 6);
        facts.masterInode = static_cast<std::uint64_t>(sqlite3_column_int64(all.handle, 7));
        facts.masterMd5 = textAt(all.handle, 8);
        paths_.insert_or_assign(textAt(all.handle, 0), std::move(facts));
    }
    if (step != SQLITE_DONE) {
        setAside(lastError());
        return false;
    }
    return true;
}

const PathState* RowState::find(const std::string& path) const {
    const auto found = paths_.find(path);
    return found == paths_.end() ? nullptr : &found->second;
}

void RowState::markVerified(const std::string& path, const PathState& facts) {
    std::lock_guard lock(mutex_);
    if (!db_)
        return;
    pending_.push_back({path, facts});
    if (pending_.size() >= batchSize)
        flushLocked();
}

void RowState::forget(const std::string& path) {
    std::lock_guard lock(mutex_);
    if (!db_)
        return;
    pending_.push_back({path, std::nullopt});
    if (pending_.size() >= batchSize)
        flushLocked();
}

void RowState::flush() {
    std::lock_guard lock(mutex_);
    flushLocked();
}

void RowState::failed(const std::string& what) {
    problems_.push_back("Check state " + path_ + " cannot be written (" + what +
                        "); it is not used for the rest of this cycle");
    execute("ROLLBACK");
    close();
}

void RowState::flushLocked() {
    if (!db_ || pending_.empty()) {
        pending_.clear();
        return;
    }
    if (!execute("BEGIN IMMEDIATE")) {
        failed(lastError());
        pending_.clear();
        return;
    }
    for (const Change& change : pending_) {
        sqlite3_stmt* statement = change.facts ? put_ : drop_;
        sqlite3_reset(statement);
        sqlite3_bind_int64(statement, 1, rowId_);
        bindText(statement, 2, change.path);
        if (const auto& facts = change.facts) {
            sqlite3_bind_int64(statement, 3, facts->remoteSize);
            bindText(statement, 4, facts->remoteTime);
            bindText(statement, 5, facts->verifiedMd5);
            sqlite3_bind_int64(statement, 6, facts->verifiedAt);
            sqlite3_bind_int64(statement, 7, facts->masterSize);
            sqlite3_bind_int64(statement, 8, facts->masterMtimeNs);
            sqlite3_bind_int64(statement, 9, static_cast<std::int64_t>(facts->masterInode));
            bindText(statement, 10, facts->masterMd5);
        }
        if (sqlite3_step(statement) != SQLITE_DONE) {
            failed(lastError());
            pending_.clear();
            return;
        }
    }
    pending_.clear();
    if (!execute("COMMIT"))
        failed(lastError());
}

void RowState::finishCycle(std::int64_t now) {
    std::lock_guard lock(mutex_);
    flushLocked();
    if (!db_)
        return;
    Statement update;
    if (sqlite3_prepare_v2(db_, "UPDATE folder_rows SET last_cycle=?1 WHERE id=?2", -1,
                           &update.handle, nullptr) != SQLITE_OK) {
        failed(lastError());
        return;
    }
    sqlite3_bind_int64(update.handle, 1, now);
    sqlite3_bind_int64(update.handle, 2, rowId_);
    if (sqlite3_step(update.handle) != SQLITE_DONE)
        failed(lastError());
}

std::vector<std::string> RowState::takeProblems() {
    std::lock_guard lock(mutex_);
    return std::exchange(problems_, {});
}
