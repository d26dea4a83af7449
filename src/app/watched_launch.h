#pragma once
// Starting a desktop program for a file without waiting for it, and still
// hearing how it ended: xdg-open that finds no program for a type, an editor
// that cannot open the file. The program runs in a session of its own and is
// never killed from here, so it outlives the window that started it.

#include <functional>
#include <string>
#include <vector>

class QObject;

// Starts program (looked up in PATH unless it holds a "/") with args. When
// it ends, ended(true) for exit status 0, ended(false) for any other status
// or a signal, runs on context's thread from its event loop, without any
// thread waiting; nothing runs once context is gone. False when the program
// could not be started (ended is then never called).
bool launchWatched(const std::string& program, const std::vector<std::string>& args,
                   QObject* context, std::function<void(bool succeeded)> ended);
