// Who may replace Settings.ini and Files.dat, what a replaced file keeps, and the
// temporary files that interrupted saves leave beside them.
#include "config/control_values.h"
#include "config/file_list_store.h"
#include "config/settings_file.h"
#include "support/as_nobody.h"
#include "support/temp_dir.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <filesystem>
#include <optional>
#include <ostream>
#include <string>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

const std::string settingsIni = "Settings.ini";
const std::string filesDat = "Files.dat";

// Saves the named file from fresh values; the message of a failure, or "".
std::string saveOne(const std::string& file, const std::string& folder) {
    std::optional<std::string> failure;
    if (file == settingsIni) {
        ControlValues controls;
        controls.setText("Edit9", "new@example.com");
        failure = saveSettings(folder, controls);
    } else {
        failure = saveFileList(folder, {{"/m/new.html", "/www", -1}});
    }
    return failure.value_or("");
}

bool holdsNewValues(const std::string& file, const std::string& path) {
    return readFile(path).find(file == settingsIni ? "new@example.com" : "/m/new.html") !=
           std::string::npos;
}

struct stat statusOf(const std::string& path) {
    struct stat info {};
    if (stat(path.c_str(), &info) != 0)
        throw std::runtime_error("no " + path);
    return info;
}

enum class Owner { Root, Nobody };

struct PermissionCase {
    std::string name;
    std::string file;
    Owner folderOwner;              // a root folder is 0755: nobody cannot write it
    std::optional<mode_t> fileMode; // the file there before the save, if any
    Owner fileOwner;
    Owner savedBy;
    bool fails;
    mode_t modeAfter; // of a replaced file
};

void PrintTo(const PermissionCase& c, std::ostream* out) {
    *out << c.name;
}

class SavedFilePermissions : public testing::TestWithParam<PermissionCase> {};

} // namespace

TEST_P(SavedFilePermissions, AreKeptAndAFileThatMayNotBeWrittenIsAFailedSave) {
    if (!canSwitchToNobody())
        GTEST_SKIP() << "needs root and the user nobody";
    const PermissionCase& c = GetParam();
    TempDir dir;
    openForEveryone(dir.path());
    const std::string folder = dir.file("app/");
    std::filesystem::create_directory(folder);
    openForEveryone(folder);
    if (c.folderOwner == Owner::Nobody)
        giveToNobody(folder);
    const std::string path = folder + c.file;
    const std::string before = "old content\r\n";
    if (c.fileMode) {
        writeFile(path, before);
        chmod(path.c_str(), *c.fileMode);
        if (c.fileOwner == Owner::Nobody)
            giveToNobody(path);
    }
    const std::optional<struct stat> statusBefore =
        c.fileMode ? std::optional(statusOf(path)) : std::nullopt;

    const std::string failure = c.savedBy == Owner::Nobody
                                    ? runAsNobody([&] { return saveOne(c.file, folder); })
                                    : saveOne(c.file, folder);

    if (c.fails) {
        EXPECT_EQ(failure, "Unable to write to " + path);
        if (statusBefore) {
            EXPECT_EQ(readFile(path), before);
            const struct stat after = statusOf(path);
            EXPECT_EQ(after.st_ino, statusBefore->st_ino); // the very same file
            EXPECT_EQ(after.st_uid, statusBefore->st_uid);
            EXPECT_EQ(after.st_mode, statusBefore->st_mode);
        } else {
            EXPECT_FALSE(pathExists(path));
        }
    } else {
        EXPECT_EQ(failure, "");
        EXPECT_TRUE(holdsNewValues(c.file, path));
        const struct stat after = statusOf(path);
        EXPECT_EQ(after.st_uid, statusBefore ? statusBefore->st_uid : 0u);
        EXPECT_EQ(after.st_gid, statusBefore ? statusBefore->st_gid : 0u);
        EXPECT_EQ(after.st_mode & 07777, c.modeAfter);
    }
    // Nothing half written stays behind.
    std::size_t entries = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(folder))
        ++entries;
    EXPECT_EQ(entries, pathExists(path) ? 1u : 0u);
}

// "Read-only" is a file the saving user may not write, or one without any write
// bit, which stands for the read-only attribute and binds root too.
INSTANTIATE_TEST_SUITE_P(
    Table, SavedFilePermissions,
    testing::Values(PermissionCase{"SettingsOfRootSavedByNobody", settingsIni, Owner::Nobody, 0644,
                                   Owner::Root, Owner::Nobody, true, 0},
                    PermissionCase{"FilesOfRootSavedByNobody", filesDat, Owner::Nobody, 0644,
                                   Owner::Root, Owner::Nobody, true, 0},
                    PermissionCase{"SettingsWithoutWriteBitSavedByRoot", settingsIni, Owner::Root,
                                   0444, Owner::Root, Owner::Root, true, 0},
                    PermissionCase{"FilesWithoutWriteBitSavedByRoot", filesDat, Owner::Root, 0444,
                                   Owner::Root, Owner::Root, true, 0},
                    PermissionCase{"SettingsInAFolderNobodyCannotWrite", settingsIni, Owner::Root,
                                   std::nullopt, Owner::Root, Owner::Nobody, true, 0},
                    PermissionCase{"FilesInAFolderNobodyCannotWrite", filesDat, Owner::Root,
                                   std::nullopt, Owner::Root, Owner::Nobody, true, 0},
                    PermissionCase{"ExistingFilesInAFolderNobodyCannotWrite", filesDat, Owner::Root,
                                   0666, Owner::Nobody, Owner::Nobody, true, 0},
                    // A replaced file keeps owner, group and mode; the settings, which hold
                    // credentials, keep only their owner's bits.
                    PermissionCase{"SettingsOfNobodySavedByRoot", settingsIni, Owner::Root, 0640,
                                   Owner::Nobody, Owner::Root, false, 0600},
                    PermissionCase{"FilesOfNobodySavedByRoot", filesDat, Owner::Root, 0664,
                                   Owner::Nobody, Owner::Root, false, 0664},
                    PermissionCase{"SettingsOfNobodySavedByNobody", settingsIni, Owner::Nobody,
                                   0600, Owner::Nobody, Owner::Nobody, false, 0600},
                    PermissionCase{"NewSettingsArePrivate", settingsIni, Owner::Root, std::nullopt,
                                   Owner::Root, Owner::Root, false, 0600},
                    PermissionCase{"NewFilesAreReadableByAll", filesDat, Owner::Root, std::nullopt,
                                   Owner::Root, Owner::Root, false, 0644}),
    [](const testing::TestParamInfo<PermissionCase>& info) { return info.param.name; });

namespace {

enum class Kind { Regular, HeldByASave, Link, Folder };

struct Leftover {
    std::string suffix; // after the saved file's name
    Kind kind;
    bool removed;
};

// Only our own names, only regular files, and never one a save still holds.
const std::vector<Leftover> leftovers = {
    {".tmp-Ab12Z9", Kind::Regular, true},      {".tmp-XXXXXX", Kind::Regular, true},
    {".tmp-000000", Kind::Regular, true},      {".tmp-Ab12Z", Kind::Regular, false},
    {".tmp-Ab12Z9x", Kind::Regular, false},    {".tmp-Ab_2Z9", Kind::Regular, false},
    {".TMP-Ab12Z9", Kind::Regular, false},     {"x.tmp-Ab12Z9", Kind::Regular, false},
    {".tmp-Held01", Kind::HeldByASave, false}, {".tmp-Link01", Kind::Link, false},
    {".tmp-Dir001", Kind::Folder, false},
};

} // namespace

TEST(SavedFileLeftovers, StaleTemporaryFilesOfTheSavedFileAreRemovedFirst) {
    for (const std::string& file : {settingsIni, filesDat}) {
        TempDir dir;
        const std::string other = file == settingsIni ? filesDat : settingsIni;
        const std::string outside = dir.file("outside.txt");
        writeFile(outside, "keep me");
        std::vector<int> held;
        for (const Leftover& leftover : leftovers) {
            const std::string path = dir.file(file + leftover.suffix);
            switch (leftover.kind) {
            case Kind::Regular:
            case Kind::HeldByASave:
                writeFile(path, "half");
                break;
            case Kind::Link:
                std::filesystem::create_symlink(outside, path);
                break;
            case Kind::Folder:
                std::filesystem::create_directory(path);
                break;
            }
            if (leftover.kind == Kind::HeldByASave) {
                held.push_back(open(path.c_str(), O_RDONLY | O_CLOEXEC));
                ASSERT_EQ(flock(held.back(), LOCK_EX), 0);
            }
        }
        writeFile(dir.file(other + ".tmp-Ab12Z9"), "another file's");

        ASSERT_EQ(saveOne(file, dir.path()), "");

        for (const Leftover& leftover : leftovers)
            EXPECT_EQ(std::filesystem::symlink_status(dir.file(file + leftover.suffix)).type() ==
                          std::filesystem::file_type::not_found,
                      leftover.removed)
                << file << leftover.suffix;
        EXPECT_EQ(readFile(outside), "keep me");
        EXPECT_TRUE(pathExists(dir.file(other + ".tmp-Ab12Z9")));
        for (int fd : held)
            close(fd);
    }
}

// A save replaces only a regular file (or makes a new one): a symbolic link,
// a fifo or a folder in the place of Settings.ini or Files.dat stays as it is
// (and what a link points to is untouched), and the save fails.
TEST(SavedFileTargets, AnythingButARegularFileIsLeftAsItIs) {
    for (const std::string& file : {settingsIni, filesDat}) {
        for (const std::string kind : {"link", "dangling link", "fifo", "folder"}) {
            SCOPED_TRACE(file + " as a " + kind);
            TempDir dir;
            const std::string path = dir.file(file);
            writeFile(dir.file("elsewhere"), "keep me");
            if (kind == "link")
                std::filesystem::create_symlink(dir.file("elsewhere"), path);
            else if (kind == "dangling link")
                std::filesystem::create_symlink(dir.file("nowhere"), path);
            else if (kind == "fifo")
                ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
            else
                std::filesystem::create_directory(path);
            const auto before = std::filesystem::symlink_status(path).type();

            // Settings.ini is read before it is replaced: a fifo or a folder
            // there fails that read ("Cannot open file ..."), a link the write.
            const std::string failure = saveOne(file, dir.path());
            EXPECT_THAT(failure, testing::AnyOf(testing::StartsWith("Unable to write to " + path),
                                                testing::StartsWith("Cannot open file \"" + path)));
            EXPECT_EQ(std::filesystem::symlink_status(path).type(), before);
            EXPECT_EQ(readFile(dir.file("elsewhere")), "keep me");
            EXPECT_FALSE(pathExists(dir.file("nowhere")));
        }
    }
}
