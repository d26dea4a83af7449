#include "support/proftpd_server.h"

#include "support/secure_servers.h"

#include <cstdlib>
#include <filesystem>
#include <pwd.h>
#include <stdexcept>
#include <unistd.h>

ProftpdServer::ProftpdServer(const TestCertificates& certificates, bool implicitTls)
    : ProftpdServer(certificates, [implicitTls] {
          Options options;
          options.implicitTls = implicitTls;
          return options;
      }()) {}

ProftpdServer::ProftpdServer(const TestCertificates& certificates, const Options& options) {
    const passwd* account = (ftpUserPassword(), ::getpwnam(ftpUser));
    if (!account)
        throw std::runtime_error("no FTP test user");
    std::string pattern = std::string(account->pw_dir) + "/site-XXXXXX";
    if (!::mkdtemp(pattern.data()))
        throw std::runtime_error("cannot make a folder in the FTP test user's home");
    localRoot_ = pattern + "/";
    remoteRoot_ = pattern.substr(std::string(account->pw_dir).size());
    settleOwners();
    std::vector<std::string> arguments{"--dir",      config_.path(),
                                       "--certfile", certificates.certFile(),
                                       "--keyfile",  certificates.keyFile()};
    if (options.implicitTls)
        arguments.push_back("--implicit");
    if (options.plain)
        arguments.push_back("--plain");
    if (options.digest)
        arguments.push_back("--digest");
    if (!options.passivePorts.empty())
        arguments.insert(arguments.end(), {"--passive-ports", options.passivePorts});
    if (options.maxClientsPerHost > 0)
        arguments.insert(arguments.end(),
                         {"--max-clients-per-host", std::to_string(options.maxClientsPerHost)});
    process_ = std::make_unique<ServerProcess>("proftpd_server.py", arguments);
}

ProftpdServer::~ProftpdServer() {
    process_.reset();
    std::error_code ignored;
    std::filesystem::remove_all(localRoot_, ignored);
}

std::string ProftpdServer::user() {
    return ftpUser;
}

std::string ProftpdServer::password() {
    return ftpUserPassword();
}

std::string ProftpdServer::localPath(const std::string& relative) const {
    return localRoot_ + relative;
}

void ProftpdServer::put(const std::string& relative, const std::string& content) const {
    const std::filesystem::path path(localPath(relative));
    std::filesystem::create_directories(path.parent_path());
    writeFile(path.string(), content);
    settleOwners();
}

std::string ProftpdServer::read(const std::string& relative) const {
    return readFile(localPath(relative));
}

void ProftpdServer::settleOwners() const {
    const passwd* account = ::getpwnam(ftpUser);
    if (!account)
        throw std::runtime_error("no FTP test user");
    for (const auto& entry : std::filesystem::recursive_directory_iterator(localRoot_))
        (void)::lchown(entry.path().c_str(), account->pw_uid, account->pw_gid);
    (void)::chown(localRoot_.c_str(), account->pw_uid, account->pw_gid);
}

std::string ProftpdServer::commandLog() const {
    return pathExists(config_.file("commands.log")) ? readFile(config_.file("commands.log")) : "";
}

std::string ProftpdServer::tlsLog() const {
    return pathExists(config_.file("tls.log")) ? readFile(config_.file("tls.log")) : "";
}
