#include "cli/dry_run_folder.h"

#include "base/file_system.h"
#include "base/system_error.h"
#include "config/inherited_settings.h"
#include "config/ini_file.h"
#include "rowstate/row_state.h"
#include "rowstate/state_copy.h"
#include "tls/trust_store.h"

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <vector>

namespace {

std::string temporaryRoot() {
    const char* tmp = std::getenv("TMPDIR");
    std::string root = tmp && *tmp ? tmp : "/tmp";
    if (root.back() != '/')
        root += '/';
    return root;
}

} // namespace

DryRunFolder::DryRunFolder(const std::string& appFolder) {
    std::string pattern = temporaryRoot() + "brindlequill-dry-run-XXXXXX";
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    if (!::mkdtemp(name.data())) {
        problem_ = "Cannot create a folder for the dry run in " + temporaryRoot() + " (" +
                   systemErrorText(errno) + ")";
        return;
    }
    path_ = std::string(name.data()) + "/";
    try {
        // What the site reads, its inherited defaults included: the copy lies elsewhere.
        IniDocument settings = readSiteSettings(appFolder);
        if (settings.value("ADVANCED", "SftpKey").value_or("").empty())
            for (const char* key : {"id_ed25519", "id_rsa"})
                if (isRegularFile(appFolder + key)) {
                    settings.setValue("ADVANCED", "SftpKey", appFolder + key);
                    break;
                }
        TIniFile(path_ + "Settings.ini").WriteDocument(std::move(settings));
        const TrustStore real(appFolder);
        const TrustStore copy(path_);
        const std::pair<std::string, std::string> trustFiles[] = {
            {real.certificatesFile(), copy.certificatesFile()},
            {real.knownHostsFile(), copy.knownHostsFile()}};
        for (const auto& [from, to] : trustFiles)
            if (isRegularFile(from))
                std::filesystem::copy_file(from, to);
        stateProblem_ = copyRowState(appFolder + RowState::fileName, path_ + RowState::fileName);
    } catch (const std::exception& error) {
        problem_ = std::string("Cannot prepare the dry run's folder: ") + error.what();
    }
}

DryRunFolder::~DryRunFolder() {
    if (path_.empty())
        return;
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
}
