#include "files/file_check.h"

#include "alerts/finding_reminders.h"
#include "base/clock.h"
#include "base/file_system.h"
#include "base/fingerprint.h"
#include "base/line_text.h"
#include "base/system_error.h"
#include "check/cycle_tally.h"
#include "check/statuses.h"
#include "check/stop_signal.h"
#include "config/own_files.h"
#include "config/work_folders.h"
#include "diff/mail_details.h"
#include "records/journal.h"
#include "records/logs.h"
#include "transport/ftp_connection.h"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace {

// Copies the work copy into the saved-copies folder under name without ever
// replacing an existing file there and without a partly written file ever
// standing under that name: the bytes go to a hidden temporary file first,
// which is then linked into place. Nothing is opened through a link.
// 0 or the errno value of the failure.
int copyWithoutOverwrite(const OwnFolder& from, const std::string& sourceName, const OwnFolder& to,
                         const std::string& name) {
    std::string temp;
    const int out = createTempFileIn(to.fd(), ".partial-", temp);
    if (out < 0)
        return errno;
    const int in = ::openat(from.fd(), sourceName.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    int error = in < 0 ? errno : 0;
    char buffer[65536];
    while (error == 0) {
        const ssize_t n = ::read(in, buffer, sizeof buffer);
        if (n < 0) {
            error = errno;
        } else if (n == 0) {
            break;
        } else {
            ssize_t written = 0;
            while (error == 0 && written < n) {
                const ssize_t w =
                    ::write(out, buffer + written, static_cast<std::size_t>(n - written));
                if (w < 0)
                    error = errno;
                else
                    written += w;
            }
        }
    }
    if (in >= 0)
        ::close(in);
    if (::close(out) != 0 && error == 0)
        error = errno;
    // link() refuses an existing target, which keeps the first copy of a content.
    if (error == 0 && ::linkat(to.fd(), temp.c_str(), to.fd(), name.c_str(), 0) != 0 &&
        errno != EEXIST)
        error = errno;
    ::unlinkat(to.fd(), temp.c_str(), 0);
    return error;
}

std::string remoteJoin(const std::string& folder, const std::string& name) {
    if (folder.empty() || folder.back() == '/')
        return folder + name;
    return folder + "/" + name;
}

std::int64_t sizeOf(const std::string& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 ? static_cast<std::int64_t>(info.st_size) : -1;
}

std::string notFetchedLine(const std::string& localPath, const std::string& cause) {
    return "Error #06 : File " + localPath + " not found in remote server (" + cause + ")";
}

} // namespace

FileCheck::FileCheck(std::string appFolder, FtpConnection& ftp, Logs& logs, ReportSender sendReport,
                     StopSignal& stop, CycleTally& tally, std::chrono::milliseconds pause,
                     Journal* journal, FindingReminders* reminders)
    : appFolder_(std::move(appFolder)), ftp_(ftp), logs_(logs), sendReport_(std::move(sendReport)),
      stop_(stop), tally_(tally), pause_(pause), journal_(journal), reminders_(reminders) {}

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
    return "Date: " + date + " Time: " + time + " File: " + singleLine(fileName) +
           " Status: " + singleLine(statusText);
}

bool FileCheck::keepForeignCopy(const OwnFolder& workFolder, const std::string& fileName,
                                const std::string& fingerprint) {
    const std::string folderText = appFolder_ + "/Different Files/";
    const std::string copyError =
        "Error #05 : Cannot copy different file " + fileName + " to " + folderText;
    // Made when missing (a folder set up by hand or by copying its files has
    // none); a link or a file in its place is refused, never written through.
    const OwnFolder kept = OwnFolder::open(appFolder_ + "Different Files", true);
    if (!kept.isOpen()) {
        logs_.writeErrorLine(copyError + (kept.notARealFolder()
                                              ? std::string(" (not a real folder)")
                                              : " (" + systemErrorText(kept.error()) + ")"));
        return false;
    }
    struct stat info {};
    if (::fstatat(kept.fd(), fingerprint.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0)
        return S_ISREG(info.st_mode);
    if (const int error = copyWithoutOverwrite(workFolder, fileName, kept, fingerprint)) {
        logs_.writeErrorLine(copyError + " (" + systemErrorText(error) + ")");
        return false;
    }
    return true;
}

void FileCheck::checkMonitoredFile(const std::string& localPath, const std::string& remoteDirectory,
                                   const SentinelOptions& options, const OwnFolder& workFolder) {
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
        // Whatever stands under the name goes, a link included (never what
        // it points to): the comparison must read only what is downloaded now.
        if (workFolder.isOpen())
            removeEntry(workFolder.fd(), fileName);
        if (!pause())
            return;
        int localError = 0;
        std::string transferFailure;
        bool missingOnServer = false;
        if (!ftp_.downloadFile(remoteDirectory, fileName, workFolder, fileName, true, localError,
                               &transferFailure, &missingOnServer)) {
            if (!stop_.requested())
                logs_.writeErrorLine("Error #04.5 : Error downloading " + fileName +
                                     (localError ? " (" + systemErrorText(localError) + ")" : ""));
            return;
        }
        if (stop_.requested())
            return;
        // "Not found" only when the server says so; a transfer that broke on
        // a file that is there is a failed download, with its cause.
        if (!transferFailure.empty()) {
            logs_.writeErrorLine(missingOnServer ? notFetchedLine(localPath, transferFailure)
                                                 : "Error #04.5 : Error downloading " + fileName +
                                                       " (" + transferFailure + ")");
            return;
        }

        const std::string activityLog = appFolder_ + "logs.txt";
        // The master is read first: when it cannot be, the copy is not read either.
        const std::string masterFingerprint = fileFingerprint(localPath);
        const std::string foreignFingerprint = fileFingerprint(workCopy);
        tally_.addVerified(); // a listed file is downloaded and compared every cycle
        if (masterFingerprint == foreignFingerprint) {
            tally_.addChecked();
            logs_.writeActivityLine(activityLog, fileName, statusNormal);
            return;
        }
        tally_.addChecked();
        tally_.addDifferent();

        FindingRecord record;
        record.row = FindingRecord::Row::File;
        record.file = singleLine(fileName);
        record.localPath = localPath;
        record.remoteFolder = remoteDirectory;
        record.remotePath = remoteJoin(remoteDirectory, fileName);
        record.masterFingerprint = masterFingerprint;
        record.foreignFingerprint = foreignFingerprint;
        record.foreignSize = sizeOf(workCopy);
        record.server = options.server;
        if (options.saveDifferent && keepForeignCopy(workFolder, fileName, foreignFingerprint))
            record.keptCopy = foreignFingerprint;
        // Taken from the work copy now, before anything else can touch it.
        std::string details;
        if (options.mailDetails && options.sendsReports() && sendReport_)
            details = findingDetailsText({remoteDirectory, localPath, workCopy, record.remotePath,
                                          masterFingerprint, foreignFingerprint});

        std::string status;
        std::string mailText;
        if (options.autoRepair) {
            if (ftp_.uploadFile(remoteDirectory, localPath, fileName)) {
                status = mailText = statusFixed;
                tally_.addFixed();
            } else {
                status = mailText = statusUploadError + singleLine(localPath);
            }
        } else {
            status = statusNotUploaded;
            mailText = mailNotUploaded;
        }
        logs_.writeActivityLine(activityLog, fileName, status);
        const std::string remotePath = record.remotePath;
        record.status = status;
        if (journal_)
            journal_->append(record);
        if (options.sendsReports() && sendReport_) {
            // The same live copy found again unrepaired is no news: the reminder repeats it.
            const std::string identity = "file\n" + localPath + "\n" + remotePath + "\n" + status +
                                         "\n" + foreignFingerprint;
            if (!reminders_ ||
                reminders_->admit(identity, "File: " + remotePath + " Status: " + mailText,
                                  status == statusFixed)) {
                OutgoingReport report(ReportKind::FileRow,
                                      reportBody(fileName, mailText) +
                                          (details.empty() ? std::string() : "\r\n\r\n" + details),
                                      options.server);
                report.findings.push_back(std::move(record));
                report.byMail = options.sendMail;
                const bool sent = sendReport_(report).empty();
                if (reminders_ && sent)
                    reminders_->confirmPending();
                else if (reminders_)
                    reminders_->dropPending();
            }
        }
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
