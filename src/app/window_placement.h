#pragma once

class QWidget;

// Centres a window on its screen the first time it shows; later showings keep
// the place the user left it at. Call from showEvent with the window's flag.
void centreOnFirstShow(QWidget& window, bool& centred);
