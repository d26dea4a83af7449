#include "diff/text_diff.h"

#include "base/exceptions.h"
#include "base/file_system.h"
#include "base/system_error.h"
#include "base/utf8_text.h"

#include <dtl/dtl.hpp>

#include <algorithm>
#include <cerrno>
#include <string_view>
#include <sys/stat.h>
#include <unordered_map>

// Line ends: the texts are split at "\n" only, and each line is compared with
// its line end, so a "\r\n" file against the same text with "\n" shows every
// line changed, as it is (a changed line end changes what a server sends).
// For display one trailing "\r" is taken off, and the note says that the line
// ends differ, since the "-" and "+" lines then read alike.

namespace {

bool looksBinary(std::string_view text) {
    return text.find('\0') != std::string_view::npos || !isValidUtf8(text);
}

// The lines of text, each with its "\n" (the last one may have none).
std::vector<std::string_view> splitLines(std::string_view text) {
    std::vector<std::string_view> lines;
    std::size_t start = 0;
    while (start < text.size()) {
        const auto end = text.find('\n', start);
        if (end == std::string_view::npos) {
            lines.push_back(text.substr(start));
            break;
        }
        lines.push_back(text.substr(start, end + 1 - start));
        start = end + 1;
    }
    return lines;
}

enum class Ends { None, Lf, CrLf, Mixed };

Ends lineEnds(const std::vector<std::string_view>& lines) {
    Ends ends = Ends::None;
    for (const auto line : lines) {
        if (line.empty() || line.back() != '\n')
            continue;
        const Ends kind = line.size() > 1 && line[line.size() - 2] == '\r' ? Ends::CrLf : Ends::Lf;
        if (ends == Ends::None)
            ends = kind;
        else if (ends != kind)
            return Ends::Mixed;
    }
    return ends;
}

DiffLine lineOf(DiffLine::Kind kind, std::string_view raw, std::size_t masterLine,
                std::size_t foreignLine) {
    DiffLine line;
    line.kind = kind;
    line.masterLine = masterLine;
    line.foreignLine = foreignLine;
    if (!raw.empty() && raw.back() == '\n')
        raw.remove_suffix(1);
    else
        line.missingLineEnd = true;
    if (!raw.empty() && raw.back() == '\r')
        raw.remove_suffix(1);
    line.text = std::string(raw);
    return line;
}

// One step of the whole edit script, before it is cut into hunks.
struct Step {
    DiffLine::Kind kind;
    std::size_t master; // 0-based index into the master's lines, or npos
    std::size_t foreign;
};

constexpr std::size_t none = static_cast<std::size_t>(-1);

// The edit script of master against foreign. Lines are numbered by content
// first, so the library compares integers; the common head and tail are
// taken off before it runs. The library's "unserious" mode bounds its work:
// past its path limit the rest is written as removed and added whole.
std::vector<Step> editScript(const std::vector<std::string_view>& master,
                             const std::vector<std::string_view>& foreign) {
    std::unordered_map<std::string_view, int> ids;
    const auto idOf = [&ids](std::string_view line) {
        return ids.emplace(line, static_cast<int>(ids.size())).first->second;
    };
    std::size_t head = 0;
    while (head < master.size() && head < foreign.size() && master[head] == foreign[head])
        ++head;
    std::size_t tail = 0;
    while (tail + head < master.size() && tail + head < foreign.size() &&
           master[master.size() - 1 - tail] == foreign[foreign.size() - 1 - tail])
        ++tail;

    std::vector<Step> steps;
    for (std::size_t i = 0; i < head; ++i)
        steps.push_back({DiffLine::Kind::Same, i, i});
    std::vector<int> a;
    std::vector<int> b;
    for (std::size_t i = head; i + tail < master.size(); ++i)
        a.push_back(idOf(master[i]));
    for (std::size_t i = head; i + tail < foreign.size(); ++i)
        b.push_back(idOf(foreign[i]));
    if (a.empty() || b.empty()) {
        for (std::size_t i = 0; i < a.size(); ++i)
            steps.push_back({DiffLine::Kind::Removed, head + i, none});
        for (std::size_t i = 0; i < b.size(); ++i)
            steps.push_back({DiffLine::Kind::Added, none, head + i});
    } else {
        dtl::Diff<int> diff(a, b);
        diff.onHuge();
        diff.onUnserious();
        diff.compose();
        for (const auto& [id, info] : diff.getSes().getSequence()) {
            (void)id;
            if (info.type == dtl::SES_COMMON)
                steps.push_back({DiffLine::Kind::Same, head + std::size_t(info.beforeIdx - 1),
                                 head + std::size_t(info.afterIdx - 1)});
            else if (info.type == dtl::SES_DELETE)
                steps.push_back(
                    {DiffLine::Kind::Removed, head + std::size_t(info.beforeIdx - 1), none});
            else
                steps.push_back(
                    {DiffLine::Kind::Added, none, head + std::size_t(info.afterIdx - 1)});
        }
    }
    for (std::size_t i = tail; i > 0; --i)
        steps.push_back({DiffLine::Kind::Same, master.size() - i, foreign.size() - i});
    // Within each block of changes the removed lines come first, as diff
    // tools show them, however the library ordered them.
    for (auto run = steps.begin(); run != steps.end();) {
        const auto isSame = [](const Step& step) { return step.kind == DiffLine::Kind::Same; };
        run = std::find_if_not(run, steps.end(), isSame);
        const auto runEnd = std::find_if(run, steps.end(), isSame);
        std::stable_partition(
            run, runEnd, [](const Step& step) { return step.kind == DiffLine::Kind::Removed; });
        run = runEnd;
    }
    return steps;
}

std::string sizeText(std::uint64_t bytes) {
    return std::to_string(bytes) + (bytes == 1 ? " byte" : " bytes");
}

std::string tooLargeNote(const DiffLimits& limits) {
    return "Too large to compare line by line (more than " + sizeText(limits.maxFileBytes) + ").";
}

} // namespace

TextDiff diffTexts(const std::string& master, const std::string& foreign,
                   const DiffLimits& limits) {
    TextDiff result;
    result.masterBytes = master.size();
    result.foreignBytes = foreign.size();
    if (master.size() > limits.maxFileBytes || foreign.size() > limits.maxFileBytes) {
        result.tooLarge = true;
        result.note = tooLargeNote(limits);
        return result;
    }
    if (looksBinary(master) || looksBinary(foreign)) {
        result.binary = true;
        result.note = "Not a text file: no line differences are shown.";
        return result;
    }
    const auto masterLines = splitLines(master);
    const auto foreignLines = splitLines(foreign);
    const std::vector<Step> steps = editScript(masterLines, foreignLines);

    for (const Step& step : steps) {
        if (step.kind == DiffLine::Kind::Added)
            ++result.added;
        else if (step.kind == DiffLine::Kind::Removed)
            ++result.removed;
    }

    // Hunks: each change with up to context unchanged lines either side; two
    // changes closer than twice the context share a hunk.
    const std::size_t context = limits.context;
    std::size_t shown = 0;
    std::size_t lastKept = none; // index of the last step put into lines
    for (std::size_t i = 0; i < steps.size(); ++i) {
        if (steps[i].kind == DiffLine::Kind::Same)
            continue;
        if (shown >= limits.maxChangedLines) {
            result.capped = true;
            break;
        }
        const std::size_t from = i >= context ? i - context : 0;
        std::size_t start = lastKept == none ? from : std::max(from, lastKept + 1);
        if (lastKept != none && start > lastKept + 1)
            result.lines.push_back({DiffLine::Kind::Skipped, "", 0, 0});
        // The change run and the context after it.
        std::size_t end = i;
        while (end < steps.size()) {
            if (steps[end].kind != DiffLine::Kind::Same) {
                ++end;
                continue;
            }
            // A run of unchanged lines: part of this hunk when another change
            // follows within twice the context.
            std::size_t run = end;
            while (run < steps.size() && steps[run].kind == DiffLine::Kind::Same)
                ++run;
            if (run < steps.size() && run - end <= 2 * context)
                end = run;
            else
                break;
        }
        const std::size_t stop = std::min(steps.size(), end + context);
        for (std::size_t k = start; k < stop; ++k) {
            const Step& step = steps[k];
            if (step.kind != DiffLine::Kind::Same) {
                if (shown >= limits.maxChangedLines) {
                    result.capped = true;
                    break;
                }
                ++shown;
            }
            if (step.kind == DiffLine::Kind::Added)
                result.lines.push_back(
                    lineOf(step.kind, foreignLines[step.foreign], 0, step.foreign + 1));
            else if (step.kind == DiffLine::Kind::Removed)
                result.lines.push_back(
                    lineOf(step.kind, masterLines[step.master], step.master + 1, 0));
            else
                result.lines.push_back(
                    lineOf(step.kind, masterLines[step.master], step.master + 1, step.foreign + 1));
            lastKept = k;
        }
        if (result.capped)
            break;
        i = stop - 1;
    }
    if (result.capped)
        result.note = "The differences stop after " + std::to_string(limits.maxChangedLines) +
                      " changed lines; " + std::to_string(result.added + result.removed - shown) +
                      " more are not shown.";
    const Ends masterEnds = lineEnds(masterLines);
    const Ends foreignEnds = lineEnds(foreignLines);
    if (masterEnds != Ends::None && foreignEnds != Ends::None && masterEnds != foreignEnds) {
        const auto name = [](Ends ends) {
            return ends == Ends::CrLf ? "CR LF" : ends == Ends::Lf ? "LF" : "mixed";
        };
        const std::string ends = std::string("Line ends differ (master ") + name(masterEnds) +
                                 ", live copy " + name(foreignEnds) + ").";
        result.note = result.note.empty() ? ends : result.note + " " + ends;
    }
    return result;
}

TextDiff diffFiles(const std::string& masterPath, const std::string& foreignPath,
                   const DiffLimits& limits) {
    // Sizes first: a file too large is not read at all.
    struct stat masterInfo {};
    struct stat foreignInfo {};
    const auto statOf = [](const std::string& path, struct stat& info) {
        if (::stat(path.c_str(), &info) != 0)
            throw EFOpenError("Cannot open file " + path + " (" + systemErrorText(errno) + ")");
    };
    statOf(masterPath, masterInfo);
    statOf(foreignPath, foreignInfo);
    const auto masterSize = static_cast<std::uint64_t>(masterInfo.st_size);
    const auto foreignSize = static_cast<std::uint64_t>(foreignInfo.st_size);
    if (masterSize > limits.maxFileBytes || foreignSize > limits.maxFileBytes) {
        TextDiff result;
        result.tooLarge = true;
        result.masterBytes = masterSize;
        result.foreignBytes = foreignSize;
        result.note = tooLargeNote(limits);
        return result;
    }
    std::string master;
    std::string foreign;
    if (const int error = readWholeFile(masterPath, master))
        throw EFOpenError("Cannot read file " + masterPath + " (" + systemErrorText(error) + ")");
    if (const int error = readWholeFile(foreignPath, foreign))
        throw EFOpenError("Cannot read file " + foreignPath + " (" + systemErrorText(error) + ")");
    return diffTexts(master, foreign, limits);
}

namespace {

std::string range(std::size_t start, std::size_t count) {
    if (count == 1)
        return std::to_string(start);
    return std::to_string(start) + "," + std::to_string(count);
}

} // namespace

std::string unifiedDiff(const TextDiff& diff, const std::string& masterName,
                        const std::string& foreignName, std::size_t maxChanged, bool crlf) {
    const std::string end = crlf ? "\r\n" : "\n";
    if (diff.binary || diff.tooLarge)
        return diff.note + end;
    std::string text = "--- " + masterName + end + "+++ " + foreignName + end;
    // Where a hunk without lines of one side stands follows from the changes
    // before it: outside hunks the two files differ by what those removed and added.
    std::size_t removedBefore = 0;
    std::size_t addedBefore = 0;
    std::size_t changed = 0;
    bool stopped = false;
    std::size_t i = 0;
    while (i < diff.lines.size() && !stopped) {
        if (diff.lines[i].kind == DiffLine::Kind::Skipped) {
            ++i;
            continue;
        }
        std::size_t hunkEnd = i;
        while (hunkEnd < diff.lines.size() && diff.lines[hunkEnd].kind != DiffLine::Kind::Skipped)
            ++hunkEnd;
        // The lines of this hunk that fit under maxChanged.
        std::size_t last = i;
        for (; last < hunkEnd; ++last) {
            const DiffLine& line = diff.lines[last];
            if (line.kind != DiffLine::Kind::Same) {
                if (changed == maxChanged) {
                    stopped = true;
                    break;
                }
                ++changed;
            }
        }
        if (last == i)
            break;
        std::size_t masterCount = 0;
        std::size_t foreignCount = 0;
        std::size_t masterFirst = 0;
        std::size_t foreignFirst = 0;
        std::string body;
        for (std::size_t k = i; k < last; ++k) {
            const DiffLine& line = diff.lines[k];
            char mark = ' ';
            if (line.kind != DiffLine::Kind::Added) {
                if (masterCount++ == 0)
                    masterFirst = line.masterLine;
            }
            if (line.kind != DiffLine::Kind::Removed) {
                if (foreignCount++ == 0)
                    foreignFirst = line.foreignLine;
            }
            if (line.kind == DiffLine::Kind::Added)
                mark = '+';
            else if (line.kind == DiffLine::Kind::Removed)
                mark = '-';
            body += mark + line.text + end;
            if (line.missingLineEnd)
                body += "\\ No newline at end of file" + end;
        }
        if (masterCount == 0)
            masterFirst = foreignFirst - 1 + removedBefore - addedBefore;
        if (foreignCount == 0)
            foreignFirst = masterFirst - 1 + addedBefore - removedBefore;
        for (std::size_t k = i; k < last; ++k) {
            if (diff.lines[k].kind == DiffLine::Kind::Added)
                ++addedBefore;
            else if (diff.lines[k].kind == DiffLine::Kind::Removed)
                ++removedBefore;
        }
        text += "@@ -" + range(masterFirst, masterCount) + " +" +
                range(foreignFirst, foreignCount) + " @@" + end + body;
        i = hunkEnd;
    }
    const std::size_t total = diff.added + diff.removed;
    if (total > changed)
        text += "[" + std::to_string(total - changed) + " more changed lines not shown]" + end;
    return text;
}
