#include "base/fingerprint.h"

#include "base/exceptions.h"
#include "base/md5_transform.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr std::size_t readBufferSize = 8192;
constexpr char hexDigits[] = "0123456789ABCDEF";

void storeWordLittleEndian(std::uint8_t* out, std::uint32_t word) {
    out[0] = static_cast<std::uint8_t>(word);
    out[1] = static_cast<std::uint8_t>(word >> 8);
    out[2] = static_cast<std::uint8_t>(word >> 16);
    out[3] = static_cast<std::uint8_t>(word >> 24);
}

// Throws with errno kept as the cause, for the caller's error line.
[[noreturn]] void raiseKeepingErrno(const std::string& message, int cause) {
    EFOpenError error(message);
    errno = cause;
    throw error;
}

// Closes the descriptor on every path; keeps errno so that a failure that is
// being reported is not masked by the close.
class FileDescriptor {
public:
    explicit FileDescriptor(int fd) : fd_(fd) {}
    ~FileDescriptor() {
        const int saved = errno;
        ::close(fd_);
        errno = saved;
    }
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    int get() const { return fd_; }

private:
    int fd_;
};

// Closes fd after a failure to open it properly, keeping that failure's errno.
int abandon(int fd, int cause) {
    ::close(fd);
    errno = cause;
    return -1;
}

// Opens the file for reading the way the fingerprint needs it. POSIX has no
// share modes; the stand-in for "others may read, none may write" is a shared
// open-file-description lock: a file that another program holds under a write
// lock cannot be opened, and writers that lock are kept out while we read.
// Only regular files count as files (a directory or FIFO cannot be opened).
int openForFingerprint(const std::string& path) {
    // O_NONBLOCK so that a FIFO under the path cannot hang the caller.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0)
        return -1;
    struct stat info {};
    if (::fstat(fd, &info) != 0)
        return abandon(fd, errno);
    if (!S_ISREG(info.st_mode))
        return abandon(fd, S_ISDIR(info.st_mode) ? EISDIR : EINVAL);
    struct flock lock {};
    lock.l_type = F_RDLCK;
    lock.l_whence = SEEK_SET;
    if (::fcntl(fd, F_OFD_SETLK, &lock) != 0 && (errno == EAGAIN || errno == EACCES))
        return abandon(fd, errno); // held for writing by someone else
    // Other lock failures (a file system without locks) do not stop the read.
    return fd;
}

// Fills buffer as far as the file allows: short reads are retried, so fewer
// than size bytes means the end of the file. Returns -1 on a read error.
ssize_t readBlock(int fd, std::uint8_t* buffer, std::size_t size) {
    std::size_t filled = 0;
    while (filled < size) {
        const ssize_t got = ::read(fd, buffer + filled, size - filled);
        if (got < 0) {
            if (errno == EINTR)
                continue;
            return -1;
        }
        if (got == 0)
            break;
        filled += static_cast<std::size_t>(got);
    }
    return static_cast<ssize_t>(filled);
}

} // namespace

void TCustomMD5::Reset() {
    bitCountLow_ = 0;
    bitCountHigh_ = 0;
    buffered_ = 0;
    state_ = {0x67452301u, 0xefcdab89u, 0x98badcfeu, 0x10325476u};
    stale_ = true;
}

void TCustomMD5::Update(const void* bytes, std::uint32_t count) {
    const auto* input = static_cast<const std::uint8_t*>(bytes);
    const std::uint32_t previousLow = bitCountLow_;
    bitCountLow_ += count << 3;
    if (bitCountLow_ < previousLow)
        ++bitCountHigh_;
    bitCountHigh_ += count >> 29;
    stale_ = true;

    if (buffered_ != 0) {
        const std::uint32_t taken = std::min(64u - buffered_, count);
        std::memcpy(block_.data() + buffered_, input, taken);
        buffered_ += taken;
        input += taken;
        count -= taken;
        if (buffered_ < 64)
            return;
        md5TransformBlocks(state_, block_.data(), 1);
        buffered_ = 0;
    }
    // Whole blocks straight from the caller's bytes, without a copy.
    const std::uint32_t wholeBlocks = count / 64;
    if (wholeBlocks != 0) {
        md5TransformBlocks(state_, input, wholeBlocks);
        input += std::size_t{wholeBlocks} * 64;
        count -= wholeBlocks * 64;
    }
    if (count != 0)
        std::memcpy(block_.data(), input, count);
    buffered_ = count;
}

std::array<std::uint8_t, 16> TCustomMD5::Digest() {
    if (stale_) {
        // Padding is applied to copies: the running state stays as it is.
        digest_ = state_;
        std::array<std::uint8_t, 64> last{};
        std::memcpy(last.data(), block_.data(), buffered_);
        last[buffered_] = 0x80;
        if (buffered_ + 1 > 56) {
            md5TransformBlocks(digest_, last.data(), 1);
            last.fill(0);
        }
        storeWordLittleEndian(last.data() + 56, bitCountLow_);
        storeWordLittleEndian(last.data() + 60, bitCountHigh_);
        md5TransformBlocks(digest_, last.data(), 1);
        stale_ = false;
    }
    std::array<std::uint8_t, 16> result{};
    for (std::size_t i = 0; i < 4; ++i)
        storeWordLittleEndian(result.data() + 4 * i, digest_[i]);
    return result;
}

std::string TCustomMD5::DigestText() {
    const auto digest = Digest();
    std::string text;
    text.reserve(32);
    for (const std::uint8_t byte : digest) {
        text.push_back(hexDigits[byte >> 4]);
        text.push_back(hexDigits[byte & 0x0F]);
    }
    return text;
}

void TCustomMD5::AddFile(const std::string& path) {
    const auto buffer = std::make_unique<std::uint8_t[]>(readBufferSize);
    const int fd = openForFingerprint(path);
    if (fd < 0)
        raiseKeepingErrno("Cannot open file " + path, errno);
    FileDescriptor file(fd);
    for (;;) {
        const ssize_t got = readBlock(file.get(), buffer.get(), readBufferSize);
        // A failed read must not feed anything into the digest, and a silent
        // stop would pass a partial file off as a whole one: raise instead.
        if (got < 0)
            raiseKeepingErrno("Cannot read file " + path, errno);
        if (got != 0)
            Update(buffer.get(), static_cast<std::uint32_t>(got));
        if (static_cast<std::size_t>(got) < readBufferSize)
            break;
    }
}

std::string fileFingerprint(const std::string& path) {
    TMD5 md5;
    md5.AddFile(path);
    return md5.DigestText().substr(0, 32);
}

bool sameFingerprint(const std::string& first, const std::string& second) {
    const std::string firstText = fileFingerprint(first);
    const std::string secondText = fileFingerprint(second);
    return firstText == secondText;
}
