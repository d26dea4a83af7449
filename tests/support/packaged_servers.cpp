#include "support/packaged_servers.h"

#include "support/secure_servers.h"

#include <cstdlib>
#include <filesystem>
#include <pwd.h>
#include <stdexcept>
#include <unistd.h>

namespace {

std::string cacheFolder() {
    const char* chosen = std::getenv("BQ_TEST_SERVER_CACHE");
    return chosen && *chosen ? chosen : "/var/cache/brindlequill-test-servers";
}

std::string program(const std::string& relative) {
    return cacheFolder() + "/root/" + relative;
}

const passwd& ftpAccount() {
    ftpUserPassword(); // makes the user where it is missing
    const passwd* account = ::getpwnam(ftpUser);
    if (!account)
        throw std::runtime_error("no FTP test user");
    return *account;
}

} // namespace

std::string packagedServersUnavailable() {
    static const std::string why = [] {
        if (::geteuid() != 0)
            return std::string("needs root (the servers log local users in)");
        const std::string fetch = ServerProcess::scriptPath("fetch_packaged_servers.sh") + " >&2";
        if (std::system(fetch.c_str()) != 0 || !pathExists(program("usr/sbin/vsftpd")) ||
            !pathExists(program("usr/sbin/pure-ftpd")))
            return "cannot fetch Debian's vsftpd and pure-ftpd into " + cacheFolder() +
                   " (tests/servers/fetch_packaged_servers.sh)";
        return std::string();
    }();
    return why;
}

FtpUserSite::FtpUserSite() {
    const passwd& account = ftpAccount();
    std::string pattern = std::string(account.pw_dir) + "/site-XXXXXX";
    if (!::mkdtemp(pattern.data()))
        throw std::runtime_error("cannot make a folder in the FTP test user's home");
    folder_ = pattern + "/";
    settleOwners();
}

FtpUserSite::~FtpUserSite() {
    std::error_code ignored;
    std::filesystem::remove_all(folder_, ignored);
}

void FtpUserSite::put(const std::string& relative, const std::string& content) const {
    const std::filesystem::path path(localPath(relative));
    std::filesystem::create_directories(path.parent_path());
    writeFile(path.string(), content);
    settleOwners();
}

std::string FtpUserSite::read(const std::string& relative) const {
    return readFile(localPath(relative));
}

bool FtpUserSite::has(const std::string& relative) const {
    return pathExists(localPath(relative));
}

void FtpUserSite::settleOwners() const {
    const passwd& account = ftpAccount();
    for (const auto& entry : std::filesystem::recursive_directory_iterator(folder_))
        (void)::lchown(entry.path().c_str(), account.pw_uid, account.pw_gid);
    (void)::chown(folder_.c_str(), account.pw_uid, account.pw_gid);
}

VsftpdServer::VsftpdServer(const Options& options, const std::string& passivePorts) {
    std::vector<std::string> arguments{"--dir", config_.path(), "--program",
                                       program("usr/sbin/vsftpd")};
    if (!options.hideFile.empty())
        arguments.insert(arguments.end(), {"--hide-file", options.hideFile});
    if (!options.denyFile.empty())
        arguments.insert(arguments.end(), {"--deny-file", options.denyFile});
    if (!passivePorts.empty())
        arguments.insert(arguments.end(), {"--passive-ports", passivePorts});
    process_ = std::make_unique<ServerProcess>("vsftpd_server.py", arguments);
}

std::string VsftpdServer::user() {
    return ftpUser;
}

std::string VsftpdServer::password() {
    return ftpUserPassword();
}

std::string VsftpdServer::remoteRoot() const {
    return folder().substr(0, folder().size() - 1);
}

std::string VsftpdServer::dialogue() const {
    return pathExists(config_.file("vsftpd.log")) ? readFile(config_.file("vsftpd.log")) : "";
}

PureFtpdServer::PureFtpdServer(const Options& options, const std::string& passivePorts) {
    const passwd& account = ftpAccount();
    std::vector<std::string> arguments{"--dir",      config_.path(),
                                       "--program",  program("usr/sbin/pure-ftpd"),
                                       "--pure-pw",  program("usr/bin/pure-pw"),
                                       "--user",     user,
                                       "--password", password,
                                       "--uid",      std::to_string(account.pw_uid),
                                       "--gid",      std::to_string(account.pw_gid),
                                       "--home",     folder()};
    if (!options.limit.empty())
        arguments.insert(arguments.end(), {"--limit", options.limit});
    if (!passivePorts.empty())
        arguments.insert(arguments.end(), {"--passive-ports", passivePorts});
    process_ = std::make_unique<ServerProcess>("pureftpd_server.py", arguments);
}
