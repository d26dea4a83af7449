#include "config/app_folder.h"
#include "support/as_nobody.h"
#include "support/temp_dir.h"

#include <cstdlib>
#include <filesystem>
#include <gtest/gtest.h>
#include <sys/stat.h>

// Where the program keeps its files, decided as an ordinary user would meet
// it: a copy in a folder of its own stays portable, an installed copy (a
// folder only root may write) moves to the user's data folder.
TEST(AppFolder, PortableWhereItCanWriteOrFindsItsSettingsElseTheDataFolder) {
    if (!canSwitchToNobody())
        GTEST_SKIP() << "needs root and the user nobody";
    struct Case {
        const char* name;
        bool programFolderWritable;
        bool settingsBeside;
        bool dataHomeWritable;
        bool portable;
        int error;
    };
    const Case cases[] = {
        {"copy in a folder of its own", true, false, true, true, 0},
        {"settings from before beside it", false, true, true, true, 0},
        {"installed", false, false, true, false, 0},
        {"installed, data folder impossible", false, false, false, false, EACCES},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir program;
        TempDir home;
        if (c.settingsBeside)
            writeFile(program.file("Settings.ini"), "[FTP]\r\n");
        openForEveryone(program.path());
        if (c.programFolderWritable)
            giveToNobody(program.path());
        openForEveryone(home.path());
        if (c.dataHomeWritable)
            giveToNobody(home.path());
        const std::string dataHome = home.file("data/");

        const std::string answer = runAsNobody([&] {
            const AppFolderChoice choice = chooseAppFolder(program.path(), dataHome);
            return choice.folder + "|" + std::to_string(choice.error);
        });

        const std::string expected = c.portable ? program.path() : dataHome + "brindlequill/";
        EXPECT_EQ(answer, expected + "|" + std::to_string(c.error));
        if (!c.portable && c.error == 0) {
            struct stat info {};
            ASSERT_EQ(::stat(expected.c_str(), &info), 0);
            EXPECT_TRUE(S_ISDIR(info.st_mode));
            EXPECT_EQ(info.st_mode & 0777, 0700u);
        }
    }
}

TEST(AppFolder, DataHomeFollowsXdgWhenAbsolute) {
    const char* home = std::getenv("HOME");
    const std::string savedHome = home ? home : "";
    ::setenv("XDG_DATA_HOME", "/srv/data", 1);
    EXPECT_EQ(userDataHome(), "/srv/data/");
    ::setenv("XDG_DATA_HOME", "relative/data", 1);
    ::setenv("HOME", "/home/someone", 1);
    EXPECT_EQ(userDataHome(), "/home/someone/.local/share/");
    ::unsetenv("XDG_DATA_HOME");
    EXPECT_EQ(userDataHome(), "/home/someone/.local/share/");
    ::setenv("HOME", savedHome.c_str(), 1);
}
