// The installation's key file: made once, private to its owner, never through
// a link; one that another user could know or change is refused with the reason.
#include "secrets/key_file.h"
#include "support/as_nobody.h"
#include "support/temp_dir.h"

#include <gmock/gmock.h>

#include <filesystem>
#include <functional>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

using testing::HasSubstr;

TEST(KeyFile, IsMadeOnceReadableByItsOwnerOnly) {
    TempDir dir;
    const std::string path = dir.file(secretKeyFileName);
    EXPECT_TRUE(readKeyFile(path).missing);
    ::umask(0); // a careless umask changes nothing
    const KeyFileRead made = readOrMakeKeyFile(path);
    ::umask(022);
    ASSERT_TRUE(made.key) << made.problem;
    struct stat status {};
    ASSERT_EQ(::lstat(path.c_str(), &status), 0);
    EXPECT_TRUE(S_ISREG(status.st_mode));
    EXPECT_EQ(status.st_mode & 07777, 0600u);
    EXPECT_EQ(status.st_uid, ::geteuid());
    EXPECT_EQ(readOrMakeKeyFile(path).key, made.key);
    EXPECT_EQ(readKeyFile(path).key, made.key);
    // Nothing but the key is left in the folder.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()),
                            std::filesystem::directory_iterator()),
              1);
}

TEST(KeyFile, SavesAtOnceAgreeOnOneKey) {
    TempDir dir;
    const std::string path = dir.file(secretKeyFileName);
    std::vector<KeyFileRead> reads(8);
    std::vector<std::thread> savers;
    for (KeyFileRead& read : reads)
        savers.emplace_back([&read, &path] { read = readOrMakeKeyFile(path); });
    for (std::thread& saver : savers)
        saver.join();
    for (const KeyFileRead& read : reads) {
        ASSERT_TRUE(read.key) << read.problem;
        EXPECT_EQ(read.key, reads.front().key);
    }
}

TEST(KeyFile, OneThatCannotBeTrustedIsRefusedWithTheReason) {
    struct Case {
        const char* name;
        std::function<void(const TempDir&, const std::string&)> arrange;
        std::string said;
        bool needsRoot = false;
    };
    const std::vector<Case> cases = {
        {"readable by the group",
         [](const TempDir&, const std::string& path) { ::chmod(path.c_str(), 0640); },
         "can be used by others (mode 0640); it must be readable by its owner only: chmod 600 "},
        {"readable by everyone",
         [](const TempDir&, const std::string& path) { ::chmod(path.c_str(), 0644); },
         "can be used by others (mode 0644)"},
        {"writable by everyone",
         [](const TempDir&, const std::string& path) { ::chmod(path.c_str(), 0602); },
         "can be used by others (mode 0602)"},
        {"a link to a good key",
         [](const TempDir& dir, const std::string& path) {
             std::filesystem::rename(path, dir.file("elsewhere.key"));
             std::filesystem::create_symlink(dir.file("elsewhere.key"), path);
         },
         "is a symbolic link, which is not followed"},
        {"a folder",
         [](const TempDir&, const std::string& path) {
             std::filesystem::remove(path);
             std::filesystem::create_directory(path);
         },
         "is not a file"},
        {"not a key",
         [](const TempDir&, const std::string& path) {
             writeFile(path, "not a key\n");
             ::chmod(path.c_str(), 0600);
         },
         "does not hold a key of this program"},
        {"another user's", [](const TempDir&, const std::string& path) { giveToNobody(path); },
         "belongs to nobody, not to root who runs this program", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.needsRoot && (::geteuid() != 0 || !canSwitchToNobody()))
            continue;
        TempDir dir;
        const std::string path = dir.file(secretKeyFileName);
        ASSERT_TRUE(readOrMakeKeyFile(path).key);
        c.arrange(dir, path);
        for (const KeyFileRead& read : {readKeyFile(path), readOrMakeKeyFile(path)}) {
            EXPECT_FALSE(read.key);
            EXPECT_THAT(read.problem, HasSubstr(c.said));
        }
    }
}

// A link left where the key belongs, to a place that does not exist: the key
// is neither written there nor read from it.
TEST(KeyFile, ADanglingLinkIsNeverWrittenThrough) {
    TempDir dir;
    const std::string path = dir.file(secretKeyFileName);
    std::filesystem::create_symlink(dir.file("planted"), path);
    const KeyFileRead read = readOrMakeKeyFile(path);
    EXPECT_FALSE(read.key);
    EXPECT_EQ(read.problem, "is a symbolic link, which is not followed");
    EXPECT_FALSE(pathExists(dir.file("planted")));
}
