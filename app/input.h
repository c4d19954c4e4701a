// Input and commands: hit testing, the commands of the eight targets, the
// file picker, drops, links, message boxes and the window procedure.
#pragma once

#include <windows.h>
#include <shellapi.h>

#include <string>
#include <vector>

#include "app/dialogs.h"
#include "app/state.h"

namespace kavrimot {

// The target under a point of the client area, in pixels.
hitTarget hit(appState& app, int x, int y);
void activate(appState& app, hitTarget target);
// The failure-details box's text for a box at that place: as many details
// as fit its work area, then how many failures are not shown.
std::string failureDetailsText(appState& app, const batchState& s, const boxPlace& place);
// Tab and Shift+Tab: the next eligible target.
void cycleFocus(appState& app, bool backwards);
// WM_CLOSE.
void closeWindow(appState& app);
// InvalidateRect of the whole client area, without erasing.
void refresh(appState& app);

// The open-file dialog; an empty list when cancelled or failed.
std::vector<std::string> chooseFiles(appState& app);
// The dialog's result buffer: one full path, or a folder and its names.
std::vector<std::string> splitPicked(const wchar_t* buffer, size_t length);
// The paths of a drop on the drop area while idle; the drop is finished always.
std::vector<std::string> dropped(appState& app, HDROP drop);

// The window procedure. The window's record comes with its creation (the
// last argument of CreateWindowExW) and is kept in GWLP_USERDATA.
LRESULT CALLBACK windowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);

}  // namespace kavrimot
