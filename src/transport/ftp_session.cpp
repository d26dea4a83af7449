#include "transport/ftp_session.h"

#include "base/system_error.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <ctime>
#include <initializer_list>
#include <optional>
#include <string_view>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// Larger reads and writes roughly double loopback throughput over the default.
constexpr long transferBufferSize = 512 * 1024;

long wholeSeconds(std::chrono::milliseconds duration) {
    const auto seconds = (duration.count() + 999) / 1000;
    return std::max<long>(1, static_cast<long>(seconds));
}

// A reply line fit for a one-line log entry.
std::string oneLine(const char* data, std::size_t size) {
    std::string line(data, size);
    while (!line.empty() && (line.back() == '\r' || line.back() == '\n' || line.back() == ' '))
        line.pop_back();
    std::replace_if(
        line.begin(), line.end(), [](char c) { return static_cast<unsigned char>(c) < 0x20; }, ' ');
    return line;
}

// Failures that mean the connection is gone rather than a refusal by a server
// that is still answering.
bool losesTheConnection(CURLcode code) {
    switch (code) {
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_CONNECT:
    case CURLE_OPERATION_TIMEDOUT:
    case CURLE_SEND_ERROR:
    case CURLE_RECV_ERROR:
    case CURLE_GOT_NOTHING:
    case CURLE_PARTIAL_FILE:
    case CURLE_WEIRD_SERVER_REPLY:
    case CURLE_FTP_ACCEPT_FAILED:
    case CURLE_FTP_ACCEPT_TIMEOUT:
    case CURLE_FTP_CANT_GET_HOST:
        return true;
    default:
        return false;
    }
}

// A file name that can go into a quoted command without adding another one.
bool fitsInACommand(const std::string& name) {
    return std::none_of(name.begin(), name.end(),
                        [](char c) { return static_cast<unsigned char>(c) < 0x20; });
}

// The folder a "257" reply names: between its first quote and the next one
// that is not doubled (RFC 959); empty unless an absolute path.
std::string quotedFolder(const std::string& reply) {
    const auto open = reply.find('"');
    if (open == std::string::npos)
        return {};
    std::string folder;
    for (std::size_t i = open + 1; i < reply.size(); ++i) {
        if (reply[i] != '"') {
            folder += reply[i];
        } else if (i + 1 < reply.size() && reply[i + 1] == '"') {
            folder += '"';
            ++i;
        } else {
            return folder.starts_with('/') ? folder : std::string();
        }
    }
    return {};
}

// A listing's final reply that owns up to leaving entries out, as Pure-FTPd's
// "226 Output truncated to 10000 matches" does.
bool saysCutShort(const std::string& reply) {
    std::string lower(reply);
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return lower.find("truncated") != std::string::npos;
}

// FTP commands for libcurl to send around a transfer, freed with the list.
class CommandList {
public:
    CommandList(std::initializer_list<std::string> commands) {
        for (const auto& command : commands)
            if (curl_slist* longer = curl_slist_append(list_, command.c_str()))
                list_ = longer;
    }
    ~CommandList() { curl_slist_free_all(list_); }
    CommandList(const CommandList&) = delete;
    CommandList& operator=(const CommandList&) = delete;
    curl_slist* get() const { return list_; }

private:
    curl_slist* list_ = nullptr;
};

} // namespace

std::string FtpSession::uploadNameFor(const std::string& fileName) {
    return ".bq-upload-" + fileName;
}

FtpSession::FtpSession(const FtpAddress& address, const std::string& userName,
                       const std::string& password, const FtpTimings& timings,
                       const TransportOptions& options)
    : address_(address), trust_(options.trust, address), baseUrl_(baseUrlFor(address)) {
    if (baseUrl_.empty())
        return;
    multi_ = curl_multi_init();
    handle_ = curl_easy_init();
    if (!handle_ || !multi_)
        return;
    const long stall = wholeSeconds(timings.stallTimeout);
    const long minimumSpeed = static_cast<long>(std::max<std::int64_t>(1, timings.minimumSpeed));
    stallSeconds_ = stall;
    fingerprintSeconds_ = std::min(stall, wholeSeconds(timings.fingerprintTimeout));
    curl_easy_setopt(handle_, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(handle_, CURLOPT_PROXY, ""); // direct, whatever the environment says
    setupProblem_ = applyTransport(handle_, address_, userName, password, options, trust_);
    curl_easy_setopt(handle_, CURLOPT_FTP_FILEMETHOD, static_cast<long>(CURLFTPMETHOD_SINGLECWD));
    curl_easy_setopt(handle_, CURLOPT_TRANSFERTEXT, 0L); // binary
    curl_easy_setopt(handle_, CURLOPT_CONNECTTIMEOUT_MS,
                     static_cast<long>(timings.connectTimeout.count()));
    curl_easy_setopt(handle_, CURLOPT_SERVER_RESPONSE_TIMEOUT, stall);
    curl_easy_setopt(handle_, CURLOPT_LOW_SPEED_LIMIT, minimumSpeed);
    curl_easy_setopt(handle_, CURLOPT_LOW_SPEED_TIME, stall);
    curl_easy_setopt(handle_, CURLOPT_BUFFERSIZE, transferBufferSize);
    curl_easy_setopt(handle_, CURLOPT_UPLOAD_BUFFERSIZE, transferBufferSize);
    curl_easy_setopt(handle_, CURLOPT_ERRORBUFFER, errorBuffer_);
    curl_easy_setopt(handle_, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(handle_, CURLOPT_XFERINFOFUNCTION, &FtpSession::onProgress);
    curl_easy_setopt(handle_, CURLOPT_XFERINFODATA, this);
    // The debug hook only keeps the server's last reply line; nothing is printed.
    curl_easy_setopt(handle_, CURLOPT_DEBUGFUNCTION, &FtpSession::onDebug);
    curl_easy_setopt(handle_, CURLOPT_DEBUGDATA, this);
    curl_easy_setopt(handle_, CURLOPT_VERBOSE, 1L);
    curl_easy_setopt(handle_, CURLOPT_OPENSOCKETFUNCTION, &FtpSession::openSocket);
    curl_easy_setopt(handle_, CURLOPT_OPENSOCKETDATA, this);
    curl_easy_setopt(handle_, CURLOPT_CLOSESOCKETFUNCTION, &FtpSession::closeSocket);
    curl_easy_setopt(handle_, CURLOPT_CLOSESOCKETDATA, this);
}

FtpSession::~FtpSession() {
    // The connection lives in the multi handle's pool: closing that sends QUIT
    // on a live connection, while this session's callbacks are still valid.
    if (multi_)
        curl_multi_cleanup(multi_);
    if (handle_)
        curl_easy_cleanup(handle_);
}

std::string FtpSession::pathUrl(const std::string& directory, const std::string& fileName) const {
    return baseUrl_ + transferPath(address_.transport, directory, fileName);
}

bool FtpSession::perform(const std::string& url) {
    lastReply_.clear();
    failureText_.clear();
    failureCode_ = CURLE_OK;
    connectionLost_ = false;
    directoryReached_ = false;
    errorBuffer_[0] = '\0';
    trust_.clear();
    if (!handle_ || !multi_ || cancelled_) {
        failureCode_ = CURLE_ABORTED_BY_CALLBACK;
        failureText_ = curl_easy_strerror(CURLE_ABORTED_BY_CALLBACK);
        return false;
    }
    if (!setupProblem_.empty()) {
        failureCode_ = CURLE_LOGIN_DENIED;
        failureText_ = setupProblem_;
        return false;
    }
    curl_easy_setopt(handle_, CURLOPT_URL, url.c_str());
    const CURLcode code = runTransfer();
    if (code == CURLE_OK)
        return true;
    failureCode_ = code;
    connectionLost_ = !cancelled_ && losesTheConnection(code);
    failureText_ = describeFailure(code, localFile_ ? localFile_->error : 0);
    return false;
}

bool FtpSession::transfer(const std::string& url, LocalFile& local) {
    localFile_ = &local;
    bool done = perform(url);
    if (!done && dataConnectionRefused() && startOver(local))
        done = perform(url);
    localFile_ = nullptr;
    return done;
}

// A refused or dropped data connection is often a passing clash over a
// passive port (Pure-FTPd: "425 Unable to identify the local data socket"),
// worth one more try while the control connection answers.
bool FtpSession::dataConnectionRefused() const {
    if (isSftp() || cancelled_ || (localFile_ && localFile_->error != 0))
        return false;
    return lastReply_.starts_with("425") || lastReply_.starts_with("426");
}

bool FtpSession::startOver(LocalFile& local) {
    const bool untouched = local.moved == 0;
    local.moved = 0;
    if (local.sink)
        return untouched || (local.restart && *local.restart && (*local.restart)());
    if (local.source)
        return ::lseek(local.fd, 0, SEEK_SET) == 0;
    return untouched || (::ftruncate(local.fd, 0) == 0 && ::lseek(local.fd, 0, SEEK_SET) == 0);
}

// The cause of a failure in words fit for one log line: the local file's own
// error, a time-out or a missing file as the system words them, the server's
// reply when it refused, otherwise libcurl's account.
std::string FtpSession::describeFailure(CURLcode code, int localError) const {
    if ((code == CURLE_WRITE_ERROR || code == CURLE_READ_ERROR ||
         code == CURLE_ABORTED_BY_CALLBACK) &&
        localError != 0)
        return systemErrorText(localError);
    if (!trust_.refusal().empty())
        return trust_.refusal();
    if (code == CURLE_USE_SSL_FAILED)
        return "the server refused TLS (AUTH TLS); nothing was sent in the clear";
    if (isSftp() && code == CURLE_LOGIN_DENIED && errorBuffer_[0] != '\0')
        return oneLine(errorBuffer_, std::string_view(errorBuffer_).size()) +
               " (user name, password, or key and its passphrase)";
    // libcurl takes any 421 for a time-out; the server's words say more
    // ("421 Too many connections ...").
    if (code == CURLE_OPERATION_TIMEDOUT && lastReply_.starts_with("421"))
        return lastReply_;
    if (code == CURLE_OPERATION_TIMEDOUT)
        return systemErrorText(ETIMEDOUT);
    if (code == CURLE_REMOTE_FILE_NOT_FOUND)
        return systemErrorText(ENOENT);
    if (code == CURLE_COULDNT_CONNECT) {
        long osError = 0;
        curl_easy_getinfo(handle_, CURLINFO_OS_ERRNO, &osError);
        if (osError != 0)
            return systemErrorText(static_cast<int>(osError));
    }
    long reply = 0;
    curl_easy_getinfo(handle_, CURLINFO_RESPONSE_CODE, &reply);
    if (!losesTheConnection(code) && reply >= 400 && lastReply_.starts_with(std::to_string(reply)))
        return lastReply_;
    if (errorBuffer_[0] != '\0')
        return oneLine(errorBuffer_, std::string_view(errorBuffer_).size());
    return curl_easy_strerror(code);
}

// Drives one transfer with a short poll instead of curl_easy_perform: libcurl
// can take a transfer's final reply into its buffer together with the end of
// the data and then sleep out its one-second wait for socket activity, which
// cost a second on about one small download in five. A 5 ms poll bounds that.
CURLcode FtpSession::runTransfer() {
    if (curl_multi_add_handle(multi_, handle_) != CURLM_OK)
        return CURLE_FAILED_INIT;
    CURLcode result = CURLE_FAILED_INIT;
    for (;;) {
        int running = 0;
        if (curl_multi_perform(multi_, &running) != CURLM_OK)
            break;
        bool done = false;
        int queued = 0;
        while (CURLMsg* message = curl_multi_info_read(multi_, &queued)) {
            if (message->msg == CURLMSG_DONE && message->easy_handle == handle_) {
                result = message->data.result;
                done = true;
            }
        }
        if (done || running == 0)
            break;
        if (curl_multi_poll(multi_, nullptr, 0, 5, nullptr) != CURLM_OK)
            break;
    }
    curl_multi_remove_handle(multi_, handle_);
    return result;
}

bool FtpSession::login() {
    if (!handle_)
        return false;
    curl_easy_setopt(handle_, CURLOPT_NOBODY, 1L);
    curl_easy_setopt(handle_, CURLOPT_UPLOAD, 0L);
    const auto start = std::chrono::steady_clock::now();
    if (!perform(baseUrl_ + (isSftp() ? "/~/" : "/")))
        return false;
    loginTook_ = std::chrono::steady_clock::now() - start;
    return true;
}

bool FtpSession::changeDirectory(const std::string& directory) {
    if (!handle_)
        return false;
    if (isSftp())
        return listDirectory(directory);
    // No file name and no body: libcurl only changes the directory, and the
    // transfer that follows in the same directory sends no second CWD.
    curl_easy_setopt(handle_, CURLOPT_NOBODY, 1L);
    curl_easy_setopt(handle_, CURLOPT_UPLOAD, 0L);
    return perform(pathUrl(directory, ""));
}

bool FtpSession::retrieve(const std::string& directory, const std::string& fileName, int targetFd,
                          bool dropLeftoverUpload) {
    localWriteError_ = 0;
    if (!handle_)
        return false;
    LocalFile target{targetFd};
    // The retrieve has just set the directory: the cheapest moment to drop a
    // copy that a broken upload of this file left behind.
    CommandList cleanup{
        removeIfPresentCommand(address_.transport, directory, uploadNameFor(fileName))};
    curl_easy_setopt(handle_, CURLOPT_NOBODY, 0L);
    curl_easy_setopt(handle_, CURLOPT_UPLOAD, 0L);
    curl_easy_setopt(handle_, CURLOPT_WRITEFUNCTION, &FtpSession::writeToFd);
    curl_easy_setopt(handle_, CURLOPT_WRITEDATA, &target);
    if (dropLeftoverUpload && fitsInACommand(fileName))
        curl_easy_setopt(handle_, CURLOPT_POSTQUOTE, cleanup.get());
    const bool done = transfer(pathUrl(directory, fileName), target);
    curl_easy_setopt(handle_, CURLOPT_POSTQUOTE, nullptr);
    curl_easy_setopt(handle_, CURLOPT_WRITEDATA, nullptr);
    localWriteError_ = target.error;
    if (done && isSftp())
        directoryReached_ = true;
    if (!done)
        judgeSftpDirectory(directory);
    return done;
}

bool FtpSession::retrieveByPath(const std::string& directory, const std::string& fileName,
                                const Sink& sink, const Restart& restart) {
    localWriteError_ = 0;
    if (!handle_)
        return false;
    LocalFile target{-1, 0, &sink, &restart};
    curl_easy_setopt(handle_, CURLOPT_NOBODY, 0L);
    curl_easy_setopt(handle_, CURLOPT_UPLOAD, 0L);
    curl_easy_setopt(handle_, CURLOPT_WRITEFUNCTION, &FtpSession::writeToFd);
    curl_easy_setopt(handle_, CURLOPT_WRITEDATA, &target);
    curl_easy_setopt(handle_, CURLOPT_IGNORE_CONTENT_LENGTH, 1L);
    curl_easy_setopt(handle_, CURLOPT_FTP_FILEMETHOD, static_cast<long>(CURLFTPMETHOD_NOCWD));
    const bool done = transfer(pathUrl(directory, fileName), target);
    curl_easy_setopt(handle_, CURLOPT_FTP_FILEMETHOD, static_cast<long>(CURLFTPMETHOD_SINGLECWD));
    curl_easy_setopt(handle_, CURLOPT_IGNORE_CONTENT_LENGTH, 0L);
    curl_easy_setopt(handle_, CURLOPT_WRITEDATA, nullptr);
    localWriteError_ = target.error;
    if (done && isSftp())
        directoryReached_ = true;
    if (!done)
        judgeSftpDirectory(directory);
    return done;
}

bool FtpSession::store(const std::string& directory, const std::string& fileName, int sourceFd,
                       off_t size, bool createDirectories) {
    renameRefusal_.clear();
    uploadLeftBehind_ = false;
    LocalFile source{sourceFd};
    source.source = true;
    if (!fitsInACommand(fileName))
        return storeAs(directory, fileName, source, size, nullptr, createDirectories);
    const std::string uploadName = uploadNameFor(fileName);
    const auto commands = renameCommands(address_.transport, directory, uploadName, fileName);
    const CommandList rename{commands[0], commands[1]};
    if (storeAs(directory, uploadName, source, size, rename.get(), createDirectories))
        return true;
    if (failureCode_ != CURLE_QUOTE_ERROR || cancelled_) {
        judgeSftpDirectory(directory);
        // Past the directory the store itself may have begun the hidden copy.
        uploadLeftBehind_ = directoryReached_;
        return false;
    }
    // The bytes arrived under the hidden name but the server will not rename
    // them: store over the live file instead, and drop the hidden copy.
    renameRefusal_ = failureText_;
    if (::lseek(sourceFd, 0, SEEK_SET) != 0) {
        failureText_ = systemErrorText(errno);
        uploadLeftBehind_ = true;
        return false;
    }
    const CommandList cleanup{removeIfPresentCommand(address_.transport, directory, uploadName)};
    if (storeAs(directory, fileName, source, size, cleanup.get(), false))
        return true;
    uploadLeftBehind_ = true; // the whole hidden copy, which the failed store did not drop
    judgeSftpDirectory(directory);
    return false;
}

void FtpSession::judgeSftpDirectory(const std::string& directory) {
    if (!isSftp() || cancelled_ || connectionLost_ || failureCode_ == CURLE_LOGIN_DENIED ||
        secureChannelFailed())
        return;
    const CURLcode failure = failureCode_;
    const std::string text = failureText_;
    if (listDirectory(directory)) {
        directoryReached_ = true;
        failureCode_ = failure;
        failureText_ = text;
    } else if (!connectionLost_) {
        failureCode_ = CURLE_REMOTE_ACCESS_DENIED; // the directory itself failed
    }
}

namespace {
std::size_t discard(char*, std::size_t size, std::size_t count, void*) {
    return size * count;
}
} // namespace

bool FtpSession::listDirectory(const std::string& directory) {
    // A directory URL (ending in "/") is listed; only whether it opens matters.
    curl_easy_setopt(handle_, CURLOPT_NOBODY, 0L);
    curl_easy_setopt(handle_, CURLOPT_UPLOAD, 0L);
    curl_easy_setopt(handle_, CURLOPT_WRITEFUNCTION, &discard);
    const bool listed = perform(pathUrl(directory, ""));
    curl_easy_setopt(handle_, CURLOPT_WRITEFUNCTION, &FtpSession::writeToFd);
    directoryReached_ = listed;
    return listed;
}

bool FtpSession::storeAs(const std::string& directory, const std::string& remoteName,
                         LocalFile& source, off_t size, curl_slist* afterwards,
                         bool createDirectories) {
    if (!handle_)
        return false;
    curl_easy_setopt(handle_, CURLOPT_FTP_CREATE_MISSING_DIRS,
                     createDirectories ? static_cast<long>(CURLFTP_CREATE_DIR) : 0L);
    curl_easy_setopt(handle_, CURLOPT_NOBODY, 0L);
    curl_easy_setopt(handle_, CURLOPT_UPLOAD, 1L);
    curl_easy_setopt(handle_, CURLOPT_READFUNCTION, &FtpSession::readFromFd);
    curl_easy_setopt(handle_, CURLOPT_READDATA, &source);
    curl_easy_setopt(handle_, CURLOPT_INFILESIZE_LARGE, static_cast<curl_off_t>(size));
    curl_easy_setopt(handle_, CURLOPT_POSTQUOTE, afterwards);
    const bool done = transfer(pathUrl(directory, remoteName), source);
    if (done && isSftp())
        directoryReached_ = true;
    curl_easy_setopt(handle_, CURLOPT_POSTQUOTE, nullptr);
    curl_easy_setopt(handle_, CURLOPT_READDATA, nullptr);
    curl_easy_setopt(handle_, CURLOPT_UPLOAD, 0L);
    curl_easy_setopt(handle_, CURLOPT_FTP_CREATE_MISSING_DIRS, 0L);
    return done;
}

bool FtpSession::list(const std::string& directory, Listing form, const Sink& sink, bool byPath) {
    localWriteError_ = 0;
    listingCut_.clear();
    if (!handle_)
        return false;
    LocalFile target{-1, 0, &sink};
    // A URL ending in "/" lists the directory; the custom request replaces LIST.
    const char* command = form == Listing::Facts      ? "MLSD"
                          : form == Listing::AllLines ? "LIST -a"
                                                      : nullptr;
    curl_easy_setopt(handle_, CURLOPT_NOBODY, 0L);
    curl_easy_setopt(handle_, CURLOPT_UPLOAD, 0L);
    curl_easy_setopt(handle_, CURLOPT_CUSTOMREQUEST, isSftp() ? nullptr : command);
    curl_easy_setopt(handle_, CURLOPT_WRITEFUNCTION, &FtpSession::writeToFd);
    curl_easy_setopt(handle_, CURLOPT_WRITEDATA, &target);
    // The replies to the listing command, its final one among them, are kept.
    replyLines_.clear();
    awaited_ = form == Listing::Facts ? "MLSD" : "LIST";
    // Without a directory change libcurl names the directory after the command.
    byPath = byPath && !isSftp() && directory.starts_with('/');
    if (byPath)
        curl_easy_setopt(handle_, CURLOPT_FTP_FILEMETHOD, static_cast<long>(CURLFTPMETHOD_NOCWD));
    const bool done = transfer(directory.empty() ? baseUrl_ + "/" : pathUrl(directory, ""), target);
    if (byPath)
        curl_easy_setopt(handle_, CURLOPT_FTP_FILEMETHOD,
                         static_cast<long>(CURLFTPMETHOD_SINGLECWD));
    awaited_.clear();
    collecting_ = false;
    curl_easy_setopt(handle_, CURLOPT_CUSTOMREQUEST, nullptr);
    curl_easy_setopt(handle_, CURLOPT_WRITEDATA, nullptr);
    localWriteError_ = target.error;
    if (done)
        for (const auto& line : replyLines_)
            if (line.starts_with('2') && saysCutShort(line))
                listingCut_ = line;
    return done;
}

std::optional<FtpSession::FileFacts> FtpSession::fileFacts(const std::string& directory,
                                                           const std::string& fileName) {
    if (!handle_)
        return std::nullopt;
    // No body: libcurl asks for the time and the size and transfers
    // nothing, but writes them out as header lines, which are not wanted.
    curl_easy_setopt(handle_, CURLOPT_NOBODY, 1L);
    curl_easy_setopt(handle_, CURLOPT_UPLOAD, 0L);
    curl_easy_setopt(handle_, CURLOPT_FILETIME, 1L);
    curl_easy_setopt(handle_, CURLOPT_WRITEFUNCTION, &discard);
    const bool done = perform(pathUrl(directory, fileName));
    curl_easy_setopt(handle_, CURLOPT_WRITEFUNCTION, &FtpSession::writeToFd);
    curl_easy_setopt(handle_, CURLOPT_FILETIME, 0L);
    if (!done) {
        judgeSftpDirectory(directory);
        return std::nullopt;
    }
    FileFacts facts;
    curl_off_t size = -1;
    if (curl_easy_getinfo(handle_, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &size) == CURLE_OK &&
        size >= 0)
        facts.size = static_cast<std::int64_t>(size);
    curl_off_t seconds = -1;
    if (curl_easy_getinfo(handle_, CURLINFO_FILETIME_T, &seconds) == CURLE_OK && seconds >= 0) {
        const std::time_t when = static_cast<std::time_t>(seconds);
        std::tm parts{};
        char text[32] = {};
        if (::gmtime_r(&when, &parts) && std::strftime(text, sizeof text, "%Y%m%d%H%M%S", &parts))
            facts.time = text;
    }
    return facts;
}

bool FtpSession::runCommands(const std::string& directory,
                             const std::vector<std::string>& commands) {
    if (!handle_)
        return false;
    curl_slist* list = nullptr;
    for (const auto& command : commands) {
        if (!fitsInACommand(command)) {
            curl_slist_free_all(list);
            failureCode_ = CURLE_QUOTE_ERROR;
            failureText_ = "name holds a line break or control character";
            return false;
        }
        if (curl_slist* longer = curl_slist_append(list, command.c_str()))
            list = longer;
    }
    curl_easy_setopt(handle_, CURLOPT_NOBODY, 1L);
    curl_easy_setopt(handle_, CURLOPT_UPLOAD, 0L);
    curl_easy_setopt(handle_, CURLOPT_POSTQUOTE, list);
    const bool done = perform(directory.empty() ? baseUrl_ + "/" : pathUrl(directory, ""));
    curl_easy_setopt(handle_, CURLOPT_POSTQUOTE, nullptr);
    curl_slist_free_all(list);
    return done;
}

bool FtpSession::fileMissing() const {
    if (failureCode_ == CURLE_REMOTE_FILE_NOT_FOUND)
        return true;
    long reply = 0;
    curl_easy_getinfo(handle_, CURLINFO_RESPONSE_CODE, &reply);
    return failureCode_ == CURLE_FTP_COULDNT_RETR_FILE && reply == 550;
}

void FtpSession::cancel() {
    std::lock_guard lock(socketsMutex_);
    cancelled_ = true;
    // Closing the read side wakes every wait for the server at once; QUIT can
    // still go out on a live control connection.
    for (const int fd : sockets_)
        ::shutdown(fd, SHUT_RD);
}

int FtpSession::onProgress(void* self, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    return static_cast<FtpSession*>(self)->cancelled_ ? 1 : 0;
}

int FtpSession::onDebug(CURL*, curl_infotype type, char* data, std::size_t size, void* self) {
    // Keeps the server's last reply and notes whether a transfer command went
    // out; the commands themselves (the password among them) are never kept.
    auto& session = *static_cast<FtpSession*>(self);
    if (type == CURLINFO_HEADER_IN) {
        session.lastReply_ = oneLine(data, size);
        if (session.collecting_ && session.replyLimit_ > 0 &&
            session.replyLines_.size() >= session.replyLimit_) {
            session.replyOverflow_ = true;
        } else if (session.collecting_ && session.rawReply_) {
            std::string_view line(data, size);
            while (!line.empty() && (line.back() == '\n' || line.back() == '\r'))
                line.remove_suffix(1);
            session.replyLines_.emplace_back(line);
        } else if (session.collecting_) {
            session.replyLines_.push_back(session.lastReply_);
        }
        if (session.lastReply_.starts_with("220"))
            session.hashChosen_ = FingerprintCommand::None;
        if (session.pwdSent_ && session.lastReply_.starts_with("257 ")) {
            session.loginFolder_ = quotedFolder(session.lastReply_);
            session.pwdSent_ = false;
        }
    } else if (type == CURLINFO_HEADER_OUT) {
        session.pwdSent_ = std::string_view(data, size).starts_with("PWD");
        session.collecting_ =
            !session.awaited_.empty() && std::string_view(data, size).starts_with(session.awaited_);
        if (session.collecting_) {
            session.replyLines_.clear();
            session.awaitedSent_ = true;
        }
    }
    if (type == CURLINFO_HEADER_OUT && size >= 4) {
        static const char* const transferCommands[] = {"EPSV", "PASV", "EPRT", "PORT", "TYPE",
                                                       "SIZE", "MDTM", "REST", "RETR", "STOR"};
        const std::string_view command(data, 4);
        for (const char* candidate : transferCommands)
            if (command == candidate)
                session.directoryReached_ = true;
    }
    return 0;
}

curl_socket_t FtpSession::openSocket(void* self, curlsocktype, curl_sockaddr* address) {
    auto& session = *static_cast<FtpSession*>(self);
    std::lock_guard lock(session.socketsMutex_);
    if (session.cancelled_)
        return CURL_SOCKET_BAD;
    const int fd = ::socket(address->family, address->socktype | SOCK_CLOEXEC, address->protocol);
    if (fd >= 0)
        session.sockets_.insert(fd);
    return fd >= 0 ? fd : CURL_SOCKET_BAD;
}

int FtpSession::closeSocket(void* self, curl_socket_t fd) {
    auto& session = *static_cast<FtpSession*>(self);
    std::lock_guard lock(session.socketsMutex_);
    session.sockets_.erase(fd);
    return ::close(fd);
}

std::size_t FtpSession::writeToFd(char* data, std::size_t size, std::size_t count, void* file) {
    auto& target = *static_cast<LocalFile*>(file);
    const std::size_t total = size * count;
    if (target.sink) {
        target.moved += total;
        try {
            target.error = (*target.sink)(data, total);
        } catch (...) {
            target.error = ENOMEM;
        }
        return target.error == 0 ? total : 0; // 0 makes libcurl fail the transfer
    }
    std::size_t written = 0;
    while (written < total) {
        const ssize_t n = ::write(target.fd, data + written, total - written);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            target.error = n < 0 ? errno : ENOSPC;
            return 0; // makes libcurl fail the transfer
        }
        written += static_cast<std::size_t>(n);
        target.moved += static_cast<std::size_t>(n);
    }
    return total;
}

std::size_t FtpSession::readFromFd(char* data, std::size_t size, std::size_t count, void* file) {
    auto& source = *static_cast<LocalFile*>(file);
    for (;;) {
        const ssize_t n = ::read(source.fd, data, size * count);
        if (n >= 0) {
            source.moved += static_cast<std::uint64_t>(n);
            return static_cast<std::size_t>(n);
        }
        if (errno != EINTR) {
            source.error = errno;
            return CURL_READFUNC_ABORT;
        }
    }
}
