#include "base/exceptions.h"
#include "config/ini_file.h"
#include "file_size_limit.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <random>
#include <string>
#include <sys/stat.h>

namespace {

mode_t permissionsOf(const std::string& path) {
    struct stat info {};
    stat(path.c_str(), &info);
    return info.st_mode & 07777;
}

std::size_t entriesIn(const std::string& folder) {
    std::size_t count = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(folder))
        ++count;
    return count;
}

} // namespace

struct ReadCase {
    std::string text;
    std::optional<std::string> value; // of [FTP] Server
};

class IniRead : public testing::TestWithParam<ReadCase> {};

TEST_P(IniRead, FollowsTheProfileStringRules) {
    EXPECT_EQ(IniDocument::parse(GetParam().text).value("FTP", "Server"), GetParam().value)
        << GetParam().text;
}

INSTANTIATE_TEST_SUITE_P(
    Table, IniRead,
    testing::Values(
        ReadCase{"[FTP]\r\nServer=abc\r\n", "abc"}, ReadCase{"[ftp]\nSERVER=abc", "abc"},
        ReadCase{"  [ FTP ]  \r\n  Server \t=  abc \t \r\n", "abc"},
        ReadCase{"[FTP]\r\nServer=\"  a b  \"\r\n", "  a b  "},
        ReadCase{"[FTP]\r\nServer='x'\r\n", "x"}, ReadCase{"[FTP]\r\nServer=\"\"\r\n", ""},
        ReadCase{"[FTP]\r\nServer=\"abc\r\n", "\"abc"},
        ReadCase{"[FTP]\r\nServer=\"a\"b\"\r\n", "a\"b"},
        ReadCase{"[FTP]\r\nServer=\"x'\r\n", "\"x'"}, ReadCase{"[FTP]\r\nServer=a=b\r\n", "a=b"},
        ReadCase{"[FTP]\r\nServer=\r\n", ""}, ReadCase{"[FTP]\r\nPort=21\r\n", std::nullopt},
        ReadCase{"Server=abc\r\n[FTP]\r\n", std::nullopt},
        ReadCase{"[SMTP]\r\nServer=abc\r\n[FTP]\r\nPort=1\r\n", std::nullopt},
        ReadCase{"[FTP]\r\n;Server=abc\r\nServer\r\n", std::nullopt},
        ReadCase{"[FTP]\r\nServer=first\r\n[FTP]\r\nServer=second\r\n", "first"},
        ReadCase{"[FTP]\r\nServer=first\r\nServer=second\r\n", "first"},
        ReadCase{"[FTP\r\nServer=abc\r\n", std::nullopt},
        ReadCase{"[FTP]\r\nServer=" + std::string(3000, 'v') + "\r\n", std::string(2047, 'v')},
        ReadCase{"", std::nullopt}));

TEST(IniDocumentText, IsKeptByteForByte) {
    std::mt19937 random(7);
    for (int round = 0; round < 200; ++round) {
        std::string text(random() % 300, '\0');
        for (char& c : text)
            c = static_cast<char>("[]=\r\n ;\"ab\0\x1a"[random() % 12]);
        ASSERT_EQ(IniDocument::parse(text).text(), text);
    }
}

TEST(IniDocumentWrite, BuildsAFileFromScratchInWriteOrder) {
    IniDocument document;
    document.setValue("FTP", "Server", "");
    document.setValue("FTP", "Port", "21");
    document.setValue("MONITOR", "Time", "60");
    document.setValue("ftp", "user", "u");
    EXPECT_EQ(document.text(), "[FTP]\r\nServer=\r\nPort=21\r\nuser=u\r\n[MONITOR]\r\nTime=60\r\n");
}

TEST(IniDocumentWrite, ReplacesInPlaceAndLeavesEveryOtherLineAsItWas) {
    const std::string before = "; hand-written notes\n"
                               "[FTP]\n"
                               "  server = old value \t\r\n"
                               "Port=21\n"
                               "\n"
                               "[Extra]\r\n"
                               "odd line without equals\r\n"
                               "Key=\"quoted\"";
    IniDocument document = IniDocument::parse(before);
    document.setValue("FTP", "Server", "new");
    std::string expected = before;
    const std::string oldLine = "  server = old value \t";
    expected.replace(expected.find(oldLine), oldLine.size(), "server=new");
    EXPECT_EQ(document.text(), expected);
    EXPECT_EQ(document.value("Extra", "key"), "quoted");
}

TEST(IniDocumentWrite, AddsKeysAtTheEndOfTheirSectionAndSectionsAtTheEnd) {
    IniDocument document = IniDocument::parse("[FTP]\nServer=a\n\n[EMAIL]\nTo=x");
    document.setValue("FTP", "Pass", "p");
    document.setValue("EMAIL", "CC", "c");
    document.setValue("NOTIFY", "EnableEmail", "No");
    EXPECT_EQ(
        document.text(),
        "[FTP]\nServer=a\nPass=p\r\n\n[EMAIL]\nTo=x\r\nCC=c\r\n[NOTIFY]\r\nEnableEmail=No\r\n");
}

TEST(IniDocumentWrite, TurnsLineEndsInAValueIntoBlanks) {
    IniDocument document;
    document.setValue("EMAIL", "From", "a\r\n[FTP]\nServer=evil");
    EXPECT_EQ(document.value("EMAIL", "From"), "a  [FTP] Server=evil");
    EXPECT_EQ(document.value("FTP", "Server"), std::nullopt);
}

TEST(IniFile, MissingFileReadsEmptyAndTheFirstWriteCreatesItForItsOwnerOnly) {
    TempDir dir;
    TIniFile ini(dir.file("Settings.ini"));
    EXPECT_EQ(ini.ReadString("FTP", "Port"), "");
    EXPECT_EQ(ini.ReadString("FTP", "Port", "21"), "21");
    EXPECT_FALSE(pathExists(dir.file("Settings.ini")));

    ini.WriteString("FTP", "Port", "2121");
    EXPECT_EQ(readFile(dir.file("Settings.ini")), "[FTP]\r\nPort=2121\r\n");
    EXPECT_EQ(permissionsOf(dir.file("Settings.ini")), 0600u);
    EXPECT_EQ(entriesIn(dir.path()), 1u); // no temporary file left
    EXPECT_EQ(TIniFile(dir.file("Settings.ini")).ReadString("ftp", "port"), "2121");
}

TEST(IniFile, ReplacingAReadableFileMakesItPrivate) {
    TempDir dir;
    writeFile(dir.file("Settings.ini"), "[FTP]\nPort=21\n");
    chmod(dir.file("Settings.ini").c_str(), 0644);
    TIniFile ini(dir.file("Settings.ini"));
    ini.WriteString("FTP", "Port", "22");
    EXPECT_EQ(readFile(dir.file("Settings.ini")), "[FTP]\nPort=22\n");
    EXPECT_EQ(permissionsOf(dir.file("Settings.ini")), 0600u);
}

TEST(IniFile, AFailedWriteNamesTheFileAndLeavesItWhole) {
    TempDir dir;
    const std::string path = dir.file("Settings.ini");
    const std::string before = "[FTP]\r\nPort=21\r\n";
    writeFile(path, before);
    TIniFile ini(path);
    std::optional<std::string> message;
    {
        FileSizeLimit diskFull(64);
        try {
            ini.WriteString("EMAIL", "From", std::string(1000, 'f'));
        } catch (const EIniFileException& error) {
            message = error.message();
        }
    }
    EXPECT_EQ(message, "Unable to write to " + path);
    EXPECT_EQ(readFile(path), before);
    EXPECT_EQ(entriesIn(dir.path()), 1u);
    // The object still shows what the file holds.
    EXPECT_EQ(ini.ReadString("EMAIL", "From"), "");
}

TEST(IniFile, AMissingFolderFailsTheWrite) {
    TempDir dir;
    TIniFile ini(dir.file("gone/Settings.ini"));
    EXPECT_THROW(ini.WriteString("FTP", "Port", "21"), EIniFileException);
}

TEST(IniFile, AFileThatCannotBeReadIsAnOpenError) {
    TempDir dir;
    std::filesystem::create_directory(dir.file("Settings.ini"));
    EXPECT_THROW(TIniFile ini(dir.file("Settings.ini")), EFOpenError);
}
