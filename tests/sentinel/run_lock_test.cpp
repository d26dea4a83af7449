#include "sentinel/run_lock.h"
#include "support/temp_dir.h"

#include <filesystem>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace std::chrono_literals;

TEST(FolderRunLock, OneHolderAtATimeUntilReleasedOrDead) {
    TempDir folder;
    FolderRunLock first = FolderRunLock::acquire(folder.path());
    ASSERT_TRUE(first.held());
    EXPECT_EQ(first.path(), folder.path() + ".brindlequill.lock");
    EXPECT_EQ(FolderRunLock::acquire(folder.path(), 200ms).state(), FolderRunLock::State::Busy);
    first.release();
    EXPECT_TRUE(FolderRunLock::acquire(folder.path()).held());

    // A holder that dies without releasing leaves the folder free.
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    const pid_t child = ::fork();
    if (child == 0) {
        const FolderRunLock held = FolderRunLock::acquire(folder.path());
        (void)!::write(ready[1], held.held() ? "y" : "n", 1);
        ::pause();
        ::_exit(0);
    }
    char answer = 0;
    ASSERT_EQ(::read(ready[0], &answer, 1), 1);
    EXPECT_EQ(answer, 'y');
    EXPECT_EQ(FolderRunLock::acquire(folder.path()).state(), FolderRunLock::State::Busy);
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
    EXPECT_TRUE(FolderRunLock::acquire(folder.path()).held());
    ::close(ready[0]);
    ::close(ready[1]);
}

// A link in the lock file's place is never followed (nor its target created).
TEST(FolderRunLock, LinkInPlaceOfTheLockFileIsRefused) {
    TempDir folder;
    std::filesystem::create_symlink(folder.file("elsewhere"), folder.file(".brindlequill.lock"));
    const FolderRunLock lock = FolderRunLock::acquire(folder.path());
    EXPECT_EQ(lock.state(), FolderRunLock::State::Unavailable);
    EXPECT_EQ(lock.error(), ELOOP);
    EXPECT_FALSE(std::filesystem::exists(folder.file("elsewhere")));
}
