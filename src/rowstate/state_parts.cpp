#include "rowstate/state_parts.h"

#include <cstdlib>
#include <sys/stat.h>

std::optional<std::string> oddStatePart(const std::string& path) {
    for (const char* part : stateParts) {
        struct stat info {};
        if (::lstat((path + part).c_str(), &info) != 0 || S_ISREG(info.st_mode))
            continue;
        const std::string what = *part ? std::string("its ") + part : std::string("it");
        return what + (S_ISLNK(info.st_mode) ? " is a symbolic link" : " is not a regular file");
    }
    return std::nullopt;
}

std::string realFolderPath(const std::string& path) {
    const auto slash = path.rfind('/');
    const std::string folder = slash == std::string::npos ? "." : path.substr(0, slash + 1);
    char* real = ::realpath(folder.c_str(), nullptr);
    if (!real)
        return path;
    std::string result = std::string(real) + "/" + path.substr(slash + 1);
    std::free(real);
    return result;
}
