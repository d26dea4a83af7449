#pragma once

#include "support/server_process.h"
#include "support/temp_dir.h"
#include "support/test_certificates.h"

#include <memory>
#include <string>

// Debian's ProFTPD with mod_tls on a loopback port, as shared hosts run it:
// TLS required, and data connections must reuse the control connection's TLS
// session (mod_tls's default). The test user (ftpUser) logs in chrooted to
// its home; each server gets a fresh folder there, removed when it goes.
class ProftpdServer {
public:
    struct Options {
        bool implicitTls = false;
        bool plain = false;       // no TLS at all
        bool digest = false;      // mod_digest: HASH, XMD5, XSHA256 ...
        std::string passivePorts; // "FIRST-LAST", else 16 free ones
        int maxClientsPerHost = 0;
    };
    explicit ProftpdServer(const TestCertificates& certificates, bool implicitTls = false);
    ProftpdServer(const TestCertificates& certificates, const Options& options);
    ~ProftpdServer();
    ProftpdServer(const ProftpdServer&) = delete;
    ProftpdServer& operator=(const ProftpdServer&) = delete;

    int port() const { return process_->port(); }
    static std::string user();
    static std::string password();
    // This server's folder as the logged-in user sees it ("/site-XXXXXX") and
    // on disk; files put there with put() belong to the user.
    const std::string& remoteRoot() const { return remoteRoot_; }
    std::string localPath(const std::string& relative) const;
    void put(const std::string& relative, const std::string& content) const;
    std::string read(const std::string& relative) const;
    // Hands everything below the folder to the user (after writing there directly).
    void settleOwners() const;
    // The commands the server received, one "<command line> <reply code>" a line.
    std::string commandLog() const;
    // mod_tls's own log.
    std::string tlsLog() const;

private:
    TempDir config_;
    std::string remoteRoot_;
    std::string localRoot_;
    std::unique_ptr<ServerProcess> process_;
};
