#pragma once
// The plain-text editor that opens the logs: a build setting naming editor
// programs, of which the first one installed is used.

#include <string>
#include <vector>

// The programs of a setting such as "gnome-text-editor,gedit,/opt/ed/bin/ed":
// names or full paths separated by commas, blanks around them ignored.
std::vector<std::string> editorCandidates(const std::string& setting);

// The first candidate that is an executable file: a full path as it stands, a
// bare name looked up in the folders of searchPath (as in $PATH). Empty when
// none of them is installed.
std::string findTextEditor(const std::string& setting, const std::string& searchPath);

// Starts program with path as its one argument, directly (no shell reads the
// path), detached from this process. False when it could not be started.
bool startEditor(const std::string& program, const std::string& path);
