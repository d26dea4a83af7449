#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

// One row of the monitored-file list.
struct MonitoredFile {
    std::string localPath;       // full path of the local master (first column)
    std::string remoteDirectory; // FTP directory of the live copy (second column)
    int iconIndex = -1;          // index of the file's small icon, -1 for none
};

// The list as the window edits it and the check cycle's worker reads it. Every
// row carries an id that stays valid while the row exists, so the worker can
// walk the rows that existed when it started and read each one as it stands at
// that moment, skipping rows removed meanwhile, without ever reading a row that
// no longer exists.
class MonitoredFileList {
public:
    using RowId = std::uint64_t;

    RowId add(const MonitoredFile& file);
    // Removes the row at index; false when there is none.
    bool removeAt(std::size_t index);
    // Replaces the row at index (in-place edit); false when there is none.
    bool updateAt(std::size_t index, const MonitoredFile& file);
    void clear();

    std::size_t size() const;
    std::optional<MonitoredFile> at(std::size_t index) const;
    std::vector<MonitoredFile> rows() const;

    std::vector<RowId> rowIds() const;
    std::optional<MonitoredFile> byId(RowId id) const;

private:
    struct Row {
        RowId id;
        MonitoredFile file;
    };
    mutable std::mutex mutex_;
    std::vector<Row> rows_;
    RowId nextId_ = 1;
};
