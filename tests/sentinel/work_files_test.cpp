// The program's own work files and folders: links in their place are never
// followed, leftovers of interrupted transfers are cleared, a download that
// cannot be written is reported with its cause.
#include "base/fingerprint.h"
#include "support/sentinel_fixture.h"

#include <fcntl.h>
#include <filesystem>
#include <gmock/gmock.h>
#include <sys/stat.h>
#include <unistd.h>

using testing::ElementsAre;
using testing::IsEmpty;
using testing::UnorderedElementsAre;

namespace {

const std::string fixed = "!!!DIFFERENT!!! ==> FIXED !!!";

void makeLink(const std::string& target, const std::string& link) {
    ASSERT_EQ(::symlink(target.c_str(), link.c_str()), 0) << link;
}

bool isLink(const std::string& path) {
    struct stat info {};
    return ::lstat(path.c_str(), &info) == 0 && S_ISLNK(info.st_mode);
}

// Sets the file's modification time an hour back.
void ageByAnHour(const std::string& path) {
    const timespec times[2] = {{0, UTIME_OMIT}, {::time(nullptr) - 3600, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << path;
}

std::vector<std::string> namesIn(const std::string& folder) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder))
        names.push_back(entry.path().filename().string());
    return names;
}

} // namespace

// Something other than a real folder under the name TempWork refuses the
// whole walk: nothing is downloaded into, deleted from or created in what it
// points to.
TEST_F(SentinelWorld, TempWorkThatIsNoRealFolderIsRefused) {
    TempDir elsewhere;
    writeFile(elsewhere.file("index.html"), "someone else's file");
    addMaster("m", "index.html", "trusted", "/");
    putLive("index.html", "defaced!");
    const std::string work = app.path() + "TempWork";
    const std::vector<std::pair<std::string, std::function<void()>>> cases = {
        {"link to a folder", [&] { makeLink(elsewhere.path(), work); }},
        {"dangling link", [&] { makeLink(elsewhere.path() + "missing", work); }},
        {"file", [&] { writeFile(work, "not a folder"); }},
    };
    for (const auto& [name, make] : cases) {
        SCOPED_TRACE(name);
        make();
        ASSERT_TRUE(cycle.runCheckCycle(options()));
        EXPECT_THAT(errors(), ElementsAre("Error #10 : The work folder " + app.path() +
                                          "/TempWork/ is not a real folder"));
        EXPECT_THAT(namesIn(elsewhere.path()), ElementsAre("index.html"));
        EXPECT_EQ(readFile(elsewhere.file("index.html")), "someone else's file");
        EXPECT_EQ(liveCopy("index.html"), "defaced!");
        EXPECT_FALSE(pathExists(app.file("logs.txt")));
        std::filesystem::remove(work);
        std::filesystem::remove(app.file("errors.txt"));
    }
}

// A link under the work copy's name (dangling or not) is removed, never
// followed: the comparison reads only the copy downloaded now.
TEST_F(SentinelWorld, LinkInTempWorkIsReplacedByTheDownloadNeverFollowed) {
    const std::string master = addMaster("m", "index.html", "trusted", "/");
    const std::string page = addMaster("m", "page.html", "page", "/");
    putLive("index.html", "defaced!");
    putLive("page.html", "defaced too");
    std::filesystem::create_directory(app.path() + "TempWork");
    makeLink(master, app.file("TempWork/index.html"));
    makeLink(masters.path() + "m/not-yet.html", app.file("TempWork/page.html"));

    ASSERT_TRUE(cycle.runCheckCycle(options()));

    EXPECT_THAT(activity(), ElementsAre("index.html -> " + fixed, "page.html -> " + fixed));
    EXPECT_THAT(errors(), IsEmpty());
    EXPECT_FALSE(isLink(app.file("TempWork/index.html")));
    EXPECT_EQ(readFile(app.file("TempWork/index.html")), "defaced!");
    EXPECT_EQ(readFile(app.file("TempWork/page.html")), "defaced too");
    EXPECT_EQ(readFile(master), "trusted");
    EXPECT_EQ(readFile(page), "page");
    EXPECT_FALSE(pathExists(masters.path() + "m/not-yet.html"));
    EXPECT_EQ(liveCopy("index.html"), "trusted");
}

// "Different Files" as a link is refused with its Error #05 line; nothing is
// kept in the folder it points to, and the check goes on to the repair.
TEST_F(SentinelWorld, DifferentFilesThatIsALinkKeepsNothingThere) {
    TempDir elsewhere;
    makeLink(elsewhere.path(), app.path() + "Different Files");
    addMaster("m", "index.html", "trusted", "/");
    putLive("index.html", "defaced!");

    ASSERT_TRUE(cycle.runCheckCycle(options()));

    EXPECT_THAT(errors(), ElementsAre("Error #05 : Cannot copy different file index.html to " +
                                      app.path() + "/Different Files/ (not a real folder)"));
    EXPECT_THAT(namesIn(elsewhere.path()), IsEmpty());
    EXPECT_THAT(activity(), ElementsAre("index.html -> " + fixed));
}

// Hidden files of interrupted downloads and copies, of exactly our naming,
// regular and old enough, go at the start of a cycle; nothing else does.
TEST_F(SentinelWorld, LeftoversOfInterruptedTransfersAreRemovedAtTheStart) {
    TempDir elsewhere;
    const std::string outside = elsewhere.file(".download-Lnk456");
    writeFile(outside, "not ours");
    const std::string work = app.path() + "TempWork/";
    const std::string kept = app.path() + "Different Files/";
    std::filesystem::create_directory(work);
    std::filesystem::create_directory(kept);
    for (const std::string name : {".download-Ab3xYz", ".download-young1", ".download-toolong",
                                   ".download-ab", "download-Ab3xY0", "index.html"})
        writeFile(work + name, "x");
    makeLink(outside, work + ".download-Lnk456");
    std::filesystem::create_directory(work + ".download-Dir789");
    writeFile(kept + ".partial-Q1w2E3", "x");
    writeFile(kept + ".partial-Q1w2E", "x");
    writeFile(kept + "0123456789ABCDEF0123456789ABCDEF", "x");
    for (const std::string& path :
         {work + ".download-Ab3xYz", work + ".download-toolong", work + ".download-ab",
          work + "download-Ab3xY0", work + "index.html", work + ".download-Lnk456",
          work + ".download-Dir789", kept + ".partial-Q1w2E3", kept + ".partial-Q1w2E",
          kept + "0123456789ABCDEF0123456789ABCDEF"})
        ageByAnHour(path);

    ASSERT_TRUE(cycle.runCheckCycle(options())); // an empty list: only the clearing

    EXPECT_THAT(namesIn(work), UnorderedElementsAre(".download-young1", ".download-toolong",
                                                    ".download-ab", "download-Ab3xY0", "index.html",
                                                    ".download-Lnk456", ".download-Dir789"));
    EXPECT_EQ(readFile(outside), "not ours");
    EXPECT_THAT(namesIn(kept),
                UnorderedElementsAre(".partial-Q1w2E", "0123456789ABCDEF0123456789ABCDEF"));
    EXPECT_THAT(errors(), IsEmpty());
}

// A work copy that cannot be created is a failed download with its cause,
// not a success without a file.
TEST_F(SentinelWorld, WorkCopyInTheWayIsAFailedDownloadWithItsCause) {
    addMaster("m", "index.html", "trusted", "/");
    putLive("index.html", "defaced!");
    std::filesystem::create_directories(app.path() + "TempWork/index.html");

    ASSERT_TRUE(cycle.runCheckCycle(options()));

    EXPECT_THAT(errors(), ElementsAre("Error #04.5 : Error downloading index.html (File exists)"));
    EXPECT_FALSE(pathExists(app.file("logs.txt")));
    EXPECT_THAT(namesIn(app.path() + "TempWork"), ElementsAre("index.html"));
}
