#include "config/app_folder.h"

#include "config/build_settings.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

bool exists(const std::string& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0;
}

// Folders of installed programs: even where they can be written (by root),
// settings and logs do not belong there.
bool isSystemProgramFolder(const std::string& folder) {
    for (const char* system :
         {"/usr/bin/", "/usr/local/bin/", "/bin/", "/usr/sbin/", "/sbin/", "/usr/games/"})
        if (folder == system)
            return true;
    return folder == withTrailingSeparator(bq::build::installBinDir);
}

// mkdir -p with private new folders; 0 or the errno value.
int createFolders(const std::string& folder) {
    for (std::size_t slash = folder.find('/', 1); slash != std::string::npos;
         slash = folder.find('/', slash + 1)) {
        const std::string part = folder.substr(0, slash);
        if (::mkdir(part.c_str(), 0700) != 0 && errno != EEXIST)
            return errno;
    }
    struct stat info {};
    if (::stat(folder.c_str(), &info) != 0)
        return errno;
    return S_ISDIR(info.st_mode) ? 0 : ENOTDIR;
}

} // namespace

std::string withTrailingSeparator(std::string folder) {
    if (folder.empty() || folder.back() != '/')
        folder += '/';
    return folder;
}

std::string executableFolder() {
    char path[PATH_MAX + 1] = {};
    const ssize_t length = readlink("/proc/self/exe", path, PATH_MAX);
    if (length <= 0)
        return "./";
    std::string executable(path, static_cast<std::size_t>(length));
    const auto slash = executable.rfind('/');
    if (slash == std::string::npos)
        return "./";
    return executable.substr(0, slash + 1);
}

std::string userDataHome() {
    const char* dataHome = std::getenv("XDG_DATA_HOME");
    if (dataHome && dataHome[0] == '/')
        return withTrailingSeparator(dataHome);
    const char* home = std::getenv("HOME");
    std::string homeFolder = home && home[0] == '/' ? home : "";
    if (homeFolder.empty())
        if (const passwd* user = ::getpwuid(::getuid()); user && user->pw_dir)
            homeFolder = user->pw_dir;
    return withTrailingSeparator(homeFolder) + ".local/share/";
}

AppFolderChoice chooseAppFolder(const std::string& executableFolder, const std::string& dataHome) {
    const std::string own = withTrailingSeparator(executableFolder);
    if (exists(own + "Settings.ini") ||
        (!isSystemProgramFolder(own) && ::access(own.c_str(), W_OK) == 0))
        return {own, 0};
    AppFolderChoice choice{withTrailingSeparator(dataHome) + "brindlequill/", 0};
    choice.error = createFolders(choice.folder);
    return choice;
}

AppFolderChoice chooseAppFolder() {
    return chooseAppFolder(executableFolder(), userDataHome());
}

std::string appFolder() {
    return chooseAppFolder().folder;
}

std::string documentPath(const std::string& appFolder, const std::string& name) {
    for (const std::string& folder :
         {appFolder, executableFolder(), withTrailingSeparator(bq::build::installDocDir)})
        if (exists(folder + name))
            return folder + name;
    return appFolder + name;
}
