#pragma once
// The folder a dry run works in: a private temporary folder holding what a
// cycle reads beside Settings.ini (the settings, the trusted certificates
// and host keys, a consistent copy of the rows' state so that the cycle
// downloads what a real one would), so the logs, the journal, TempWork and every state file
// the cycle writes land there and the real folder stays as it was (the
// server is the cycle's own dryRun option's to spare). An SFTP key beside
// the real Settings.ini is named by its full path rather than copied.
// Removed whole when the object goes.

#include <string>

class DryRunFolder {
public:
    // Creates the folder; problem() says why when it could not be made.
    explicit DryRunFolder(const std::string& appFolder);
    ~DryRunFolder();
    DryRunFolder(const DryRunFolder&) = delete;
    DryRunFolder& operator=(const DryRunFolder&) = delete;

    // Ends in "/"; empty when the folder could not be made.
    const std::string& path() const { return path_; }
    const std::string& problem() const { return problem_; }
    // Why the rows' state could not be copied (the dry run then checks every
    // content); empty when it was, or when there is none.
    const std::string& stateProblem() const { return stateProblem_; }

private:
    std::string path_;
    std::string problem_;
    std::string stateProblem_;
};
