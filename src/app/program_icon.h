#pragma once
// The program's icon for the window and the tray.

#include <QIcon>

// The icon theme's "brindlequill" (the installed package puts it in hicolor),
// else the same pictures built into the program.
QIcon programIcon();

// The built-in pictures alone, one a size.
QIcon bundledProgramIcon();
