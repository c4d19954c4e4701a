// Start-up and the window shell: the DPI fit, the window class and window,
// the message loop.
#pragma once

#include <windows.h>

#include "app/state.h"

namespace kavrimot {

// Size and position of the window at start.
struct windowPlacement {
  int dpi;
  int x;  // CW_USEDEFAULT when the work area is unknown
  int y;
  int width;
  int height;
};

// Lowers the DPI until the window fits the work area with a 12-pixel margin
// (never below 48) and centres it there; a null or empty area leaves the DPI
// and lets the system place the window.
windowPlacement fitWindow(int systemDpi, const RECT* workArea);

// Plays the completion chime and returns at once.
void playChime();

// Connects the state's edges to the window: the repaint post and the chime.
void connectEdges(appState& app);

// The whole window program after the language is chosen; returns when the
// window has been destroyed or could not be created.
void runWindow(appState& app);

}  // namespace kavrimot
