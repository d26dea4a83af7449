#include "support/secure_servers.h"

#include "support/temp_dir.h"

#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <pwd.h>
#include <sstream>
#include <stdexcept>
#include <sys/file.h>
#include <unistd.h>

namespace {

void run(const std::string& command) {
    if (std::system((command + " >/dev/null 2>&1").c_str()) != 0)
        throw std::runtime_error("failed: " + command);
}

} // namespace

std::string knownHostsLine(const std::string& publicKeyFile, int port) {
    std::istringstream in(readFile(publicKeyFile));
    std::string type, key;
    in >> type >> key;
    return "[127.0.0.1]:" + std::to_string(port) + " " + type + " " + key;
}

namespace {

std::string randomPassword() {
    static const char letters[] = "ABCDEFGHJKLMNPQRSTUVWXYZabcdefghijkmnopqrstuvwxyz23456789";
    std::ifstream random("/dev/urandom", std::ios::binary);
    std::string password;
    for (int i = 0; i < 24; ++i)
        password += letters[static_cast<unsigned char>(random.get()) % (sizeof letters - 1)];
    return password;
}

} // namespace

namespace {

// The password of a local test user without a shell, made with the user the
// first time a test process needs it (once per boot: it is kept in /run).
// Test processes run side by side: the first one makes the user and its
// password under the lock, the others read what it wrote.
std::string systemUserPassword(const std::string& user, const std::string& keptIn) {
    const int fd = ::open(keptIn.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0 || ::flock(fd, LOCK_EX) != 0)
        throw std::runtime_error("cannot keep the password of " + user + " (tests run as root)");
    char buffer[64] = {};
    const ssize_t n = ::read(fd, buffer, sizeof buffer - 1);
    std::string stored = n > 0 ? std::string(buffer, static_cast<std::size_t>(n)) : "";
    if (stored.empty() || !::getpwnam(user.c_str())) {
        if (!::getpwnam(user.c_str()))
            run("useradd --create-home --shell /usr/sbin/nologin " + user);
        stored = randomPassword();
        run("echo '" + user + ":" + stored + "' | chpasswd");
        if (::ftruncate(fd, 0) != 0 || ::pwrite(fd, stored.data(), stored.size(), 0) < 0)
            throw std::runtime_error("cannot keep the password of " + user);
    }
    ::close(fd);
    return stored;
}

} // namespace

const std::string& sftpPassword() {
    static const std::string password =
        systemUserPassword(sftpUser, "/run/brindlequill-sftp-test-password");
    return password;
}

const std::string& ftpUserPassword() {
    static const std::string password =
        systemUserPassword(ftpUser, "/run/brindlequill-ftp-test-password");
    return password;
}

void handToSftpUser(const std::string& path) {
    sftpPassword(); // makes the user where it is missing
    const passwd* user = ::getpwnam(sftpUser);
    if (!user)
        throw std::runtime_error("no SFTP test user");
    std::filesystem::path p(path);
    for (auto above = p.parent_path(); !above.empty() && above != above.root_path();
         above = above.parent_path())
        std::filesystem::permissions(above, std::filesystem::perms::others_exec,
                                     std::filesystem::perm_options::add);
    for (const auto& entry : std::filesystem::recursive_directory_iterator(p))
        (void)::chown(entry.path().c_str(), user->pw_uid, user->pw_gid);
    (void)::chown(path.c_str(), user->pw_uid, user->pw_gid);
}
