#pragma once
// The folders the program keeps its own files in, inside its app folder: the
// downloaded live copies ("TempWork") and the kept foreign copies
// ("Different Files"). A master kept in either would be overwritten or
// deleted by the program itself.

#include <string>

// True when path lies inside one of the work folders of appFolder. Both sides
// are compared in their canonical form, so "..", doubled slashes and links
// cannot hide a path that leads there.
bool liesInWorkFolder(const std::string& appFolder, const std::string& path);
