#include "site/site_classifier.h"

#include "transport/ftp_session.h"

#include <algorithm>
#include <map>

namespace {

using Kind = SiteEntry::Kind;

bool under(const std::string& path, const std::set<std::string>& folders) {
    if (folders.count(""))
        return true;
    for (std::string folder = parentPath(path);; folder = parentPath(folder)) {
        if (folders.count(folder))
            return true;
        if (folder.empty())
            return false;
    }
}

bool hasFolder(const SiteTree& tree, const std::string& path) {
    if (path.empty())
        return true;
    const auto found = tree.entries.find(path);
    return found != tree.entries.end() && found->second.kind == Kind::Folder;
}

// The highest folder above path that other lacks, or "" when its parent is there.
std::string topmostLacking(const std::string& path, const SiteTree& other) {
    std::string top;
    for (std::string folder = parentPath(path); !folder.empty(); folder = parentPath(folder))
        if (!hasFolder(other, folder))
            top = folder;
    return top;
}

bool isLeftoverOf(const std::string& path, const SiteTree& local) {
    const std::string prefix = FtpSession::uploadNameFor("");
    const auto slash = path.rfind('/');
    const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    if (!name.starts_with(prefix) || name.size() == prefix.size())
        return false;
    const auto master = local.entries.find(childPath(parentPath(path), name.substr(prefix.size())));
    return master != local.entries.end() && master->second.kind == Kind::File;
}

} // namespace

std::vector<SiteFinding> classifySite(const SiteTree& local, const SiteTree& remote) {
    std::vector<SiteFinding> findings;
    // At most one finding a path: room made once, not grown to twice the
    // need (pages never written take no memory).
    findings.reserve(local.entries.size() + remote.entries.size());
    std::map<std::string, std::size_t> folderFinding; // folder path to its finding

    auto addBelow = [&](const std::string& top, const std::string& path) {
        const auto found = folderFinding.find(top);
        if (found != folderFinding.end())
            findings[found->second].below.push_back(path);
    };

    for (const auto& [path, entry] : local.entries) {
        if (under(path, remote.unreadFolders) || under(path, local.unreadFolders) ||
            remote.unseenPaths.count(path) || under(path, remote.unseenPaths))
            continue;
        if (const std::string top = topmostLacking(path, remote); !top.empty()) {
            addBelow(top, path);
            continue;
        }
        const auto live = remote.entries.find(path);
        const bool doubtful = remote.doubtfulFolders.count(parentPath(path)) > 0;
        if (entry.kind == Kind::Link) {
            findings.push_back({SiteFinding::Kind::LocalLink, path, {}, -1, -1, doubtful});
        } else if (live == remote.entries.end()) {
            if (entry.kind == Kind::Folder) {
                folderFinding[path] = findings.size();
                findings.push_back({SiteFinding::Kind::MissingFolder, path, {}, -1, -1, doubtful});
            } else {
                findings.push_back(
                    {SiteFinding::Kind::Missing, path, {}, entry.size, -1, doubtful});
            }
        } else if (entry.kind != live->second.kind) {
            findings.push_back({SiteFinding::Kind::KindConflict, path, {}, -1, -1, doubtful});
        } else if (entry.kind == Kind::File) {
            findings.push_back(
                {SiteFinding::Kind::Compare, path, {}, entry.size, live->second.size, doubtful});
        }
    }

    const std::size_t localFindings = findings.size();
    for (const auto& [path, entry] : remote.entries) {
        if (under(path, remote.unreadFolders) || under(path, local.unreadFolders))
            continue;
        const auto master = local.entries.find(path);
        if (master != local.entries.end() && master->second.kind != Kind::Link)
            continue; // compared above, or a conflict
        if (master != local.entries.end())
            continue; // the master's link stands for it; neither side is followed
        if (const std::string top = topmostLacking(path, local); !top.empty()) {
            addBelow(top, path);
            continue;
        }
        const bool doubtful = remote.doubtfulFolders.count(parentPath(path)) > 0;
        SiteFinding finding{SiteFinding::Kind::Unknown, path, {}, -1, entry.size, doubtful};
        if (entry.kind == Kind::Folder) {
            finding.kind = SiteFinding::Kind::UnknownFolder;
            folderFinding[path] = findings.size();
        } else if (entry.kind == Kind::Link) {
            finding.kind = SiteFinding::Kind::UnknownLink;
        } else if (isLeftoverOf(path, local)) {
            finding.kind = SiteFinding::Kind::LeftoverUpload;
        }
        findings.push_back(std::move(finding));
    }
    // Each walk above went in path order and no path is in both: merging the
    // two runs needs far less room than sorting them.
    std::inplace_merge(
        findings.begin(), findings.begin() + static_cast<std::ptrdiff_t>(localFindings),
        findings.end(), [](const SiteFinding& a, const SiteFinding& b) { return a.path < b.path; });
    return findings;
}
