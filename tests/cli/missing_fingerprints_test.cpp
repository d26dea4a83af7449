// SITE.ServerFingerprints=Yes on a server that offers no fingerprints (FEAT
// without HASH or XMD5, as Pure-FTPd's): said once, when first seen, not as
// a failure in every run of the checker.
#include "cli/command_runner.h"
#include "config/control_values.h"
#include "config/file_list_store.h"
#include "config/settings_file.h"
#include "site/folder_list_store.h"
#include "site/site_settings.h"
#include "support/sentinel_fixture.h"

#include <filesystem>
#include <gmock/gmock.h>

using testing::HasSubstr;
using testing::Not;

namespace {

struct MissingFingerprints : SentinelWorld {
    TempDir scratch;

    CheckerResult check() {
        return runChecker(std::vector<std::string>{"--folder", app.path()}, scratch);
    }
    std::string errorText() const {
        return pathExists(app.file("errors.txt")) ? readFile(app.file("errors.txt")) : "";
    }
};

TEST_F(MissingFingerprints, SaidOnceWhenFirstSeenThenQuiet) {
    const std::string said = "the server offers neither HASH nor XMD5 nor XSHA256";
    std::filesystem::create_directories(masters.path() + "www");
    std::filesystem::create_directories(site.path() + "www");
    writeFile(masters.path() + "www/index.html", "home");
    writeFile(site.path() + "www/index.html", "home");
    ControlValues controls = serverControls(ftpServer.port());
    saveSettings(app.path(), controls);
    saveFileList(app.path(), {});
    saveFolderList(app.path(), {{masters.path() + "www", "/www", -1}});
    SiteSettings settings;
    settings.serverFingerprints = true;
    settings.verifyWithinHours = 0; // every run compares, so every run meets the server's FEAT
    ASSERT_FALSE(saveSiteSettings(app.path(), settings));

    // --check-settings says it too, and fails nothing for it.
    const CheckerResult settingsCheck =
        runChecker(std::vector<std::string>{"--folder", app.path(), "--check-settings"}, scratch);
    EXPECT_EQ(settingsCheck.exitCode, 0) << settingsCheck.out << settingsCheck.err;
    EXPECT_THAT(settingsCheck.out, HasSubstr("server fingerprints: not offered by this server"));
    EXPECT_FALSE(pathExists(app.file("errors.txt")));

    const CheckerResult first = check();
    EXPECT_THAT(first.err, HasSubstr(said));
    EXPECT_THAT(errorText(), HasSubstr(said));
    const std::string afterFirst = errorText();

    for (int run = 0; run < 2; ++run) {
        const CheckerResult later = check();
        EXPECT_EQ(later.exitCode, 0) << later.err;
        EXPECT_THAT(later.err, Not(HasSubstr(said)));
        EXPECT_EQ(errorText(), afterFirst);
    }
}

} // namespace
