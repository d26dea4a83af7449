#include "diff/text_diff.h"
#include "support/temp_dir.h"

#include <array>
#include <cstdio>
#include <gtest/gtest.h>
#include <string>

namespace {

// GNU diffutils' unified output for the two files, with fixed labels.
std::string gnuUnifiedDiff(const std::string& masterPath, const std::string& foreignPath,
                           int context) {
    const std::string command = "/usr/bin/diff -U" + std::to_string(context) +
                                " --label a --label b '" + masterPath + "' '" + foreignPath + "'";
    FILE* pipe = ::popen(command.c_str(), "r");
    if (!pipe)
        return "popen failed";
    std::string output;
    std::array<char, 4096> buffer{};
    for (std::size_t n; (n = std::fread(buffer.data(), 1, buffer.size(), pipe)) > 0;)
        output.append(buffer.data(), n);
    ::pclose(pipe);
    return output;
}

std::string numbered(int from, int to) {
    std::string text;
    for (int i = from; i <= to; ++i)
        text += "line " + std::to_string(i) + "\n";
    return text;
}

} // namespace

TEST(TextDiff, UnifiedDiffMatchesGnuDiffLineForLine) {
    struct Case {
        const char* what;
        std::string master;
        std::string foreign;
        int context;
    } cases[] = {
        {"one line changed in the middle", numbered(1, 20),
         numbered(1, 9) + "<script src=//evil.example/x.js></script>\n" + numbered(11, 20), 3},
        {"changes far apart make two hunks", numbered(1, 40),
         "HACKED\n" + numbered(2, 30) + "defaced\n" + numbered(31, 40), 3},
        {"changes close together share a hunk", numbered(1, 20),
         numbered(1, 5) + "x\n" + numbered(7, 11) + "y\n" + numbered(13, 20), 3},
        {"lines added at the start", numbered(1, 10), "intruder 1\nintruder 2\n" + numbered(1, 10),
         3},
        {"lines removed at the end", numbered(1, 10), numbered(1, 6), 3},
        {"no line end at the end of one", numbered(1, 5), numbered(1, 4) + "line 5", 3},
        {"empty master", "", "a\nb\n", 3},
        {"empty live copy", "a\nb\n", "", 3},
        {"without context, an insertion only", numbered(1, 10),
         numbered(1, 4) + "new\n" + numbered(5, 10), 0},
        {"without context, a removal only", numbered(1, 10), numbered(1, 4) + numbered(6, 10), 0},
        {"wide context", numbered(1, 30), numbered(1, 14) + "changed\n" + numbered(16, 30), 5},
    };
    TempDir dir;
    for (const Case& c : cases) {
        writeFile(dir.file("master"), c.master);
        writeFile(dir.file("foreign"), c.foreign);
        DiffLimits limits;
        limits.context = static_cast<std::size_t>(c.context);
        const TextDiff diff = diffFiles(dir.file("master"), dir.file("foreign"), limits);
        EXPECT_FALSE(diff.binary || diff.tooLarge || diff.capped) << c.what;
        EXPECT_EQ(unifiedDiff(diff, "a", "b", 1000, false),
                  gnuUnifiedDiff(dir.file("master"), dir.file("foreign"), c.context))
            << c.what;
    }
}

TEST(TextDiff, HunksCarryLineNumbersAndSkippedMarksBetweenThem) {
    const TextDiff diff =
        diffTexts(numbered(1, 40), "HACKED\n" + numbered(2, 35) + "x\n" + numbered(36, 40));
    EXPECT_EQ(diff.removed, 1u);
    EXPECT_EQ(diff.added, 2u);
    ASSERT_EQ(diff.lines.size(), 5u + 1u + 7u);
    EXPECT_EQ(diff.lines[0].kind, DiffLine::Kind::Removed);
    EXPECT_EQ(diff.lines[0].text, "line 1");
    EXPECT_EQ(diff.lines[0].masterLine, 1u);
    EXPECT_EQ(diff.lines[1].kind, DiffLine::Kind::Added);
    EXPECT_EQ(diff.lines[1].text, "HACKED");
    EXPECT_EQ(diff.lines[1].foreignLine, 1u);
    EXPECT_EQ(diff.lines[5].kind, DiffLine::Kind::Skipped);
    EXPECT_EQ(diff.lines[9].kind, DiffLine::Kind::Added);
    EXPECT_EQ(diff.lines[9].text, "x");
    EXPECT_EQ(diff.lines[9].foreignLine, 36u);
    EXPECT_EQ(diff.lines[9].masterLine, 0u);
    EXPECT_EQ(diff.lines[8].kind, DiffLine::Kind::Same);
    EXPECT_EQ(diff.lines[8].masterLine, 35u);
    EXPECT_EQ(diff.lines[8].foreignLine, 35u);
    EXPECT_TRUE(diff.note.empty());
}

TEST(TextDiff, BinaryContentIsNotDiffed) {
    const std::string texts[] = {std::string("GIF89a\0\x01", 8), "caf\xe9 latin-1\n",
                                 "cut \xe6\x97"};
    for (const std::string& foreign : texts) {
        const TextDiff diff = diffTexts("plain text\n", foreign);
        EXPECT_TRUE(diff.binary);
        EXPECT_TRUE(diff.lines.empty());
        EXPECT_FALSE(diff.note.empty());
        EXPECT_EQ(diff.foreignBytes, foreign.size());
        EXPECT_EQ(unifiedDiff(diff, "a", "b", 60, true), diff.note + "\r\n");
    }
    EXPECT_FALSE(diffTexts("caf\xc3\xa9\n", "\xe6\x97\xa5\n").binary);
}

TEST(TextDiff, TooLargeFilesAreNotReadNorDiffed) {
    TempDir dir;
    writeFile(dir.file("master"), std::string(2000, 'a'));
    writeFile(dir.file("foreign"), std::string(100, 'b'));
    DiffLimits limits;
    limits.maxFileBytes = 1000;
    const TextDiff diff = diffFiles(dir.file("master"), dir.file("foreign"), limits);
    EXPECT_TRUE(diff.tooLarge);
    EXPECT_TRUE(diff.lines.empty());
    EXPECT_EQ(diff.masterBytes, 2000u);
    EXPECT_EQ(diff.foreignBytes, 100u);
    EXPECT_NE(diff.note.find("1000 bytes"), std::string::npos) << diff.note;
    EXPECT_THROW(diffFiles(dir.file("missing"), dir.file("foreign")), std::exception);
}

TEST(TextDiff, ChangesBeyondTheCapAreCountedNotListed) {
    std::string foreign;
    for (int i = 1; i <= 100; ++i)
        foreign += "other " + std::to_string(i) + "\n";
    DiffLimits limits;
    limits.maxChangedLines = 10;
    const TextDiff diff = diffTexts(numbered(1, 100), foreign, limits);
    EXPECT_TRUE(diff.capped);
    EXPECT_EQ(diff.added + diff.removed, 200u);
    std::size_t changed = 0;
    for (const DiffLine& line : diff.lines)
        changed += line.kind != DiffLine::Kind::Same;
    EXPECT_EQ(changed, 10u);
    EXPECT_NE(diff.note.find("190 more"), std::string::npos) << diff.note;

    // The mail's own cut: a few changed lines, then how many more there were.
    const TextDiff whole = diffTexts(numbered(1, 100), foreign);
    const std::string text = unifiedDiff(whole, "a", "b", 3, true);
    EXPECT_EQ(text, "--- a\r\n+++ b\r\n@@ -1,3 +0,0 @@\r\n-line 1\r\n-line 2\r\n-line 3\r\n"
                    "[197 more changed lines not shown]\r\n");
}

TEST(TextDiff, ALineEndChangeShowsAsAChangeAndIsNamed) {
    const TextDiff diff = diffTexts("a\r\nb\r\n", "a\nb\n");
    EXPECT_EQ(diff.removed, 2u);
    EXPECT_EQ(diff.added, 2u);
    ASSERT_EQ(diff.lines.size(), 4u);
    EXPECT_EQ(diff.lines[0].text, "a"); // shown without its "\r"
    EXPECT_NE(diff.note.find("Line ends differ (master CR LF, live copy LF)"), std::string::npos)
        << diff.note;
    // The same line ends on both sides compare as lines, with nothing to say about them.
    const TextDiff crlf = diffTexts("a\r\nb\r\n", "a\r\nc\r\n");
    EXPECT_EQ(crlf.removed + crlf.added, 2u);
    EXPECT_TRUE(crlf.note.empty());
}
