#include "app/dialogs.h"

#include <algorithm>
#include <memory>

#include "app/api_win32.h"
#include "app/draw.h"
#include "platform/win32/wide.h"
#include "update/startup.h"

namespace kavrimot {

static_assert(messageNotice == update::noticeFlags && messageQuestion == update::questionFlags &&
              IDYES == update::answerYes);

int messageBox(HWND owner, const std::string& text, UINT flags) {
  const auto w = platform::wide(text);
  if (!w) return 0;
  return win::MessageBoxW(owner, w->c_str(), L"kavrimot Mastering", flags);
}

void openURL(HWND owner, const std::string& address) {
  const auto w = platform::wide(address);
  if (!w) return;
  win::ShellExecuteW(owner, L"open", w->c_str(), static_cast<LPCWSTR>(nullptr), static_cast<LPCWSTR>(nullptr),
                     SW_SHOWNORMAL);
}

boxPlace boxPlaceOf(HWND owner) {
  boxPlace place{96, RECT{0, 0, 0, 0}};
  if (const UINT dpi = owner ? win::GetDpiForWindow(owner) : 0) place.dpi = static_cast<int>(dpi);
  else if (const UINT system = win::GetDpiForSystem()) place.dpi = static_cast<int>(system);
  MONITORINFO info{};
  info.cbSize = sizeof info;
  if (win::GetMonitorInfoW(win::MonitorFromWindow(owner, DWORD{MONITOR_DEFAULTTONEAREST}), &info)) {
    place.work = info.rcWork;
  } else {
    win::SystemParametersInfoW(UINT{SPI_GETWORKAREA}, UINT{0}, static_cast<void*>(&place.work), UINT{0});
  }
  return place;
}

namespace {

// The message font at a DPI, selected into a memory context for measuring.
struct messageFont {
  HDC dc = nullptr;
  HFONT font = nullptr;
  HGDIOBJ previous = nullptr;
  int lineHeight = 0;
  ~messageFont() {
    if (dc && previous) win::SelectObject(dc, previous);
    if (font) win::DeleteObject(font);
    if (dc) win::DeleteDC(dc);
  }
};

std::shared_ptr<messageFont> messageFontAt(int dpi) {
  auto f = std::make_shared<messageFont>();
  NONCLIENTMETRICSW metrics{};
  metrics.cbSize = sizeof metrics;
  if (!win::SystemParametersInfoForDpi(UINT{SPI_GETNONCLIENTMETRICS}, UINT{sizeof metrics}, static_cast<void*>(&metrics),
                                       UINT{0}, static_cast<UINT>(dpi))) {
    // Without per-monitor metrics: the system's, scaled from its DPI.
    if (!win::SystemParametersInfoW(UINT{SPI_GETNONCLIENTMETRICS}, UINT{sizeof metrics}, static_cast<void*>(&metrics),
                                    UINT{0}))
      metrics.lfMessageFont.lfHeight = -12;
    const int system = std::max(96, static_cast<int>(win::GetDpiForSystem()));
    metrics.lfMessageFont.lfHeight = metrics.lfMessageFont.lfHeight * dpi / system;
  }
  f->dc = win::CreateCompatibleDC(static_cast<HDC>(nullptr));
  f->font = win::CreateFontIndirectW(&metrics.lfMessageFont);
  if (f->dc && f->font) f->previous = win::SelectObject(f->dc, f->font);
  TEXTMETRICW tm{};
  if (f->dc && win::GetTextMetricsW(f->dc, &tm)) f->lineHeight = static_cast<int>(tm.tmHeight + tm.tmExternalLeading);
  if (f->lineHeight <= 0) f->lineHeight = scaled(16, dpi);
  return f;
}

// What a message box takes besides its text, in 96-dpi units: caption,
// frame, margins and the button row (about 130 on Windows, 73 under Wine);
// and the width a line of its text may take, inside the narrowest width at
// which a box breaks lines (about 243 under Wine, more on Windows).
constexpr int boxChrome = 160;
constexpr int boxTextWidth = 230;

}  // namespace

detailsRoom messageBoxRoom(const boxPlace& place) {
  const auto f = messageFontAt(place.dpi);
  const int height = static_cast<int>(place.work.bottom - place.work.top);
  const int width = static_cast<int>(place.work.right - place.work.left);
  detailsRoom room;
  room.lines = std::max(1, (height - scaled(boxChrome, place.dpi)) / f->lineHeight);
  room.width = std::max(scaled(120, place.dpi), std::min(scaled(boxTextWidth, place.dpi), width - scaled(boxChrome, place.dpi)));
  room.measure = [f](const std::string& text) {
    const auto w = platform::wide(text);
    SIZE extent{};
    if (!w || !f->dc || !win::GetTextExtentPoint32W(f->dc, w->c_str(), static_cast<int>(w->size()), &extent)) return 0;
    return static_cast<int>(extent.cx);
  };
  return room;
}

}  // namespace kavrimot
