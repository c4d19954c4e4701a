// Input and commands: hit testing, the commands of the eight targets, the
// file picker, drops, links, message boxes and the window procedure.
#pragma once

#include <windows.h>
#include <shellapi.h>

#include <string>
#include <vector>

#include "app/state.h"

namespace kavrimot {

enum hitTarget {
  hitNone = 0,
  hitLogo = 1,
  hitDropArea = 2,
  hitDonation = 3,
  hitService = 4,
  hitChannel = 5,
  hitSite = 6,
  hitClose = 7,
  hitFailures = 8,
};

inline constexpr UINT messageNotice = MB_ICONWARNING;                                   // 48
inline constexpr UINT messageQuestion = MB_YESNO | MB_ICONQUESTION | MB_DEFBUTTON2;     // 292

// The record the window procedure works on; set once before the window exists.
void bindApp(appState* app);
appState* boundApp();

// The target under a point of the client area, in pixels.
int hit(appState& app, int x, int y);
void activate(appState& app, int target);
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

void openURL(HWND owner, const std::string& address);
// The one message box of the program, captioned "kavrimot Mastering".
int messageBox(HWND owner, const std::string& text, UINT flags);

LRESULT CALLBACK windowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);

}  // namespace kavrimot
