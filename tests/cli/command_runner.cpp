#include "cli/command_runner.h"

#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <grp.h>
#include <pwd.h>
#include <sys/wait.h>
#include <unistd.h>

CheckerResult runChecker(const CheckerRun& run, const TempDir& scratch) {
    const std::string inPath =
        run.inputFrom.empty() ? scratch.file("checker-stdin") : run.inputFrom;
    const std::string outPath = scratch.file("checker-stdout");
    const std::string errPath = scratch.file("checker-stderr");
    if (run.inputFrom.empty())
        writeFile(inPath, run.input);
    std::vector<std::string> arguments{BQ_CHECK_EXECUTABLE};
    arguments.insert(arguments.end(), run.arguments.begin(), run.arguments.end());
    const passwd* nobody = run.asNobody && runningAsRoot() ? ::getpwnam("nobody") : nullptr;
    const pid_t pid = ::fork();
    if (pid == 0) {
        const int in = ::open(inPath.c_str(), O_RDONLY);
        const int out = ::open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
        const int err = ::open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
        if (in < 0 || out < 0 || err < 0 || ::dup2(in, 0) < 0 || ::dup2(out, 1) < 0 ||
            ::dup2(err, 2) < 0)
            ::_exit(126);
        for (const auto& name : run.unset)
            ::unsetenv(name.c_str());
        for (const auto& [name, value] : run.environment)
            ::setenv(name.c_str(), value.c_str(), 1);
        if (nobody && (::setgroups(0, nullptr) != 0 || ::setgid(nobody->pw_gid) != 0 ||
                       ::setuid(nobody->pw_uid) != 0))
            ::_exit(126);
        std::vector<char*> argv;
        for (auto& argument : arguments)
            argv.push_back(argument.data());
        argv.push_back(nullptr);
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    CheckerResult result;
    result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    result.out = readFile(outPath);
    result.err = readFile(errPath);
    return result;
}

CheckerResult runChecker(const std::vector<std::string>& arguments, const TempDir& scratch) {
    CheckerRun run;
    run.arguments = arguments;
    return runChecker(run, scratch);
}

std::map<std::string, std::string> snapshotTree(const std::string& root) {
    std::map<std::string, std::string> files;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) {
        const std::string relative = std::filesystem::relative(entry.path(), root).string();
        if (entry.is_symlink())
            files[relative] = "-> " + std::filesystem::read_symlink(entry.path()).string();
        else if (entry.is_regular_file())
            files[relative] = readFile(entry.path().string());
        else if (entry.is_directory())
            files[relative + "/"] = "";
    }
    return files;
}

bool runningAsRoot() {
    return ::geteuid() == 0;
}

void giveToNobody(const std::string& folder) {
    if (!runningAsRoot())
        return;
    const passwd* nobody = ::getpwnam("nobody");
    if (!nobody)
        return;
    ::lchown(folder.c_str(), nobody->pw_uid, nobody->pw_gid);
    for (const auto& entry : std::filesystem::recursive_directory_iterator(folder))
        ::lchown(entry.path().c_str(), nobody->pw_uid, nobody->pw_gid);
}
