#pragma once
// What a folder row knew of each of its paths at the end of earlier cycles,
// kept in one SQLite file beside Settings.ini for every row of the program:
// the facts the server's listing gave, the fingerprint of the content last
// verified by download and when, and the master's own facts with its
// fingerprint. A path whose facts have not moved since its content was seen
// to match can be trusted for a while without a download.
//
// The state is a help, never a need: a file that cannot be read or written
// is set aside under another name and the row goes on as if it had none,
// which checks every file's content. Nothing here throws.

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

struct sqlite3;
struct sqlite3_stmt;

struct PathState {
    std::int64_t remoteSize = -1;
    std::string remoteTime;      // the listing's own text, empty when it gave none
    std::string verifiedMd5;     // the content seen to match the master
    std::int64_t verifiedAt = 0; // seconds since the epoch
    std::int64_t masterSize = -1;
    std::int64_t masterMtimeNs = 0;
    std::uint64_t masterInode = 0;
    std::string masterMd5;
};

class RowState {
public:
    // The version of the tables written here; a file of a later version is
    // set aside rather than read with rules that do not fit it.
    static constexpr int schemaVersion = 1;
    // Changes gathered before they are written in one transaction.
    static constexpr std::size_t batchSize = 2000;

    // Opens the row's part of the file at path (made when missing) and reads
    // every path of it. Any trouble leaves a line in problems(); a file that
    // was set aside is replaced by a new, empty one when that can be made.
    RowState(const std::string& path, const std::string& localRoot, const std::string& remoteRoot);
    ~RowState();
    RowState(const RowState&) = delete;
    RowState& operator=(const RowState&) = delete;

    // Whether changes are written; without, every call below does nothing.
    bool usable() const;
    // When the row's last cycle ended that went through all its paths.
    std::optional<std::int64_t> lastCycle() const { return lastCycle_; }
    // The paths as they were read at opening; the calls below never change them.
    const std::unordered_map<std::string, PathState>& paths() const { return paths_; }
    const PathState* find(const std::string& path) const;

    // The path's content was downloaded and matched its master: written
    // only now, so a cycle killed before this leaves no mark. Thread-safe.
    void markVerified(const std::string& path, const PathState& facts);
    // Whatever is known of the path goes (it differed, was repaired, is gone).
    void forget(const std::string& path);
    // Writes what is gathered, in one transaction.
    void flush();
    // Notes the end of a cycle that went through every path, then writes.
    void finishCycle(std::int64_t now);

    // Lines for errors.txt, each given once.
    std::vector<std::string> takeProblems();

private:
    struct Change {
        std::string path;
        std::optional<PathState> facts; // nullopt: forget the path
    };

    bool openFile();
    bool readRow();
    void setAside(const std::string& why);
    void close();
    bool execute(const char* sql);
    std::string lastError() const;
    void flushLocked();
    void failed(const std::string& what);

    std::string path_;
    std::string localRoot_;
    std::string remoteRoot_;
    sqlite3* db_ = nullptr;
    sqlite3_stmt* put_ = nullptr;
    sqlite3_stmt* drop_ = nullptr;
    std::int64_t rowId_ = 0;
    std::optional<std::int64_t> lastCycle_;
    std::unordered_map<std::string, PathState> paths_;
    mutable std::mutex mutex_;
    std::vector<Change> pending_;
    std::vector<std::string> problems_;
    bool setAside_ = false; // the file was renamed aside at opening
};
