// windowProc driven by messages to a real window. Windows need a display:
// without one these tests are skipped, unless KAVRIMOT_REQUIRE_WINDOW is set
// (ctest runs them under the test run's own X server with it set).
#include <gtest/gtest.h>
#include <windows.h>
#include <shellapi.h>
#include <shlobj.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "app/draw.h"
#include "app/input.h"
#include "app/state.h"
#include "support/fixtures.h"

namespace kavrimot {
namespace {

using namespace std::chrono_literals;

const wchar_t* const testClass = L"kavrimotTestWindow";

// Handles what is queued for this thread and returns without waiting. Posted messages take effect
// only here or inside a dialog's own loop.
void pump() {
  MSG m;
  while (PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE)) {
    if (m.message == WM_QUIT) continue;  // left by WM_DESTROY; must not end a later dialog's loop
    TranslateMessage(&m);
    DispatchMessageW(&m);
  }
}

// A real window over its own appState, which windowProc receives as the creation parameter. Window
// and test share one thread; only a batch's worker and the dialog answerers run beside it.
struct testWindow {
  appState app;
  HWND hwnd = nullptr;
  // Atomic, so the callback may also run on a thread other than the test's.
  std::atomic<int> posts{0};

  explicit testWindow(int dpi = 96) {
    // A class name can be registered once per process, hence the static. If registration fails,
    // creating the window fails too and REQUIRE_WINDOW reports it.
    static const bool registered = [] {
      WNDCLASSEXW wc{};
      wc.cbSize = sizeof wc;
      wc.lpfnWndProc = windowProc;
      wc.hInstance = GetModuleHandleW(nullptr);
      wc.lpszClassName = testClass;
      return RegisterClassExW(&wc) != 0;
    }();
    (void)registered;
    // The state is filled before CreateWindowExW, which already sends messages to windowProc.
    app.dpi = dpi;
    cache(app).arrow = LoadCursorW(nullptr, IDC_ARROW);
    cache(app).hand = LoadCursorW(nullptr, IDC_HAND);
    app.postRefresh = [this](void*) { ++posts; };
    app.chime = [] {};
    // Without WS_VISIBLE the window stays hidden, and as a popup without a frame its client area
    // is the whole window.
    hwnd = CreateWindowExW(WS_EX_APPWINDOW, testClass, L"kavrimot window test", WS_POPUP | WS_SYSMENU, 100, 100,
                           scaled(clientWidth, dpi), scaled(clientHeight, dpi), nullptr, nullptr,
                           GetModuleHandleW(nullptr), &app);
    app.hwnd = hwnd;
  }
  // The order matters: the worker uses app, so it ends first; then the window goes, the queue is
  // emptied so that no WM_QUIT reaches the next test, and the drawing objects are deleted once
  // nothing can paint.
  ~testWindow() {
    app.waitForBatch();
    if (hwnd && IsWindow(hwnd)) DestroyWindow(hwnd);
    pump();
    deleteCaches(app);
  }
  // On the window's own thread this calls windowProc directly, so its effects are visible on
  // return. If a modal dialog opens, the call returns only after the dialog is answered.
  LRESULT send(UINT message, WPARAM w = 0, LPARAM l = 0) { return SendMessageW(hwnd, message, w, l); }
  // Fakes a running batch in the state alone; no worker is started, so nothing ends it by itself.
  void busy(int failed = 0) {
    app.state.busy = true;
    app.state.total = 1;
    app.state.failed = failed;
  }
  // Gives an idle window n failures, with details named t0.wav, t1.wav and so on. Zero changes
  // nothing in a fresh state.
  void failures(int n) {
    app.state.failed = n;
    for (int i = 0; i < n; ++i) {
      std::string detail = "t";
      detail += std::to_string(i);
      detail += ".wav\r\nCould not read this file.";
      app.state.details.push_back(detail);
    }
  }
};

// A macro because FAIL and GTEST_SKIP return from the function they stand in, here the test body.
// Only the presence of the variable counts, not its value.
#define REQUIRE_WINDOW(w)                                                             \
  if (!(w).hwnd) {                                                                    \
    if (std::getenv("KAVRIMOT_REQUIRE_WINDOW")) FAIL() << "no window could be created"; \
    GTEST_SKIP() << "no display for a window";                                        \
  }

// Answers the dialogs titled `title` that appear while it lives, with a
// command, after calling whileOpen on each.
class dialogAnswerer {
 public:
  // Must be constructed before the call that opens the dialog, since that call blocks the test's
  // thread. The watcher starts in the body, when all the members it reads are initialised.
  dialogAnswerer(std::wstring title, int command, std::function<void(HWND)> whileOpen = {})
      : title_(std::move(title)), command_(command), whileOpen_(std::move(whileOpen)) {
    thread_ = std::thread([this] { watch(); });
  }
  // Joining here keeps whileOpen_ from touching the test's locals after they are gone. A dialog
  // already found is still answered first.
  ~dialogAnswerer() {
    stop_ = true;
    thread_.join();
  }
  int seen() const { return seen_; }

 private:
  void watch() {
    HWND last = nullptr;
    while (!stop_) {
      // #32770 is the system's window class for dialogs, message boxes included. The search goes
      // by title over all top-level windows.
      HWND d = FindWindowW(L"#32770", title_.c_str());
      // `last` keeps a dialog that is still closing from being answered twice.
      if (d && d != last && IsWindowVisible(d)) {
        // Only the first dialog gets whileOpen, so a dialog that opens
        // another each time cannot loop forever.
        const int n = ++seen_;
        std::this_thread::sleep_for(100ms);
        if (whileOpen_ && n == 1) whileOpen_(d);
        std::this_thread::sleep_for(200ms);
        // Posted, not sent, so the watcher does not wait for the dialog to act. The command id
        // alone works like a press of that button.
        PostMessageW(d, WM_COMMAND, command_, 0);
        last = d;
      }
      std::this_thread::sleep_for(20ms);
    }
  }
  std::wstring title_;
  int command_;
  std::function<void(HWND)> whileOpen_;
  std::atomic<bool> stop_{false};
  std::atomic<int> seen_{0};
  std::thread thread_;
};

// Changes the calling thread's key table, where the bit 0x80 means down. The state outlasts the
// test, so each press needs its release.
void holdShift(bool down) {
  BYTE keys[256];
  GetKeyboardState(keys);
  keys[VK_SHIFT] = down ? 0x80 : 0;
  SetKeyboardState(keys);
}

TEST(AppWindow, TabCyclesTheEligibleTargets) {
  struct order {
    bool busy;
    int failed;
    bool backwards;
    std::vector<int> focus;  // after each Tab from no focus
  };
  // Each row has one press more than there are eligible targets, to show the wrap. In the first,
  // target 8 is left out without failures, so the eighth Tab returns to 1. While busy both 2 and 8
  // are left out, even with failures.
  const order orders[] = {
      {false, 0, false, {1, 2, 3, 4, 5, 6, 7, 1}},
      {false, 2, false, {1, 2, 3, 4, 5, 6, 7, 8, 1}},
      {true, 2, false, {1, 3, 4, 5, 6, 7, 1}},
      {false, 2, true, {8, 7, 6, 5, 4, 3, 2, 1, 8}},
      {false, 0, true, {7, 6, 5, 4, 3, 2, 1, 7}},
      {true, 0, true, {7, 6, 5, 4, 3, 1, 7}},
  };
  for (const order& o : orders) {
    // A new window for each row, so that the focus starts at none.
    testWindow w;
    REQUIRE_WINDOW(w);
    SCOPED_TRACE(testing::Message() << "busy " << o.busy << " failed " << o.failed << " back " << o.backwards);
    if (o.busy) w.busy(o.failed);
    else w.failures(o.failed);
    holdShift(o.backwards);
    std::vector<int> seen;
    for (size_t i = 0; i < o.focus.size(); ++i) {
      EXPECT_EQ(w.send(WM_KEYDOWN, VK_TAB), 0);
      seen.push_back(static_cast<int>(w.app.focus));
    }
    holdShift(false);
    EXPECT_EQ(seen, o.focus);
  }
}

TEST(AppWindow, EnterWithNoFocusOpensThePickerOnlyWhenIdle) {
  {
    testWindow w;
    REQUIRE_WINDOW(w);
    std::atomic<bool> modalSeen{false};
    // The callback runs on the watcher's thread while the picker is open, which is the only time
    // the modal flag can be seen set.
    dialogAnswerer picker(L"Choose audio files", IDCANCEL, [&](HWND) { modalSeen = w.app.modal; });
    EXPECT_EQ(w.send(WM_KEYDOWN, VK_RETURN), 0);
    EXPECT_EQ(picker.seen(), 1);
    EXPECT_TRUE(modalSeen);
    EXPECT_FALSE(w.app.modal);
    EXPECT_EQ(w.posts, 0);  // cancelling starts nothing
  }
  {
    testWindow w;
    REQUIRE_WINDOW(w);
    w.busy();
    dialogAnswerer picker(L"Choose audio files", IDCANCEL);
    EXPECT_EQ(w.send(WM_KEYDOWN, VK_SPACE), 0);
    // Leaves the watcher some 25 polls of 20 ms to notice a picker.
    std::this_thread::sleep_for(500ms);
    EXPECT_EQ(picker.seen(), 0);
  }
}

TEST(AppWindow, EnterOnTheResultsLineShowsTheDetails) {
  testWindow w;
  REQUIRE_WINDOW(w);
  w.failures(2);
  w.app.focus = hitFailures;
  std::wstring text(4096, L'\0');
  // The length excludes the NUL, so the resize leaves just the message. The callback ends before
  // the answer is posted, and the test's thread is held in send until then, so `text` is not read
  // while it is written.
  dialogAnswerer box(L"kavrimot Mastering", IDOK,
                     [&](HWND d) { text.resize(GetDlgItemTextW(d, 0xFFFF, text.data(), static_cast<int>(text.size()))); });
  w.send(WM_KEYDOWN, VK_RETURN);
  EXPECT_EQ(box.seen(), 1);
  EXPECT_EQ(text, L"t0.wav\r\nCould not read this file.\r\n\r\nt1.wav\r\nCould not read this file.");
  EXPECT_FALSE(w.app.modal);
}

// Fifteen kept details of long names out of forty failures, in boxes for a
// 1366×768 and a 1280×1024 screen (less a 40-pixel taskbar) at three DPIs.
TEST(AppWindow, FailureDetailsFitTheWorkArea) {
  testWindow w;
  REQUIRE_WINDOW(w);
  // More failures than kept details: the closing line has to count those without details as well.
  w.app.state.failed = 40;
  for (int i = 0; i < 15; ++i)
    w.app.state.details.push_back("a very long name of a recording made on a long evening, take " + std::to_string(i) +
                                  ", the final mix of the remastered edition.wav\r\nCould not read this file.");
  const RECT screens[] = {{0, 0, 1366, 728}, {0, 0, 1280, 984}};
  const int systemDpi = static_cast<int>(GetDpiForSystem());
  for (const RECT& work : screens) {
    // One above the fifteen details, so the first comparison of each screen cannot fail for lack
    // of a predecessor.
    int entriesBefore = 16;
    for (int dpi : {96, 133, 144}) {
      SCOPED_TRACE(testing::Message() << work.right << "x" << work.bottom << " at " << dpi << " dpi");
      const boxPlace place{dpi, work};
      const std::string text = failureDetailsText(w.app, w.app.snapshot(), place);
      int entries = 0;
      // Each entry has one ".wav" right before its line break, so the matches count the entries.
      for (size_t at = text.find(".wav\r\n"); at != std::string::npos; at = text.find(".wav\r\n", at + 1)) ++entries;
      EXPECT_GE(entries, 1);
      EXPECT_LE(entries, entriesBefore);  // fewer at a higher DPI
      entriesBefore = entries;
      // The rest is taken from all forty failures: with 6 entries shown the last line says 34
      // more.
      EXPECT_EQ(text.substr(text.rfind('\n') + 1), "…and " + std::to_string(40 - entries) + " more");
      // Every name shortened to the box's width, keeping its extension.
      const detailsRoom room = messageBoxRoom(place);
      // Walks the text line by line. On the last line find gives npos, min turns it into the size,
      // and end + 2 then ends the loop.
      for (size_t start = 0; start < text.size();) {
        const size_t end = std::min(text.find("\r\n", start), text.size());
        EXPECT_LE(room.measure(text.substr(start, end - start)), room.width);
        start = end + 2;
      }
      const std::string first = text.substr(0, text.find("\r\n"));
      EXPECT_EQ(first.find("a very long"), 0u) << first;
      EXPECT_NE(first.find("…"), std::string::npos) << first;
      EXPECT_EQ(first.substr(first.size() - 11), "edition.wav") << first;
      // The system lays out its box at its own DPI, so the other values are checked by measuring
      // alone.
      if (dpi != systemDpi) continue;
      // The real box at the system's DPI: inside the work area, its OK
      // button on it.
      RECT box{}, ok{};
      {
        dialogAnswerer answer(L"kavrimot Mastering", IDOK, [&](HWND d) {
          GetWindowRect(d, &box);
          GetWindowRect(GetDlgItem(d, IDOK), &ok);
        });
        messageBox(w.hwnd, text, messageNotice);
        EXPECT_EQ(answer.seen(), 1);
      }
      // Only sizes are compared, because `work` need not be the screen the test runs on.
      EXPECT_LE(box.bottom - box.top, work.bottom - work.top);
      EXPECT_LE(box.right - box.left, work.right - work.left);
      // If the button was not found, `ok` is still all zeros and this fails.
      EXPECT_GT(ok.bottom, ok.top);
      EXPECT_LE(ok.bottom, box.bottom);
      EXPECT_GE(ok.top, box.top);
    }
  }
}

TEST(AppWindow, OtherKeysGoToTheDefaultHandling) {
  testWindow w;
  REQUIRE_WINDOW(w);
  w.app.focus = hitDonation;
  // Escape is among them: it neither closes the window nor clears the focus.
  for (WPARAM key : {WPARAM{VK_ESCAPE}, WPARAM{VK_LEFT}, WPARAM{'A'}}) w.send(WM_KEYDOWN, key);
  EXPECT_EQ(w.app.focus, hitDonation);
  EXPECT_TRUE(IsWindow(w.hwnd));
}

TEST(AppWindow, AClickClearsTheFocusAndTheCloseButtonCloses) {
  testWindow w;
  REQUIRE_WINDOW(w);
  w.app.focus = hitChannel;
  // Mouse messages carry client coordinates, x in the low word and y in the high one.
  EXPECT_EQ(w.send(WM_LBUTTONUP, 0, MAKELPARAM(5, 200)), 0);  // hits nothing
  EXPECT_EQ(w.app.focus, hitNone);
  // The results line without failures does nothing.
  w.app.state.succeeded = 2;
  // Were this click to open the details box, nobody would answer it and send would not return.
  w.send(WM_LBUTTONUP, 0, MAKELPARAM(100, 270));
  EXPECT_TRUE(IsWindow(w.hwnd));
  // The close button posts the same close request as any other.
  w.send(WM_LBUTTONUP, 0, MAKELPARAM(455, 48));
  EXPECT_TRUE(IsWindow(w.hwnd));
  // The close request is only queued by the click, so the window lives until the queue is handled.
  pump();
  EXPECT_FALSE(IsWindow(w.hwnd));
}

TEST(AppWindow, HeaderBandMovesTheWindowExceptOverTheWordmarkAndClose) {
  testWindow w;
  REQUIRE_WINDOW(w);
  RECT r;
  GetWindowRect(w.hwnd, &r);
  // WM_NCHITTEST carries screen coordinates, unlike the click messages, so the window's corner is
  // added.
  const auto at = [&](int x, int y) { return w.send(WM_NCHITTEST, 0, MAKELPARAM(r.left + x, r.top + y)); };
  EXPECT_EQ(at(300, 50), HTCAPTION);
  EXPECT_EQ(at(2, 133), HTCAPTION);
  EXPECT_EQ(at(300, 134), HTCLIENT);  // the separator and below
  EXPECT_EQ(at(100, 60), HTCLIENT);   // wordmark
  EXPECT_EQ(at(450, 40), HTCLIENT);   // close button
  EXPECT_EQ(at(300, 350), HTCLIENT);
}

// A drop as the shell hands it over: DROPFILES, then the wide names.
HDROP makeDrop(POINT point, const std::vector<std::wstring>& files) {
  // Starts at 1 for the extra NUL that ends the list; each name brings its own. A single
  // "C:\a.wav" needs 1 + 8 + 1 = 10 units.
  size_t units = 1;
  for (const auto& f : files) units += f.size() + 1;
  // GHND zeroes the block, so the NULs after the names are there without being written.
  HGLOBAL h = GlobalAlloc(GHND, sizeof(DROPFILES) + units * sizeof(wchar_t));
  auto* d = static_cast<DROPFILES*>(GlobalLock(h));
  d->pFiles = sizeof(DROPFILES);
  d->pt = point;
  d->fWide = TRUE;
  auto* p = reinterpret_cast<wchar_t*>(reinterpret_cast<char*>(d) + sizeof(DROPFILES));
  for (const auto& f : files) {
    std::copy(f.begin(), f.end(), p);
    p += f.size() + 1;
  }
  GlobalUnlock(h);
  // The handle passes to whoever receives the drop; the test does not free it.
  return static_cast<HDROP>(h);
}

TEST(AppWindow, DropsStartABatchOnlyOnTheIdleDropArea) {
  testWindow w;
  REQUIRE_WINDOW(w);
  std::vector<std::string> mastered;
  // Runs on the batch's worker, so `mastered` is read only after waitForBatch. A default error()
  // counts as success, as the two successes below show.
  w.app.runTrack = [&](const std::string& path, const progressCallback&) {
    mastered.push_back(path);
    return error();
  };
  // Every drop is finished, that is its memory freed, whether it starts a
  // batch or not.
  const auto drop = [&](POINT point, const std::vector<std::wstring>& files) {
    const HDROP h = makeDrop(point, files);
    w.send(WM_DROPFILES, reinterpret_cast<WPARAM>(h));
    // For a freed handle GlobalFlags returns GMEM_INVALID_HANDLE.
    EXPECT_EQ(GlobalFlags(h), UINT{GMEM_INVALID_HANDLE}) << "not finished: " << point.x << "," << point.y;
  };
  // On the header, on the links and during a batch: nothing.
  drop({200, 60}, {L"C:\\a.wav"});
  drop({100, 440}, {L"C:\\a.wav"});
  w.busy();
  drop({200, 350}, {L"C:\\a.wav"});
  w.app.state = {};
  EXPECT_EQ(w.posts, 0);
  // On the drop area while idle: the batch in the shell's order.
  drop({200, 350}, {L"C:\\x\\one.wav", L"C:\\x\\два.mp3"});
  w.app.waitForBatch();
  EXPECT_EQ(mastered, (std::vector<std::string>{"C:\\x\\one.wav", "C:\\x\\два.mp3"}));
  EXPECT_EQ(w.app.snapshot().succeeded, 2);
}

TEST(AppWindow, ADroppedFolderMastersEachOfItsFiles) {
  // Declared before the window, so it is destroyed after it, when the worker has ended.
  test::tempDir dir;
  std::vector<int32_t> samples(22050 * 2);
  // Repeatable noise-like samples from -10000 to 9999; for i = 1 the value is 7919 - 10000 =
  // -2081.
  for (size_t i = 0; i < samples.size(); ++i) samples[i] = static_cast<int32_t>((i * 7919) % 20000) - 10000;
  const auto album = dir.path() / "album";
  std::filesystem::create_directories(album / "Disc 2");
  std::filesystem::create_directories(dir.path() / "empty");
  test::writeBytes(test::toUTF8(album / "01.wav"), test::pcmWav(2, 44100, 16, samples));
  // The same name as in the parent folder, so each master must land beside its own source.
  test::writeBytes(test::toUTF8(album / "Disc 2" / "01.wav"), test::pcmWav(2, 44100, 16, samples));
  test::writeBytes(test::toUTF8(album / "notes.txt"), {'x'});
  testWindow w;
  REQUIRE_WINDOW(w);
  // The real pipeline, each track noting the count the window shows.
  std::vector<int> totals;
  w.app.runTrack = [&](const std::string& path, const progressCallback& progress) {
    totals.push_back(w.app.snapshot().total);
    return processTrack(path, progress, &w.app.stop);
  };
  const HDROP h = makeDrop({200, 350}, {album.wstring(), (dir.path() / "empty").wstring()});
  w.send(WM_DROPFILES, reinterpret_cast<WPARAM>(h));
  w.app.waitForBatch();
  // Both tracks already see the full count: two audio files plus the empty folder, which counts as
  // one failure. notes.txt is not counted.
  EXPECT_EQ(totals, (std::vector<int>{3, 3}));
  const batchState s = w.app.snapshot();
  EXPECT_EQ(s.succeeded, 2);
  EXPECT_EQ(s.failed, 1);
  EXPECT_EQ(s.details, std::vector<std::string>{"empty\r\nNo audio files in this folder."});
  EXPECT_TRUE(std::filesystem::exists(album / "01 @kavrimot mastering.wav"));
  EXPECT_TRUE(std::filesystem::exists(album / "Disc 2" / "01 @kavrimot mastering.wav"));
}

TEST(AppWindow, ClosingIdleDestroysTheWindowAtOnce) {
  testWindow w;
  REQUIRE_WINDOW(w);
  EXPECT_EQ(w.send(WM_CLOSE), 0);
  EXPECT_FALSE(IsWindow(w.hwnd));
}

TEST(AppWindow, ClosingDuringABatchAsksFirst) {
  testWindow w;
  REQUIRE_WINDOW(w);
  w.busy();
  {
    // No keeps everything; a second close request while the question is open is ignored.
    dialogAnswerer no(L"kavrimot Mastering", IDNO, [&](HWND) { PostMessageW(w.hwnd, WM_CLOSE, 0, 0); });
    w.send(WM_CLOSE);
    std::this_thread::sleep_for(600ms);
    // Had the second request been kept, it would be handled here at the latest and raise another
    // question, which the answerer would count.
    pump();
    EXPECT_EQ(no.seen(), 1);
  }
  EXPECT_TRUE(IsWindow(w.hwnd));
  EXPECT_FALSE(w.app.modal);
  EXPECT_TRUE(w.app.snapshot().busy);
  {
    dialogAnswerer yes(L"kavrimot Mastering", IDYES);
    // With no worker behind the faked batch, the window is destroyed before send returns.
    w.send(WM_CLOSE);
    EXPECT_EQ(yes.seen(), 1);
  }
  EXPECT_FALSE(IsWindow(w.hwnd));
}

TEST(AppWindow, StoppingARunningBatchOnCloseLeavesNoMasterAndNoTemporary) {
  test::tempDir dir;
  std::vector<int32_t> samples(44100 * 2);
  for (size_t i = 0; i < samples.size(); ++i) samples[i] = static_cast<int32_t>((i * 7919) % 20000) - 10000;
  test::writeBytes(dir.file("a.wav"), test::pcmWav(2, 44100, 16, samples));
  testWindow w;
  REQUIRE_WINDOW(w);
  // The real pipeline with the window's stop token, held on its way to
  // saving until the user has answered.
  std::atomic<bool> saving{false};
  w.app.runTrack = [&](const std::string& path, const progressCallback& progress) {
    return processTrack(
        path,
        [&](int p, stage st) {
          progress(p, st);
          if (st != stageSaving) return;
          saving = true;
          // Holds the worker until the stop is requested. The limit of 20000 waits, at least 20
          // seconds, lets the test fail rather than hang if no stop comes.
          for (int i = 0; i < 20000 && !stopped(&w.app.stop); ++i) std::this_thread::sleep_for(1ms);
        },
        &w.app.stop);
  };
  w.app.process({dir.file("a.wav")});
  while (!saving) std::this_thread::sleep_for(1ms);
  {
    dialogAnswerer yes(L"kavrimot Mastering", IDYES);
    w.send(WM_CLOSE);
    EXPECT_EQ(yes.seen(), 1);
  }
  // The window waited for the worker before it went.
  EXPECT_FALSE(IsWindow(w.hwnd));
  EXPECT_FALSE(w.app.snapshot().busy);
  w.app.waitForBatch();
  // Only the source is left, so the stopped track cleaned up what it had begun to write.
  EXPECT_EQ(dir.names(), std::vector<std::string>{"a.wav"});
}

TEST(AppWindow, ClosingDuringAnUpdateDownloadCancelsItAndWaits) {
  testWindow w;
  REQUIRE_WINDOW(w);
  int cancelled = 0;
  // A cancelUpdate that is set stands for a download in progress. This one only counts and never
  // reports an end, so the window has to stay.
  w.app.cancelUpdate = [&] { ++cancelled; };
  w.send(WM_CLOSE);
  EXPECT_TRUE(w.app.closing);
  EXPECT_EQ(cancelled, 1);
  EXPECT_TRUE(IsWindow(w.hwnd));
  w.send(WM_CLOSE);  // closing already: ignored
  EXPECT_EQ(cancelled, 1);
  // Nothing starts once closing.
  w.app.process({"C:\\a.wav"});
  EXPECT_FALSE(w.app.snapshot().busy);
}

TEST(AppWindow, DpiChangeResizesAtTheSameCorner) {
  testWindow w;
  REQUIRE_WINDOW(w);
  RECT before;
  GetWindowRect(w.hwnd, &before);
  // Deliberately at another corner and far too small, so following it would fail the checks below.
  RECT suggested{0, 0, 10, 10};
  EXPECT_EQ(w.send(WM_DPICHANGED, MAKEWPARAM(144, 144), reinterpret_cast<LPARAM>(&suggested)), 0);
  RECT after;
  GetWindowRect(w.hwnd, &after);
  EXPECT_EQ(after.left, before.left);
  EXPECT_EQ(after.top, before.top);
  // 496 × 144 / 96 = 744, and likewise 542 becomes 813.
  EXPECT_EQ(after.right - after.left, 744);
  EXPECT_EQ(after.bottom - after.top, 813);
  EXPECT_EQ(w.app.dpi, 144);
  EXPECT_TRUE(w.app.restartFonts);
  // The next paint drops the fonts made at the old DPI.
  cache(w.app).fonts[{99, 400}] = gdiOwner(CreateFontW(-10, 0, 0, 0, 400, 0, 0, 0, 1, 0, 0, 5, 0, L"Segoe UI"));
  // A hidden window is not painted, so it is shown first, without taking the activation.
  // UpdateWindow then paints at once, before the checks.
  ShowWindow(w.hwnd, SW_SHOWNA);
  InvalidateRect(w.hwnd, nullptr, FALSE);
  UpdateWindow(w.hwnd);
  EXPECT_FALSE(w.app.restartFonts);
  // The paint may fill the cache with new fonts, so the test looks for its own entry instead of an
  // empty cache.
  EXPECT_EQ(cache(w.app).fonts.count({99, 400}), 0u);
}

}  // namespace
}  // namespace kavrimot
