#pragma once
// What a folder row knew of each of its paths at the end of earlier cycles,
// kept in one SQLite file beside Settings.ini for every row of the program:
// the facts the server's listing gave, the fingerprint of the content last
// verified by download and when, and the master's own facts with its
// fingerprint. A path whose facts have not moved since its content was seen
// to match can be trusted for a while without a download.
//
// No part of the file is ever opened through a symbolic link: a state, or its
// "-wal", "-shm" or "-journal", that is one is set aside like a damaged state.
//
// The state is a help, never a need: a file that cannot be read or written
// is set aside under another name and the row goes on as if it had none,
// which checks every file's content. One that another process keeps locked
// past the busy time-out is left as it is, journals and all, and the row
// goes on without it the same way. Nothing here throws.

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
    std::int64_t verifiedAt = 0; // seconds since the epoch, when the content was downloaded
    std::int64_t masterSize = -1;
    std::int64_t masterMtimeNs = 0;
    std::uint64_t masterInode = 0;
    std::string masterMd5;
    // When the server's own fingerprint last stood for the content in place of
    // a download (0: the facts above come from the download at verifiedAt). It
    // never moves verifiedAt: the schedule's downloads stay due.
    std::int64_t vouchedAt = 0;
    // When the listing first gave remoteTime (0: not known), which bounds the
    // end of the tick that time names.
    std::int64_t timeSeenAt = 0;
    // The path's place in the verification order, drawn at random when its
    // first mark is made (0: none yet; markVerified draws one).
    std::int64_t turn = 0;
};

class RowState {
public:
    // The version of the tables written here; a file of a later version is
    // set aside rather than read with rules that do not fit it.
    // Version 1 (no vouchedAt, timeSeenAt, turn) is brought up to date in
    // place, every path given its turn.
    static constexpr int schemaVersion = 2;
    // Changes gathered before they are written in one transaction.
    static constexpr std::size_t batchSize = 2000;
    // The file's name, beside Settings.ini.
    static constexpr const char* fileName = "SiteState.db";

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

    // The path's content was downloaded and matched its master (or the
    // server vouched for it, vouchedAt set): written only now, so a cycle
    // killed before this leaves no mark. A facts.turn of 0 gets the path's
    // turn as read, else a new one. Thread-safe.
    void markVerified(const std::string& path, PathState facts);
    // Whatever is known of the path goes (it differed, was repaired, is gone).
    void forget(const std::string& path);
    // Every mark of the row that rests on the server's word goes, those
    // gathered in this cycle and those written before. Thread-safe.
    void forgetVouched();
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
    bool migrate(int version);
    bool readRow();
    // A part of the state that is there as anything but a regular file.
    std::optional<std::string> oddPart() const;
    void setAside(const std::string& why);
    // After a failed call: sets the file aside, unless another process holds
    // a lock on it, which leaves it untouched.
    void cannotUse();
    void close();
    bool execute(const char* sql);
    std::string lastError() const;
    void flushLocked();
    void failed(const std::string& what);

    std::string path_;
    std::string openPath_; // path_ in its folder's real path, opened never following a link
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
