#include "site/ignore_patterns.h"

#include <algorithm>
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

bool partMatches(const std::string& pattern, const std::string& part) {
    return ::fnmatch(pattern.c_str(), part.c_str(), FNM_PATHNAME) == 0;
}

// Where a pattern stands while a path is read part by part: alive[p] says the
// parts read so far can be matched by the pattern's first p parts. A "**"
// may stand for no part, so reaching it reaches the part after it too.
class PatternStates {
public:
    explicit PatternStates(const Parts& pattern) : pattern_(pattern), alive_(pattern.size() + 1) {
        alive_[0] = 1;
        close();
    }

    // Reads one more part: each state moves at most one step, so a path of
    // n parts costs n times the pattern's length, however many "**" it holds.
    void read(const std::string& part) {
        alive_.back() = 0; // a whole match takes no more parts
        for (std::size_t p = pattern_.size(); p-- > 0;) {
            if (!alive_[p] || pattern_[p] == "**")
                continue; // a "**" takes the part and stays where it is
            alive_[p] = 0;
            if (partMatches(pattern_[p], part))
                alive_[p + 1] = 1;
        }
        close();
    }

    // Whether the parts read so far match the whole pattern.
    bool matched() const { return alive_.back() != 0; }
    bool dead() const { return std::find(alive_.begin(), alive_.end(), 1) == alive_.end(); }

private:
    void close() {
        for (std::size_t p = 0; p < pattern_.size(); ++p)
            if (alive_[p] && pattern_[p] == "**")
                alive_[p + 1] = 1;
    }

    const Parts& pattern_;
    std::vector<char> alive_;
};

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
    // A path counts as left out when it, or a folder above it, matches: an
    // anchored pattern is run along the path once, asked after each part.
    for (const Pattern& pattern : patterns_) {
        if (!pattern.anchored) {
            for (std::size_t i = 0; i < path.size(); ++i) {
                const bool partIsFolder = i + 1 < path.size() || isFolder;
                if (pattern.foldersOnly && !partIsFolder)
                    continue;
                PatternStates states(pattern.parts);
                states.read(path[i]);
                if (states.matched())
                    return true;
            }
            continue;
        }
        PatternStates states(pattern.parts);
        for (std::size_t i = 0; i < path.size() && !states.dead(); ++i) {
            states.read(path[i]);
            const bool headIsFolder = i + 1 < path.size() || isFolder;
            if (states.matched() && (headIsFolder || !pattern.foldersOnly))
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
