#include "site/site_tree.h"

#include "base/system_error.h"

#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

class LocalWalk {
public:
    LocalWalk(const std::string& root, const IgnorePatterns& ignore, std::size_t maxPaths,
              SiteTree& tree)
        : root_(root), ignore_(ignore), maxPaths_(maxPaths), tree_(tree) {}

    void walk(int folderFd, const std::string& relative, int depth) {
        if (tree_.stopped)
            return;
        DIR* folder = ::fdopendir(folderFd);
        if (!folder) {
            const int error = errno;
            ::close(folderFd);
            unreadable(relative, error);
            return;
        }
        std::vector<std::string> subfolders;
        errno = 0;
        while (const dirent* entry = ::readdir(folder)) {
            const std::string name = entry->d_name;
            if (name == "." || name == "..")
                continue;
            struct stat info {};
            if (::fstatat(::dirfd(folder), name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0)
                continue; // gone meanwhile
            const std::string path = childPath(relative, name);
            SiteEntry found;
            if (S_ISLNK(info.st_mode))
                found.kind = SiteEntry::Kind::Link;
            else if (S_ISDIR(info.st_mode))
                found.kind = SiteEntry::Kind::Folder;
            else if (S_ISREG(info.st_mode))
                found = {SiteEntry::Kind::File,
                         static_cast<std::int64_t>(info.st_size),
                         {},
                         static_cast<std::int64_t>(info.st_mtim.tv_sec) * 1'000'000'000 +
                             info.st_mtim.tv_nsec,
                         static_cast<std::uint64_t>(info.st_ino)};
            else
                continue; // devices, pipes, sockets are no part of a site
            if (ignore_.ignores(path, found.kind == SiteEntry::Kind::Folder))
                continue;
            if (tree_.entries.size() >= maxPaths_) {
                tree_.errors.push_back("Folder " + root_ + " holds more than " +
                                       std::to_string(maxPaths_) +
                                       " paths (MaxPaths in the [SITE] section of Settings.ini)");
                tree_.stopped = true;
                ::closedir(folder);
                return;
            }
            tree_.entries[path] = found;
            if (found.kind == SiteEntry::Kind::Folder)
                subfolders.push_back(name);
            errno = 0;
        }
        const int readError = errno;
        if (readError != 0) {
            ::closedir(folder);
            unreadable(relative, readError);
            return;
        }
        for (const auto& name : subfolders) {
            const std::string path = childPath(relative, name);
            if (depth + 1 > maxSiteDepth) {
                tree_.errors.push_back("Folder " + root_ + "/" + path + " lies deeper than " +
                                       std::to_string(maxSiteDepth) + " levels");
                tree_.stopped = true;
                break;
            }
            const int fd = ::openat(::dirfd(folder), name.c_str(),
                                    O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            if (fd < 0)
                unreadable(path, errno);
            else
                walk(fd, path, depth + 1);
            if (tree_.stopped)
                break;
        }
        ::closedir(folder);
    }

private:
    void unreadable(const std::string& relative, int error) {
        tree_.unreadFolders.insert(relative);
        tree_.errors.push_back("Cannot read folder " + childPath(root_, relative) + " (" +
                               systemErrorText(error) + ")");
    }

    const std::string& root_;
    const IgnorePatterns& ignore_;
    std::size_t maxPaths_;
    SiteTree& tree_;
};

} // namespace

std::string parentPath(const std::string& relativePath) {
    const auto slash = relativePath.rfind('/');
    return slash == std::string::npos ? std::string() : relativePath.substr(0, slash);
}

std::string childPath(const std::string& parent, const std::string& name) {
    if (parent.empty())
        return name;
    if (parent.back() == '/')
        return parent + name;
    return parent + "/" + name;
}

SiteTree walkLocalFolder(const std::string& root, const IgnorePatterns& ignore,
                         std::size_t maxPaths) {
    SiteTree tree;
    const int fd = ::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
        tree.unreadFolders.insert("");
        tree.errors.push_back("Folder " + root + " cannot be read (" + systemErrorText(errno) +
                              ")");
        tree.stopped = true;
        return tree;
    }
    LocalWalk(root, ignore, maxPaths, tree).walk(fd, "", 0);
    return tree;
}
