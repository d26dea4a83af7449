#include "config/monitored_list.h"

#include <algorithm>

MonitoredFileList::RowId MonitoredFileList::add(const MonitoredFile& file) {
    std::lock_guard lock(mutex_);
    const RowId id = nextId_++;
    rows_.push_back({id, file});
    return id;
}

bool MonitoredFileList::removeAt(std::size_t index) {
    std::lock_guard lock(mutex_);
    if (index >= rows_.size())
        return false;
    rows_.erase(rows_.begin() + static_cast<std::ptrdiff_t>(index));
    return true;
}

bool MonitoredFileList::updateAt(std::size_t index, const MonitoredFile& file) {
    std::lock_guard lock(mutex_);
    if (index >= rows_.size())
        return false;
    rows_[index].file = file;
    return true;
}

void MonitoredFileList::clear() {
    std::lock_guard lock(mutex_);
    rows_.clear();
}

std::size_t MonitoredFileList::size() const {
    std::lock_guard lock(mutex_);
    return rows_.size();
}

std::optional<MonitoredFile> MonitoredFileList::at(std::size_t index) const {
    std::lock_guard lock(mutex_);
    if (index >= rows_.size())
        return std::nullopt;
    return rows_[index].file;
}

std::vector<MonitoredFile> MonitoredFileList::rows() const {
    std::lock_guard lock(mutex_);
    std::vector<MonitoredFile> result;
    result.reserve(rows_.size());
    for (const Row& row : rows_)
        result.push_back(row.file);
    return result;
}

std::vector<MonitoredFileList::RowId> MonitoredFileList::rowIds() const {
    std::lock_guard lock(mutex_);
    std::vector<RowId> ids;
    ids.reserve(rows_.size());
    for (const Row& row : rows_)
        ids.push_back(row.id);
    return ids;
}

std::optional<MonitoredFile> MonitoredFileList::byId(RowId id) const {
    std::lock_guard lock(mutex_);
    // Rows only ever join at the end with a new, larger id, so the ids stay in
    // ascending order and a walk over every row costs n log n, not n squared.
    const auto found =
        std::lower_bound(rows_.begin(), rows_.end(), id,
                         [](const Row& row, RowId wanted) { return row.id < wanted; });
    if (found == rows_.end() || found->id != id)
        return std::nullopt;
    return found->file;
}
