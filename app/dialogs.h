// The window program's dialogs: the one message box of the program and
// opening an address with the system's default handler. The update is handed
// messageBox as its way to speak to the user.
#pragma once

#include <windows.h>

#include <string>

#include "app/details.h"

namespace kavrimot {

inline constexpr UINT messageNotice = MB_ICONWARNING;                                // 48
inline constexpr UINT messageQuestion = MB_YESNO | MB_ICONQUESTION | MB_DEFBUTTON2;  // 292

// MessageBoxW captioned "kavrimot Mastering"; the button pressed, or 0 when
// the text holds a NUL or no box could be shown.
int messageBox(HWND owner, const std::string& text, UINT flags);

void openURL(HWND owner, const std::string& address);

// Where a box owned by the window appears: the DPI of the window's monitor
// and that monitor's work area.
struct boxPlace {
  int dpi;
  RECT work;
};
boxPlace boxPlaceOf(HWND owner);

// The room a message box's text has at a DPI within a work area, with the
// measure of the system's message font at that DPI.
detailsRoom messageBoxRoom(const boxPlace& place);

}  // namespace kavrimot
