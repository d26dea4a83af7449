#include "app/text_editor.h"

#include "app/qt_platform.h"

#include <QObject>
#include <QProcess>
#include <QString>
#include <QStringList>

#include <cstdlib>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

namespace {

std::string trimmed(const std::string& text) {
    const auto first = text.find_first_not_of(" \t");
    if (first == std::string::npos)
        return {};
    const auto last = text.find_last_not_of(" \t");
    return text.substr(first, last - first + 1);
}

bool executableFile(const std::string& path) {
    struct stat info {};
    return stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) &&
           access(path.c_str(), X_OK) == 0;
}

} // namespace

std::vector<std::string> editorCandidates(const std::string& setting) {
    std::vector<std::string> result;
    std::istringstream parts(setting);
    for (std::string part; std::getline(parts, part, ',');) {
        part = trimmed(part);
        if (!part.empty())
            result.push_back(part);
    }
    return result;
}

std::string findTextEditor(const std::string& setting, const std::string& searchPath) {
    for (const std::string& candidate : editorCandidates(setting)) {
        if (candidate.find('/') != std::string::npos) {
            if (executableFile(candidate))
                return candidate;
            continue;
        }
        std::istringstream folders(searchPath);
        for (std::string folder; std::getline(folders, folder, ':');) {
            if (folder.empty())
                continue; // an empty entry would mean the working folder: never
            const std::string path = folder + "/" + candidate;
            if (executableFile(path))
                return path;
        }
    }
    return {};
}

bool startEditor(const std::string& program, const std::string& path) {
    return QProcess::startDetached(QString::fromStdString(program),
                                   QStringList{QString::fromStdString(path)});
}

QtDesktopOpener::QtDesktopOpener(std::string textEditors)
    : textEditors_(std::move(textEditors)), watches_(std::make_unique<QObject>()) {}

QtDesktopOpener::~QtDesktopOpener() = default;

bool QtDesktopOpener::openInEditor(const std::string& path) {
    const char* searchPath = std::getenv("PATH");
    const std::string editor = findTextEditor(textEditors_, searchPath ? searchPath : "");
    // A desktop without any of the editors still shows the log: in the program
    // it prefers for the file.
    if (editor.empty())
        return openPath(path);
    return launchFor(editor, path);
}
