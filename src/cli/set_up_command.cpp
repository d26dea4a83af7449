#include "cli/set_up_command.h"

#include "cli/exit_codes.h"
#include "cli/mail_sign_in_command.h"
#include "cli/unattended_options.h"
#include "config/inherited_settings.h"
#include "config/stored_secrets.h"

#include <ostream>

std::vector<std::string> typedSettingChanges(const UnattendedOptions& options,
                                             std::vector<SettingChange>& changes) {
    changes = options.settings;
    std::vector<std::string> problems = settingChangeProblems(changes, false);
    if (options.secretKey) {
        // The key is checked before anything is read, so a mistyped one
        // does not swallow the secret first.
        const SettingChange named{*options.secretKey, ""};
        if (const auto unknown = settingChangeProblems({named}, true);
            !unknown.empty() && unknown.front().rfind("There is no setting", 0) == 0) {
            problems.push_back(unknown.front());
        } else if (const SecretRead secret = readSecretInput(*options.secretKey);
                   secret.problem.empty()) {
            const SettingChange change{*options.secretKey, secret.secret};
            for (const std::string& problem : settingChangeProblems({change}, true))
                problems.push_back(problem);
            changes.push_back(change);
        } else {
            problems.push_back(secret.problem);
        }
    }
    return problems;
}

int editSetUp(const std::string& appFolder, const UnattendedOptions& options, std::ostream& out,
              std::ostream& err) {
    // Settings whose shared defaults cannot be read are neither shown nor changed.
    if (const std::string problem = inheritedDefaultsProblem(appFolder); !problem.empty()) {
        err << "brindlequill-check: " << problem << "; nothing was changed.\n";
        return exitSettingsIncomplete;
    }
    std::vector<SettingChange> changes;
    std::vector<std::string> problems = typedSettingChanges(options, changes);
    if (problems.empty())
        if (const auto mail = mailSetUpProblem(appFolder, changes))
            problems.push_back(*mail);
    if (!problems.empty()) {
        for (const std::string& problem : problems)
            err << "brindlequill-check: " << problem << "\n";
        err << "brindlequill-check: nothing was changed.\n";
        return exitUsage;
    }
    // The lists first: they are checked whole before either is written, and
    // Settings.ini is written only once they are.
    if (!options.listChanges.empty()) {
        const ListEditOutcome lists = applyListChanges(appFolder, options.listChanges);
        for (const std::string& problem : lists.problems)
            err << "brindlequill-check: " << problem << "\n";
        if (!lists.problems.empty()) {
            err << "brindlequill-check: nothing was changed.\n";
            return lists.writeFailed ? exitFailed : exitUsage;
        }
        for (const std::string& note : lists.notes)
            out << note << "\n";
    }
    if (!changes.empty()) {
        if (const auto failure = writeSettingChanges(appFolder, changes)) {
            err << "brindlequill-check: " << *failure << "\n";
            return exitFailed;
        }
        for (const SettingChange& change : changes)
            out << "set " << change.name << "\n";
    }
    if (options.showSettings) {
        showSettings(appFolder, out);
        for (const std::string& place : secretPlaces(appFolder))
            out << place << "\n";
        showMailSignIn(appFolder, out);
    }
    return exitNormal;
}
