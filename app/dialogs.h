// The window program's dialogs: the one message box of the program and
// opening an address with the system's default handler. The update is handed
// messageBox as its way to speak to the user.
#pragma once

#include <windows.h>

#include <string>

namespace kavrimot {

inline constexpr UINT messageNotice = MB_ICONWARNING;                                // 48
inline constexpr UINT messageQuestion = MB_YESNO | MB_ICONQUESTION | MB_DEFBUTTON2;  // 292

// MessageBoxW captioned "kavrimot Mastering"; the button pressed, or 0 when
// the text holds a NUL or no box could be shown.
int messageBox(HWND owner, const std::string& text, UINT flags);

void openURL(HWND owner, const std::string& address);

}  // namespace kavrimot
