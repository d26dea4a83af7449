#pragma once
// The program's icon for the window and the tray.

#include "app/platform_seams.h"

#include <QIcon>

// The icon theme's "brindlequill" (the installed package puts it in hicolor),
// else the same pictures built into the program.
QIcon programIcon();

// The built-in pictures alone, one a size.
QIcon bundledProgramIcon();

// The tray's icon for an outcome: the program's own for Normal, an amber
// mark on it for Found, a red cross for Failed.
QIcon outcomeIcon(CheckOutcome outcome);
