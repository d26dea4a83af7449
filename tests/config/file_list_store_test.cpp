#include "config/file_list_store.h"
#include "file_size_limit.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <random>
#include <string>
#include <utility>
#include <vector>

namespace {

using Pairs = std::vector<std::pair<std::string, std::string>>;

Pairs pairsOf(const std::vector<MonitoredFile>& rows) {
    Pairs pairs;
    for (const MonitoredFile& row : rows)
        pairs.emplace_back(row.localPath, row.remoteDirectory);
    return pairs;
}

} // namespace

struct ParseCase {
    std::string name;
    std::string text;
    Pairs rows;
};

class FileListParse : public testing::TestWithParam<ParseCase> {};

TEST_P(FileListParse, FollowsTheReadingRules) {
    EXPECT_EQ(pairsOf(parseFileList(GetParam().text)), GetParam().rows);
}

const std::string x179(179, 'x');

INSTANTIATE_TEST_SUITE_P(
    Table, FileListParse,
    testing::Values(
        ParseCase{
            "CrLf", "/m/a.html|/www\r\n/m/b.css|/\r\n", {{"/m/a.html", "/www"}, {"/m/b.css", "/"}}},
        ParseCase{"LfAndNoLastLineEnd", "/a|/x\n/b|/y", {{"/a", "/x"}, {"/b", "/y"}}},
        ParseCase{"LoneCrEndsALine", "/a|/x\r/b|/y\r\r\n", {{"/a", "/x"}, {"/b", "/y"}}},
        ParseCase{"CtrlZEndsTheFile", "/a|/x\r\n/b|/y\x1a/c|/z\r\n", {{"/a", "/x"}, {"/b", "/y"}}},
        ParseCase{"CtrlZFirst", "\x1a/a|/x\r\n", {}},
        ParseCase{"SecondBarStaysInTheDirectory", "/a|/x|y\r\n", {{"/a", "/x|y"}}},
        ParseCase{"EmptyDirectory", "/a|\r\n", {{"/a", ""}}},
        ParseCase{"NoBarOrEmptyLineOrNoPath", "/a\r\n\r\n\n|/www\r\n/b|/y\r\n", {{"/b", "/y"}}},
        ParseCase{"Empty", "", {}},
        ParseCase{"DirectoryCutAt180",
                  "/a|" + std::string(300, 'd') + "\r\n",
                  {{"/a", std::string(180, 'd')}}},
        ParseCase{"CutNeverSplitsAUtf8Character", "/a|" + x179 + "\xc3\xa9z", {{"/a", x179}}},
        ParseCase{"ExactlyOneEightyKept",
                  "/a|" + std::string(180, 'd'),
                  {{"/a", std::string(180, 'd')}}}),
    [](const testing::TestParamInfo<ParseCase>& info) { return info.param.name; });

TEST(FileListParseGarbage, NeverCrashesAndKeepsEveryRowWellFormed) {
    std::mt19937 random(5);
    for (int round = 0; round < 300; ++round) {
        std::string text(random() % 2000, '\0');
        for (char& c : text)
            c = static_cast<char>(round % 2 ? random() % 256
                                            : "ab|\r\n/\x1a\xc3\xa9"[random() % 9]);
        for (const MonitoredFile& row : parseFileList(text)) {
            ASSERT_FALSE(row.localPath.empty());
            ASSERT_LE(row.remoteDirectory.size(), maxRemoteDirectoryLength);
            for (const std::string& field : {row.localPath, row.remoteDirectory})
                ASSERT_EQ(field.find_first_of(std::string("\r\n\x1a", 3)), std::string::npos);
            ASSERT_EQ(row.localPath.find('|'), std::string::npos);
        }
    }
}

class FileListStore : public testing::Test {
protected:
    TempDir dir;
    std::string filesDat = dir.file("Files.dat");
    std::string master = dir.file("index.html");
    void SetUp() override { writeFile(master, "<html></html>"); }
};

TEST_F(FileListStore, MissingFileLoadsNothing) {
    EXPECT_TRUE(loadFileList(dir.path()).empty());
}

TEST_F(FileListStore, SavesEveryRowAsLocalBarRemoteCrLf) {
    saveFileList(dir.path(), {{master, "/www", 3}, {master, "/www", -1}, {"/gone.html", "/", -1}});
    EXPECT_EQ(readFile(filesDat), master + "|/www\r\n" + master + "|/www\r\n/gone.html|/\r\n");
    saveFileList(dir.path(), {});
    EXPECT_TRUE(pathExists(filesDat));
    EXPECT_EQ(readFile(filesDat), "");
    EXPECT_TRUE(loadFileList(dir.path()).empty());
}

TEST_F(FileListStore, LoadsOnlyRowsWhoseMasterIsAFile) {
    std::filesystem::create_directory(dir.file("folder"));
    std::filesystem::create_symlink(master, dir.file("link.html"));
    writeFile(filesDat, master + "|/www\r\n" + dir.file("gone.html") + "|/\r\n" +
                            dir.file("folder") + "|/\r\n" + dir.file("link.html") + "|/l\r\n" +
                            master + std::string("\0junk", 5) + "|/nul\r\n" + master + "|/again");
    const auto rows = loadFileList(dir.path());
    EXPECT_EQ(pairsOf(rows),
              (Pairs{{master, "/www"}, {dir.file("link.html"), "/l"}, {master, "/again"}}));
    for (const MonitoredFile& row : rows)
        EXPECT_EQ(row.iconIndex, -1);
}

TEST_F(FileListStore, RoundTripsWhatItSaves) {
    const std::vector<MonitoredFile> rows = {{master, "/", -1}, {master, "/public_html/a b", -1}};
    saveFileList(dir.path(), rows);
    EXPECT_EQ(pairsOf(loadFileList(dir.path())), pairsOf(rows));
}

TEST_F(FileListStore, VeryLongLinesAndGarbageLoadWithoutHarm) {
    std::string text =
        master + "|" + std::string(1 << 20, 'r') + "\r\n" + std::string(1 << 20, 'z') + "\r\n";
    std::mt19937 random(3);
    for (int i = 0; i < 10000; ++i)
        text += static_cast<char>(random() % 256);
    writeFile(filesDat, text);
    const auto rows = loadFileList(dir.path());
    ASSERT_GE(rows.size(), 1u);
    EXPECT_EQ(rows[0].localPath, master);
    EXPECT_EQ(rows[0].remoteDirectory, std::string(180, 'r'));
    for (const MonitoredFile& row : rows)
        EXPECT_TRUE(std::filesystem::is_regular_file(row.localPath));
}

// A full disk while saving leaves the previous list whole instead of a cut one.
TEST_F(FileListStore, AFailedSaveKeepsThePreviousFileWhole) {
    saveFileList(dir.path(), {{master, "/www", -1}});
    const std::string before = readFile(filesDat);
    std::vector<MonitoredFile> many(200, MonitoredFile{master, "/www", -1});
    {
        FileSizeLimit diskFull(before.size() + 10);
        saveFileList(dir.path(), many);
    }
    EXPECT_EQ(readFile(filesDat), before);
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()),
                            std::filesystem::directory_iterator()),
              2); // the master and Files.dat, no temporary file
}

TEST_F(FileListStore, SavingIntoAMissingFolderIsSilent) {
    EXPECT_NO_THROW(saveFileList(dir.file("gone/"), {{master, "/", -1}}));
    EXPECT_FALSE(pathExists(dir.file("gone")));
}
