#pragma once
// Debian's vsftpd and Pure-FTPd for the tests. Both provide ftp-server, as
// ProFTPD does, and installing one removes the others, so they are never
// installed: tests/servers/fetch_packaged_servers.sh (run by scripts/test.sh)
// unpacks their packages into a cache outside the work tree, and they run
// from there, as root, on loopback. The sites are folders in the FTP test
// user's home (ftpUser), as for ProFTPD.

#include "support/server_process.h"
#include "support/temp_dir.h"

#include <memory>
#include <string>

// Why these servers cannot run here ("needs root", the fetch failed), empty
// when they can. The first call fetches them when the cache lacks them.
std::string packagedServersUnavailable();

// A fresh folder in the FTP test user's home, removed when it goes; files
// put there belong to the user.
class FtpUserSite {
public:
    FtpUserSite();
    ~FtpUserSite();
    FtpUserSite(const FtpUserSite&) = delete;
    FtpUserSite& operator=(const FtpUserSite&) = delete;

    // The folder on disk, ending in "/".
    const std::string& folder() const { return folder_; }
    std::string localPath(const std::string& relative) const { return folder_ + relative; }
    void put(const std::string& relative, const std::string& content) const;
    std::string read(const std::string& relative) const;
    bool has(const std::string& relative) const;
    // Hands everything below the folder to the user (after writing there directly).
    void settleOwners() const;

private:
    std::string folder_;
};

// vsftpd with Debian's configuration (see vsftpd_server.py): LIST only, names
// beginning with "." only with "LIST -a". Logs in as ftpUser with its system
// password; no chroot, so the site's remote path is its path on disk.
class VsftpdServer : public FtpUserSite {
public:
    struct Options {
        std::string hideFile; // vsftpd's hide_file, e.g. "{.*}"
        std::string denyFile; // vsftpd's deny_file
    };
    // passivePorts: "FIRST-LAST" (a relay in front can carry them), else 16 free ones.
    explicit VsftpdServer(const Options& options = {}, const std::string& passivePorts = {});

    int port() const { return process_->port(); }
    static std::string user();
    static std::string password();
    // The site folder as the server names it (no trailing "/").
    std::string remoteRoot() const;
    // The FTP dialogue as vsftpd logs it.
    std::string dialogue() const;

private:
    TempDir config_;
    std::unique_ptr<ServerProcess> process_;
};

// Pure-FTPd from the command line (see pureftpd_server.py): a virtual user
// chrooted to the site folder, which is the remote "/".
class PureFtpdServer : public FtpUserSite {
public:
    struct Options {
        std::string limit; // its -L "FILES:DEPTH"; empty for its default 10000:5
    };
    // passivePorts: "FIRST-LAST" (a relay in front can carry them), else 16 free ones.
    explicit PureFtpdServer(const Options& options = {}, const std::string& passivePorts = {});

    int port() const { return process_->port(); }
    static constexpr const char* user = "webmaster";
    static constexpr const char* password = "W3b-secret!";

private:
    TempDir config_;
    std::unique_ptr<ServerProcess> process_;
};
