// Includes only the header under test: it must declare what it throws.
#include "base/fingerprint.h"
#include "support/temp_dir.h"

#include <array>
#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

// Deterministic content that is neither zeros nor periodic within a block.
std::string pattern(std::size_t size) {
    std::string bytes(size, '\0');
    for (std::size_t i = 0; i < size; ++i)
        bytes[i] = static_cast<char>((i * 131 + 7) % 251);
    return bytes;
}

std::string digestTextOf(const std::string& bytes) {
    TMD5 md5;
    md5.Update(bytes.data(), static_cast<std::uint32_t>(bytes.size()));
    return md5.DigestText();
}

// The fingerprint the md5sum command gives, upper-cased.
std::string md5sumOf(const std::string& path) {
    const std::string command = "md5sum '" + path + "'";
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr)
        return "";
    std::array<char, 33> text{};
    const std::size_t got = fread(text.data(), 1, 32, pipe);
    pclose(pipe);
    std::string result(text.data(), got);
    for (char& c : result)
        c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
    return result;
}

struct Known {
    std::string content;
    std::string digest;
};

struct FingerprintTest : testing::Test {
    TempDir dir;

    std::string fileWith(const std::string& name, const std::string& content) {
        writeFile(dir.file(name), content);
        return dir.file(name);
    }
};

} // namespace

TEST_F(FingerprintTest, RfcTestSuiteAsFileContents) {
    const std::vector<Known> suite = {
        {"", "D41D8CD98F00B204E9800998ECF8427E"},
        {"a", "0CC175B9C0F1B6A831C399E269772661"},
        {"abc", "900150983CD24FB0D6963F7D28E17F72"},
        {"message digest", "F96B697D7CB7938D525A2F31AAF161D0"},
        {"abcdefghijklmnopqrstuvwxyz", "C3FCD3D76192E4007DFB496CCA67E13B"},
        {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789",
         "D174AB98D277D9F5A5611C2C9F419D9F"},
        {"1234567890123456789012345678901234567890123456789012345678901234567890123456789"
         "0",
         "57EDF4A22BE3C955AC49DA2E2107B67A"},
    };
    for (const auto& known : suite) {
        SCOPED_TRACE(known.content);
        EXPECT_EQ(fileFingerprint(fileWith("rfc", known.content)), known.digest);
        EXPECT_EQ(digestTextOf(known.content), known.digest);
    }
}

// Sizes around the padding boundaries (55/56 bytes fit one or need two
// padding blocks) and around the 8192-byte read buffer.
TEST_F(FingerprintTest, SizesAroundPaddingAndReadBufferBoundaries) {
    const std::vector<std::pair<std::size_t, std::string>> cases = {
        {55, "1669510E5AFC0A71BFBFAF4A20B3DE6E"},   {56, "6E3695E0591C6FE9E7CFBBCC2B1D921F"},
        {63, "D383D018B7539F249BE241070C220927"},   {64, "8E6658F2B4CF0B0B1AA111706EBD66AF"},
        {65, "C2AB08B8EDD21ECD3D904AF9ECCA1ACB"},   {8191, "A2E58E4D9591491EB463D182D6CD9129"},
        {8192, "0DA153A845E8E53802E0D1AFEFB90B4F"}, {8193, "02426D4B26B0D43AF08CAB43833BB99A"},
    };
    for (const auto& [size, digest] : cases) {
        SCOPED_TRACE(size);
        const std::string content = pattern(size);
        EXPECT_EQ(fileFingerprint(fileWith("sized", content)), digest);
        EXPECT_EQ(digestTextOf(content), digest);
    }
}

TEST_F(FingerprintTest, EmptyFilesHaveTheEmptyMessageDigestAndAreTheSame) {
    const auto first = fileWith("empty1", "");
    const auto second = fileWith("empty2", "");
    EXPECT_EQ(fileFingerprint(first), "D41D8CD98F00B204E9800998ECF8427E");
    EXPECT_TRUE(sameFingerprint(first, second));
}

TEST(TMD5Streaming, UpdateSplitAtOddPlacesEqualsOneCall) {
    const std::string content = pattern(10000);
    const std::string expected = "16BB5D7A432466642795562DF63709C6";
    ASSERT_EQ(digestTextOf(content), expected);
    // Piece sizes that leave the block buffer at every kind of fill level.
    const std::vector<std::vector<std::size_t>> splits = {
        {1}, {3, 61}, {63, 1, 64}, {64}, {65, 127}, {7, 200, 1, 0, 4000}, {129, 8192}};
    for (const auto& pieces : splits) {
        TMD5 md5;
        std::size_t offset = 0;
        for (std::size_t i = 0; offset < content.size(); ++i) {
            const std::size_t piece = std::min(pieces[i % pieces.size()], content.size() - offset);
            md5.Update(content.data() + offset, static_cast<std::uint32_t>(piece));
            offset += piece;
        }
        EXPECT_EQ(md5.DigestText(), expected) << "first piece " << pieces.front();
    }
}

TEST(TMD5Streaming, DigestLeavesTheRunningStateForMoreInput) {
    TMD5 md5;
    md5.Update("abcdefghijklm", 13);
    EXPECT_EQ(md5.DigestText(), digestTextOf("abcdefghijklm"));
    EXPECT_EQ(md5.DigestText(), digestTextOf("abcdefghijklm")); // asked twice, same answer
    md5.Update("nopqrstuvwxyz", 13);
    EXPECT_EQ(md5.DigestText(), "C3FCD3D76192E4007DFB496CCA67E13B");

    // After a digest with a nearly full block (two padding blocks).
    TMD5 long_;
    const std::string content = pattern(130);
    long_.Update(content.data(), 60);
    EXPECT_EQ(long_.DigestText(), digestTextOf(content.substr(0, 60)));
    long_.Update(content.data() + 60, 70);
    EXPECT_EQ(long_.DigestText(), digestTextOf(content));

    long_.Reset();
    EXPECT_EQ(long_.DigestText(), "D41D8CD98F00B204E9800998ECF8427E");
}

TEST(TMD5Streaming, DigestBytesAreTheWordsLittleEndian) {
    TMD5 md5;
    md5.Update("abc", 3);
    const std::array<std::uint8_t, 16> expected = {0x90, 0x01, 0x50, 0x98, 0x3c, 0xd2, 0x4f, 0xb0,
                                                   0xd6, 0x96, 0x3f, 0x7d, 0x28, 0xe1, 0x7f, 0x72};
    EXPECT_EQ(md5.Digest(), expected);
}

TEST_F(FingerprintTest, OneDifferingByteMakesFilesDifferent) {
    const std::string content = pattern(20000);
    const auto master = fileWith("master", content);
    EXPECT_TRUE(sameFingerprint(master, fileWith("copy", content)));
    for (const std::size_t position :
         {std::size_t{0}, std::size_t{8191}, std::size_t{8192}, content.size() - 1}) {
        std::string changed = content;
        changed[position] = static_cast<char>(changed[position] ^ 0x01);
        EXPECT_FALSE(sameFingerprint(master, fileWith("changed", changed))) << position;
    }
}

TEST_F(FingerprintTest, MissingFileRaisesWithThePathAsGivenAndTheCauseInErrno) {
    const std::string missing = dir.path() + "sub/../nowhere.txt";
    const auto present = fileWith("present", "x");
    const std::vector<std::pair<std::string, std::string>> pairs = {{missing, present},
                                                                    {present, missing}};
    for (const auto& [first, second] : pairs) {
        try {
            sameFingerprint(first, second);
            ADD_FAILURE() << "no exception";
        } catch (const EFOpenError& error) {
            EXPECT_EQ(errno, ENOENT);
            EXPECT_STREQ(error.what(), ("Cannot open file " + missing).c_str());
        }
    }
}

TEST_F(FingerprintTest, DirectoryCannotBeOpened) {
    try {
        fileFingerprint(dir.path());
        ADD_FAILURE() << "no exception";
    } catch (const EFOpenError& error) {
        EXPECT_STREQ(error.what(), ("Cannot open file " + dir.path()).c_str());
    }
}

// Another holder's write lock stands for "held open for writing"; readers do
// not stop each other.
TEST_F(FingerprintTest, FileLockedForWritingByAnotherHolderCannotBeOpened) {
    const auto path = fileWith("locked", "content");
    const int other = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(other, 0);
    struct flock lock {};
    lock.l_whence = SEEK_SET;

    lock.l_type = F_RDLCK;
    ASSERT_EQ(::fcntl(other, F_OFD_SETLK, &lock), 0);
    EXPECT_EQ(fileFingerprint(path), digestTextOf("content"));

    lock.l_type = F_WRLCK;
    ASSERT_EQ(::fcntl(other, F_OFD_SETLK, &lock), 0);
    EXPECT_THROW(fileFingerprint(path), EFOpenError);

    ::close(other);
    EXPECT_EQ(fileFingerprint(path), digestTextOf("content"));
}

// A read that fails after the open (this pseudo-file answers EIO at offset 0)
// raises rather than passing a partial digest off as the file's.
TEST(FingerprintReadFailure, ReadErrorAfterOpenRaises) {
    try {
        fileFingerprint("/proc/self/mem");
        ADD_FAILURE() << "no exception";
    } catch (const EFOpenError& error) {
        EXPECT_EQ(errno, EIO);
        EXPECT_STREQ(error.what(), "Cannot read file /proc/self/mem");
    }
}

// Over 512 MiB so that the bit count's high half is used; sparse with
// patterned stretches so the content is neither trivial nor slow to write.
TEST_F(FingerprintTest, LargeFileMatchesMd5sum) {
    const std::string path = dir.file("large.bin");
    const off_t size = off_t{600} * 1024 * 1024 + 13;
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::ftruncate(fd, size), 0);
    const std::string stretch = pattern(100000);
    for (off_t offset = 12345; offset + off_t{100000} < size;
         offset += off_t{37} * 1024 * 1024 + 11)
        ASSERT_EQ(::pwrite(fd, stretch.data(), stretch.size(), offset),
                  static_cast<ssize_t>(stretch.size()));
    ASSERT_EQ(::pwrite(fd, "tail-end", 8, size - 8), 8);
    ::close(fd);

    const std::string expected = md5sumOf(path);
    ASSERT_EQ(expected.size(), 32u);
    EXPECT_EQ(fileFingerprint(path), expected);
}
