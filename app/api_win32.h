// The Win32 functions of the window program, looked up by name at first use.
//
// Only kernel32 is linked; user32, gdi32, shell32, comdlg32, winmm and (for
// the accessible object) ole32, oleaut32 and oleacc are
// loaded from the system folder when first needed, so the executable names no
// library that an edition of Windows may lack. A missing function does
// nothing and gives a zero result: the program then ends quietly where it
// cannot go on (no window class, no window) and carries on elsewhere.
#pragma once

#include <windows.h>
#include <commdlg.h>
#include <mmsystem.h>
#include <shellapi.h>

#include <type_traits>

#include "platform/win32/dll.h"

namespace kavrimot::win {

#define KAVRIMOT_SYSTEM_CALL(library, name)                                         \
  template <typename... A>                                                        \
  inline auto name(A... args) {                                                   \
    static auto* const f = platform::systemFunction<decltype(::name)>(library, #name); \
    using result = decltype(f(args...));                                          \
    if constexpr (std::is_void_v<result>) {                                       \
      if (f) f(args...);                                                          \
    } else {                                                                      \
      if (!f) return result{};                                                    \
      return f(args...);                                                          \
    }                                                                             \
  }

#define KAVRIMOT_USER32(name) KAVRIMOT_SYSTEM_CALL(L"user32.dll", name)
#define KAVRIMOT_GDI32(name) KAVRIMOT_SYSTEM_CALL(L"gdi32.dll", name)

KAVRIMOT_USER32(BeginPaint)
KAVRIMOT_USER32(ClientToScreen)
KAVRIMOT_USER32(CreateWindowExW)
KAVRIMOT_USER32(DefWindowProcW)
KAVRIMOT_USER32(DestroyWindow)
KAVRIMOT_USER32(DispatchMessageW)
KAVRIMOT_USER32(DrawTextW)
KAVRIMOT_USER32(EndPaint)
KAVRIMOT_USER32(FillRect)
KAVRIMOT_USER32(FrameRect)
KAVRIMOT_USER32(GetClientRect)
KAVRIMOT_USER32(GetCursorPos)
KAVRIMOT_USER32(GetDpiForSystem)
KAVRIMOT_USER32(GetDpiForWindow)
KAVRIMOT_USER32(GetFocus)
KAVRIMOT_USER32(GetKeyState)
KAVRIMOT_USER32(GetMessageW)
KAVRIMOT_USER32(GetMonitorInfoW)
KAVRIMOT_USER32(GetWindowLongPtrW)
KAVRIMOT_USER32(GetWindowRect)
KAVRIMOT_USER32(InvalidateRect)
KAVRIMOT_USER32(KillTimer)
KAVRIMOT_USER32(LoadCursorW)
KAVRIMOT_USER32(LoadIconW)
KAVRIMOT_USER32(MessageBoxW)
KAVRIMOT_USER32(MonitorFromWindow)
KAVRIMOT_USER32(NotifyWinEvent)
KAVRIMOT_USER32(PostMessageW)
KAVRIMOT_USER32(PostQuitMessage)
KAVRIMOT_USER32(RegisterClassExW)
KAVRIMOT_USER32(ScreenToClient)
KAVRIMOT_USER32(SetCursor)
KAVRIMOT_USER32(SetTimer)
KAVRIMOT_USER32(SetWindowLongPtrW)
KAVRIMOT_USER32(SetWindowPos)
KAVRIMOT_USER32(ShowWindow)
KAVRIMOT_USER32(SystemParametersInfoForDpi)
KAVRIMOT_USER32(SystemParametersInfoW)
KAVRIMOT_USER32(TranslateMessage)

KAVRIMOT_GDI32(BitBlt)
KAVRIMOT_GDI32(CreateCompatibleBitmap)
KAVRIMOT_GDI32(CreateCompatibleDC)
KAVRIMOT_GDI32(CreateFontIndirectW)
KAVRIMOT_GDI32(CreateFontW)
KAVRIMOT_GDI32(CreateSolidBrush)
KAVRIMOT_GDI32(DeleteDC)
KAVRIMOT_GDI32(DeleteObject)
KAVRIMOT_GDI32(ExtCreatePen)
KAVRIMOT_GDI32(ExtTextOutW)
KAVRIMOT_GDI32(GetGlyphIndicesW)
KAVRIMOT_GDI32(GetTextExtentPoint32W)
KAVRIMOT_GDI32(GetTextMetricsW)
KAVRIMOT_GDI32(IntersectClipRect)
KAVRIMOT_GDI32(LineTo)
KAVRIMOT_GDI32(MoveToEx)
KAVRIMOT_GDI32(RestoreDC)
KAVRIMOT_GDI32(SaveDC)
KAVRIMOT_GDI32(SelectObject)
KAVRIMOT_GDI32(SetBkMode)
KAVRIMOT_GDI32(SetTextAlign)
KAVRIMOT_GDI32(SetTextColor)

KAVRIMOT_SYSTEM_CALL(L"shell32.dll", DragAcceptFiles)
KAVRIMOT_SYSTEM_CALL(L"shell32.dll", DragFinish)
KAVRIMOT_SYSTEM_CALL(L"shell32.dll", DragQueryFileW)
KAVRIMOT_SYSTEM_CALL(L"shell32.dll", DragQueryPoint)
KAVRIMOT_SYSTEM_CALL(L"shell32.dll", ShellExecuteW)

KAVRIMOT_SYSTEM_CALL(L"comdlg32.dll", CommDlgExtendedError)
KAVRIMOT_SYSTEM_CALL(L"comdlg32.dll", GetOpenFileNameW)

KAVRIMOT_SYSTEM_CALL(L"winmm.dll", PlaySoundW)

#undef KAVRIMOT_USER32
#undef KAVRIMOT_GDI32
#undef KAVRIMOT_SYSTEM_CALL

}  // namespace kavrimot::win
