#pragma once
// Line differences between a master and the foreign copy found on the
// server, computed with a well-kept diff library; never by hand.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

struct DiffLine {
    enum class Kind { Same, Removed, Added, Skipped };
    Kind kind = Kind::Same;
    std::string text;          // without its line end; for Skipped, "" (a gap between hunks)
    std::size_t masterLine = 0;  // 1-based line in the master, 0 for Added/Skipped
    std::size_t foreignLine = 0; // 1-based line in the foreign copy, 0 for Removed/Skipped
    bool missingLineEnd = false; // the file's last line, without a line end
};

struct DiffLimits {
    std::uint64_t maxFileBytes = 2 * 1024 * 1024; // larger files are not diffed
    std::size_t maxChangedLines = 20000;          // beyond this the diff stops with a note
    std::size_t context = 3;                      // unchanged lines kept around each change
};

struct TextDiff {
    bool binary = false;       // either side holds a NUL byte or is not text
    bool tooLarge = false;     // a side exceeds maxFileBytes: no diff computed
    bool capped = false;       // the diff stops after maxChangedLines changed lines
    std::string note;          // what a reader is told instead of, or after, the diff
    std::uint64_t masterBytes = 0;
    std::uint64_t foreignBytes = 0;
    std::size_t added = 0;
    std::size_t removed = 0;
    std::vector<DiffLine> lines; // hunks with their context, Skipped between them
};

// Compares two files' contents. Throws Exception naming a file that cannot be read.
TextDiff diffFiles(const std::string& masterPath, const std::string& foreignPath,
                   const DiffLimits& limits = {});
TextDiff diffTexts(const std::string& master, const std::string& foreign,
                   const DiffLimits& limits = {});

// The diff as unified-diff text ("--- a", "+++ b", "@@ -l,n +l,n @@" hunks),
// lines ended by "\r\n" when crlf; stops after maxChanged changed lines with
// a line saying how many more there were. Binary or too-large diffs give their note.
std::string unifiedDiff(const TextDiff& diff, const std::string& masterName,
                        const std::string& foreignName, std::size_t maxChanged, bool crlf);
