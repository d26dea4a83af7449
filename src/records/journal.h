#pragma once
// The findings journal: one JSON object per line in history.jsonl beside the
// logs, written by every check (listed files and folder rows) and read by the
// History window. logs.txt stays as it is; this record adds what it cannot
// hold: the remote path, both fingerprints and the name of the kept copy.

#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

inline constexpr const char* journalFileName = "history.jsonl";

// One finding, as one line of the journal.
struct FindingRecord {
    enum class Row { File, Folder };

    std::string time;               // local time, "2026-12-16T14:05:03"
    Row row = Row::File;            // a listed file or a path under a folder row
    std::string file;               // as in logs.txt: the file name, or the path in the folder row
    std::string localPath;          // the master (file or folder) on this computer
    std::string remoteFolder;       // the folder on the server holding the live copy
    std::string remotePath;         // the live copy's full remote path
    std::string status;             // the activity log's status text
    std::string masterFingerprint;  // MD5 of the master at the check ("" unknown)
    std::string foreignFingerprint; // MD5 of the live copy found ("" unknown)
    std::string keptCopy;           // name in "Different Files" ("" when nothing was kept)
    std::int64_t foreignSize = -1;  // bytes of the live copy found, -1 unknown
    std::string server;             // the server's text as typed, for putting a master back

    bool operator==(const FindingRecord&) const = default;
};

// Appends records to appFolder + journalFileName. Appends from several
// threads never interleave; a line is written whole with one write. The file
// is never opened through a symbolic link. A failed write loses the record
// and is reported by takeWriteFailure(), like the logs.
class Journal {
public:
    using TimeSource = std::function<std::chrono::system_clock::time_point()>;

    // A journal that would pass rotateAt bytes is first renamed to
    // history.jsonl.1 (replacing the one before), so a site that keeps
    // finding the same things cannot fill the disk.
    static constexpr std::uint64_t defaultRotateAt = 32ull * 1024 * 1024;

    explicit Journal(std::string appFolder, TimeSource now = {},
                     std::uint64_t rotateAt = defaultRotateAt);

    // Stamps record.time from the time source when it is empty.
    void append(FindingRecord record);

    // The errno value of the first failed append since the last call, or 0.
    int takeWriteFailure();

    std::string path() const { return appFolder_ + journalFileName; }

    // Lines written since the start: with takeWriteFailure, a cycle tells a
    // journal that works again from one that was not written to at all.
    std::size_t linesWritten();

private:
    std::string appFolder_;
    TimeSource now_;
    std::mutex mutex_;
    std::uint64_t rotateAt_;
    int failure_ = 0;
    std::size_t written_ = 0;
};

// What a read found: the newest records first, at most limit of them, and how
// many lines could not be read (a torn last line, a hand edit).
struct JournalContents {
    std::vector<FindingRecord> records;
    std::size_t unreadLines = 0;
    bool truncated = false; // older records exist beyond limit
};

// Reads the journal; a missing file is an empty journal. Throws Exception
// (config/exceptions.h) naming the file and the reason when it cannot be read.
JournalContents readJournal(const std::string& appFolder, std::size_t limit = 10000);

// One record as its JSON line (no line end) and back; nullopt for a line
// that is not a record.
std::string journalLine(const FindingRecord& record);
std::optional<FindingRecord> parseJournalLine(const std::string& line);
