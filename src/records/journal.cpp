#include "records/journal.h"
#include "base/file_system.h"
#include "base/int_conversion.h"
#include "base/utf8_text.h"

#include "base/exceptions.h"
#include "base/system_error.h"

#include <nlohmann/json.hpp>

#include <cerrno>
#include <ctime>
#include <exception>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace {

using nlohmann::json;

// File names on Linux are bytes, not necessarily UTF-8, and JSON strings
// must be UTF-8: such a text is kept as {"hex": "<its bytes>"}, which a
// plain string can never be taken for, so every name reads back as written.
json textValue(const std::string& text) {
    if (isValidUtf8(text))
        return text;
    static constexpr char digits[] = "0123456789abcdef";
    std::string hex;
    hex.reserve(text.size() * 2);
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        hex += digits[byte >> 4];
        hex += digits[byte & 0x0F];
    }
    return json{{"hex", hex}};
}

// The text of key in object; false when it is there but neither form.
bool readText(const json& object, const char* key, std::string& out) {
    const auto found = object.find(key);
    if (found == object.end())
        return true;
    if (found->is_string()) {
        out = found->get<std::string>();
        return true;
    }
    if (!found->is_object() || !found->contains("hex") || !(*found)["hex"].is_string())
        return false;
    const std::string& hex = (*found)["hex"].get_ref<const std::string&>();
    if (hex.size() % 2 != 0)
        return false;
    out.clear();
    for (std::size_t i = 0; i < hex.size(); i += 2) {
        const int high = hexDigitValue(hex[i]);
        const int low = hexDigitValue(hex[i + 1]);
        if (high < 0 || low < 0)
            return false;
        out += static_cast<char>(high * 16 + low);
    }
    return true;
}

std::string localTimeText(std::chrono::system_clock::time_point moment) {
    const std::time_t seconds = std::chrono::system_clock::to_time_t(moment);
    std::tm local{};
    localtime_r(&seconds, &local);
    char buffer[32];
    std::strftime(buffer, sizeof buffer, "%Y-%m-%dT%H:%M:%S", &local);
    return buffer;
}

// Appends line to the journal at path (opened for reading too, to see its
// last byte): created 0600 (it names the site's
// paths), never through a link, never waiting on a FIFO. A last line left torn
// by a crash is ended first, so it cannot swallow this one. A journal that
// would pass rotateAt is moved to path + ".1" first.
int appendLine(const std::string& path, std::string line, std::uint64_t rotateAt) {
    const int fd = ::open(path.c_str(),
                          O_RDWR | O_APPEND | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600);
    if (fd < 0)
        return errno;
    int error = 0;
    struct stat info {};
    if (::fstat(fd, &info) != 0) {
        error = errno;
    } else if (!S_ISREG(info.st_mode)) {
        error = EINVAL;
    } else if (info.st_size > 0 &&
               static_cast<std::uint64_t>(info.st_size) + line.size() > rotateAt) {
        // The entry is the regular file just opened without following a link.
        ::close(fd);
        if (::rename(path.c_str(), (path + ".1").c_str()) != 0)
            return errno;
        return appendLine(path, std::move(line), rotateAt);
    } else {
        if (info.st_size > 0) {
            char last = '\n';
            if (::pread(fd, &last, 1, info.st_size - 1) == 1 && last != '\n')
                line.insert(line.begin(), '\n');
        }
        error = writeAll(fd, line);
    }
    if (::close(fd) != 0 && error == 0)
        error = errno;
    return error;
}

} // namespace

std::string journalLine(const FindingRecord& record) {
    json object;
    object["time"] = textValue(record.time);
    object["row"] = record.row == FindingRecord::Row::Folder ? "folder" : "file";
    object["file"] = textValue(record.file);
    object["localPath"] = textValue(record.localPath);
    object["remoteFolder"] = textValue(record.remoteFolder);
    object["remotePath"] = textValue(record.remotePath);
    object["status"] = textValue(record.status);
    object["masterFingerprint"] = textValue(record.masterFingerprint);
    object["foreignFingerprint"] = textValue(record.foreignFingerprint);
    object["keptCopy"] = textValue(record.keptCopy);
    object["foreignSize"] = record.foreignSize;
    object["server"] = textValue(record.server);
    // Every text is UTF-8 by now; a line end inside one is escaped by dump.
    return object.dump();
}

std::optional<FindingRecord> parseJournalLine(const std::string& line) {
    const json object = json::parse(line, nullptr, false);
    if (object.is_discarded() || !object.is_object())
        return std::nullopt;
    // A record needs at least what the History window lists.
    for (const char* key : {"time", "row", "file", "status"})
        if (!object.contains(key))
            return std::nullopt;
    FindingRecord record;
    const json& row = object["row"];
    if (!row.is_string())
        return std::nullopt;
    if (row == "folder")
        record.row = FindingRecord::Row::Folder;
    else if (row != "file")
        return std::nullopt;
    const bool texts =
        readText(object, "time", record.time) && readText(object, "file", record.file) &&
        readText(object, "localPath", record.localPath) &&
        readText(object, "remoteFolder", record.remoteFolder) &&
        readText(object, "remotePath", record.remotePath) &&
        readText(object, "status", record.status) &&
        readText(object, "masterFingerprint", record.masterFingerprint) &&
        readText(object, "foreignFingerprint", record.foreignFingerprint) &&
        readText(object, "keptCopy", record.keptCopy) && readText(object, "server", record.server);
    if (!texts)
        return std::nullopt;
    if (const auto size = object.find("foreignSize"); size != object.end()) {
        if (!size->is_number_integer())
            return std::nullopt;
        record.foreignSize = size->get<std::int64_t>();
    }
    return record;
}

Journal::Journal(std::string appFolder, TimeSource now, std::uint64_t rotateAt)
    : appFolder_(std::move(appFolder)), now_(std::move(now)), rotateAt_(rotateAt) {}

void Journal::append(FindingRecord record) {
    if (record.time.empty())
        record.time = localTimeText(now_ ? now_() : std::chrono::system_clock::now());
    std::string line;
    try {
        line = journalLine(record) + "\n";
    } catch (const std::exception&) {
        // Not expected (every text is made UTF-8 first); lost like a failed write.
    }
    std::lock_guard lock(mutex_);
    const int error = line.empty() ? EINVAL : appendLine(path(), line, rotateAt_);
    if (error == 0)
        ++written_;
    else if (failure_ == 0)
        failure_ = error;
}

int Journal::takeWriteFailure() {
    std::lock_guard lock(mutex_);
    return std::exchange(failure_, 0);
}

std::size_t Journal::linesWritten() {
    std::lock_guard lock(mutex_);
    return written_;
}

JournalContents readJournal(const std::string& appFolder, std::size_t limit) {
    const std::string path = appFolder + journalFileName;
    JournalContents contents;
    const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        if (errno == ENOENT)
            return contents;
        throw Exception("Cannot read " + path + " (" + systemErrorText(errno) + ")");
    }
    struct stat info {};
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        const int code = S_ISREG(info.st_mode) ? errno : EINVAL;
        ::close(fd);
        throw Exception("Cannot read " + path + " (" + systemErrorText(code) + ")");
    }
    // Read from the end block by block: only the newest lines up to limit are
    // parsed, so a long journal opens as fast as a short one.
    constexpr off_t blockSize = 256 * 1024;
    off_t position = info.st_size;
    std::string pending; // the start of a line whose beginning lies in an earlier block
    bool first = true;   // the last line of the file, which may be torn
    const auto takeLine = [&](std::string line) {
        const bool last = std::exchange(first, false);
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        if (line.empty() && last)
            return; // the file's closing line end
        if (line.find_first_not_of(" \t") == std::string::npos)
            return;
        if (contents.records.size() >= limit) {
            contents.truncated = true;
            return;
        }
        if (auto record = parseJournalLine(line))
            contents.records.push_back(std::move(*record));
        else
            ++contents.unreadLines;
    };
    std::string block;
    while (position > 0 && !contents.truncated) {
        const off_t size = position > blockSize ? blockSize : position;
        position -= size;
        block.resize(static_cast<std::size_t>(size));
        std::size_t got = 0;
        while (got < block.size()) {
            const ssize_t n = ::pread(fd, block.data() + got, block.size() - got,
                                      position + static_cast<off_t>(got));
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0) {
                const int code = n < 0 ? errno : EIO;
                ::close(fd);
                throw Exception("Cannot read " + path + " (" + systemErrorText(code) + ")");
            }
            got += static_cast<std::size_t>(n);
        }
        block += pending;
        std::size_t end = block.size();
        for (std::size_t i = block.size(); i-- > 0 && !contents.truncated;) {
            if (block[i] != '\n')
                continue;
            takeLine(block.substr(i + 1, end - i - 1));
            end = i;
        }
        pending = block.substr(0, end);
        if (contents.truncated)
            break;
    }
    if (!contents.truncated && (position == 0) && !pending.empty())
        takeLine(pending);
    ::close(fd);
    return contents;
}
