#include "config/advanced_settings.h"

#include "support/as_nobody.h"
#include "support/temp_dir.h"

#include <filesystem>
#include <gtest/gtest.h>

namespace fs = std::filesystem;

TEST(AdvancedSettings, AKeyTheUserCannotReadIsRefusedNamingItAndWhy) {
    if (!canSwitchToNobody())
        GTEST_SKIP() << "needs root to run as nobody";
    TempDir dir;
    openForEveryone(dir.path());
    const std::string key = dir.file("id_ed25519");
    writeFile(key, "-----BEGIN OPENSSH PRIVATE KEY-----\n");
    fs::permissions(key, fs::perms::owner_read | fs::perms::owner_write);
    EXPECT_EQ(runAsNobody([&] { return sftpKeyFileProblem(key); }),
              "The SFTP private key " + key + " cannot be read (Permission denied).");
    giveToNobody(key);
    EXPECT_EQ(runAsNobody([&] { return sftpKeyFileProblem(key); }), "");
}

TEST(AdvancedSettings, UnreadableSettingsReadAsEmptyAndAreNeverOverwritten) {
    if (!canSwitchToNobody())
        GTEST_SKIP() << "needs root to run as nobody";
    TempDir dir;
    openForEveryone(dir.path());
    giveToNobody(dir.path());
    const std::string settings = dir.file("Settings.ini");
    writeFile(settings, "[ADVANCED]\nSftpKey=/k\n");
    fs::permissions(settings, fs::perms::owner_read | fs::perms::owner_write);
    const std::string outcome = runAsNobody([&] {
        const AdvancedValues values = loadAdvancedSettings(dir.path(), {"SftpKey"});
        const auto failure = saveAdvancedSettings(dir.path(), {{"SftpKey", "/other"}});
        return values.at(0).value + "|" + failure.value_or("saved");
    });
    EXPECT_EQ(outcome, "|Cannot open file \"" + settings + "\". Permission denied");
    EXPECT_EQ(readFile(settings), "[ADVANCED]\nSftpKey=/k\n");
}
