/*
 * Checks the rules a site check runs on, each against fixed input and no server. Listing text in
 * MLSD or LIST form is parsed into entries, while lines that cannot be read, or that name anything
 * other than a plain single part, are set aside as unknown. A streaming reader must give the same
 * result however its input is cut. The remaining tests cover remote path joining, ignore globs,
 * Settings.ini and Folders.dat storage, and how classifySite turns a local and a remote tree into
 * findings.
 */
#include "config/ini_file.h"
#include "site/folder_list_store.h"
#include "site/ignore_patterns.h"
#include "site/remote_listing.h"
#include "site/row_names.h"
#include "site/site_classifier.h"
#include "site/site_settings.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <sys/stat.h>
#include <vector>

using namespace std::string_literals;

namespace {

// "name kind size" per entry, kind one of f, d, l.
std::vector<std::string> described(const ParsedListing& listing) {
    // Each entry becomes one string, so a whole listing can be compared with one vector equality
    // and a failure prints every entry.
    std::vector<std::string> result;
    for (const RemoteEntry& entry : listing.entries) {
        // Any kind other than File or Folder is written as 'l'. A folder whose listing gives no
        // size shows as -1, as in "images d -1".
        const char kind = entry.kind == RemoteEntry::Kind::File     ? 'f'
                          : entry.kind == RemoteEntry::Kind::Folder ? 'd'
                                                                    : 'l';
        result.push_back(entry.name + " " + kind + " " + std::to_string(entry.size));
    }
    return result;
}

} // namespace

// One listing case. The name becomes the gtest test name, so it must be unique and made only of
// letters, digits and underscores. The mlsd flag picks the parser. The entries are expected in
// described() form, and unknown holds the exact lines set aside, without their CR or LF.
struct ListingCase {
    std::string name;
    bool mlsd;
    std::string text;
    std::vector<std::string> entries;
    std::vector<std::string> unknown;
};

class RemoteListingParse : public testing::TestWithParam<ListingCase> {};

TEST_P(RemoteListingParse, ReadsEntriesAndSetsAsideLinesItDoesNotKnow) {
    const ListingCase& c = GetParam();
    // The same text type goes to either parser, so a case can only test one form at a time.
    const ParsedListing parsed = c.mlsd ? parseMlsdListing(c.text) : parseListListing(c.text);
    EXPECT_EQ(described(parsed), c.entries);
    EXPECT_EQ(parsed.unknownLines, c.unknown);
}

// The lambda names each instance after its case. Cases with an embedded NUL build their text with
// the s suffix so the NUL and the bytes after it are kept.
INSTANTIATE_TEST_SUITE_P(
    Lines, RemoteListingParse,
    testing::Values(
        ListingCase{"MlsdFilesAndFolders",
                    true,
                    "type=cdir;perm=el; .\r\ntype=pdir;perm=el; ..\r\n"
                    "type=file;size=156;modify=20071029155301; index.html\r\n"
                    "Type=DIR;Modify=20071127230206; images\r\n",
                    {"index.html f 156", "images d -1"},
                    {}},
        ListingCase{"MlsdNameWithBlanksAndSemicolons",
                    true,
                    "type=file;size=3; my page; v2.html\n",
                    {"my page; v2.html f 3"},
                    {}},
        ListingCase{"MlsdLinksAndNonAscii",
                    true,
                    "type=OS.unix=symlink;size=9; latest\r\n"
                    "type=file;size=4; caf\xC3\xA9 menu.html\r\n",
                    {"latest l 9", "caf\xC3\xA9 menu.html f 4"},
                    {}},
        ListingCase{"MlsdWithoutTypeOrFacts",
                    true,
                    "size=4; orphan\r\nnofacts\r\ntype=file;size=1;\r\n",
                    {},
                    {"size=4; orphan", "nofacts", "type=file;size=1;"}},
        ListingCase{"UnixLongForm",
                    false,
                    "total 12\r\n"
                    "drwxr-xr-x   2 web  web      4096 Jan  5 12:00 css\r\n"
                    "-rw-r--r--   1 web  web       512 Dec 24  2023 index.html\r\n"
                    "lrwxrwxrwx   1 web  web         9 Mar  1 08:30 latest -> v2/a.html\r\n"
                    "drwxr-xr-x   2 web  web      4096 Jan  5 12:00 .\r\n",
                    {"css d 4096", "index.html f 512", "latest l 9"},
                    {}},
        // A link line whose name is empty ("" -> target) names nothing to check.
        ListingCase{"UnixLinkWithoutAName",
                    false,
                    "lrwxrwxrwx 1 web web 9 Mar  1 08:30  -> ../../etc\r\n"
                    "lrwxrwxrwx 1 web web 9 Mar  1 08:30 ok -> v2\r\n",
                    {"ok l 9"},
                    {"lrwxrwxrwx 1 web web 9 Mar  1 08:30  -> ../../etc"}},
        ListingCase{"UnixWithoutGroupAndWithBlanks",
                    false,
                    "-rw-r--r-- 1 ftp 20 Feb 29 23:59 two  blanks.txt\n"
                    "-rw-r--r-- 1 owner group 7 Jun 10 2024 Jun 10 12:00 dated\n",
                    {"two  blanks.txt f 20", "Jun 10 12:00 dated f 7"},
                    {}},
        ListingCase{"DosForm",
                    false,
                    "01-31-24  09:15PM       <DIR>          assets\r\n"
                    "01-31-24  09:16PM                 1234 read me.txt\r\n",
                    {"assets d -1", "read me.txt f 1234"},
                    {}},
        ListingCase{"NameBrokenByALineFeed",
                    false,
                    "-rw-r--r-- 1 web web 5 Jan  5 12:00 first\nhalf.html\n",
                    {"first f 5"},
                    {"half.html"}},
        ListingCase{"Garbage",
                    false,
                    "\x01\x02 what\r\n-rw-r--r-- 1 a b x Jan 5 12:00 n\n",
                    {},
                    {"\x01\x02 what", "-rw-r--r-- 1 a b x Jan 5 12:00 n"}},
        // A server that lies: names that are no plain part of a
        // path are lines not understood, never entries.
        ListingCase{"MlsdNamesThatLeaveTheFolder",
                    true,
                    "type=file;size=4; ../../evil\r\n"
                    "type=file;size=4; ../index.html\r\n"
                    "type=dir; ../../other\r\n"
                    "type=file;size=1; /etc/passwd\r\n"
                    "type=file;size=1; ..\r\n"
                    "type=file;size=1; .\r\n"
                    "type=dir; ..\r\n"
                    "type=file;size=1; a\rb\r\n"
                    "type=file;size=1; nul\0here\r\n"
                    "type=file;size=2; fine.html\r\n"s,
                    {"fine.html f 2"},
                    {"type=file;size=4; ../../evil", "type=file;size=4; ../index.html",
                     "type=dir; ../../other", "type=file;size=1; /etc/passwd",
                     "type=file;size=1; ..", "type=file;size=1; .", "type=file;size=1; a\rb",
                     std::string("type=file;size=1; nul\0here", 26)}},
        ListingCase{"UnixNamesThatLeaveTheFolder",
                    false,
                    "-rw-r--r-- 1 web web 4 Jan  5 12:00 ../../evil\r\n"
                    "drwxr-xr-x 2 web web 4096 Jan  5 12:00 ../../other\r\n"
                    "lrwxrwxrwx 1 web web 9 Jan  5 12:00 a/b -> /etc\r\n"
                    "-rw-r--r-- 1 web web 4 Jan  5 12:00 ..\r\n"
                    "drwxr-xr-x 2 web web 4096 Jan  5 12:00 ..\r\n"
                    "lrwxrwxrwx 1 web web 9 Jan  5 12:00 ok -> ../x\r\n",
                    {"ok l 9"},
                    {"-rw-r--r-- 1 web web 4 Jan  5 12:00 ../../evil",
                     "drwxr-xr-x 2 web web 4096 Jan  5 12:00 ../../other",
                     "lrwxrwxrwx 1 web web 9 Jan  5 12:00 a/b -> /etc",
                     "-rw-r--r-- 1 web web 4 Jan  5 12:00 .."}},
        // libcurl's SFTP listing: "ls -l" lines, "." and ".." first.
        ListingCase{"SftpLongFormWithSelfAndParent",
                    false,
                    "drwxr-xr-x    3 web      web          4096 Jan  5 12:00 .\n"
                    "drwxr-xr-x    9 web      web          4096 Jan  5 12:00 ..\n"
                    "-rw-r--r--    1 web      web             5 Jan  5 12:00 index.html\n"
                    "-rw-r--r--    1 web      web             5 Jan  5 12:00 ../up\n",
                    {"index.html f 5"},
                    {"-rw-r--r--    1 web      web             5 Jan  5 12:00 ../up"}},
        ListingCase{"DosNamesThatLeaveTheFolder",
                    false,
                    "01-31-24  09:15PM       <DIR>          ..\\..\r\n"
                    "01-31-24  09:16PM                 1234 ..\r\n"
                    "01-31-24  09:16PM                 1234 a/b\r\n",
                    {},
                    {"01-31-24  09:15PM       <DIR>          ..\\..",
                     "01-31-24  09:16PM                 1234 ..",
                     "01-31-24  09:16PM                 1234 a/b"}}),
    [](const testing::TestParamInfo<ListingCase>& info) { return info.param.name; });

// One time case. Each expected string joins the entry name and its time text with '='. An entry
// without a time gives "name=".
struct ListingTimeCase {
    std::string name;
    bool mlsd;
    std::string text;
    std::vector<std::string> times; // "name=time" per entry
};

class RemoteListingTimes : public testing::TestWithParam<ListingTimeCase> {};

// The time of each entry is the listing's own text, compared with the next
// listing's as it is: never read as a date, so a time in the future or in a
// form never seen is just a fact, and a listing without times gives none.
TEST_P(RemoteListingTimes, KeepsTheTimeAsTheListingWroteIt) {
    const ListingTimeCase& c = GetParam();
    const ParsedListing parsed = c.mlsd ? parseMlsdListing(c.text) : parseListListing(c.text);
    std::vector<std::string> times;
    for (const RemoteEntry& entry : parsed.entries)
        times.push_back(entry.name + "=" + entry.time);
    EXPECT_EQ(times, c.times);
    // Every time case must parse fully. A line set aside would fail here even if the times
    // matched.
    EXPECT_TRUE(parsed.unknownLines.empty());
}

INSTANTIATE_TEST_SUITE_P(
    Facts, RemoteListingTimes,
    testing::Values(
        ListingTimeCase{"MlsdModify",
                        true,
                        "type=file;size=156;modify=20071029155301; index.html\r\n"
                        "Type=DIR;Modify=20071127230206.123; images\r\n",
                        {"index.html=20071029155301", "images=20071127230206.123"}},
        ListingTimeCase{"MlsdWithoutModify",
                        true,
                        "type=file;size=3; a.html\r\ntype=file;size=3;modify=; b.html\r\n",
                        {"a.html=", "b.html="}},
        ListingTimeCase{"MlsdInTheFuture",
                        true,
                        "type=file;size=3;modify=29991231235959; later.html\r\n",
                        {"later.html=29991231235959"}},
        ListingTimeCase{
            "UnixRecentAndOldAndFuture",
            false,
            "-rw-r--r--   1 web  web       512 Jan  5 12:00 recent.html\r\n"
            "-rw-r--r--   1 web  web       512 Dec 24  2023 old.html\r\n"
            "-rw-r--r--   1 web  web       512 Dec 31  2999 future.html\r\n",
            {"recent.html=Jan 5 12:00", "old.html=Dec 24 2023", "future.html=Dec 31 2999"}},
        // The blanks between the fields differ between servers, not the time.
        ListingTimeCase{"UnixBlanksMadeSingle",
                        false,
                        "-rw-r--r-- 1 ftp 20 Feb 29 23:59 a\n"
                        "-rw-r--r--    1 web      web             5 Feb  9 23:59 b\n",
                        {"a=Feb 29 23:59", "b=Feb 9 23:59"}},
        ListingTimeCase{"DosForm",
                        false,
                        "01-31-24  09:16PM                 1234 read me.txt\r\n",
                        {"read me.txt=01-31-24 09:16PM"}}),
    [](const testing::TestParamInfo<ListingTimeCase>& info) { return info.param.name; });

// The same listing cut anywhere, even inside CR LF, reads the same; a line
// without end is one line not understood, not a growing buffer.
TEST(ListingReaderPieces, ReadsAListingCutAnywhereAsAWholeAndBoundsLongLines) {
    // The last line has no line ending, so only finish() can deliver it. The "../x" line is set
    // aside, which makes the unknown lines part of the comparison too.
    const std::string text = "type=file;size=1; a.html\r\ntype=dir; sub\r\n"
                             "type=file;size=3; ../x\r\ntype=file;size=2; last";
    // The one-shot parser's result is the reference for every way of cutting the text.
    const ParsedListing whole = parseMlsdListing(text);
    // The cut runs from 1 byte up to one less than the text. With a cut of 1, every CR is fed
    // apart from its LF.
    for (std::size_t cut = 1; cut < text.size(); ++cut) {
        ParsedListing pieces;
        // The callback collects each entry the reader completes into its own ParsedListing, so it
        // can be compared with the reference through described().
        ListingReader reader(ListingReader::Form::Mlsd,
                             [&pieces](RemoteEntry&& entry) { pieces.entries.push_back(entry); });
        // Pieces of cut bytes, the last one shorter. substr clamps at the end, so no piece reads
        // past the text.
        for (std::size_t at = 0; at < text.size(); at += cut)
            reader.feed(std::string_view(text).substr(at, cut));
        reader.finish();
        EXPECT_EQ(described(pieces), described(whole)) << "pieces of " << cut;
        EXPECT_EQ(reader.unknownLines(), whole.unknownLines) << "pieces of " << cut;
        // All four lines are counted, including the one set aside and the unterminated last one.
        EXPECT_EQ(reader.lines(), 4u);
    }
    EXPECT_EQ(described(whole), (std::vector<std::string>{"a.html f 1", "sub d -1", "last f 2"}));

    std::size_t entries = 0;
    // Unlike the first reader, this one gets a third argument of 1. The expectations below show
    // only one unknown line kept while all three are counted.
    ListingReader reader(
        ListingReader::Form::Mlsd, [&entries](RemoteEntry&&) { ++entries; }, 1);
    // Forty feeds of a quarter of maxLineLength add up to ten times the bound with no line ending.
    // The reader must cap the line rather than store it all.
    const std::string endless(ListingReader::maxLineLength / 4, 'x');
    for (int i = 0; i < 40; ++i)
        reader.feed(endless);
    // The LF ends the overlong line. After it come one entry that can be read and two lines that
    // cannot.
    reader.feed("\ntype=file;size=1; after\r\nbad one\r\nbad two\r\n");
    reader.finish();
    // Only "after" is an entry. The long line was cut, so it cannot be read as one.
    EXPECT_EQ(entries, 1u);
    ASSERT_EQ(reader.unknownLines().size(), 1u); // only one kept, all counted
    // The overlong line is kept as its first 200 bytes followed by "...".
    EXPECT_EQ(reader.unknownLines()[0], std::string(200, 'x') + "...");
    // Three unknown lines are counted: the overlong line, "bad one" and "bad two".
    EXPECT_EQ(reader.unknownLineCount(), 3u);
    // There are four lines: the overlong one, "after" and the two bad ones.
    EXPECT_EQ(reader.lines(), 4u);
}

// remotePathBelow joins a row's remote folder and a relative path with one '/'. When any part of
// the relative path is not a plain name it gives nothing, which tests as false.
TEST(RemotePathBelow, TakesOnlyPlainPartsBelowTheRowsFolder) {
    using site_detail::remotePathBelow;
    EXPECT_EQ(remotePathBelow("/www", "a/b.html"), "/www/a/b.html");
    // A root folder of "/" gives "/index.html", not "//index.html".
    EXPECT_EQ(remotePathBelow("/", "index.html"), "/index.html");
    // Only parts that are exactly "." or ".." are refused. Names like "..x" and "y.." are plain,
    // and a folder without a leading '/' is taken as it stands.
    EXPECT_EQ(remotePathBelow("www", "..x/y.."), "www/..x/y..");
    // Refused: empty paths, dot parts, absolute paths, empty parts from "//" or a trailing '/',
    // CR, LF, NUL and backslash. The s suffix keeps "a\0b" at three bytes. A plain literal would
    // stop at the NUL and test "a".
    for (const std::string& bad : {""s, ".."s, "../evil"s, "a/../../b"s, "a/./b"s, "/etc/passwd"s,
                                   "a//b"s, "a/"s, "a\nb"s, "a\rb"s, "a\0b"s, "..\\evil"s})
        EXPECT_FALSE(remotePathBelow("/www", bad)) << testing::PrintToString(bad);
}

// The folder flag tells ignores() whether the path is a folder, since patterns ending in '/' treat
// files and folders differently.
struct IgnoreCase {
    std::string pattern;
    std::string path;
    bool folder;
    bool ignored;
};

class IgnorePatternMatch : public testing::TestWithParam<IgnoreCase> {};

TEST_P(IgnorePatternMatch, LeavesOutWhatThePatternSays) {
    const IgnoreCase& c = GetParam();
    // Each case builds a list of just one pattern, so a result comes from that pattern alone.
    EXPECT_EQ(IgnorePatterns({c.pattern}).ignores(c.path, c.folder), c.ignored)
        << c.pattern << " on " << c.path;
}

INSTANTIATE_TEST_SUITE_P(
    Globs, IgnorePatternMatch,
    testing::Values(
        IgnoreCase{"*.tmp", "a.tmp", false, true},
        IgnoreCase{"*.tmp", "deep/er/a.tmp", false, true},
        IgnoreCase{"*.tmp", "a.tmp.html", false, false}, IgnoreCase{".git/", ".git", true, true},
        IgnoreCase{".git/", "sub/.git/objects/ab", false, true},
        IgnoreCase{".git/", ".git", false, false}, // a file named .git stays
        IgnoreCase{"cache/**", "cache/a/b.html", false, true},
        IgnoreCase{"cache/**", "sub/cache/a.html", false, false},
        IgnoreCase{"/index.html", "index.html", false, true},
        IgnoreCase{"/index.html", "sub/index.html", false, false},
        IgnoreCase{"logs/*.log", "logs/x.log", false, true},
        IgnoreCase{"logs/*.log", "logs/old/x.log", false, false},
        IgnoreCase{"a/**/z.txt", "a/z.txt", false, true},
        IgnoreCase{"a/**/z.txt", "a/b/c/z.txt", false, true},
        IgnoreCase{"?.css", "ab.css", false, false}, IgnoreCase{"**/**/**/x", "x", false, true},
        IgnoreCase{"**/**/**/x", "a/b/c/d/x", false, true},
        IgnoreCase{"**/**/**/x", "a/b/c/d/y", false, false},
        IgnoreCase{"a/**/b/**/c", "a/b/c", false, true},
        IgnoreCase{"a/**/b/**/c", "a/x/b/y/z/c", false, true},
        IgnoreCase{"a/**/b/**/c", "a/c/b", false, false},
        IgnoreCase{"a/**/b/**/c", "a/b/c/d", false, true}, IgnoreCase{"a/**", "a", true, true},
        IgnoreCase{"a/**", "a/b", false, true},
        IgnoreCase{"**/*.log/", "x/y.log/z.txt", false, true},
        IgnoreCase{"**/*.log/", "x/y.log", false, false}, IgnoreCase{"x/**/", "y/x", true, false},
        IgnoreCase{"x/**/", "x/y", true, true}));

// Many "**" against a deep path that almost matches: each "**" could stand
// for any run of parts, which a matcher that tries them all never finishes.
TEST(IgnorePatternMatch, ManyDoubleStarsOnADeepPathStayQuick) {
    // This builds 200 parts, "d0/" through "d199/", so twelve "**" have a vast number of ways to
    // split the path.
    std::string deep;
    for (int i = 0; i < 200; ++i)
        deep += "d" + std::to_string(i) + "/";
    const IgnorePatterns patterns({"**/**/**/**/**/**/**/**/**/**/**/**/x"});
    // The last part is "y", so no split can match, and every choice has to be ruled out quickly.
    EXPECT_FALSE(patterns.ignores(deep + "y", false));
    // The same depth with "x" last must still match.
    EXPECT_TRUE(patterns.ignores(deep + "x", false));
}

TEST(IgnorePatternList, SplitsAtSemicolonsAndTrims) {
    // Items are split at ';' and trimmed of blanks. Empty items, including the one after a
    // trailing ';', are dropped.
    EXPECT_EQ(splitPatternList(" .git/ ;*.tmp;; cache/** ;"),
              (std::vector<std::string>{".git/", "*.tmp", "cache/**"}));
    // An empty list string gives no patterns at all, not one empty pattern.
    EXPECT_TRUE(splitPatternList("").empty());
}

TEST(SiteSettingsStore, DefaultsForOldFilesAndKeepsEveryOtherLine) {
    TempDir app;
    // The old file has no [SITE] section, so every site setting is read at its default.
    const std::string old = "[FTP]\r\nServer=example.org\r\n; a comment\r\n[GENERAL]\r\nX=1\r\n";
    writeFile(app.file("Settings.ini"), old);
    const SiteSettings defaults = loadSiteSettings(app.path());
    EXPECT_TRUE(defaults.ignore.empty());
    EXPECT_FALSE(defaults.quarantine);
    // The default is 8 connections when the key is absent.
    EXPECT_EQ(defaults.connections, 8);
    EXPECT_FALSE(defaults.serverFingerprints);

    SiteSettings wanted;
    wanted.ignore = {".git/", "*.tmp"};
    wanted.quarantine = true;
    // 40 is above the limit and is stored and read back as 16.
    wanted.connections = 40; // clamped
    // saveSiteSettings gives nothing on success and a message on failure, so ASSERT_FALSE means it
    // was saved.
    ASSERT_FALSE(saveSiteSettings(app.path(), wanted));
    const std::string text = readFile(app.file("Settings.ini"));
    // The old text, including the comment line and its CR LF endings, is kept byte for byte as the
    // start of the new file.
    EXPECT_EQ(text.substr(0, old.size()), old);
    // The new section is appended with its keys in this order, the flag as Yes and the count
    // clamped.
    EXPECT_NE(text.find("[SITE]\r\nIgnore=.git/;*.tmp\r\nQuarantine=Yes\r\nConnections=16"),
              std::string::npos)
        << text;
    const SiteSettings back = loadSiteSettings(app.path());
    EXPECT_EQ(back.ignore, wanted.ignore);
    EXPECT_TRUE(back.quarantine);
    EXPECT_EQ(back.connections, 16);
}

TEST(SiteSettingsStore, MaxPathsIsReadAndWrittenOnlyWhenSet) {
    TempDir app;
    // A [SITE] section without MaxPaths, so the default of 1,000,000 applies.
    const std::string old = "[SITE]\r\nIgnore=\r\nQuarantine=No\r\nConnections=4\r\n";
    writeFile(app.file("Settings.ini"), old);
    EXPECT_EQ(loadSiteSettings(app.path()).maxPaths, 1'000'000u);
    // Saved at its default, an old file stays as it was.
    ASSERT_FALSE(saveSiteSettings(app.path(), loadSiteSettings(app.path())));
    EXPECT_EQ(readFile(app.file("Settings.ini")), old);

    SiteSettings small = loadSiteSettings(app.path());
    small.maxPaths = 5000;
    ASSERT_FALSE(saveSiteSettings(app.path(), small));
    // The key is added at the end of the [SITE] section that is already there, and the rest is
    // unchanged.
    EXPECT_EQ(readFile(app.file("Settings.ini")), old + "MaxPaths=5000\r\n");
    EXPECT_EQ(loadSiteSettings(app.path()).maxPaths, 5000u);
    // Once there, the key is kept, also at the default.
    SiteSettings atDefault = loadSiteSettings(app.path());
    EXPECT_EQ(atDefault.connections, 4); // an old file's count is kept, not the new default
    atDefault.maxPaths = SiteSettings::defaultMaxPaths;
    ASSERT_FALSE(saveSiteSettings(app.path(), atDefault));
    // Once the key is present, a save at the default rewrites it as "1000000" rather than removing
    // it.
    EXPECT_EQ(readFile(app.file("Settings.ini")), old + "MaxPaths=1000000\r\n");

    // Server fingerprints likewise: no line until turned on, then kept.
    EXPECT_FALSE(atDefault.serverFingerprints);
    atDefault.serverFingerprints = true;
    ASSERT_FALSE(saveSiteSettings(app.path(), atDefault));
    EXPECT_TRUE(loadSiteSettings(app.path()).serverFingerprints);
    atDefault.serverFingerprints = false;
    // Set back to false, the key stays in the file as "No".
    ASSERT_FALSE(saveSiteSettings(app.path(), atDefault));
    EXPECT_EQ(readFile(app.file("Settings.ini")),
              old + "MaxPaths=1000000\r\nServerFingerprints=No\r\n");

    // Zero, negative, non-numeric and empty values fall back to 1,000,000. A large value such as
    // 20,000,000 is taken as written.
    for (const auto& [stored, read] :
         std::vector<std::pair<std::string, std::size_t>>{{"0", 1'000'000},
                                                          {"-5", 1'000'000},
                                                          {"many", 1'000'000},
                                                          {"", 1'000'000},
                                                          {"20000000", 20'000'000}})
        EXPECT_EQ(siteMaxPathsOf(stored), read) << stored;
}

TEST(SiteSettingsStore, VerifyScheduleIsReadAndWrittenOnlyWhenSet) {
    TempDir app;
    const std::string old = "[SITE]\r\nIgnore=\r\nQuarantine=No\r\nConnections=4\r\n";
    writeFile(app.file("Settings.ini"), old);
    const SiteSettings read = loadSiteSettings(app.path());
    // Without keys, verification is due within 24 hours and no pattern forces it.
    EXPECT_EQ(read.verifyWithinHours, 24);
    EXPECT_TRUE(read.alwaysVerify.empty());
    // Saving settings that were read, unchanged, leaves a file without these keys as it was.
    ASSERT_FALSE(saveSiteSettings(app.path(), read));
    EXPECT_EQ(readFile(app.file("Settings.ini")), old);

    SiteSettings set;
    // Connections matches the file's 4, so only the two verify keys differ from it.
    set.connections = 4;
    set.verifyWithinHours = 0.5;
    set.alwaysVerify = {"*.php", "admin/"};
    ASSERT_FALSE(saveSiteSettings(app.path(), set));
    EXPECT_EQ(readFile(app.file("Settings.ini")),
              old + "VerifyWithin=0.5\r\nAlwaysVerify=*.php;admin/\r\n");
    const SiteSettings back = loadSiteSettings(app.path());
    EXPECT_EQ(back.verifyWithinHours, 0.5);
    EXPECT_EQ(back.alwaysVerify, set.alwaysVerify);
    // Once there, the keys stay, also at their defaults.
    SiteSettings defaults;
    defaults.connections = 4;
    ASSERT_FALSE(saveSiteSettings(app.path(), defaults));
    // Already present, the keys are written at their defaults: "24" and an empty list.
    EXPECT_EQ(readFile(app.file("Settings.ini")), old + "VerifyWithin=24\r\nAlwaysVerify=\r\n");

    // 0 and fractions are taken. Negative, non-numeric, empty, "1e9" and "12h" all read as the
    // default of 24.
    for (const auto& [stored, hours] : std::vector<std::pair<std::string, double>>{{"0", 0},
                                                                                   {"48", 48},
                                                                                   {"0.25", 0.25},
                                                                                   {"-1", 24},
                                                                                   {"soon", 24},
                                                                                   {"", 24},
                                                                                   {"1e9", 24},
                                                                                   {"12h", 24}})
        EXPECT_EQ(siteVerifyWithinOf(stored), hours) << stored;
}

TEST(SiteSettingsStore, OutOfRangeOrUnreadableConnectionsFallBack) {
    const auto connections = [](const std::string& value) {
        // Section and key are written here in lower case, and the value is still found.
        return siteSettingsOf(IniDocument::parse("[site]\nconnections=" + value + "\n"))
            .connections;
    };
    // "0" is raised to 1, the lowest count, rather than falling back to the default.
    EXPECT_EQ(connections("0"), 1);
    EXPECT_EQ(connections("4"), 4);
    // Text and empty values give the default count, not 1.
    EXPECT_EQ(connections("many"), SiteSettings::defaultConnections);
    EXPECT_EQ(connections(""), SiteSettings::defaultConnections);
}

TEST(SiteSettingsStore, ReadOnlySettingsFileIsReportedAndKept) {
    TempDir app;
    writeFile(app.file("Settings.ini"), "[FTP]\r\nServer=a\r\n");
    ::chmod(app.file("Settings.ini").c_str(), 0444);
    const auto failure = saveSiteSettings(app.path(), SiteSettings{});
    ASSERT_TRUE(failure);
    // The failure message names the file it could not write.
    EXPECT_NE(failure->find("Settings.ini"), std::string::npos);
    // A failed save leaves the existing file untouched.
    EXPECT_EQ(readFile(app.file("Settings.ini")), "[FTP]\r\nServer=a\r\n");
}

TEST(FolderListStore, RoundTripsAndDropsVanishedFolders) {
    TempDir app;
    TempDir www;
    // Only "my site" is created. The "gone" folder never exists, which is the case loading must
    // handle.
    std::filesystem::create_directories(www.path() + "my site");
    const std::vector<MonitoredFile> rows{{www.path() + "my site", "/www", -1},
                                          {www.path() + "gone", "/old", -1}};
    ASSERT_FALSE(saveFolderList(app.path(), rows));
    // Each row is saved as "local|remote" with CR LF, blanks kept as is. A row whose folder no
    // longer exists is saved all the same.
    EXPECT_EQ(readFile(app.file("Folders.dat")),
              www.path() + "my site|/www\r\n" + www.path() + "gone|/old\r\n");
    // Loading keeps only the rows whose local folder exists.
    const auto loaded = loadFolderList(app.path());
    ASSERT_EQ(loaded.size(), 1u);
    EXPECT_EQ(loaded[0].localPath, www.path() + "my site");
    EXPECT_EQ(loaded[0].remoteDirectory, "/www");
    // Saving the folder list writes Folders.dat only.
    EXPECT_FALSE(pathExists(app.file("Files.dat")));
}

TEST(FolderListStore, MissingFileGivesNoRowsAndReadOnlyFileStays) {
    TempDir app;
    // A missing Folders.dat reads as no rows, not as an error.
    EXPECT_TRUE(loadFolderList(app.path()).empty());
    writeFile(app.file("Folders.dat"), "x|y\r\n");
    ::chmod(app.file("Folders.dat").c_str(), 0444);
    const auto failure = saveFolderList(app.path(), {});
    ASSERT_TRUE(failure);
    // The message is exactly "Unable to write to " followed by the full path.
    EXPECT_EQ(*failure, "Unable to write to " + app.file("Folders.dat"));
    EXPECT_EQ(readFile(app.file("Folders.dat")), "x|y\r\n");
}

namespace {

// Builds a tree from path and kind pairs, where 'd' is a folder, 'l' a link and any other letter a
// file. Every entry gets size 1, so the classifier sees no size differences.
SiteTree treeOf(const std::vector<std::pair<std::string, char>>& entries) {
    SiteTree tree;
    for (const auto& [path, kind] : entries) {
        // operator[] creates the entry. A path given twice keeps its last kind.
        SiteEntry& entry = tree.entries[path];
        entry.kind = kind == 'd'   ? SiteEntry::Kind::Folder
                     : kind == 'l' ? SiteEntry::Kind::Link
                                   : SiteEntry::Kind::File;
        entry.size = 1;
    }
    return tree;
}

std::vector<std::string> kindsOf(const std::vector<SiteFinding>& findings) {
    // These labels are indexed by the numeric value of SiteFinding::Kind, so their order must
    // follow the enumerators. An added kind needs a label here, or the lookup reads past the
    // array.
    static const char* names[] = {"compare",  "missing",        "missing-folder",
                                  "unknown",  "unknown-folder", "unknown-link",
                                  "leftover", "local-link",     "conflict"};
    std::vector<std::string> result;
    for (const auto& f : findings) {
        std::string line = f.path + " " + names[static_cast<int>(f.kind)];
        // Paths reported with a finding, such as the contents of a folder found on one side only,
        // are appended with " +".
        for (const auto& below : f.below)
            line += " +" + below;
        result.push_back(line);
    }
    return result;
}

} // namespace

TEST(SiteClassifier, SortsEveryPathIntoOneFinding) {
    const SiteTree local = treeOf({{"index.html", 'f'},
                                   {"gone.html", 'f'},
                                   {"img", 'd'},
                                   {"img/a.png", 'f'},
                                   {"new", 'd'},
                                   {"new/deep", 'd'},
                                   {"new/deep/x.js", 'f'},
                                   {"link", 'l'},
                                   {"both", 'f'}});
    const SiteTree remote = treeOf({{"index.html", 'f'},
                                    {"img", 'd'},
                                    {"img/a.png", 'f'},
                                    {"img/shell.php", 'f'},
                                    {"evil", 'd'},
                                    {"evil/x.php", 'f'},
                                    {"evil/in", 'd'},
                                    {"evil/in/y.php", 'f'},
                                    {"link", 'f'},
                                    {"both", 'd'},
                                    {"pointer", 'l'},
                                    {".bq-upload-index.html", 'f'},
                                    {".bq-upload-nothing", 'f'}});
    // Findings come sorted by path. A folder on one side only is reported once with its contents
    // as its below list. Entries on both sides become one compare finding, except folders, which
    // give none. A ".bq-upload-" name is a leftover when the rest of its name is a local entry and
    // unknown otherwise. A file on one side and a folder on the other is a conflict. A local link
    // is local-link whatever the remote holds, and a remote-only link is unknown-link.
    EXPECT_EQ(
        kindsOf(classifySite(local, remote)),
        (std::vector<std::string>{
            ".bq-upload-index.html leftover", ".bq-upload-nothing unknown", "both conflict",
            "evil unknown-folder +evil/in +evil/in/y.php +evil/x.php", "gone.html missing",
            "img/a.png compare", "img/shell.php unknown", "index.html compare", "link local-link",
            "new missing-folder +new/deep +new/deep/x.js", "pointer unknown-link"}));
}

TEST(SiteClassifier, LeavesFoldersNobodyCouldReadAlone) {
    SiteTree local = treeOf({{"a", 'd'}, {"a/x", 'f'}, {"b", 'd'}, {"b/y", 'f'}});
    SiteTree remote = treeOf({{"a", 'd'}, {"b", 'd'}, {"b/z", 'f'}});
    // A folder whose remote listing failed hides its local contents from being called missing.
    remote.unreadFolders.insert("a"); // its listing failed: x is not "missing"
    // A folder whose local walk failed hides the remote contents from being called unknown. With
    // both, no finding remains.
    local.unreadFolders.insert("b");  // its walk failed: z is not "unknown"
    EXPECT_TRUE(classifySite(local, remote).empty());
}
