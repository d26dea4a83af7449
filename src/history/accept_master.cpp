#include "history/accept_master.h"
#include "base/file_system.h"

#include "base/fingerprint.h"
#include "base/system_error.h"
#include "config/own_files.h"
#include "config/work_folders.h"
#include "transport/ftp_address.h"
#include "transport/ftp_session.h"
#include "transport/transport_setup.h"

#include <cctype>
#include <cerrno>
#include <ctime>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <variant>

namespace {

std::string baseName(const std::string& path) {
    const auto slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string folderOf(const std::string& path) {
    const auto slash = path.rfind('/');
    if (slash == std::string::npos)
        return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

// Fingerprints are 32 hexadecimal digits; anything else could name a path.
bool isFingerprintName(const std::string& name) {
    if (name.size() != 32)
        return false;
    for (const char c : name)
        if (!std::isxdigit(static_cast<unsigned char>(c)))
            return false;
    return true;
}

bool sameFingerprintText(const std::string& a, const std::string& b) {
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (std::toupper(static_cast<unsigned char>(a[i])) !=
            std::toupper(static_cast<unsigned char>(b[i])))
            return false;
    return true;
}

std::string stampOf(std::chrono::system_clock::time_point now) {
    const std::time_t seconds = std::chrono::system_clock::to_time_t(now);
    std::tm local{};
    localtime_r(&seconds, &local);
    char buffer[32];
    std::strftime(buffer, sizeof buffer, "%Y%m%d-%H%M%S", &local);
    return buffer;
}

// A descriptor that closes itself.
struct Descriptor {
    int fd = -1;
    explicit Descriptor(int value) : fd(value) {}
    ~Descriptor() {
        if (fd >= 0)
            ::close(fd);
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
};

AcceptOutcome refused(std::string error) {
    AcceptOutcome outcome;
    outcome.error = std::move(error);
    return outcome;
}

} // namespace

AcceptOutcome acceptAsNewMaster(const std::string& appFolder, const FindingRecord& record,
                                std::chrono::system_clock::time_point now) {
    const std::string& master = record.localPath;
    if (record.keptCopy.empty())
        return refused("No copy of " + record.file +
                       " was kept from the server (\"Save the different files\" was off), so "
                       "there is nothing to accept.");
    if (!isFingerprintName(record.keptCopy))
        return refused("The kept copy's name " + record.keptCopy + " is not a fingerprint.");
    if (master.empty() || master.back() == '/')
        return refused("The finding names no master file.");
    if (liesInWorkFolder(appFolder, master))
        return refused("The master " + master +
                       " lies in the program's work folder; it is never replaced there.");

    // The kept copy, read through its folder without following a link.
    const std::string keptPath = appFolder + "Different Files/" + record.keptCopy;
    const OwnFolder kept = OwnFolder::open(appFolder + "Different Files", false);
    if (!kept.isOpen())
        return refused("Cannot read " + keptPath + " (" + systemErrorText(kept.error()) + ").");
    std::string content;
    {
        const Descriptor in(
            ::openat(kept.fd(), record.keptCopy.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
        struct stat info {};
        if (in.fd < 0 || ::fstat(in.fd, &info) != 0)
            return refused("Cannot read " + keptPath + " (" + systemErrorText(errno) + ").");
        if (!S_ISREG(info.st_mode))
            return refused("Cannot read " + keptPath + " (" + systemErrorText(EINVAL) + ").");
        if (const int error = readAll(in.fd, content))
            return refused("Cannot read " + keptPath + " (" + systemErrorText(error) + ").");
    }
    TMD5 md5;
    md5.Update(content.data(), static_cast<std::uint32_t>(content.size()));
    const std::string fingerprint = md5.DigestText();
    if (!sameFingerprintText(fingerprint, record.keptCopy) ||
        (!record.foreignFingerprint.empty() &&
         !sameFingerprintText(fingerprint, record.foreignFingerprint)))
        return refused("The kept copy " + keptPath +
                       " is not the file this finding found on the server (its fingerprint is " +
                       fingerprint + "); the master was not replaced.");

    // Everything happens by name in the master's folder, held open, so
    // neither the master nor the new file is reached through a link.
    const std::string folder = folderOf(master);
    const std::string name = baseName(master);
    const Descriptor dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dir.fd < 0)
        return refused("Cannot open the folder " + folder + " (" + systemErrorText(errno) + ").");
    struct stat old {};
    bool hadMaster = true;
    if (::fstatat(dir.fd, name.c_str(), &old, AT_SYMLINK_NOFOLLOW) != 0) {
        if (errno != ENOENT)
            return refused("Cannot read " + master + " (" + systemErrorText(errno) + ").");
        hadMaster = false;
    } else if (S_ISLNK(old.st_mode)) {
        return refused("The master " + master +
                       " is a symbolic link; it is never replaced through one.");
    } else if (!S_ISREG(old.st_mode)) {
        return refused("The master " + master + " is not a file.");
    }

    std::string temp;
    const Descriptor out(createTempFileIn(dir.fd, "." + name + ".new-", temp));
    if (out.fd < 0)
        return refused("Cannot write in " + folder + " (" + systemErrorText(errno) +
                       "); the master was not replaced.");
    const auto fail = [&](int error, const std::string& what) {
        ::unlinkat(dir.fd, temp.c_str(), 0);
        return refused(what + " (" + systemErrorText(error) + "); the master was not replaced.");
    };
    const mode_t mode = hadMaster ? (old.st_mode & 07777) : 0644;
    if (const int error = writeAll(out.fd, content))
        return fail(error, "Cannot write " + folder + "/" + temp);
    if (::fchmod(out.fd, mode) != 0 || ::fsync(out.fd) != 0)
        return fail(errno, "Cannot write " + folder + "/" + temp);
    if (hadMaster && ::geteuid() == 0)
        (void)::fchown(out.fd, old.st_uid, old.st_gid); // root keeps the owner's file the owner's

    // The old master stays as it is under its backup name: a second link to
    // the same file, so its bytes, mode and times are untouched.
    AcceptOutcome outcome;
    if (hadMaster) {
        const std::string stem = name + ".bak-" + stampOf(now);
        std::string backup = stem;
        for (int n = 2;; ++n) {
            if (::linkat(dir.fd, name.c_str(), dir.fd, backup.c_str(), 0) == 0)
                break;
            if (errno != EEXIST || n > 1000)
                return fail(errno, "Cannot keep the old master as " + folder + "/" + backup);
            backup = stem + "-" + std::to_string(n);
        }
        outcome.backupPath = folder + "/" + backup;
    }
    if (::renameat(dir.fd, temp.c_str(), dir.fd, name.c_str()) != 0) {
        const int error = errno;
        if (hadMaster)
            ::unlinkat(dir.fd, baseName(outcome.backupPath).c_str(), 0);
        return fail(error, "Cannot replace " + master);
    }
    outcome.replaced = true;
    return outcome;
}

std::string putMasterOnServer(const std::string& appFolder, const FindingRecord& record,
                              const SentinelOptions& options, const FtpTimings& timings) {
    if (!record.server.empty() && record.server != options.server)
        return "The finding was made on " + record.server + ", but the settings now name " +
               options.server + "; the master was not uploaded.";
    const std::string& master = record.localPath;
    const std::string name = baseName(master);
    const std::string remotePath = record.remotePath.empty() ? name : record.remotePath;
    const Descriptor in(::open(master.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    struct stat info {};
    if (in.fd < 0 || ::fstat(in.fd, &info) != 0)
        return "Cannot read " + master + " (" + systemErrorText(errno) + ").";
    if (!S_ISREG(info.st_mode))
        return "Cannot read " + master + " (" + systemErrorText(EINVAL) + ").";

    const auto address = parseFtpAddress(options.server, options.port);
    if (const auto* problem = std::get_if<std::string>(&address))
        return "Cannot connect to " + options.server + " (" + *problem + ").";
    // A session of its own, as the folder rows use, so a running check's
    // connection is never shared.
    FtpSession session(std::get<FtpAddress>(address), options.userName, options.password, timings,
                       transportOptionsFor(appFolder));
    if (!session.login())
        return "Cannot connect to " + options.server + " (" + session.failureText() + ").";
    // A path under a folder row may lie in folders the server lost since.
    const bool createFolders = record.row == FindingRecord::Row::Folder;
    if (!session.store(record.remoteFolder, name, in.fd, info.st_size, createFolders))
        return "Cannot upload " + remotePath + " (" + session.failureText() + ").";
    return "";
}
