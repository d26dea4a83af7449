#pragma once

#include <string>

// The program's folder, ending in "/". Every file of the program is named by
// appending to it. The core never calls this itself: the program passes the
// value in, so tests can work in a temporary folder.
//
// It is the folder of the executable when Settings.ini lies there or the
// folder can be written (a copy kept anywhere, used as it is). An installed
// program, whose folder only root may write, keeps its files in
// $XDG_DATA_HOME/brindlequill/ (~/.local/share/brindlequill/ by default)
// instead, created when missing.
struct AppFolderChoice {
    std::string folder;
    int error = 0; // errno value when the data folder could not be created
};

AppFolderChoice chooseAppFolder(const std::string& executableFolder, const std::string& dataHome);

// chooseAppFolder for the running executable and the user's environment.
AppFolderChoice chooseAppFolder();
std::string appFolder();

// The folder of the running executable, ending in "/".
std::string executableFolder();

// $XDG_DATA_HOME when it is an absolute path, else $HOME/.local/share (HOME
// from the password database when unset), ending in "/".
std::string userDataHome();

// Where a document that comes with the program lies: beside the executable
// (a copy kept anywhere) or among the installed documents. The first that
// exists of appFolder + name, executableFolder + name and the installed
// documents' folder + name; appFolder + name when none exists.
std::string documentPath(const std::string& appFolder, const std::string& name);

// Ensures a folder path ends in "/".
std::string withTrailingSeparator(std::string folder);
