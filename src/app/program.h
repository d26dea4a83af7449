#pragma once

// The program entry: the application object, the two windows, the event loop.
// Command-line arguments are handed to Qt only; the program reads none.
int runBrindlequill(int argc, char** argv);
