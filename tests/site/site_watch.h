#pragma once
// A sentinel with folder rows on a real FTP server, shared by the tests of
// the folder rows.

#include "base/fingerprint.h"
#include "check/stop_signal.h"
#include "config/control_values.h"
#include "config/own_files.h"
#include "config/settings_file.h"
#include "site/folder_list_store.h"
#include "site/site_check.h"
#include "site/site_settings.h"
#include "support/sentinel_fixture.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <gmock/gmock.h>
#include <memory>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

using testing::ElementsAre;
using testing::HasSubstr;
using testing::UnorderedElementsAre;

namespace fs = std::filesystem;

// A sentinel with folder rows: the masters under masters/www, the site under
// the FTP home's /www.
struct SiteWatch : SentinelWorld {
    MonitoredFileList folders;
    // When set, the time the rows' state is told it is (seconds since the
    // epoch), so that a test can move through a verification window at once.
    std::int64_t stateNow = 0;
    SiteCheck siteCheck{app.path(),
                        logs,
                        folders,
                        [this](const OutgoingReport& report) { return mailer.sendReport(report); },
                        quickTimings(),
                        nullptr,
                        [this] {
                            return stateNow
                                       ? stateNow
                                       : std::chrono::duration_cast<std::chrono::seconds>(
                                             std::chrono::system_clock::now().time_since_epoch())
                                             .count();
                        }};
    CheckCycle folderCycle{app.path(),
                           logs,
                           list,
                           ftp,
                           [this](const OutgoingReport& report) { return mailer.sendReport(report); },
                           std::chrono::milliseconds(0),
                           &siteCheck};

    std::string masterRoot() const { return masters.path() + "www"; }

    void putMaster(const std::string& relative, const std::string& content) {
        const std::string path = masterRoot() + "/" + relative;
        fs::create_directories(fs::path(path).parent_path());
        writeFile(path, content);
    }

    void useSite(const std::vector<std::string>& ignore, bool quarantine, int connections = 3) {
        SiteSettings settings;
        settings.ignore = ignore;
        settings.quarantine = quarantine;
        settings.connections = connections;
        ASSERT_FALSE(saveSiteSettings(app.path(), settings));
    }

    void runCycle(const SentinelOptions& o) { ASSERT_TRUE(folderCycle.runCheckCycle(o)); }

    bool onSite(const std::string& remotePath) const {
        return pathExists(site.path() + remotePath);
    }

    static std::string md5Of(const std::string& content) {
        TMD5 md5;
        md5.Update(content.data(), static_cast<std::uint32_t>(content.size()));
        return md5.DigestText();
    }
};
