#include "site/row_check.h"

#include "base/file_system.h"
#include "base/fingerprint.h"
#include "base/system_error.h"
#include "config/own_files.h"
#include "transport/ftp_session.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace site_detail {

std::optional<RowCheck::Fetched> RowCheck::fetch(FtpSession& session, const std::string& relative,
                                                 bool keepCopy) {
    if (!liesBelow(relative, "downloaded"))
        return std::nullopt;
    if (keepCopy && !workFolder_.isOpen()) {
        error("Cannot download " + singleLine(remotePathOf(relative)) + " (" +
              systemErrorText(workFolder_.error()) + ")");
        return std::nullopt;
    }
    Fetched fetched;
    int fd = -1;
    if (keepCopy) {
        std::string temp;
        fd = createTempFileIn(workFolder_.fd(), ".download-", temp);
        if (fd < 0) {
            error("Cannot download " + singleLine(remotePathOf(relative)) + " (" +
                  systemErrorText(errno) + ")");
            return std::nullopt;
        }
        fetched.temp = temp;
    }
    TMD5 md5;
    const bool received = session.retrieveByPath(
        remoteFolderOf(relative), baseName(relative),
        [&md5, fd](const char* data, std::size_t size) {
            md5.Update(data, static_cast<std::uint32_t>(size));
            return fd < 0 ? 0 : writeAll(fd, data, size);
        },
        [&md5, fd] {
            // Tried again on a new data connection: from the first byte.
            md5.Reset();
            return fd < 0 || (::ftruncate(fd, 0) == 0 && ::lseek(fd, 0, SEEK_SET) == 0);
        });
    const int localError = session.localWriteError();
    const bool closed = fd < 0 || ::close(fd) == 0;
    if (received && closed && localError == 0) {
        fetched.fingerprint = md5.DigestText().substr(0, 32);
        return fetched;
    }
    if (fetched.temp)
        dropTemp(*fetched.temp);
    if (!session.cancelled())
        error("Cannot download " + singleLine(remotePathOf(relative)) + " (" +
              (localError ? systemErrorText(localError) : session.failureText()) + ")");
    return std::nullopt;
}

void RowCheck::dropTemp(const std::string& temp) const {
    ::unlinkat(workFolder_.fd(), temp.c_str(), 0);
}

bool RowCheck::keep(const std::string& temp, const std::string& relative, bool create,
                    std::string* keptName) {
    const std::string folderText = appFolder_ + "Different Files/";
    const OwnFolder kept = OwnFolder::open(appFolder_ + "Different Files", create);
    if (!kept.isOpen()) {
        if (create || kept.notARealFolder())
            error("Cannot copy different file " + singleLine(relative) + " to " + folderText +
                  " (" + systemErrorText(kept.error()) + ")");
        return !create;
    }
    try {
        const std::string name = fileFingerprint(tempPath(temp));
        if (::linkat(workFolder_.fd(), temp.c_str(), kept.fd(), name.c_str(), 0) == 0 ||
            errno == EEXIST) {
            if (keptName)
                *keptName = name;
            return true;
        }
        if (errno != EXDEV) {
            error("Cannot copy different file " + singleLine(relative) + " to " + folderText +
                  " (" + systemErrorText(errno) + ")");
            return false;
        }
        const bool copied = copyAcross(temp, kept, name, relative, folderText);
        if (copied && keptName)
            *keptName = name;
        return copied;
    } catch (...) {
        error("Cannot copy different file " + singleLine(relative) + " to " + folderText);
        return false;
    }
}

bool RowCheck::copyAcross(const std::string& temp, const OwnFolder& kept, const std::string& name,
                          const std::string& relative, const std::string& folderText) {
    std::string content;
    if (readWholeFile(tempPath(temp), content) == 0) {
        std::string partial;
        const int out = createTempFileIn(kept.fd(), ".partial-", partial);
        if (out >= 0) {
            const bool written = writeAll(out, content) == 0;
            const bool closed = ::close(out) == 0;
            const bool linked =
                written && closed &&
                (::linkat(kept.fd(), partial.c_str(), kept.fd(), name.c_str(), 0) == 0 ||
                 errno == EEXIST);
            ::unlinkat(kept.fd(), partial.c_str(), 0);
            if (linked)
                return true;
        }
    }
    error("Cannot copy different file " + singleLine(relative) + " to " + folderText + " (" +
          systemErrorText(errno) + ")");
    return false;
}

bool RowCheck::upload(FtpSession& session, const std::string& relative, bool createFolders) {
    if (!liesBelow(relative, "uploaded"))
        return false;
    const std::string master = localPathOf(relative);
    const int fd = ::open(master.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    struct stat info {};
    if (fd < 0 || ::fstat(fd, &info) != 0) {
        const int code = errno;
        if (fd >= 0)
            ::close(fd);
        error("Cannot upload " + singleLine(remotePathOf(relative)) + " (" + master + ": " +
              systemErrorText(code) + ")");
        return false;
    }
    const bool stored = session.store(remoteFolderOf(relative), baseName(relative), fd,
                                      info.st_size, createFolders);
    ::close(fd);
    if (!stored && !session.cancelled())
        error("Cannot upload " + singleLine(remotePathOf(relative)) + " (" + session.failureText() +
              ")");
    return stored;
}

} // namespace site_detail
