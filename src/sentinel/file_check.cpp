#include "sentinel/file_check.h"

#include "config/exceptions.h"
#include "config/file_system.h"
#include "config/work_folders.h"
#include "report/clock.h"
#include "report/logs.h"
#include "report/system_error.h"
#include "sentinel/fingerprint.h"
#include "sentinel/ftp_connection.h"
#include "sentinel/stop_signal.h"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace {

const std::string statusNormal = "NORMAL";
const std::string statusFixed = "!!!DIFFERENT!!! ==> FIXED !!!";
const std::string statusUploadError = "!!!DIFFERENT!!! ==> ERROR ON UPLOAD ORIGINAL FILE ";
const std::string statusNotUploaded =
    "!!!DIFFERENT!!! ==> NOT UPLOADED ORIGINAL FILE AS SET IN SETTINGS !!!";
// The mailed text of the last outcome ends in a blank, without the closing "!!!".
const std::string mailNotUploaded =
    "!!!DIFFERENT!!! ==> NOT UPLOADED ORIGINAL FILE AS SET IN SETTINGS ";

// Copies source to target without ever replacing an existing target and
// without a partly written file ever standing under the target's name: the
// bytes go to a hidden temporary file first, which is then linked into place.
bool copyWithoutOverwrite(const std::string& source, const std::string& target) {
    const auto slash = target.rfind('/');
    std::string temp = target.substr(0, slash + 1) + ".partial-XXXXXX";
    const int out = mkstemp(temp.data());
    if (out < 0)
        return false;
    const int in = ::open(source.c_str(), O_RDONLY | O_CLOEXEC);
    bool ok = in >= 0;
    char buffer[65536];
    while (ok) {
        const ssize_t n = ::read(in, buffer, sizeof buffer);
        if (n < 0) {
            ok = false;
        } else if (n == 0) {
            break;
        } else {
            ssize_t written = 0;
            while (ok && written < n) {
                const ssize_t w =
                    ::write(out, buffer + written, static_cast<std::size_t>(n - written));
                if (w <= 0)
                    ok = false;
                else
                    written += w;
            }
        }
    }
    if (in >= 0)
        ::close(in);
    ok = ::close(out) == 0 && ok;
    // link() refuses an existing target, which keeps the first copy of a content.
    ok = ok && (::link(temp.c_str(), target.c_str()) == 0 || errno == EEXIST);
    ::unlink(temp.c_str());
    return ok;
}

std::string notFetchedLine(const std::string& localPath, const std::string& cause) {
    return "Error #06 : File " + localPath + " not found in remote server (" + cause + ")";
}

} // namespace

FileCheck::FileCheck(std::string appFolder, FtpConnection& ftp, Logs& logs, ReportSender sendReport,
                     StopSignal& stop, std::chrono::milliseconds pause)
    : appFolder_(std::move(appFolder)), ftp_(ftp), logs_(logs), sendReport_(std::move(sendReport)),
      stop_(stop), pause_(pause) {}

std::string FileCheck::fileNameOf(const std::string& path) {
    const auto slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

bool FileCheck::pause() {
    return !stop_.waitFor(pause_);
}

std::string FileCheck::reportBody(const std::string& fileName,
                                  const std::string& statusText) const {
    const std::string date = logs_.clock().shortDate();
    const std::string time = logs_.clock().longTime();
    return "Date: " + date + " Time: " + time + " File: " + fileName + " Status: " + statusText;
}

void FileCheck::keepForeignCopy(const std::string& workCopy, const std::string& fileName) {
    const std::string folder = appFolder_ + "/Different Files/";
    try {
        const std::string target = folder + fileFingerprint(workCopy);
        if (isRegularFile(target))
            return;
        if (!copyWithoutOverwrite(workCopy, target))
            throw Exception("copy failed");
    } catch (...) {
        logs_.writeErrorLine("Error #05 : Cannot copy different file " + fileName + " to " +
                             folder);
    }
}

void FileCheck::checkMonitoredFile(const std::string& localPath, const std::string& remoteDirectory,
                                   const SentinelOptions& options) {
    if (!isRegularFile(localPath)) {
        logs_.writeErrorLine("Error #04 : File: " + localPath + " does not exist");
        return;
    }
    // The check deletes and rewrites the work copies and keeps foreign copies:
    // a master among them would be replaced by the live copy and lost.
    if (liesInWorkFolder(appFolder_, localPath)) {
        logs_.writeErrorLine("Error #15 : File: " + localPath +
                             " lies in the program's work folder and is not checked");
        return;
    }
    try {
        const std::string fileName = fileNameOf(localPath);
        const std::string workCopy = appFolder_ + "/TempWork/" + fileName;

        // A stop during the pauses or the download abandons the row quietly:
        // the connection is being closed under it, and its remains are no finding.
        if (!pause())
            return;
        if (isRegularFile(workCopy))
            ::unlink(workCopy.c_str());
        if (!pause())
            return;
        std::string transferFailure;
        if (!ftp_.downloadFile(remoteDirectory, fileName, workCopy, true, &transferFailure)) {
            if (!stop_.requested())
                logs_.writeErrorLine("Error #04.5 : Error downloading " + fileName);
            return;
        }
        if (stop_.requested())
            return;
        if (!transferFailure.empty()) {
            logs_.writeErrorLine(notFetchedLine(localPath, transferFailure));
            return;
        }

        const std::string activityLog = appFolder_ + "logs.txt";
        if (sameFingerprint(localPath, workCopy)) {
            logs_.writeActivityLine(activityLog, fileName, statusNormal);
            return;
        }

        if (options.saveDifferent && isDirectory(appFolder_ + "/Different Files/"))
            keepForeignCopy(workCopy, fileName);

        std::string status;
        std::string mailText;
        if (options.autoRepair) {
            if (ftp_.uploadFile(remoteDirectory, localPath, fileName))
                status = mailText = statusFixed;
            else
                status = mailText = statusUploadError + localPath;
        } else {
            status = statusNotUploaded;
            mailText = mailNotUploaded;
        }
        logs_.writeActivityLine(activityLog, fileName, status);
        if (options.sendMail && sendReport_)
            sendReport_(reportBody(fileName, mailText));
    } catch (const EFOpenError& error) {
        // A file that cannot be opened is named, so a local fault is not
        // taken for a remote one.
        const int code = errno;
        logs_.writeErrorLine(
            notFetchedLine(localPath, std::string(error.what()) + ": " + systemErrorText(code)));
    } catch (...) {
        const int code = errno;
        logs_.writeErrorLine(notFetchedLine(localPath, systemErrorText(code)));
    }
}
