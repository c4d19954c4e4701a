/*
 * Turns window messages into commands. The window procedure finds the state stored with the window
 * and decodes the input; mouse, keyboard and accessibility requests become hit targets for one
 * shared activate, while drops go straight to the batch. What may run depends on a snapshot of the
 * batch state and on the modal flag, which is raised around dialogs because their own message
 * loops keep delivering messages here.
 */
#include "app/input.h"

#include "app/access.h"
#include "app/api_win32.h"
#include "app/config.h"
#include "app/draw.h"
#include "platform/files.h"
#include "platform/win32/wide.h"

namespace kavrimot {

namespace {
HWND windowOf(const appState& app) { return static_cast<HWND>(app.hwnd); }

const char* pick(bool russian, const char* english, const char* russianText) {
  return russian ? russianText : english;
}

// Coordinates packed in lParam, each 16 bits and signed.
int lowSigned(LPARAM l) { return static_cast<int16_t>(static_cast<uint16_t>(l & 0xFFFF)); }
// The sign matters on a monitor left of or above the primary one: 0xFFF6 must read as -10, not
// 65526.
int highSigned(LPARAM l) { return static_cast<int16_t>(static_cast<uint16_t>((l >> 16) & 0xFFFF)); }
}  // namespace

// The first match wins. The test works on a copy of the batch state, so the drop area and the
// failure summary are no targets while a batch is busy.
hitTarget hit(appState& app, int x, int y) {
  const int dpi = app.dpi;
  const batchState s = app.snapshot();
  if (contains(logoRect, dpi, x, y)) return hitLogo;
  if (contains(closeRect, dpi, x, y)) return hitClose;
  if (!s.busy && contains(dropRect, dpi, x, y)) return hitDropArea;
  if (!s.busy && s.failed > 0 && contains(summaryRect, dpi, x, y)) return hitFailures;
  // The link targets are found by offset, here and in activate, so their values must stay
  // consecutive and in the order of both linkButtons and config::links.
  for (int r = 0; r < 4; ++r)
    if (contains(linkButtons[r], dpi, x, y)) return static_cast<hitTarget>(hitDonation + r);
  return hitNone;
}

std::string failureDetailsText(appState& app, const batchState& s, const boxPlace& place) {
  return fitDetails(s.details, s.failed, app.russian, messageBoxRoom(place));
}

void refresh(appState& app) { win::InvalidateRect(windowOf(app), static_cast<const RECT*>(nullptr), FALSE); }

void activate(appState& app, hitTarget target) {
  const HWND window = windowOf(app);
  switch (target) {
    case hitLogo:
      openURL(window, config::logoURL);
      return;
    case hitDropArea: {
      // Checked again because the Enter key without a focus and accessibility actions arrive
      // without a hit test.
      if (app.closing || app.snapshot().busy) return;
      // The picker pumps messages, so windowProc is re-entered while it is open; the flag makes
      // closing and accessibility actions do nothing meanwhile. It must be lowered before process,
      // which returns at once while it is set.
      app.modal = true;
      const auto paths = chooseFiles(app);
      app.modal = false;
      app.process(paths);
      advanceUpdate(app);
      return;
    }
    case hitDonation:
    case hitService:
    case hitChannel:
    case hitSite:
      openURL(window, config::links[target - hitDonation].url);
      return;
    case hitClose:
      // Posted rather than sent, so the close runs after the current handler has returned; onClick
      // still refreshes the window after activate.
      win::PostMessageW(window, UINT{WM_CLOSE}, WPARAM{0}, LPARAM{0});
      return;
    case hitFailures: {
      const batchState s = app.snapshot();
      if (s.busy || s.details.empty()) return;
      const std::string text = failureDetailsText(app, s, boxPlaceOf(window));
      app.modal = true;
      messageBox(window, text, messageNotice);
      app.modal = false;
      advanceUpdate(app);
      return;
    }
    default:
      return;
  }
}

namespace {
// Whether Tab stops at a target: the drop area only while idle, the failure
// details only when the last batch had failures.
bool focusable(hitTarget t, const batchState& s) {
  // Mirrors the conditions in hit, so that keyboard and mouse reach the same targets.
  switch (t) {
    case hitNone:
      return false;
    case hitDropArea:
      return !s.busy;
    case hitFailures:
      return !s.busy && s.failed > 0;
    default:
      return true;
  }
}
}  // namespace

void cycleFocus(appState& app, bool backwards) {
  // Relies on hitFailures having the highest value of the targets.
  constexpr int count = hitFailures + 1;
  // A step back is count - 1 modulo count, which never goes negative: with a count of 9, going
  // back from 0 gives (0 + 8) % 9 = 8.
  const int step = backwards ? count - 1 : 1;
  const batchState s = app.snapshot();
  // The wordmark is always focusable, so the walk ends.
  int next = app.focus;
  do {
    next = (next + step) % count;
  } while (!focusable(static_cast<hitTarget>(next), s));
  app.focus = static_cast<hitTarget>(next);
}

void closeWindow(appState& app) {
  if (app.closing || app.modal) return;
  const HWND window = windowOf(app);
  // The batch may finish while the question is open; stopBatch then finds busy already false and
  // returns without waiting.
  if (app.snapshot().busy) {
    app.modal = true;
    const int answer = messageBox(window,
                                  pick(app.russian, "Stop processing and close the app?",
                                       "Остановить обработку и закрыть приложение?"),
                                  messageQuestion);
    app.modal = false;
    if (answer != IDYES) {
      advanceUpdate(app);
      return;
    }
    // No master may appear after the user said stop: the track in progress
    // ends without one and its temporary file goes, before the process ends.
    app.stopBatch(std::chrono::seconds(1));
  }
  if (app.cancelUpdate) {
    // The update flow destroys the window once the cancelled download has ended.
    app.closing = true;
    // With closing already set, further WM_CLOSE messages, the picker and process all return early
    // while the window waits to go.
    app.cancelUpdate();
    advanceUpdate(app);
    return;
  }
  win::DestroyWindow(window);
}

// Reads null-terminated parts up to an empty one or the end of the buffer. A single part is
// already a full path; otherwise the first is the folder, so D:\in, a.wav, b.wav gives two paths
// under D:\in. An empty buffer gives an empty list.
std::vector<std::string> splitPicked(const wchar_t* buffer, size_t length) {
  std::vector<std::string> parts;
  size_t pos = 0;
  while (pos < length && buffer[pos] != L'\0') {
    size_t end = pos;
    while (end < length && buffer[end] != L'\0') ++end;
    // The copy gives narrow a terminated string even when the part runs to the very end of the
    // buffer.
    parts.push_back(platform::narrow(std::wstring(buffer + pos, end - pos).c_str()));
    pos = end + 1;
  }
  if (parts.size() < 2) return parts;
  std::vector<std::string> paths;
  for (size_t i = 1; i < parts.size(); ++i) paths.push_back(platform::joinPath(parts[0], parts[i]));
  return paths;
}

std::vector<std::string> chooseFiles(appState& app) {
  const bool ru = app.russian;
  // The filter is a label and its patterns, each ended by a null, with one more null closing the
  // list. The nulls are appended as characters because a literal would be cut at its first null.
  const std::wstring filter = std::wstring(ru ? L"Аудио (WAV, MP3, M4A, FLAC)" : L"Audio (WAV, MP3, M4A, FLAC)") +
                              L'\0' + L"*.wav;*.mp3;*.m4a;*.flac" + L'\0' + L'\0';
  // Counted in characters. The whole selection shares this buffer; one that does not fit makes the
  // call fail with an extended error.
  constexpr DWORD bufferLength = 65536;
  std::wstring buffer(bufferLength, L'\0');
  OPENFILENAMEW ofn{};
  ofn.lStructSize = sizeof ofn;
  ofn.hwndOwner = windowOf(app);
  ofn.lpstrFilter = filter.c_str();
  ofn.lpstrFile = buffer.data();
  ofn.nMaxFile = bufferLength;
  ofn.lpstrTitle = ru ? L"Выберите аудиофайлы" : L"Choose audio files";
  // With multiple selection, OFN_EXPLORER makes the names come back separated by nulls, as
  // splitPicked expects; the old dialog style uses spaces.
  ofn.Flags = OFN_EXPLORER | OFN_FILEMUSTEXIST | OFN_PATHMUSTEXIST | OFN_ALLOWMULTISELECT | OFN_NOCHANGEDIR |
              OFN_HIDEREADONLY;
  // This is the 64-bit size, so a 32-bit build stops here.
  static_assert(sizeof(OPENFILENAMEW) == 152);
  if (!win::GetOpenFileNameW(&ofn)) {
    // Zero means the user cancelled; anything else is a failure to open.
    if (win::CommDlgExtendedError() != 0)
      messageBox(windowOf(app), pick(ru, "Could not open the file picker.", "Не удалось открыть окно выбора файлов."),
                 messageNotice);
    return {};
  }
  return splitPicked(buffer.data(), buffer.size());
}

namespace {
// Finishes a drop on every way out.
class dropHandle {
 public:
  explicit dropHandle(HDROP drop) : drop_(drop) {}
  ~dropHandle() { win::DragFinish(drop_); }
  // A copy would finish the same drop twice.
  dropHandle(const dropHandle&) = delete;
  dropHandle& operator=(const dropHandle&) = delete;

 private:
  HDROP drop_;
};
}  // namespace

std::vector<std::string> dropped(appState& app, HDROP drop) {
  dropHandle finish(drop);
  POINT point{};
  win::DragQueryPoint(drop, &point);
  // Since hit leaves out the drop area while a batch is busy, this one test covers both the place
  // and the idle state.
  if (hit(app, point.x, point.y) != hitDropArea) return {};
  std::vector<std::string> paths;
  const UINT n = win::DragQueryFileW(drop, 0xFFFFFFFFu, static_cast<LPWSTR>(nullptr), UINT{0});
  for (UINT i = 0; i < n; ++i) {
    // Without a buffer the call returns the length excluding the terminator: a path of 20
    // characters needs room for 21.
    const UINT length = win::DragQueryFileW(drop, i, static_cast<LPWSTR>(nullptr), UINT{0});
    std::wstring buffer(static_cast<size_t>(length) + 1, L'\0');
    win::DragQueryFileW(drop, i, buffer.data(), length + 1);
    paths.push_back(platform::narrow(buffer.c_str()));
  }
  return paths;
}

namespace {

// WM_SETCURSOR carries no coordinates, so the pointer is asked for. The result 1 ends the
// handling; the default procedure would put the class cursor back.
LRESULT onSetCursor(appState& app) {
  POINT p{};
  win::GetCursorPos(&p);
  win::ScreenToClient(windowOf(app), &p);
  const drawingCache& objects = cache(app);
  win::SetCursor(hit(app, p.x, p.y) != hitNone ? objects.hand : objects.arrow);
  return 1;
}

// The message carries screen coordinates. Where the answer is HTCAPTION, the system sends
// non-client mouse messages and onClick gets nothing, so clickable parts of the header must be
// excluded here.
LRESULT onHitTest(appState& app, LPARAM lParam) {
  POINT p{lowSigned(lParam), highSigned(lParam)};
  win::ScreenToClient(windowOf(app), &p);
  // The header band above the separator moves the borderless window, except
  // for the wordmark and the close button.
  if (p.y < scaled(134, app.dpi) && !contains(closeRect, app.dpi, p.x, p.y) &&
      !contains(logoRect, app.dpi, p.x, p.y))
    return HTCAPTION;
  return HTCLIENT;
}

LRESULT onKeyDown(appState& app, HWND window, WPARAM key, LPARAM lParam) {
  switch (key) {
    case VK_TAB:
      cycleFocus(app, (win::GetKeyState(VK_SHIFT) & 0x8000) != 0);
      refresh(app);
      accessibleFocusMoved(app);
      return 0;
    case VK_RETURN:
    case VK_SPACE:
      // With nothing focused, both keys stand for the drop area.
      activate(app, app.focus != hitNone ? app.focus : hitDropArea);
      return 0;
    default:
      return win::DefWindowProcW(window, UINT{WM_KEYDOWN}, key, lParam);
  }
}

// A click drops the keyboard focus before activate runs, because activate may sit in a dialog for
// a long time. Readers are told only if there was a focus to lose.
LRESULT onClick(appState& app, LPARAM lParam) {
  const bool hadFocus = app.focus != hitNone;
  app.focus = hitNone;
  if (hadFocus) accessibleFocusMoved(app);
  activate(app, hit(app, lowSigned(lParam), highSigned(lParam)));
  refresh(app);
  return 0;
}

LRESULT onDpiChanged(appState& app, WPARAM wParam) {
  // The low word holds the new DPI. It is stored before the resize so that messages caused by
  // SetWindowPos already see it.
  app.dpi = static_cast<int32_t>(wParam & 0xFFFF);
  app.restartFonts = true;
  RECT r{};
  win::GetWindowRect(windowOf(app), &r);
  // The suggested rectangle is not used: the window keeps its top-left corner.
  win::SetWindowPos(windowOf(app), static_cast<HWND>(nullptr), int{r.left}, int{r.top},
                    scaled(clientWidth, app.dpi), scaled(clientHeight, app.dpi), UINT{SWP_NOZORDER | SWP_NOACTIVATE});
  refresh(app);
  return 0;
}

}  // namespace

namespace {
// The record given to CreateWindowExW, kept with the window from its first
// message on.
appState* appOf(HWND window, UINT message, LPARAM lParam) {
  // A message that comes before WM_NCCREATE finds no stored pointer and yields null, which
  // windowProc passes to the default procedure.
  if (message == WM_NCCREATE) {
    auto* app = static_cast<appState*>(reinterpret_cast<const CREATESTRUCTW*>(lParam)->lpCreateParams);
    win::SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(app));
    return app;
  }
  return reinterpret_cast<appState*>(win::GetWindowLongPtrW(window, GWLP_USERDATA));
}
}  // namespace

LRESULT CALLBACK windowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  appState* app = appOf(window, message, lParam);
  if (!app) return win::DefWindowProcW(window, message, wParam, lParam);
  switch (message) {
    case WM_DESTROY:
      disconnectAccessible(*app);
      // Makes GetMessageW return 0, which ends the loop in runWindow.
      win::PostQuitMessage(0);
      return 0;
    case WM_PAINT:
      paint(*app, window);
      return 0;
    case WM_CLOSE:
      closeWindow(*app);
      return 0;
    case WM_ERASEBKGND:
      return 1;  // the whole area is painted from the back buffer
    case WM_SETCURSOR:
      return onSetCursor(*app);
    case WM_NCHITTEST:
      return onHitTest(*app, lParam);
    case WM_KEYDOWN:
      return onKeyDown(*app, window, wParam, lParam);
    case WM_LBUTTONUP:
      return onClick(*app, lParam);
    case WM_DROPFILES:
      // A refused drop gives an empty list, which process ignores.
      app->process(dropped(*app, reinterpret_cast<HDROP>(wParam)));
      return 0;
    case WM_DPICHANGED:
      return onDpiChanged(*app, wParam);
    // State changes post this message, often from the batch thread, so the window's reaction to
    // them runs on its own thread.
    case refreshMessage:
      refresh(*app);
      accessibleStateChanged(*app);
      advanceUpdate(*app);
      return 0;
    case WM_GETOBJECT:
      // Zero means the request was not answered here, so it goes to the default procedure.
      if (const LRESULT object = answerGetObject(*app, window, wParam, lParam)) return object;
      return win::DefWindowProcW(window, message, wParam, lParam);
    case WM_TIMER:
      if (wParam != accessibleTimer) return win::DefWindowProcW(window, message, wParam, lParam);
      accessibleStateChanged(*app);
      return 0;
    case WM_SETFOCUS:
      // A reader learns where the keyboard is when the window gets it.
      accessibleFocusMoved(*app);
      return win::DefWindowProcW(window, message, wParam, lParam);
    case accessibleActionMessage:
      // A default action does what a click on the part does; none while a
      // dialog of the window is open, as no click reaches the window then.
      if (app->modal) return 0;
      activate(*app, static_cast<hitTarget>(wParam));
      refresh(*app);
      return 0;
    default:
      return win::DefWindowProcW(window, message, wParam, lParam);
  }
}

}  // namespace kavrimot
