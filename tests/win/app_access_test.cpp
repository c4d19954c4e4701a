// The accessible object in the window's own process: the parts' model in
// each of the window's shapes, and the object's end with the window.
#include <gtest/gtest.h>
#include <windows.h>
#include <oleacc.h>

#include <string>

#include "app/access.h"
#include "app/draw.h"
#include "app/input.h"
#include "app/state.h"

namespace kavrimot {
namespace {

const wchar_t* const testClass = L"kavrimotAccessTestWindow";

// The client's side of oleacc and the automation strings, loaded as the
// program loads them: the test program links no COM library.
template <typename F>
F* systemCall(const wchar_t* library, const char* name) {
  return reinterpret_cast<F*>(reinterpret_cast<void*>(GetProcAddress(LoadLibraryW(library), name)));
}
HRESULT objectFromWindow(HWND w, IAccessible** out) {
  static auto* f = systemCall<decltype(::AccessibleObjectFromWindow)>(L"oleacc.dll", "AccessibleObjectFromWindow");
  return f(w, DWORD(OBJID_CLIENT), __uuidof(IAccessible), reinterpret_cast<void**>(out));
}
void freeString(BSTR b) {
  static auto* f = systemCall<decltype(::SysFreeString)>(L"oleaut32.dll", "SysFreeString");
  f(b);
}
void initCom() {
  static auto* f = systemCall<decltype(::CoInitializeEx)>(L"ole32.dll", "CoInitializeEx");
  f(nullptr, COINIT_APARTMENTTHREADED);
}

HWND makeWindow(appState& app) {
  static const bool registered = [] {
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof wc;
    wc.lpfnWndProc = windowProc;
    wc.hInstance = GetModuleHandleW(nullptr);
    wc.lpszClassName = testClass;
    return RegisterClassExW(&wc) != 0;
  }();
  (void)registered;
  app.postRefresh = [](void*) {};
  app.chime = [] {};
  const HWND w = CreateWindowExW(0, testClass, L"kavrimot access test", WS_POPUP, 100, 100, 496, 542, nullptr,
                                 nullptr, GetModuleHandleW(nullptr), &app);
  app.hwnd = w;
  return w;
}

#define REQUIRE_WINDOW(w)                                                               \
  if (!(w)) {                                                                           \
    if (std::getenv("KAVRIMOT_REQUIRE_WINDOW")) FAIL() << "no window could be created"; \
    GTEST_SKIP() << "no display for a window";                                          \
  }

const accessiblePart& partOf(const std::vector<accessiblePart>& parts, accessiblePartId id) {
  return parts.at(static_cast<size_t>(id - 1));
}

TEST(AppAccess, PartsFollowTheWindowsShapes) {
  appState app;
  app.russian = false;
  batchState s;
  // Fresh: the formats line, the drop area as a button.
  auto parts = accessibleParts(app, s, true);
  ASSERT_EQ(parts.size(), static_cast<size_t>(accessibleChildCount));
  EXPECT_EQ(partOf(parts, partResults).role, ROLE_SYSTEM_STATICTEXT);
  EXPECT_EQ(partOf(parts, partResults).name, "WAV / MP3 / M4A → WAV");
  EXPECT_EQ(partOf(parts, partDropArea).role, ROLE_SYSTEM_PUSHBUTTON);
  EXPECT_TRUE(partOf(parts, partNotice).state & STATE_SYSTEM_INVISIBLE);
  // Results without failures: static text, not a Tab stop.
  s.succeeded = 3;
  parts = accessibleParts(app, s, true);
  EXPECT_EQ(partOf(parts, partResults).role, ROLE_SYSTEM_STATICTEXT);
  EXPECT_EQ(partOf(parts, partResults).name, "WAV saved: 3");
  EXPECT_FALSE(partOf(parts, partResults).state & STATE_SYSTEM_FOCUSABLE);
  // With failures: a button that opens them, focused with the focus on it.
  s.failed = 2;
  app.focus = hitFailures;
  parts = accessibleParts(app, s, true);
  EXPECT_EQ(partOf(parts, partResults).role, ROLE_SYSTEM_PUSHBUTTON);
  EXPECT_EQ(partOf(parts, partResults).description, "WAV saved: 3 · Failed: 2");
  EXPECT_EQ(partOf(parts, partResults).state & (STATE_SYSTEM_FOCUSABLE | STATE_SYSTEM_FOCUSED),
            STATE_SYSTEM_FOCUSABLE | STATE_SYSTEM_FOCUSED);
  // Not focused while the window has no keyboard focus.
  EXPECT_FALSE(accessibleParts(app, s, false)[partResults - 1].state & STATE_SYSTEM_FOCUSED);
  // A batch of three, the second at 40 %: a progress bar named by its stage;
  // the results line is the formats line again and takes no focus.
  s.busy = true;
  s.total = 3;
  s.index = 1;
  s.percent = 40;
  s.step = stageHighFrequencies;
  s.file = "b.wav";
  s.update.phase = updateReady;
  app.russian = true;
  parts = accessibleParts(app, s, true);
  const accessiblePart& drop = partOf(parts, partDropArea);
  EXPECT_EQ(drop.role, ROLE_SYSTEM_PROGRESSBAR);
  EXPECT_EQ(drop.name, "Очищаем высокие частоты…");
  EXPECT_EQ(drop.value, "40%");
  EXPECT_EQ(drop.description, "Очередь · трек 2 из 3 · 46% · b.wav");
  EXPECT_TRUE(drop.state & STATE_SYSTEM_UNAVAILABLE);
  EXPECT_FALSE(drop.state & STATE_SYSTEM_FOCUSABLE);
  EXPECT_TRUE(drop.action.empty());
  EXPECT_EQ(partOf(parts, partResults).role, ROLE_SYSTEM_STATICTEXT);
  EXPECT_EQ(partOf(parts, partNotice).name, "Обновление готово · перезапуск после мастеринга");
  EXPECT_FALSE(partOf(parts, partNotice).state & STATE_SYSTEM_INVISIBLE);
}

TEST(AppAccess, EveryTabStopIsAFocusablePart) {
  appState app;
  batchState s;
  s.failed = 1;
  for (int t = hitLogo; t <= hitFailures; ++t) {
    app.focus = static_cast<hitTarget>(t);
    const auto parts = accessibleParts(app, s, true);
    const long child = accessibleChild(app.focus);
    ASSERT_GE(child, 1) << t;
    const accessiblePart& p = parts[static_cast<size_t>(child - 1)];
    EXPECT_EQ(p.target, t);
    EXPECT_TRUE(p.state & STATE_SYSTEM_FOCUSED) << t;
    int focusedParts = 0;
    for (const auto& q : parts) focusedParts += (q.state & STATE_SYSTEM_FOCUSED) != 0;
    EXPECT_EQ(focusedParts, 1) << t;
  }
}

TEST(AppAccess, TheObjectAnswersForTheClientAreaAndIsDisconnectedWithTheWindow) {
  initCom();
  appState app;
  const HWND w = makeWindow(app);
  REQUIRE_WINDOW(w);
  IAccessible* a = nullptr;
  ASSERT_EQ(objectFromWindow(w, &a), S_OK);
  ASSERT_NE(a, nullptr);
  long count = 0;
  EXPECT_EQ(a->get_accChildCount(&count), S_OK);
  EXPECT_EQ(count, accessibleChildCount);
  VARIANT child{};
  child.vt = VT_I4;
  child.lVal = partClose;
  BSTR name = nullptr;
  EXPECT_EQ(a->get_accName(child, &name), S_OK);
  EXPECT_EQ(std::wstring(name ? name : L""), L"Close");
  freeString(name);
  // Its location is the close button's, on the screen.
  long x = 0, y = 0, width = 0, height = 0;
  EXPECT_EQ(a->accLocation(&x, &y, &width, &height, child), S_OK);
  EXPECT_EQ(x, 100 + 434);
  EXPECT_EQ(y, 100 + 27);
  EXPECT_EQ(width, 42);
  EXPECT_EQ(height, 43);
  VARIANT at{};
  EXPECT_EQ(a->accHitTest(100 + 300, 100 + 350, &at), S_OK);
  EXPECT_EQ(at.vt, VT_I4);
  EXPECT_EQ(at.lVal, partDropArea);
  // Taking the focus moves the window's focus as Tab would.
  child.lVal = partSite;
  EXPECT_EQ(a->accSelect(SELFLAG_TAKEFOCUS, child), S_OK);
  EXPECT_EQ(app.focus, hitSite);
  child.lVal = partFooter;
  EXPECT_EQ(a->accSelect(SELFLAG_TAKEFOCUS, child), E_INVALIDARG);
  EXPECT_EQ(app.focus, hitSite);

  DestroyWindow(w);
  // The state may go now: the object no longer reaches it.
  count = -1;
  EXPECT_EQ(a->get_accChildCount(&count), RPC_E_DISCONNECTED);
  child.lVal = partClose;
  name = nullptr;
  EXPECT_EQ(a->get_accName(child, &name), RPC_E_DISCONNECTED);
  EXPECT_EQ(name, nullptr);
  EXPECT_EQ(a->accDoDefaultAction(child), RPC_E_DISCONNECTED);
  a->Release();
}

}  // namespace
}  // namespace kavrimot
