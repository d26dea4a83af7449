#pragma once

#include <string>

// The folder of the running executable, ending in "/". Every file of the
// program is named by appending to it. The core never calls this itself: the
// program passes the value in, so tests can work in a temporary folder.
std::string appFolder();

// Ensures a folder path ends in "/".
std::string withTrailingSeparator(std::string folder);
