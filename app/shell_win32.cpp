/*
 * Creates the window and keeps it running until it is destroyed. runWindow picks a DPI, installs
 * the state's callbacks, registers the class and creates the window with the state as its creation
 * argument, then pumps messages. The callbacks come before creation, and the event queue is
 * connected before the loop can deliver a command that starts a batch.
 */
#include "app/shell.h"

#include <algorithm>

#include "app/access.h"
#include "app/api_win32.h"
#include "app/chime.h"
#include "app/draw.h"
#include "app/events.h"
#include "app/input.h"
#include "app/update.h"

namespace kavrimot {

windowPlacement fitWindow(int systemDpi, const RECT* area) {
  int dpi = systemDpi;
  const bool known = area && area->left < area->right && area->top < area->bottom;
  if (known) {
    // 1152 = 12 × 96: unless the minimum decides, the window is at least 12
    // pixels narrower and lower than the work area.
    const int widthFit = ((area->right - area->left) * 96 - 1152) / clientWidth;
    const int heightFit = ((area->bottom - area->top) * 96 - 1152) / clientHeight;
    // The tightest limit wins. If clientWidth were 1000 and the area 1000 wide, widthFit would be
    // (96000 - 1152) / 1000 = 94.
    dpi = std::max(48, std::min({dpi, widthFit, heightFit}));
  }
  windowPlacement p{dpi, static_cast<int>(CW_USEDEFAULT), static_cast<int>(CW_USEDEFAULT), scaled(clientWidth, dpi),
                    scaled(clientHeight, dpi)};
  if (known) {
    // The area need not start at 0: from 60 to 1920 with a window 1000 wide, x is 60 + 860 / 2 =
    // 490.
    p.x = area->left + (area->right - area->left - p.width) / 2;
    p.y = area->top + (area->bottom - area->top - p.height) / 2;
  }
  return p;
}

void playChime() {
  const auto& image = chimeImage();  // kept for the life of the process while it plays
  win::PlaySoundW(reinterpret_cast<LPCWSTR>(image.data()), static_cast<HMODULE>(nullptr),
                  DWORD{SND_MEMORY | SND_ASYNC});
}

void connectEdges(appState& app) {
  // Posting does not wait for the window thread, so the batch can still publish its end while that
  // thread is polling in stopBatch.
  app.postRefresh = [](void* hwnd) {
    win::PostMessageW(static_cast<HWND>(hwnd), UINT{refreshMessage}, WPARAM{0}, LPARAM{0});
  };
  app.chime = playChime;
}

namespace {

// The drawing caches are emptied however the window program ends.
class cachesOwner {
 public:
  explicit cachesOwner(appState& app) : app_(app) {}
  ~cachesOwner() { deleteCaches(app_); }
  cachesOwner(const cachesOwner&) = delete;
  cachesOwner& operator=(const cachesOwner&) = delete;

 private:
  appState& app_;
};

}  // namespace

void runWindow(appState& app) {
  app.dpi = std::max<int>(96, static_cast<int>(win::GetDpiForSystem()));
  // Declared before the early returns below, so a failed registration or creation empties the
  // caches too.
  cachesOwner caches(app);
  drawingCache& objects = cache(app);
  objects.arrow = win::LoadCursorW(static_cast<HINSTANCE>(nullptr), IDC_ARROW);
  objects.hand = win::LoadCursorW(static_cast<HINSTANCE>(nullptr), IDC_HAND);

  const HINSTANCE instance = GetModuleHandleW(nullptr);
  const HICON icon = win::LoadIconW(instance, MAKEINTRESOURCEW(1));

  connectEdges(app);
  connectUpdate(app);
  enterWindowApartment();

  WNDCLASSEXW wc{};
  wc.cbSize = sizeof wc;
  wc.lpfnWndProc = windowProc;
  wc.hInstance = instance;
  wc.hIcon = icon;
  wc.hIconSm = icon;
  wc.hCursor = objects.arrow;
  wc.lpszClassName = L"kavrimotMasteringWindow";
  static_assert(sizeof(WNDCLASSEXW) == 80);
  if (!win::RegisterClassExW(&wc)) return;

  RECT area{};
  const bool haveArea = win::SystemParametersInfoW(UINT{SPI_GETWORKAREA}, UINT{0}, static_cast<void*>(&area), UINT{0});
  const windowPlacement p = fitWindow(app.dpi, haveArea ? &area : nullptr);
  // Stored before the window exists, because its handlers read this value and messages can arrive
  // during creation.
  app.dpi = p.dpi;

  const HWND window = win::CreateWindowExW(DWORD{WS_EX_APPWINDOW}, L"kavrimotMasteringWindow", L"kavrimot Mastering",
                                           DWORD{WS_POPUP | WS_SYSMENU}, p.x, p.y, p.width, p.height,
                                           static_cast<HWND>(nullptr), static_cast<HMENU>(nullptr), instance,
                                           static_cast<void*>(&app));
  if (!window) return;
  app.hwnd = window;
  win::DragAcceptFiles(window, TRUE);
  win::ShowWindow(window, SW_SHOW);
  connectEvents(app, startEventQueue());  // before any batch can start
  startUpdateCheck(app);

  MSG message{};
  // GetMessageW returns 0 for WM_QUIT and -1 on an error; both end the loop. The null window also
  // lets through timers that belong to the thread.
  while (win::GetMessageW(&message, static_cast<HWND>(nullptr), UINT{0}, UINT{0}) > 0) {
    win::TranslateMessage(&message);
    win::DispatchMessageW(&message);
  }
}

}  // namespace kavrimot
