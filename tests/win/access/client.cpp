// A screen reader's view of the window program, as a test:
//   kavrimot_access_client APP.exe en|ru
// Starts the program in a folder of its own, reads its window through
// Microsoft Active Accessibility (AccessibleObjectFromWindow and the
// IAccessible calls a reader makes), follows the focus through Tab, picks
// two tracks with the drop area's default action (one good, one broken),
// reads the progress while they are mastered, opens the failure details
// and a link the same way, and checks that the object is safely
// disconnected once the window is gone. Prints each failed check and a
// closing count; the exit code is 1 when any check failed.
#include <windows.h>
#include <oleacc.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "app/access.h"
#include "app/config.h"

namespace {

using namespace std::chrono_literals;
using kavrimot::accessibleChildCount;

// Plain ints are enough for both counters: check runs only on the main thread, since the event
// hook's deliveries arrive there too.
int passed = 0;
int failed = 0;

// Counts the result and lets the run go on, so one failure doesn't hide the later ones. The flush
// gets a failed line out even if the process hangs or is killed afterwards.
void check(bool ok, const std::string& what) {
  if (ok) {
    ++passed;
  } else {
    ++failed;
    std::printf("FAILED: %s\n", what.c_str());
    std::fflush(stdout);
  }
}

// Converts in two calls: the first, with no buffer, returns the byte count, and the second fills a
// string of that size. Empty input returns early because the Windows call fails on a length of 0.
std::string utf8(const std::wstring& w) {
  if (w.empty()) return {};
  const int n = WideCharToMultiByte(CP_UTF8, 0, w.data(), static_cast<int>(w.size()), nullptr, 0, nullptr, nullptr);
  std::string s(static_cast<size_t>(n), '\0');
  WideCharToMultiByte(CP_UTF8, 0, w.data(), static_cast<int>(w.size()), s.data(), n, nullptr, nullptr);
  return s;
}
// The reverse of utf8. Here n counts UTF-16 units, not bytes: a two-byte Cyrillic letter becomes
// one unit.
std::wstring wide(const std::string& s) {
  if (s.empty()) return {};
  const int n = MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), nullptr, 0);
  std::wstring w(static_cast<size_t>(n), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), w.data(), n);
  return w;
}

// Runs the window messages of this thread (the event hook's deliveries).
void pumpFor(std::chrono::milliseconds span) {
  // The do loop drains the queue at least once, even for a span of zero.
  const auto end = std::chrono::steady_clock::now() + span;
  do {
    // Out-of-context hook events are handed to onEvent while this thread fetches messages, so a
    // wait that doesn't pump would see no events.
    MSG m;
    while (PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&m);
    std::this_thread::sleep_for(10ms);
  } while (std::chrono::steady_clock::now() < end);
}

// Tests the condition first and pumps 20 ms between tests, so a condition that already holds
// returns at once. The limit is checked only between tests, so a slow condition can overrun it.
// The condition may run many times, which matters when it has side effects.
bool waitUntil(std::chrono::milliseconds limit, const std::function<bool()>& done) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    pumpFor(20ms);
  }
  return true;
}

// The events the program raised, as a hook outside its process sees them.
struct event {
  DWORD kind;
  LONG child;
  // The tick count in milliseconds when the event was raised. Gaps are measured with it because
  // delivery depends on when this thread pumps.
  DWORD time;
};
// Grows in onEvent during pumping. A step that waits for events clears it first, so that older
// ones can't satisfy the wait.
std::vector<event> events;
// Zero until the program is started; windowOf finds nothing of the program before this is set.
DWORD appProcess = 0;

// Keeps only events about the client area's object; those for the window itself, the caret or
// other objects are dropped. The kind is left for the checks to sort out.
void CALLBACK onEvent(HWINEVENTHOOK, DWORD kind, HWND, LONG object, LONG child, DWORD, DWORD time) {
  if (object == OBJID_CLIENT) events.push_back({kind, child, time});
}

// One part as a reader gets it.
struct part {
  // UTF-8 texts; a failed call and a missing text both read as empty.
  std::string name, value, description, action;
  long role = 0;
  long state = 0;
};

// A text of a part, or empty; the string is freed.
template <typename F>
std::string text(F get) {
  BSTR b = nullptr;
  const HRESULT hr = get(&b);
  // Success alone isn't enough: S_FALSE also counts as success and comes with a null string, so b
  // is tested as well.
  std::string s = SUCCEEDED(hr) && b ? utf8(b) : std::string();
  SysFreeString(b);
  return s;
}

// Asks for one child by number, passed as a VT_I4 variant. The result may mix moments in time,
// which the two role readings guard against.
part read(IAccessible* a, long child) {
  VARIANT id;
  VariantInit(&id);
  id.vt = VT_I4;
  id.lVal = child;
  const auto role = [&] {
    VARIANT v;
    VariantInit(&v);
    return SUCCEEDED(a->get_accRole(id, &v)) && v.vt == VT_I4 ? v.lVal : 0;
  };
  // The part is read property by property while the window goes on (a batch
  // may start or end in between): its role is read first and last, and a
  // part whose role changed meanwhile reads as no role at all.
  const long before = role();
  part p;
  p.name = text([&](BSTR* b) { return a->get_accName(id, b); });
  p.value = text([&](BSTR* b) { return a->get_accValue(id, b); });
  p.description = text([&](BSTR* b) { return a->get_accDescription(id, b); });
  p.action = text([&](BSTR* b) { return a->get_accDefaultAction(id, b); });
  VARIANT v;
  VariantInit(&v);
  // When the call fails, state stays 0, with no bit set.
  if (SUCCEEDED(a->get_accState(id, &v)) && v.vt == VT_I4) p.state = v.lVal;
  const long after = role();
  // If the drop area turns from a progress bar (48) into a push button (43) between the two
  // readings, the role becomes 0. The polling loop in run then matches neither shape and simply
  // reads again.
  p.role = before == after ? after : 0;
  return p;
}

// Returns the raw HRESULT because callers need more than success: the footer check expects one
// exact error code.
HRESULT defaultAction(IAccessible* a, long child) {
  VARIANT id;
  VariantInit(&id);
  id.vt = VT_I4;
  id.lVal = child;
  return a->accDoDefaultAction(id);
}

// A top-level window of the program with this title, or null.
HWND windowOf(const wchar_t* className, const std::wstring& title) {
  // EnumWindows takes a plain function pointer, so the lambda can't capture; the search terms and
  // the result travel through this struct as the LPARAM.
  struct search {
    const wchar_t* className;
    const std::wstring* title;
    HWND found;
  } s{className, &title, nullptr};
  EnumWindows(
      [](HWND w, LPARAM l) -> BOOL {
        auto* s = reinterpret_cast<search*>(l);
        DWORD pid = 0;
        GetWindowThreadProcessId(w, &pid);
        // TRUE means go on with the next window. Hidden windows are passed over, so a dialog still
        // being set up is not returned before it shows.
        if (pid != appProcess || !IsWindowVisible(w)) return TRUE;
        wchar_t text[256] = {};
        GetWindowTextW(w, text, 256);
        wchar_t cls[64] = {};
        GetClassNameW(w, cls, 64);
        // The title must match exactly, while a null class name accepts any class. Texts of 256
        // characters or more are cut and can't match.
        if ((!s->className || std::wstring(cls) == s->className) && *s->title == text) {
          s->found = w;
          // FALSE stops the enumeration, so the first match wins.
          return FALSE;
        }
        return TRUE;
      },
      reinterpret_cast<LPARAM>(&s));
  return s.found;
}

// A 16-bit stereo WAV: a few seconds of two tones with a little noise.
void writeTrack(const std::wstring& path, int seconds) {
  // For 45 seconds this gives 1,984,500 frames, or 3,969,000 samples with the left and right
  // channels interleaved.
  const int rate = 44100, frames = rate * seconds;
  std::vector<int16_t> samples(static_cast<size_t>(frames) * 2);
  // The fixed seed gives the same noise on each run. The generator relies on unsigned arithmetic
  // wrapping at 32 bits.
  uint32_t noise = 12345;
  for (int i = 0; i < frames; ++i) {
    noise = noise * 1664525u + 1013904223u;
    // The upper 24 bits scale to 0 to 1, then to -0.005 to 0.005. Times 32767 that is about 164
    // either way, so with the tone's 8000 the peak stays far below the 16-bit limit.
    const double n = (static_cast<double>(noise >> 8) / 16777216.0 - 0.5) * 0.01;
    const double t = static_cast<double>(i) / rate;
    samples[2 * i] = static_cast<int16_t>(8000 * std::sin(2 * 3.14159265 * 220 * t) + 32767 * n);
    samples[2 * i + 1] = static_cast<int16_t>(8000 * std::sin(2 * 3.14159265 * 330 * t) + 32767 * n);
  }
  const uint32_t data = static_cast<uint32_t>(samples.size() * 2);
  std::ofstream out(path.c_str(), std::ios::binary);
  // Writes the low bytes first, as RIFF needs: 44100 is 0xAC44 and goes out in four bytes as 44 AC
  // 00 00.
  const auto le = [&](uint32_t v, int bytes) {
    for (int i = 0; i < bytes; ++i) out.put(static_cast<char>((v >> (8 * i)) & 0xFF));
  };
  out.write("RIFF", 4);
  // The RIFF size leaves out its own 8-byte header: 4 bytes for WAVE, 24 for the format chunk and
  // 8 for the data chunk's header make 36, plus the samples.
  le(36 + data, 4);
  out.write("WAVEfmt ", 8);
  // The 16-byte format chunk: PCM, two channels, the rate, 176400 bytes a second, 4 bytes a frame,
  // 16 bits a sample. The fields must stay in this order.
  le(16, 4);
  le(1, 2);
  le(2, 2);
  le(rate, 4);
  le(rate * 4, 4);
  le(4, 2);
  le(16, 2);
  out.write("data", 4);
  le(data, 4);
  // The samples go out as they lie in memory, which is already low byte first on Windows machines.
  out.write(reinterpret_cast<const char*>(samples.data()), data);
}

bool fileExists(const std::wstring& path) { return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES; }

// A file that doesn't exist yet reads as empty; the wait for the opened address builds on that.
std::string readFile(const std::wstring& path) {
  std::ifstream in(path.c_str(), std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// The texts the window shows, in its language.
struct language {
  // Also selects the link names from config::links and the wording of the track count in the
  // progress description.
  bool russian;
  const char* close;
  const char* headline;
  const char* formats;
  const char* drop;
  const char* chooseFiles;
  const char* press;
  const char* open;
  const char* footer;
  const char* picker;
  const char* results;  // after one saved and one failed track
  const char* showDetails;
  const char* reading;  // the first stage's label
};

// Filled by position, so a field added to or moved in language must change in both tables alike.
const language english{false,
                       "Close",
                       "The finishing touch. More music.",
                       "WAV / MP3 / M4A → WAV",
                       "Drop tracks here or click to choose files",
                       "Choose files",
                       "Press",
                       "Open",
                       "LOCAL MASTERING · FILENAMES AND IP LOGGED",
                       "Choose audio files",
                       "WAV saved: 1 · Failed: 1",
                       "Show failure details",
                       "Reading audio…"};
const language russian{true,
                       "Закрыть",
                       "Последний штрих. Больше музыки.",
                       "WAV / MP3 / M4A → WAV",
                       "Перетащите треки сюда или нажмите, чтобы выбрать файлы",
                       "Выбрать файлы",
                       "Нажать",
                       "Открыть",
                       "ЛОКАЛЬНЫЙ МАСТЕРИНГ · ЗАПИСЬ ИМЁН ФАЙЛОВ И IP",
                       "Выберите аудиофайлы",
                       "WAV сохранено: 1 · Ошибок: 1",
                       "Показать подробности ошибок",
                       "Читаем аудиофайл…"};

std::string describe(const part& p) {
  char buffer[64];
  // Only the two numbers go through the fixed buffer; the texts are appended as strings, so a long
  // name is never cut.
  std::snprintf(buffer, sizeof buffer, " (role %ld, state 0x%lx)", p.role, p.state);
  return "\"" + p.name + "\" value \"" + p.value + "\"" + buffer;
}

void expectPart(IAccessible* a, long child, long role, const std::string& name, long stateSet, long stateClear,
                const std::string& what) {
  // One reading serves both the test and the message, so a failure shows the values that were
  // judged. All bits of stateSet must be present and none of stateClear; a 0 in either asks for
  // nothing.
  const part p = read(a, child);
  check(p.role == role && p.name == name && (p.state & stateSet) == stateSet && (p.state & stateClear) == 0,
        what + ": child " + std::to_string(child) + " is " + describe(p) + ", expected \"" + name + "\" role " +
            std::to_string(role));
}

// Fills the picker's name field and presses Open.
bool pick(HWND picker, const std::wstring& names) {
  for (int id : {0x47C, 0x480}) {  // the name combo box, or the plain edit
    if (HWND field = GetDlgItem(picker, id)) {
      // The text is sent, so it is in place before the button message arrives. That one is posted,
      // so this thread can go on pumping while the dialog closes.
      SendMessageW(field, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(names.c_str()));
      PostMessageW(picker, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED), reinterpret_cast<LPARAM>(GetDlgItem(picker, IDOK)));
      return true;
    }
  }
  return false;
}

// The URL handler this run puts in place of the browser for https: the
// client itself, which writes the address it was handed into a file. The
// system's handler is put back at the end.
const wchar_t* const handlerKey = L"Software\\Classes\\https\\shell\\open\\command";

// Empty when the value can't be read or doesn't fit the buffer; restoreHandler then writes nothing
// back.
std::wstring handler() {
  wchar_t value[1024] = {};
  DWORD size = sizeof value;
  if (RegGetValueW(HKEY_LOCAL_MACHINE, handlerKey, nullptr, RRF_RT_REG_SZ, nullptr, value, &size) != ERROR_SUCCESS)
    return {};
  return value;
}

// Creates the key if it is absent and writes its default value. It lies under HKEY_LOCAL_MACHINE,
// so an account without write access there gets false.
bool setHandler(const std::wstring& command) {
  HKEY key = nullptr;
  if (RegCreateKeyExW(HKEY_LOCAL_MACHINE, handlerKey, 0, nullptr, 0, KEY_WRITE, nullptr, &key, nullptr) != ERROR_SUCCESS)
    return false;
  // The size is in bytes and includes the closing null: a command of 10 characters is stored as 22
  // bytes.
  const bool ok = RegSetValueExW(key, nullptr, 0, REG_SZ, reinterpret_cast<const BYTE*>(command.c_str()),
                                 static_cast<DWORD>((command.size() + 1) * sizeof(wchar_t))) == ERROR_SUCCESS;
  RegCloseKey(key);
  return ok;
}

int run(const std::wstring& self, const std::wstring& app, const language& lang) {
  wchar_t temp[MAX_PATH] = {};
  GetTempPathW(MAX_PATH, temp);
  // The process id keeps runs at the same time apart. GetTempPathW ends its path with a backslash,
  // so none is added.
  const std::wstring dir = std::wstring(temp) + L"kavrimot-access-" + std::to_wstring(GetCurrentProcessId());
  CreateDirectoryW(dir.c_str(), nullptr);
  // No event is stored: the queue folder's place is taken by a file.
  const std::wstring appData = dir + L"\\appdata";
  CreateDirectoryW(appData.c_str(), nullptr);
  std::ofstream((appData + L"\\kavrimot Mastering").c_str()).put('x');
  // Must come before CreateProcessW, which hands this process's environment on to the program.
  // Names in it ignore case, so this replaces the user's own APPDATA.
  SetEnvironmentVariableW(L"AppData", appData.c_str());
  // Mastering this track has to last long enough for the polling to catch at least three different
  // percentages, so a shorter one may fail that check.
  writeTrack(dir + L"\\tone.wav", 45);
  std::ofstream((dir + L"\\broken.wav").c_str(), std::ios::binary) << "not a wave file at all";
  const std::wstring record = dir + L"\\opened.txt";
  // The system's handler comes back on every way out.
  struct restoreHandler {
    // Read when systemHandler is constructed, so that object must stay above the setHandler call
    // that replaces the value.
    std::wstring command = handler();
    ~restoreHandler() {
      if (!command.empty()) setHandler(command);
    }
  } systemHandler;
  // The shell puts the address in place of %1, so wmain sees four arguments: the program,
  // --record, the file and the address.
  check(setHandler(L"\"" + self + L"\" --record \"" + record + L"\" \"%1\""), "the test's URL handler could be set");

  // CreateProcessW may write into its command line, so this is a modifiable string and not a
  // literal.
  std::wstring command = L"\"" + app + L"\" --skip-mastering-update";
  STARTUPINFOW si{};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi{};
  if (!CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr, dir.c_str(), &si, &pi)) {
    check(false, "the program could be started");
    return 1;
  }
  appProcess = pi.dwProcessId;
  // The range runs from focus to value change and takes in the name change events between them.
  // The process filter keeps out other programs' events.
  const HWINEVENTHOOK hook = SetWinEventHook(EVENT_OBJECT_FOCUS, EVENT_OBJECT_VALUECHANGE, nullptr, onEvent,
                                             pi.dwProcessId, 0, WINEVENT_OUTOFCONTEXT);
  check(hook != nullptr, "an event hook could be set");

  HWND window = nullptr;
  waitUntil(60s, [&] { return (window = windowOf(L"kavrimotMasteringWindow", L"kavrimot Mastering")) != nullptr; });
  check(window != nullptr, "the window appeared");
  IAccessible* a = nullptr;
  if (window) {
    const HRESULT hr = AccessibleObjectFromWindow(window, OBJID_CLIENT, __uuidof(IAccessible), reinterpret_cast<void**>(&a));
    char code[16];
    std::snprintf(code, sizeof code, "0x%08lX", static_cast<unsigned long>(hr));
    check(SUCCEEDED(hr) && a, std::string("AccessibleObjectFromWindow gives the client area's object: ") + code);
  }
  // Nothing below works without the object, so the program is ended here instead of being left
  // running.
  if (!a) {
    TerminateProcess(pi.hProcess, 1);
    return 1;
  }

  // Every part, fresh.
  long count = 0;
  // The count is fixed: a part that isn't shown, such as the update notice, keeps its number and
  // reads as invisible.
  check(SUCCEEDED(a->get_accChildCount(&count)) && count == accessibleChildCount,
        "accChildCount is " + std::to_string(count));
  VARIANT client;
  VariantInit(&client);
  client.vt = VT_I4;
  client.lVal = CHILDID_SELF;
  VARIANT role;
  VariantInit(&role);
  check(SUCCEEDED(a->get_accRole(client, &role)) && role.vt == VT_I4 && role.lVal == ROLE_SYSTEM_CLIENT,
        "the object is the client area");
  using namespace kavrimot;
  const long focusable = STATE_SYSTEM_FOCUSABLE;
  expectPart(a, partWordmark, ROLE_SYSTEM_LINK, "kavrimot", focusable | STATE_SYSTEM_LINKED, 0, "wordmark");
  expectPart(a, partClose, ROLE_SYSTEM_PUSHBUTTON, lang.close, focusable, 0, "close button");
  expectPart(a, partHeadline, ROLE_SYSTEM_STATICTEXT, lang.headline, 0, focusable, "headline");
  expectPart(a, partResults, ROLE_SYSTEM_STATICTEXT, lang.formats, 0, focusable, "formats line");
  expectPart(a, partDropArea, ROLE_SYSTEM_PUSHBUTTON, lang.drop, focusable, STATE_SYSTEM_UNAVAILABLE, "drop area");
  check(read(a, partDropArea).action == lang.chooseFiles, "the drop area's action is \"" + read(a, partDropArea).action + "\"");
  // Relies on the link parts having consecutive ids in the same order as config::links.
  for (int r = 0; r < 4; ++r) {
    const auto& link = config::links[r];
    expectPart(a, partDonation + r, ROLE_SYSTEM_LINK, lang.russian ? link.russian : link.english,
               focusable | STATE_SYSTEM_LINKED, 0, "link");
    const part p = read(a, partDonation + r);
    check(p.value == link.url && p.action == lang.open, "link " + std::to_string(r) + " value \"" + p.value +
                                                             "\" action \"" + p.action + "\"");
  }
  expectPart(a, partNotice, ROLE_SYSTEM_STATICTEXT, "", STATE_SYSTEM_INVISIBLE, 0, "no update notice");
  expectPart(a, partFooter, ROLE_SYSTEM_STATICTEXT, lang.footer, 0, focusable, "footer");
  expectPart(a, partVersion, ROLE_SYSTEM_STATICTEXT, "v" KAVRIMOT_VERSION_TEXT, 0, focusable, "version");
  {
    // Out-of-range children are refused, not read past the end.
    VARIANT bad;
    VariantInit(&bad);
    bad.vt = VT_I4;
    // Child ids start at 1, so the count itself is the last valid id and this is the first one
    // past it.
    bad.lVal = accessibleChildCount + 1;
    BSTR b = nullptr;
    check(a->get_accName(bad, &b) == E_INVALIDARG && !b, "a child past the last is refused");
  }

  // A reader killed while it holds the object leaves the window readable.
  {
    // The handle is made inheritable, and CreateProcessW is told to pass handles on, so its number
    // means the same event in the second reader.
    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    const HANDLE ready = CreateEventW(&inherit, TRUE, FALSE, nullptr);
    // Both handles travel as decimal numbers. A window handle is valid in any process of the
    // desktop; the event's handle only through inheritance.
    std::wstring holder = L"\"" + self + L"\" --hold " + std::to_wstring(reinterpret_cast<uintptr_t>(window)) + L" " +
                          std::to_wstring(reinterpret_cast<uintptr_t>(ready));
    STARTUPINFOW hs{};
    hs.cb = sizeof hs;
    PROCESS_INFORMATION hp{};
    check(CreateProcessW(nullptr, holder.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &hs, &hp) != 0,
          "a second reader could be started");
    // The event is set only after the second reader has made a successful call on its object, so
    // the kill below surely hits a process that holds it.
    check(WaitForSingleObject(ready, 30000) == WAIT_OBJECT_0, "the second reader holds the object");
    // Ending it this way leaves no chance to call Release. Termination is asynchronous, hence the
    // wait that follows.
    TerminateProcess(hp.hProcess, 9);
    WaitForSingleObject(hp.hProcess, 10000);
    CloseHandle(hp.hThread);
    CloseHandle(hp.hProcess);
    CloseHandle(ready);
    pumpFor(500ms);
    long again = 0;
    check(SUCCEEDED(a->get_accChildCount(&again)) && again == accessibleChildCount &&
              read(a, partClose).name == lang.close,
          "the window still answers after a reader holding its object was killed");
  }

  // The focus follows Tab: the wordmark, the drop area, the first link.
  SetForegroundWindow(window);
  // The close button takes the focus too, but it isn't the stop that follows the wordmark.
  const long tabs[] = {partWordmark, partDropArea, partDonation};
  for (long expected : tabs) {
    // Cleared before the key is posted, so an event from the previous Tab can't pass for this one.
    events.clear();
    PostMessageW(window, WM_KEYDOWN, VK_TAB, 0);
    const bool raised = waitUntil(5s, [&] {
      return std::any_of(events.begin(), events.end(),
                         [&](const event& e) { return e.kind == EVENT_OBJECT_FOCUS && e.child == expected; });
    });
    check(raised, "EVENT_OBJECT_FOCUS for child " + std::to_string(expected) + " after Tab");
    VARIANT focus;
    VariantInit(&focus);
    // The result is not looked at: after a failure the variant normally stays empty, and the check
    // below fails with child -1.
    a->get_accFocus(&focus);
    check(focus.vt == VT_I4 && focus.lVal == expected,
          "accFocus is child " + std::to_string(focus.vt == VT_I4 ? focus.lVal : -1) + ", expected " +
              std::to_string(expected));
    check((read(a, expected).state & STATE_SYSTEM_FOCUSED) != 0, "child " + std::to_string(expected) + " is focused");
    // Walks through the other parts to show that the focus is in one place. Only a violation is
    // counted, so a good run adds nothing to passed.
    for (long other = 1; other <= accessibleChildCount; ++other)
      if (other != expected && (read(a, other).state & STATE_SYSTEM_FOCUSED))
        check(false, "child " + std::to_string(other) + " is focused besides " + std::to_string(expected));
  }

  // The drop area's default action opens the picker, as Enter does; two
  // tracks chosen there are mastered while a reader follows the progress.
  check(SUCCEEDED(defaultAction(a, partDropArea)), "the drop area's default action is accepted");
  HWND picker = nullptr;
  // Standard Windows dialogs have the class #32770, so the title tells the picker apart from other
  // dialogs.
  waitUntil(30s, [&] { return (picker = windowOf(L"#32770", wide(lang.picker))) != nullptr; });
  check(picker != nullptr, "the default action opened the file picker");
  if (picker) {
    pumpFor(500ms);
    // From here on events holds only what the batch raises; the value change timing below is taken
    // from it.
    events.clear();
    // Several names are given in quotes with spaces between them. They carry no folder, so the
    // picker has to be showing the run's own one.
    check(pick(picker, L"\"tone.wav\" \"broken.wav\""), "the picker has a name field");
  }
  std::vector<int> values;
  std::vector<std::string> stages, descriptions;
  bool sawProgress = false;
  // The condition also gathers the readings. A push button alone doesn't mean the end, since the
  // drop area is one before the batch starts too; a progress bar must have been seen first.
  const bool finished = waitUntil(240s, [&] {
    const part p = read(a, partDropArea);
    if (p.role == ROLE_SYSTEM_PROGRESSBAR) {
      sawProgress = true;
      // atoi stops at the percent sign, so "46%" gives 46; an empty value would give 0 and fails
      // the next check.
      values.push_back(std::atoi(p.value.c_str()));
      check(!p.value.empty() && p.value.back() == '%', "the progress value is a percentage: \"" + p.value + "\"");
      check((p.state & STATE_SYSTEM_UNAVAILABLE) && !(p.state & STATE_SYSTEM_FOCUSABLE),
            "the progress takes no action and no focus");
      // Only repeats in a row are dropped, so the list keeps the order of the stages, and one that
      // comes back is listed again.
      if (stages.empty() || stages.back() != p.name) stages.push_back(p.name);
      if (descriptions.empty() || descriptions.back() != p.description) descriptions.push_back(p.description);
    }
    return sawProgress && p.role == ROLE_SYSTEM_PUSHBUTTON;
  });
  check(sawProgress, "the drop area became a progress bar");
  check(finished, "the batch finished");
  // Takes a copy because sorting would disturb the readings' order. After sorting, unique counts
  // the different values: 0, 5, 5, 9 gives 3.
  const auto distinct = [](std::vector<int> v) {
    std::sort(v.begin(), v.end());
    return std::unique(v.begin(), v.end()) - v.begin();
  };
  check(distinct(values) >= 3, "the progress value moved through " + std::to_string(distinct(values)) + " values");
  check(std::all_of(values.begin(), values.end(), [](int v) { return v >= 0 && v <= 100; }), "values within 0-100%");
  check(!stages.empty() && std::find(stages.begin(), stages.end(), lang.reading) != stages.end(),
        "the progress is named by the stage line (first seen: \"" + (stages.empty() ? "" : stages[0]) + "\")");
  // The first description must already name the first of the two tracks, so the order of the names
  // given to the picker matters.
  check(!descriptions.empty() && descriptions[0].find("tone.wav") != std::string::npos &&
            descriptions[0].find(lang.russian ? "1 из 2" : "1 of 2") != std::string::npos,
        "the progress describes the batch and the track: \"" + (descriptions.empty() ? "" : descriptions[0]) + "\"");
  // The reader heard the value change, at most four times a second.
  std::vector<DWORD> times;
  for (const event& e : events)
    if (e.kind == EVENT_OBJECT_VALUECHANGE && e.child == partDropArea) times.push_back(e.time);
  check(times.size() >= 2, "EVENT_OBJECT_VALUECHANGE came " + std::to_string(times.size()) + " times in " +
                              std::to_string(events.size()) + " events, over " + std::to_string(values.size()) +
                              " readings of " + std::to_string(distinct(values)) + " values");
  // With fewer than two events there is nothing to compare. Unsigned subtraction stays right when
  // the tick count wraps, and the 20 ms of slack allow for its coarse steps.
  for (size_t i = 1; i < times.size(); ++i)
    check(times[i] - times[i - 1] >= accessibleEventGapMs - 20,
          "value changes " + std::to_string(times[i] - times[i - 1]) + " ms apart");
  check(std::any_of(events.begin(), events.end(),
                    [](const event& e) { return e.kind == EVENT_OBJECT_NAMECHANGE && e.child == partResults; }),
        "the results line's change was announced");

  // One saved, one failed: the results line opens the failure details.
  const part results = read(a, partResults);
  check(results.role == ROLE_SYSTEM_PUSHBUTTON && results.name == lang.showDetails &&
            results.description == lang.results && (results.state & STATE_SYSTEM_FOCUSABLE),
        "the results line is " + describe(results) + " \"" + results.description + "\"");
  check(fileExists(dir + L"\\tone @kavrimot mastering.wav"), "the picked track was mastered");
  check(SUCCEEDED(defaultAction(a, partResults)), "the results line's default action is accepted");
  HWND box = nullptr;
  // The details box has the same title as the main window, so only the dialog class keeps this
  // search from returning the main window.
  waitUntil(20s, [&] { return (box = windowOf(L"#32770", L"kavrimot Mastering")) != nullptr; });
  check(box != nullptr, "the failure details opened");
  if (box) {
    wchar_t text[2048] = {};
    GetDlgItemTextW(box, 0xFFFF, text, 2048);
    // Position 0 means the text has to begin with the file's name, not just contain it.
    check(utf8(text).find("broken.wav") == 0, "the details name the broken track: \"" + utf8(text) + "\"");
    PostMessageW(box, WM_COMMAND, IDOK, 0);
    // Waits until the box is gone, so that the link is tried on the main window without a dialog
    // still open.
    waitUntil(20s, [&] { return !IsWindow(box); });
  }

  // A link's default action opens its address, as a click does.
  check(SUCCEEDED(defaultAction(a, partService)), "the link's default action is accepted");
  // The address arrives by way of another process, this client in its --record mode, so the file
  // is polled until it has content.
  check(waitUntil(30s, [&] { return !readFile(record).empty(); }), "the link's address was opened");
  check(readFile(record) == config::links[1].url, "the address opened is \"" + readFile(record) + "\"");
  check(defaultAction(a, partFooter) == DISP_E_MEMBERNOTFOUND, "static text has no default action");

  // Closed, the window's object answers as disconnected and never crashes.
  PostMessageW(window, WM_CLOSE, 0, 0);
  check(WaitForSingleObject(pi.hProcess, 30000) == WAIT_OBJECT_0, "the program ended after closing");
  long after = -1;
  // Any failure counts, as the owning process has ended and the error comes from COM and not from
  // the program.
  check(FAILED(a->get_accChildCount(&after)), "the object is disconnected once the window is gone");
  a->Release();

  if (hook) UnhookWinEvent(hook);
  // Has no effect on a program that has already ended; one that ignored the close message is
  // stopped here so its files can be deleted.
  TerminateProcess(pi.hProcess, 1);
  CloseHandle(pi.hThread);
  CloseHandle(pi.hProcess);
  // Files go before folders, and the inner folder before the outer, because RemoveDirectoryW only
  // removes an empty one.
  for (const wchar_t* name : {L"\\tone.wav", L"\\broken.wav", L"\\tone @kavrimot mastering.wav", L"\\opened.txt",
                              L"\\appdata\\kavrimot Mastering"})
    DeleteFileW((dir + name).c_str());
  RemoveDirectoryW(appData.c_str());
  RemoveDirectoryW(dir.c_str());
  return failed ? 1 : 0;
}

}  // namespace

// One executable plays three roles. The two helper modes take four arguments and are tested first;
// the test itself takes three.
int wmain(int argc, wchar_t** argv) {
  // As the URL handler: record the address and end.
  if (argc == 4 && std::wstring(argv[1]) == L"--record") {
    // Written without a line end, since run compares the whole file with the link's address.
    std::ofstream(argv[2], std::ios::binary) << utf8(argv[3]);
    return 0;
  }
  // As a second reader that is killed while it holds the object.
  if (argc == 4 && std::wstring(argv[1]) == L"--hold") {
    CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    const HWND window = reinterpret_cast<HWND>(static_cast<uintptr_t>(std::wcstoull(argv[2], nullptr, 10)));
    const HANDLE ready = reinterpret_cast<HANDLE>(static_cast<uintptr_t>(std::wcstoull(argv[3], nullptr, 10)));
    IAccessible* a = nullptr;
    long count = 0;
    if (SUCCEEDED(AccessibleObjectFromWindow(window, OBJID_CLIENT, __uuidof(IAccessible), reinterpret_cast<void**>(&a))) &&
        a && SUCCEEDED(a->get_accChildCount(&count)) && count > 0)
      SetEvent(ready);
    // Never returns, whether or not the object was obtained. Without the signal the parent's wait
    // runs out after 30 seconds and it ends this process all the same.
    Sleep(INFINITE);
  }
  if (argc != 3 || (std::wstring(argv[2]) != L"en" && std::wstring(argv[2]) != L"ru")) {
    std::fprintf(stderr, "usage: kavrimot_access_client APP.exe en|ru\n");
    // Wrong usage exits with 2, which keeps it apart from the 1 of a failed check.
    return 2;
  }
  CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
  std::wstring app = argv[1];
  // Wine maps the Unix root to drive Z:, so /build/app.exe becomes Z:\build\app.exe once the
  // slashes are turned.
  if (!app.empty() && app[0] == L'/') app = L"Z:" + app;  // a Unix path from the build
  std::replace(app.begin(), app.end(), L'/', L'\\');
  wchar_t self[MAX_PATH] = {};
  GetModuleFileNameW(nullptr, self, MAX_PATH);
  const int status = run(self, app, std::wstring(argv[2]) == L"ru" ? russian : english);
  std::printf("%d passed, %d failed\n", passed, failed);
  // Comes after run, which has released its object by then; COM must outlive the interface
  // pointers.
  CoUninitialize();
  return status;
}
