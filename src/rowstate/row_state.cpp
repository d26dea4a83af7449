#include "rowstate/row_state.h"

#include "rowstate/state_parts.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <random>
#include <sqlite3.h>
#include <sys/random.h>
#include <sys/stat.h>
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
    vouched_at INTEGER NOT NULL DEFAULT 0,
    time_seen_at INTEGER NOT NULL DEFAULT 0,
    turn INTEGER NOT NULL DEFAULT 0,
    PRIMARY KEY(row_id, path)) WITHOUT ROWID;
)";

// From version 1: the same table with the columns it lacked, at their end as
// in a new file.
constexpr const char* addVersion2Columns = R"(
ALTER TABLE paths ADD COLUMN vouched_at INTEGER NOT NULL DEFAULT 0;
ALTER TABLE paths ADD COLUMN time_seen_at INTEGER NOT NULL DEFAULT 0;
ALTER TABLE paths ADD COLUMN turn INTEGER NOT NULL DEFAULT 0;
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

// A turn in the verification order: 63 bits from the kernel's random source,
// never 0 (no turn yet), so that no path's place follows from its name.
std::int64_t drawTurn() {
    std::uint64_t bits = 0;
    if (::getrandom(&bits, sizeof bits, 0) != static_cast<ssize_t>(sizeof bits)) {
        std::random_device device;
        bits = (static_cast<std::uint64_t>(device()) << 32) ^ device();
    }
    bits >>= 1;
    return bits ? static_cast<std::int64_t>(bits) : 1;
}

// Closes the statement whatever happens to the caller.
struct Statement {
    sqlite3_stmt* handle = nullptr;
    ~Statement() { sqlite3_finalize(handle); }
};

} // namespace

RowState::RowState(const std::string& path, const std::string& localRoot,
                   const std::string& remoteRoot)
    : path_(path), openPath_(realFolderPath(path)), localRoot_(localRoot), remoteRoot_(remoteRoot) {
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
    std::string movedTo; // the first name a part was moved to
    bool cleared = true;
    for (const char* part : stateParts) {
        const std::string name = path_ + part;
        struct stat info {};
        if (::lstat(name.c_str(), &info) != 0) {
            cleared = cleared && errno == ENOENT;
            continue;
        }
        // The journals of a state set aside are of no use to a new one; what
        // sits in their place as anything else is moved along, never followed.
        if (*part && S_ISREG(info.st_mode)) {
            std::remove(name.c_str());
            continue;
        }
        if (std::rename(name.c_str(), (aside + part).c_str()) != 0) {
            cleared = false;
            break; // a state that stays keeps its journals
        }
        if (movedTo.empty())
            movedTo = aside + part;
    }
    if (cleared && !movedTo.empty()) {
        line += "set aside as " + movedTo;
        setAside_ = true;
    } else {
        line += "it could not be set aside";
    }
    problems_.push_back(line + "; every file's content is checked");
}

void RowState::cannotUse() {
    const int code = db_ ? sqlite3_errcode(db_) & 0xff : SQLITE_OK;
    if (code != SQLITE_BUSY && code != SQLITE_LOCKED) {
        setAside(lastError());
        return;
    }
    // Another process holds it beyond the busy time-out: its journals are
    // its own, so nothing is moved or removed, and the next run tries again.
    close();
    problems_.push_back("Check state " + path_ +
                        " is in use by another process; it is left as it is and every file's "
                        "content is checked this time");
}

std::optional<std::string> RowState::oddPart() const {
    return oddStatePart(path_);
}

bool RowState::openFile() {
    // Never through a link: our tables would be written wherever it points,
    // and a link to nothing would have a new file made there.
    if (const auto odd = oddPart()) {
        setAside(*odd);
        return false;
    }
    // NOFOLLOW closes the gap after the look above, for the journals too.
    const int flags =
        SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX | SQLITE_OPEN_NOFOLLOW;
    if (sqlite3_open_v2(openPath_.c_str(), &db_, flags, nullptr) != SQLITE_OK) {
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
            cannotUse();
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
        !execute("BEGIN IMMEDIATE") || !migrate(version) ||
        !execute(("PRAGMA user_version=" + std::to_string(schemaVersion)).c_str()) ||
        !execute("COMMIT")) {
        cannotUse();
        return false;
    }
    if (sqlite3_prepare_v2(db_,
                           "INSERT OR REPLACE INTO paths(row_id, path, remote_size, remote_time, "
                           "verified_md5, verified_at, master_size, master_mtime_ns, master_inode, "
                           "master_md5, vouched_at, time_seen_at, turn) "
                           "VALUES(?1,?2,?3,?4,?5,?6,?7,?8,?9,?10,?11,?12,?13)",
                           -1, &put_, nullptr) != SQLITE_OK ||
        sqlite3_prepare_v2(db_, "DELETE FROM paths WHERE row_id=?1 AND path=?2", -1, &drop_,
                           nullptr) != SQLITE_OK) {
        cannotUse();
        return false;
    }
    return true;
}

bool RowState::migrate(int version) {
    if (version != 1)
        return execute(createTables);
    if (!execute(addVersion2Columns))
        return false;
    // The marks of version 1 get their turns now, or they would all share 0.
    std::vector<std::pair<std::int64_t, std::string>> keys;
    {
        Statement all;
        if (sqlite3_prepare_v2(db_, "SELECT row_id, path FROM paths", -1, &all.handle, nullptr) !=
            SQLITE_OK)
            return false;
        int step = SQLITE_ROW;
        while ((step = sqlite3_step(all.handle)) == SQLITE_ROW)
            keys.emplace_back(sqlite3_column_int64(all.handle, 0), textAt(all.handle, 1));
        if (step != SQLITE_DONE)
            return false;
    }
    Statement set;
    if (sqlite3_prepare_v2(db_, "UPDATE paths SET turn=?1 WHERE row_id=?2 AND path=?3", -1,
                           &set.handle, nullptr) != SQLITE_OK)
        return false;
    for (const auto& [row, path] : keys) {
        sqlite3_reset(set.handle);
        sqlite3_bind_int64(set.handle, 1, drawTurn());
        sqlite3_bind_int64(set.handle, 2, row);
        bindText(set.handle, 3, path);
        if (sqlite3_step(set.handle) != SQLITE_DONE)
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
            cannotUse();
            return false;
        }
        bindText(add.handle, 1, localRoot_);
        bindText(add.handle, 2, remoteRoot_);
        if (sqlite3_step(add.handle) != SQLITE_DONE) {
            cannotUse();
            return false;
        }
    }
    {
        Statement row;
        if (sqlite3_prepare_v2(db_,
                               "SELECT id, last_cycle FROM folder_rows WHERE local_folder=?1 AND "
                               "remote_folder=?2",
                               -1, &row.handle, nullptr) != SQLITE_OK) {
            cannotUse();
            return false;
        }
        bindText(row.handle, 1, localRoot_);
        bindText(row.handle, 2, remoteRoot_);
        if (sqlite3_step(row.handle) != SQLITE_ROW) {
            cannotUse();
            return false;
        }
        rowId_ = sqlite3_column_int64(row.handle, 0);
        if (sqlite3_column_type(row.handle, 1) != SQLITE_NULL)
            lastCycle_ = sqlite3_column_int64(row.handle, 1);
    }
    Statement all;
    if (sqlite3_prepare_v2(db_,
                           "SELECT path, remote_size, remote_time, verified_md5, verified_at, "
                           "master_size, master_mtime_ns, master_inode, master_md5, vouched_at, "
                           "time_seen_at, turn FROM paths WHERE row_id=?1",
                           -1, &all.handle, nullptr) != SQLITE_OK) {
        cannotUse();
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
        facts.vouchedAt = sqlite3_column_int64(all.handle, 9);
        facts.timeSeenAt = sqlite3_column_int64(all.handle, 10);
        facts.turn = sqlite3_column_int64(all.handle, 11);
        paths_.insert_or_assign(textAt(all.handle, 0), std::move(facts));
    }
    if (step != SQLITE_DONE) {
        cannotUse();
        return false;
    }
    return true;
}

const PathState* RowState::find(const std::string& path) const {
    const auto found = paths_.find(path);
    return found == paths_.end() ? nullptr : &found->second;
}

void RowState::markVerified(const std::string& path, PathState facts) {
    std::lock_guard lock(mutex_);
    if (!db_)
        return;
    if (facts.turn == 0) {
        const PathState* known = find(path);
        facts.turn = known && known->turn ? known->turn : drawTurn();
    }
    pending_.push_back({path, std::move(facts)});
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

void RowState::forgetVouched() {
    std::lock_guard lock(mutex_);
    flushLocked();
    if (!db_)
        return;
    Statement drop;
    if (sqlite3_prepare_v2(db_, "DELETE FROM paths WHERE row_id=?1 AND vouched_at<>0", -1,
                           &drop.handle, nullptr) != SQLITE_OK) {
        failed(lastError());
        return;
    }
    sqlite3_bind_int64(drop.handle, 1, rowId_);
    if (sqlite3_step(drop.handle) != SQLITE_DONE)
        failed(lastError());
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
            sqlite3_bind_int64(statement, 11, facts->vouchedAt);
            sqlite3_bind_int64(statement, 12, facts->timeSeenAt);
            sqlite3_bind_int64(statement, 13, facts->turn);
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
