// The self-update in the window program.
#pragma once

#include "app/state.h"

namespace kavrimot {

// Connects the update flow to the window, its message boxes and the system.
void connectUpdate(appState& app);

// Starts the version check, unless the command line asked to skip it; the
// window must exist, since the finding is posted to it.
void startUpdateCheck(appState& app);

}  // namespace kavrimot
