#pragma once

#include "transport/ftp_address.h"
#include "transport/ftp_timings.h"
#include "transport/peer_trust.h"
#include "transport/server_fingerprint.h"
#include "transport/transport_setup.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <curl/curl.h>
#include <functional>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <sys/types.h>
#include <vector>

// One logged-in FTP, FTPS or SFTP session over a single libcurl easy handle
// (FTP: passive mode, binary, one CWD per directory; retrieveByPath sends
// none). Directories are sent exactly as given:
// "/" and "/www" are absolute, "www" is relative to the login folder, and
// the empty text means the login folder itself.
//
// Not thread-safe, except cancel(), which another thread may call while a
// transfer runs: it makes every wait of the session end at once.
class FtpSession {
public:
    FtpSession(const FtpAddress& address, const std::string& userName, const std::string& password,
               const FtpTimings& timings, const TransportOptions& options = {});
    ~FtpSession();
    FtpSession(const FtpSession&) = delete;
    FtpSession& operator=(const FtpSession&) = delete;

    // Opens the control connection and logs in.
    bool login();
    // How long the last login that worked took: what another session costs.
    std::chrono::steady_clock::duration loginTook() const { return loginTook_; }
    // Makes the directory current; false when the server refuses it or the
    // session is gone.
    bool changeDirectory(const std::string& directory);
    // Retrieves the file into the open descriptor (changing to the directory
    // first); true when it all arrived. With dropLeftoverUpload, the hidden
    // copy a broken upload of the file left (uploadNameFor) is removed after it.
    bool retrieve(const std::string& directory, const std::string& fileName, int targetFd,
                  bool dropLeftoverUpload = false);
    // Takes the pieces of a file as they arrive; a return other than 0 is the
    // errno value that ends the transfer.
    using Sink = std::function<int(const char* data, std::size_t size)>;
    // Makes a sink start over before a transfer is tried again (the server
    // refused or dropped its data connection, 425 or 426, after the sink took
    // some bytes); false when it cannot, and the transfer then fails.
    using Restart = std::function<bool()>;
    // Retrieves the file piece by piece into sink, its whole path named in the
    // one transfer command: over FTP no directory change goes first (a
    // round trip saved per file), and no SIZE, the size being known from a
    // listing. A refused directory shows only as a missing file.
    // Every transfer (retrieve, store, list) whose data connection the server
    // refuses or drops with 425 or 426 is tried once more on a new one, its
    // local end started over: a target descriptor emptied, a source read
    // from its start, a sink through restart (without one, only a sink that
    // took nothing yet is tried again).
    bool retrieveByPath(const std::string& directory, const std::string& fileName, const Sink& sink,
                        const Restart& restart = {});
    // The errno value of the local write that ended the last retrieve, else 0.
    int localWriteError() const { return localWriteError_; }
    // Stores size bytes read from the descriptor under uploadNameFor(fileName)
    // and renames that over the remote file, so the live file is never seen
    // half written. Where the server refuses the rename, stores over the
    // remote file directly and says why in renameRefusal().
    // With createDirectories, folders missing on the way are made first.
    bool store(const std::string& directory, const std::string& fileName, int sourceFd, off_t size,
               bool createDirectories = false);
    FtpTransport transport() const { return address_.transport; }
    // What a listing asks the server for (FTP and FTPS; over SFTP libcurl
    // lists every name in the "ls -l" form whatever is asked): MLSD's
    // facts, LIST's lines, or LIST's lines with the names beginning with "."
    // that many servers (vsftpd, Pure-FTPd) leave out unless asked ("LIST -a").
    enum class Listing { Facts, Lines, AllLines };
    // The directory's listing as the server sends it, piece by piece into
    // sink as it arrives (a long listing is never held whole). False when the
    // directory is refused or the transfer fails; a sink's return other
    // than 0 ends the transfer.
    // With byPath (FTP and FTPS, an absolute directory), the command names
    // the directory itself ("MLSD /www/img") and no directory change goes
    // first: a round trip saved, but a file in the folder's place may be
    // listed as itself, so the caller checks the listing's own entry.
    bool list(const std::string& directory, Listing form, const Sink& sink, bool byPath = false);
    // The directory's listing in LIST's form over the control connection
    // ("STAT -a /www/img", ftp_status_listing.cpp): one round trip, no data
    // connection. The lines between the reply's first and last, as sent.
    // Nullopt when the server refuses, the connection fails, the reply
    // owns up to a cut, or it passes mostLines (statTooLong()). Only an
    // absolute directory whose text no server takes for options, a pattern
    // or several paths is asked for (statFits()).
    std::optional<std::vector<std::string>> statListing(const std::string& directory,
                                                        std::size_t mostLines);
    static bool statFits(const std::string& directory);
    bool statTooLong() const { return replyOverflow_; }
    // The login folder as the server named it after the login (PWD), when an
    // absolute path; empty otherwise.
    const std::string& loginFolder() const { return loginFolder_; }
    // The line of the last listing's final reply saying that the server cut
    // it short ("226 Output truncated to 10000 matches"), though it answered
    // with success; empty when nothing says so.
    const std::string& listingCut() const { return listingCut_; }
    // A file's size and modification time asked by name (MDTM and SIZE, over
    // SFTP a stat), for a file that a listing does not show.
    struct FileFacts {
        std::int64_t size = -1; // -1 when the server does not say
        std::string time;       // "YYYYMMDDhhmmss" (UTC), empty when the server does not say
    };
    // Nullopt when the server has no such file (fileMissing()), refuses the
    // directory or the connection fails.
    std::optional<FileFacts> fileFacts(const std::string& directory, const std::string& fileName);
    // Sends the commands (DELE, RMD, MKD ..., over SFTP rm, rmdir, mkdir
    // with full paths) one after the other in the directory; false at the first one the server
    // refuses.
    bool runCommands(const std::string& directory, const std::vector<std::string>& commands);
    // Sends FEAT (FTP and FTPS): the lines of the server's feature list;
    // nullopt when the server refuses it or the connection fails.
    std::optional<std::vector<std::string>> features();
    // The server's own fingerprint of the file, lower-case hex, without a
    // transfer (ftp_fingerprints.cpp). Over HASH the algorithm is chosen
    // with OPTS HASH once per connection. Nullopt, with failureText(), when
    // the server refuses or its answer is no fingerprint of that kind.
    std::optional<std::string> serverFingerprint(const std::string& directory,
                                                 const std::string& fileName,
                                                 FingerprintCommand command);
    // Whether the last serverFingerprint's request went out and got no reply
    // within the timings' fingerprintTimeout, or one that cannot be read (a
    // vast line); the connection is then dropped.
    bool fingerprintReplyFailed() const { return fingerprintReplyFailed_; }
    // The hidden name an upload of fileName travels under.
    static std::string uploadNameFor(const std::string& fileName);
    // Whether the last retrieve or store got past its directory change: only
    // then does libcurl send the commands of the transfer itself.
    bool directoryReached() const { return directoryReached_; }
    // Why the last operation failed: the server's reply when it refused,
    // otherwise the transfer's error text.
    const std::string& failureText() const { return failureText_; }
    // Whether the last operation failed because the connection itself is gone:
    // timed out, reset, closed or not to be reached.
    bool connectionLost() const { return connectionLost_; }
    // Whether the last operation failed on the directory itself: the server
    // refused it, or its text cannot be sent as one.
    bool directoryRefused() const {
        return failureCode_ == CURLE_REMOTE_ACCESS_DENIED || failureCode_ == CURLE_URL_MALFORMAT;
    }
    // Whether the last retrieve failed because the server says the file is not
    // there (SIZE or RETR answered 550), not because the transfer broke.
    bool fileMissing() const;
    // Whether the last store failed after its hidden copy may have been
    // started on the server, which is then still there.
    bool uploadLeftBehind() const { return uploadLeftBehind_; }
    // The server's refusal of the last store's rename; empty when it renamed.
    const std::string& renameRefusal() const { return renameRefusal_; }

    // The peer the last operation refused because it is not trusted, if any.
    const std::optional<UntrustedPeer>& untrustedPeer() const { return trust_.untrusted(); }
    // Whether the last operation failed in TLS or SSH rather than in FTP.
    bool secureChannelFailed() const {
        return !trust_.refusal().empty() || isSecureChannelFailure(failureCode_);
    }

    // Ends the running operation and every later one; the connection is dropped.
    void cancel();
    bool cancelled() const { return cancelled_.load(); }

private:
    // Local end of a transfer: the descriptor and the errno of its last failure.
    struct LocalFile {
        int fd;
        int error = 0;
        const Sink* sink = nullptr; // takes the bytes instead of fd, when given
        const Restart* restart = nullptr;
        bool source = false;     // fd is read (an upload) rather than written
        std::uint64_t moved = 0; // bytes taken from or given to it so far
    };

    bool perform(const std::string& url);
    // perform for a transfer with a local end, tried once more on a new data
    // connection after a 425 or 426.
    bool transfer(const std::string& url, LocalFile& local);
    bool dataConnectionRefused() const;
    static bool startOver(LocalFile& local);
    bool storeAs(const std::string& directory, const std::string& remoteName, LocalFile& source,
                 off_t size, curl_slist* afterwards, bool createDirectories);
    std::string describeFailure(CURLcode code, int localError) const;
    CURLcode runTransfer();
    std::string pathUrl(const std::string& directory, const std::string& fileName) const;
    // SFTP has no directory change: after a failed transfer, whether the
    // directory is there tells a missing file from a refused directory.
    void judgeSftpDirectory(const std::string& directory);
    bool listDirectory(const std::string& directory);
    bool isSftp() const { return address_.transport == FtpTransport::Sftp; }
    // Sends the commands before (or, after a change to the directory, with
    // afterCwd) a transfer-less request of url; the reply lines to the
    // command that starts with awaited are kept in replyLines_.
    bool sendCommands(const std::string& url, const std::vector<std::string>& commands,
                      bool afterCwd, const std::string& awaited);

    static int onProgress(void* self, curl_off_t, curl_off_t, curl_off_t, curl_off_t);
    static int onDebug(CURL*, curl_infotype type, char* data, std::size_t size, void* self);
    static curl_socket_t openSocket(void* self, curlsocktype purpose, curl_sockaddr* address);
    static int closeSocket(void* self, curl_socket_t fd);
    static std::size_t writeToFd(char* data, std::size_t size, std::size_t count, void* file);
    static std::size_t readFromFd(char* data, std::size_t size, std::size_t count, void* fd);

    FtpAddress address_;
    PeerTrust trust_;
    std::string setupProblem_; // why the login cannot be tried at all
    CURLM* multi_ = nullptr;   // holds the logged-in connection between transfers
    CURL* handle_ = nullptr;
    std::string baseUrl_; // "scheme://host:port", empty when the server text is unusable
    std::string lastReply_;
    std::string failureText_;
    std::string renameRefusal_;
    std::string listingCut_;
    CURLcode failureCode_ = CURLE_OK;
    LocalFile* localFile_ = nullptr; // the running transfer's, for its errno
    bool connectionLost_ = false;
    bool directoryReached_ = false;
    bool uploadLeftBehind_ = false;
    bool fingerprintReplyFailed_ = false;
    bool awaitedSent_ = false; // sendCommands' awaited command went out
    long stallSeconds_ = 60;
    long fingerprintSeconds_ = 5;
    int localWriteError_ = 0;
    char errorBuffer_[256] = {};
    // The reply to one command sent by sendCommands, line by line.
    std::string awaited_;
    bool collecting_ = false;
    std::vector<std::string> replyLines_;
    bool rawReply_ = false;      // replyLines_ as sent, but for the line end
    std::size_t replyLimit_ = 0; // the most lines kept, 0 for no bound
    bool replyOverflow_ = false; // a line past replyLimit_ came
    bool pwdSent_ = false;       // the last command sent was PWD
    std::string loginFolder_;
    // The HASH algorithm chosen on the current connection; a greeting (a new
    // connection) forgets it.
    FingerprintCommand hashChosen_ = FingerprintCommand::None;
    std::chrono::steady_clock::duration loginTook_{};
    std::atomic<bool> cancelled_{false};
    std::mutex socketsMutex_;
    std::set<int> sockets_;
};
