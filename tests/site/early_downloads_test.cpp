// Downloads that begin while the remote walk goes on: the first cycle fetches
// a folder's files as soon as the folder is listed, each file once, and
// changes nothing on the server before the whole walk is in.
#include "site/site_watch.h"

#include <algorithm>
#include <gmock/gmock.h>

using testing::Contains;

namespace {

struct EarlyDownloads : SiteWatch {
    TempDir home;
    TempDir logs;
    ServerProcess server{"ftp_server.py",
                         {"--home", home.path(), "--user", webUser, "--password", webPassword,
                          "--stat-listing", "ls", "--command-log", logs.file("commands")}};

    SentinelOptions on() const {
        SentinelOptions o = options();
        o.port = server.port();
        return o;
    }
    void put(const std::string& relative, const std::string& content,
             const std::optional<std::string>& live = std::nullopt) {
        putMaster(relative, content);
        const fs::path path(home.path() + "www/" + relative);
        fs::create_directories(path.parent_path());
        writeFile(path.string(), live.value_or(content));
    }
    std::vector<std::string> commands() const { return linesOf(readFile(logs.file("commands"))); }
};

// A root with pages and a chain of folders below it, over one connection:
// the root's pages are downloaded before the deepest folder is listed, each
// page once (the defaced one twice, its copy being kept), and the repair
// comes after the last listing.
TEST_F(EarlyDownloads, FirstCycleDownloadsBeforeTheWalkEnds) {
    std::string deep;
    for (int level = 0; level < 6; ++level) {
        deep += (deep.empty() ? "" : "/") + std::string("d") + std::to_string(level);
        put(deep + "/page.html", "page " + std::to_string(level));
    }
    for (int i = 0; i < 4; ++i)
        put("p" + std::to_string(i) + ".html", "home " + std::to_string(i),
            i == 2 ? std::optional<std::string>("DEFACED") : std::nullopt);
    useSite({}, false, 1);
    folders.add({masterRoot(), "/www", -1});

    runCycle(on());

    const auto sent = commands();
    const auto isListing = [](const std::string& line) { return line.starts_with("STAT -a "); };
    // The index of the last listing command.
    const auto lastListing = sent.rend() - std::find_if(sent.rbegin(), sent.rend(), isListing) - 1;
    const auto firstRetrieve = std::find_if(sent.begin(), sent.end(), [](const std::string& line) {
        return line.starts_with("RETR /www/p");
    });
    ASSERT_NE(firstRetrieve, sent.end());
    EXPECT_LT(firstRetrieve - sent.begin(), lastListing);
    // Each folder below the row's own, which is listed over a data connection.
    EXPECT_EQ(std::count_if(sent.begin(), sent.end(), isListing), 6);
    EXPECT_EQ(std::count_if(sent.begin(), sent.end(),
                            [](const std::string& line) { return line.starts_with("RETR "); }),
              11);
    const auto firstStore = std::find_if(sent.begin(), sent.end(), [](const std::string& line) {
        return line.starts_with("STOR ");
    });
    ASSERT_NE(firstStore, sent.end());
    EXPECT_GT(firstStore - sent.begin(), lastListing);
    EXPECT_THAT(activity(), Contains("p2.html -> !!!DIFFERENT!!! ==> FIXED !!!"));
    const auto lines = activity();
    EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                            [](const std::string& line) { return line.ends_with("-> NORMAL"); }),
              9);
    EXPECT_THAT(keptCopies(), Contains(md5Of("DEFACED")));
    EXPECT_EQ(readFile(home.path() + "www/p2.html"), "home 2");
}

} // namespace
