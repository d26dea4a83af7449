#include "site/ignore_patterns.h"

#include <fnmatch.h>

namespace {

std::vector<std::string> partsOf(std::string_view path) {
    std::vector<std::string> parts;
    while (!path.empty()) {
        const auto slash = path.find('/');
        const std::string_view part = path.substr(0, slash);
        if (!part.empty())
            parts.emplace_back(part);
        if (slash == std::string_view::npos)
            break;
        path.remove_prefix(slash + 1);
    }
    return parts;
}

using Parts = std::vector<std::string>;

bool matchParts(const Parts& pattern, std::size_t p, const Parts& path, std::size_t n) {
    if (p == pattern.size())
        return n == path.size();
    if (pattern[p] == "**") {
        for (std::size_t skip = n; skip <= path.size(); ++skip)
            if (matchParts(pattern, p + 1, path, skip))
                return true;
        return false;
    }
    if (n == path.size())
        return false;
    if (::fnmatch(pattern[p].c_str(), path[n].c_str(), FNM_PATHNAME) != 0)
        return false;
    return matchParts(pattern, p + 1, path, n + 1);
}

std::string_view trimmed(std::string_view text) {
    const auto first = text.find_first_not_of(" \t");
    if (first == std::string_view::npos)
        return {};
    const auto last = text.find_last_not_of(" \t");
    return text.substr(first, last - first + 1);
}

} // namespace

std::vector<std::string> splitPatternList(std::string_view text) {
    std::vector<std::string> result;
    while (true) {
        const auto semicolon = text.find(';');
        const auto piece = trimmed(text.substr(0, semicolon));
        if (!piece.empty())
            result.emplace_back(piece);
        if (semicolon == std::string_view::npos)
            break;
        text.remove_prefix(semicolon + 1);
    }
    return result;
}

IgnorePatterns::IgnorePatterns(const std::vector<std::string>& patterns) {
    for (const auto& text : patterns) {
        std::string_view view = trimmed(text);
        Pattern pattern;
        if (view.ends_with('/')) {
            pattern.foldersOnly = true;
            view.remove_suffix(1);
        }
        if (view.starts_with('/')) {
            pattern.anchored = true;
            view.remove_prefix(1);
        }
        if (view.find('/') != std::string_view::npos)
            pattern.anchored = true;
        pattern.parts = partsOf(view);
        if (!pattern.parts.empty())
            patterns_.push_back(std::move(pattern));
    }
}

bool IgnorePatterns::ignores(std::string_view relativePath, bool isFolder) const {
    const Parts path = partsOf(relativePath);
    if (path.empty())
        return false;
    // A path counts as left out when it, or a folder above it, matches.
    for (std::size_t length = 1; length <= path.size(); ++length) {
        const Parts head(path.begin(), path.begin() + static_cast<std::ptrdiff_t>(length));
        const bool headIsFolder = length < path.size() || isFolder;
        for (const Pattern& pattern : patterns_) {
            if (pattern.foldersOnly && !headIsFolder)
                continue;
            if (pattern.anchored ? matchParts(pattern.parts, 0, head, 0)
                                 : matchParts(pattern.parts, 0, Parts{head.back()}, 0))
                return true;
        }
    }
    return false;
}

std::string ignorePatternProblem(std::string_view pattern) {
    const std::string named = "The ignore pattern \"" + std::string(pattern) + "\" ";
    const Parts parts = partsOf(pattern);
    if (parts.empty())
        return named + "names no file or folder.";
    for (const std::string& part : parts) {
        if (part == "." || part == "..")
            return named + "holds \"" + part + "\", which no path holds.";
        bool open = false;
        for (std::size_t i = 0; i < part.size(); ++i) {
            if (part[i] == '\\' && i + 1 < part.size())
                ++i;
            else if (part[i] == '[' && !open)
                open = true;
            else if (part[i] == ']' && open)
                open = false;
        }
        if (open)
            return named + "opens a \"[\" it never closes.";
    }
    return {};
}
