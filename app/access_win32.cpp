/*
 * Turns the window's snapshot into a fixed-length list of described parts and serves that list to
 * screen readers through a hand-written COM object. The index into the list is the link between
 * everything here: child id minus one selects a part in the queries, in the focus mapping and in
 * the record of what was last announced. Queries rebuild the list when they come in, so they keep
 * no copy that could go stale; the event side does keep a copy and sends events only for
 * differences from it. State changes and focus moves both update that copy, and the first state
 * change merely fills it. On teardown the timer is stopped and the object is cut off from the
 * state before its own reference is given up.
 */
#include "app/access.h"

#include <oleacc.h>

#include <atomic>

#include "app/api_win32.h"
#include "app/config.h"
#include "app/texts.h"
#include "audio/errors.h"
#include "platform/win32/wide.h"

namespace kavrimot {

namespace {

// Makes a wrapper that looks the function up once per set of argument types and keeps the pointer.
// A missing function gives E_NOTIMPL, because a zero result would read as S_OK and make the caller
// believe the call had worked.
#define KAVRIMOT_ACCESS_CALL(library, name)                                         \
  template <typename... A>                                                        \
  HRESULT name##Call(A... args) {                                                 \
    static auto* const f = platform::systemFunction<decltype(::name)>(library, #name); \
    if (!f) return E_NOTIMPL;                                                     \
    return f(args...);                                                            \
  }
KAVRIMOT_ACCESS_CALL(L"ole32.dll", CoInitializeEx)
KAVRIMOT_ACCESS_CALL(L"ole32.dll", CoDisconnectObject)
KAVRIMOT_ACCESS_CALL(L"oleacc.dll", CreateStdAccessibleObject)
#undef KAVRIMOT_ACCESS_CALL

LRESULT lresultFromObject(REFIID riid, WPARAM wParam, IUnknown* object) {
  // A zero result is what answerGetObject also returns for ids it does not serve, so without
  // oleacc the message simply counts as not answered.
  static auto* const f = platform::systemFunction<decltype(::LresultFromObject)>(L"oleacc.dll", "LresultFromObject");
  return f ? f(riid, wParam, object) : 0;
}

// Gives a newly allocated string that passes to the client, which frees it under the COM rules.
// Null stands for a missing function, text that could not be converted or a failed allocation;
// text() reports all three as E_OUTOFMEMORY.
BSTR bstr(const std::string& text) {
  static auto* const f = platform::systemFunction<decltype(::SysAllocString)>(L"oleaut32.dll", "SysAllocString");
  const auto w = platform::wide(text);
  return f && w ? f(w->c_str()) : nullptr;
}

// Multiple blanks read as one: the drawn line spaces its parts widely.
std::string spoken(const std::string& text) {
  std::string out;
  // A blank is kept only after a non-blank character, which drops leading blanks and shortens
  // runs; the loop below removes the one blank that may be left at the end. For example "  a   b "
  // becomes "a b".
  for (char c : text)
    if (c != ' ' || (!out.empty() && out.back() != ' ')) out.push_back(c);
  while (!out.empty() && out.back() == ' ') out.pop_back();
  return out;
}

const char* pressAction(bool ru) { return texts::pick(ru, "Press", "Нажать"); }
const char* openAction(bool ru) { return texts::pick(ru, "Open", "Открыть"); }

// The target stays hitNone and the action stays empty, so accSelect and accDoDefaultAction both
// refuse such a part without a special case.
accessiblePart staticText(std::string name, unitRect rect) {
  accessiblePart p;
  p.role = ROLE_SYSTEM_STATICTEXT;
  p.state = STATE_SYSTEM_READONLY;
  p.name = std::move(name);
  p.rect = rect;
  return p;
}

// A Tab stop: focusable, and focused when the window's focus is on it.
void tabStop(accessiblePart& p, hitTarget target, hitTarget focus, bool focused) {
  // The state bits are added to those already there, so a caller must assign the part's basic
  // state before this call; assigning it afterwards would wipe the focus bits.
  p.target = target;
  p.state |= STATE_SYSTEM_FOCUSABLE;
  if (focused && focus == target) p.state |= STATE_SYSTEM_FOCUSED;
}

}  // namespace

// The order of the push_back calls must match accessiblePartId, and every branch must add exactly
// one part. Leaving a part out would shift all later child ids and break the indexing by id - 1 in
// the object and by position in the event record.
std::vector<accessiblePart> accessibleParts(appState& app, const batchState& s, bool focused) {
  const bool ru = app.russian;
  const hitTarget focus = app.focus;
  std::vector<accessiblePart> parts;
  parts.reserve(accessibleChildCount);

  accessiblePart wordmark;
  wordmark.role = ROLE_SYSTEM_LINK;
  wordmark.state = STATE_SYSTEM_LINKED;
  wordmark.name = "kavrimot";
  wordmark.value = config::logoURL;
  wordmark.action = openAction(ru);
  wordmark.rect = logoRect;
  tabStop(wordmark, hitLogo, focus, focused);
  parts.push_back(wordmark);

  accessiblePart close;
  close.role = ROLE_SYSTEM_PUSHBUTTON;
  close.name = texts::pick(ru, "Close", "Закрыть");
  close.action = pressAction(ru);
  close.rect = closeRect;
  tabStop(close, hitClose, focus, focused);
  parts.push_back(close);

  parts.push_back(staticText(std::string(texts::headline(ru)) + " " + texts::subline(ru), {28, 163, 468, 253}));

  // The results line opens the failure details when the last batch had any.
  if (!s.busy && s.failed > 0) {
    // The child id is the same in both branches while the role changes between button and text;
    // accessibleStateChanged compares roles for this reason.
    accessiblePart results;
    results.role = ROLE_SYSTEM_PUSHBUTTON;
    results.name = texts::pick(ru, "Show failure details", "Показать подробности ошибок");
    results.description = texts::results(s, ru, false);
    results.action = pressAction(ru);
    results.rect = summaryRect;
    tabStop(results, hitFailures, focus, focused);
    parts.push_back(results);
  } else {
    parts.push_back(staticText(
        spoken(s.busy || s.succeeded + s.failed < 1 ? texts::formats() : texts::results(s, ru)), summaryRect));
  }

  // Idle, the drop area is a button that opens the picker; during a batch
  // it shows the progress and takes no action.
  accessiblePart drop;
  drop.rect = dropRect;
  // The target is set in both states, but only the idle branch calls tabStop. During a batch the
  // part is therefore not focusable, and accSelect turns it down.
  drop.target = hitDropArea;
  if (!s.busy) {
    drop.role = ROLE_SYSTEM_PUSHBUTTON;
    drop.name = std::string(texts::dropTitle(ru)) + " " + texts::dropHint(ru);
    drop.action = texts::pick(ru, "Choose files", "Выбрать файлы");
    tabStop(drop, hitDropArea, focus, focused);
  } else {
    drop.role = ROLE_SYSTEM_PROGRESSBAR;
    // The unavailable bit and the empty action each make accDoDefaultAction refuse, so a client
    // cannot open the picker while a batch runs.
    drop.state = STATE_SYSTEM_READONLY | STATE_SYSTEM_UNAVAILABLE;
    drop.name = stageLabel(s.step, ru);
    drop.value = texts::percent(s.percent);
    drop.description = s.file;
    // The value always carries s.percent; from a total of 2 upwards the batch line and the overall
    // percentage are put in front of the file in the description.
    if (s.total >= 2)
      drop.description =
          texts::batchLine(s, ru) + " · " + texts::percent(texts::overallPercent(s)) + " · " + drop.description;
  }
  parts.push_back(drop);

  // One index selects the label, the address, the rectangle and the hit target, so these four must
  // keep the same order. With r = 2 the target is hitDonation + 2, which accessibleChild maps to
  // child 8.
  for (int r = 0; r < 4; ++r) {
    accessiblePart link;
    link.role = ROLE_SYSTEM_LINK;
    link.state = STATE_SYSTEM_LINKED;
    link.name = texts::linkLabel(r, ru);
    link.value = config::links[r].url;
    link.action = openAction(ru);
    link.rect = linkButtons[r];
    tabStop(link, static_cast<hitTarget>(hitDonation + r), focus, focused);
    parts.push_back(link);
  }

  accessiblePart notice = staticText(texts::notice(s, ru), noticeRect);
  // An empty notice stays in the list, marked invisible, so that the footer and version keep ids
  // 11 and 12. accHitTest skips it by this bit.
  if (notice.name.empty()) notice.state |= STATE_SYSTEM_INVISIBLE;
  parts.push_back(notice);

  parts.push_back(staticText(texts::footer(ru), {28, 510, 416, 533}));
  parts.push_back(staticText(texts::version(), {416, 510, 468, 533}));
  return parts;
}

long accessibleChild(hitTarget target) {
  switch (target) {
    case hitLogo:
      return partWordmark;
    case hitClose:
      return partClose;
    case hitFailures:
      return partResults;
    case hitDropArea:
      return partDropArea;
    case hitDonation:
    case hitService:
    case hitChannel:
    case hitSite:
      // Relies on the four link targets and the four link parts running in the same order: the
      // target one past hitDonation gives 6 + 1 = 7, partService.
      return partDonation + (target - hitDonation);
    default:
      return 0;
  }
}

namespace {

// GetFocus reports only the focus of the calling thread's own message queue, so this answer is
// right only on the window thread.
bool windowFocused(HWND window) { return window && win::GetFocus() == window; }

// The object handed to clients. It holds the state only while the window
// lives; detach() ends that, and every later call fails as disconnected.
class accessibleObject final : public IAccessible {
 public:
  accessibleObject(appState& app, HWND window) : app_(&app), window_(window) {}

  // Clients may hold references long after the window is gone, so the object can outlive the
  // state. Clearing the pointers is what the checks of app_ in the methods rely on.
  void detach() {
    app_ = nullptr;
    window_ = nullptr;
  }

  // IUnknown
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** out) override {
    if (!out) return E_POINTER;
    // The three interfaces form one inheritance chain, so a single pointer serves them all and a
    // client comparing IUnknown pointers sees one identity.
    if (riid == __uuidof(IUnknown) || riid == __uuidof(IDispatch) || riid == __uuidof(IAccessible)) {
      *out = static_cast<IAccessible*>(this);
      AddRef();
      return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++references_; }
  ULONG STDMETHODCALLTYPE Release() override {
    // The count is copied to a local because the object, and its counter with it, may be gone by
    // the time the result is returned.
    const ULONG left = --references_;
    if (left == 0) delete this;
    return left;
  }

  // IDispatch: the interface is reached through its vtable only.
  HRESULT STDMETHODCALLTYPE GetTypeInfoCount(UINT* count) override {
    if (!count) return E_POINTER;
    *count = 0;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT, LCID, ITypeInfo** info) override {
    if (info) *info = nullptr;
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE Invoke(DISPID, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*, UINT*) override {
    return E_NOTIMPL;
  }

  // IAccessible
  HRESULT STDMETHODCALLTYPE get_accParent(IDispatch** parent) override {
    if (!parent) return E_POINTER;
    *parent = nullptr;
    if (!app_) return RPC_E_DISCONNECTED;
    // The parent is the system's own object for the window frame. The output was set to null
    // above, so a failed call leaves no stray pointer behind.
    return CreateStdAccessibleObjectCall(window_, LONG{OBJID_WINDOW}, __uuidof(IDispatch),
                                         reinterpret_cast<void**>(parent));
  }
  HRESULT STDMETHODCALLTYPE get_accChildCount(long* count) override {
    if (!count) return E_POINTER;
    *count = 0;
    if (!app_) return RPC_E_DISCONNECTED;
    *count = accessibleChildCount;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_accChild(VARIANT child, IDispatch** out) override {
    if (!out) return E_POINTER;
    *out = nullptr;
    if (!app_) return RPC_E_DISCONNECTED;
    const long id = childId(child);
    if (id == CHILDID_SELF) {
      // The returned pointer is a new reference for the client, which must release it like any
      // other.
      AddRef();
      *out = this;
      return S_OK;
    }
    return id > 0 ? S_FALSE : E_INVALIDARG;  // the children are simple elements
  }
  HRESULT STDMETHODCALLTYPE get_accName(VARIANT child, BSTR* name) override {
    return text(child, name, [](const accessiblePart& p) { return p.name; });
  }
  HRESULT STDMETHODCALLTYPE get_accValue(VARIANT child, BSTR* value) override {
    return text(child, value, [](const accessiblePart& p) { return p.value; });
  }
  HRESULT STDMETHODCALLTYPE get_accDescription(VARIANT child, BSTR* description) override {
    return text(child, description, [](const accessiblePart& p) { return p.description; });
  }
  HRESULT STDMETHODCALLTYPE get_accRole(VARIANT child, VARIANT* role) override {
    return number(child, role, [](const accessiblePart& p) { return p.role; }, ROLE_SYSTEM_CLIENT);
  }
  HRESULT STDMETHODCALLTYPE get_accState(VARIANT child, VARIANT* state) override {
    return number(child, state, [](const accessiblePart& p) { return p.state; }, selfState());
  }
  HRESULT STDMETHODCALLTYPE get_accHelp(VARIANT, BSTR* help) override {
    if (!help) return E_POINTER;
    *help = nullptr;
    return app_ ? S_FALSE : RPC_E_DISCONNECTED;
  }
  HRESULT STDMETHODCALLTYPE get_accHelpTopic(BSTR* file, VARIANT, long* topic) override {
    if (file) *file = nullptr;
    if (topic) *topic = 0;
    return app_ ? S_FALSE : RPC_E_DISCONNECTED;
  }
  HRESULT STDMETHODCALLTYPE get_accKeyboardShortcut(VARIANT, BSTR* shortcut) override {
    if (!shortcut) return E_POINTER;
    *shortcut = nullptr;
    return app_ ? S_FALSE : RPC_E_DISCONNECTED;
  }
  HRESULT STDMETHODCALLTYPE get_accFocus(VARIANT* focus) override {
    if (!focus) return E_POINTER;
    focus->vt = VT_EMPTY;
    if (!app_) return RPC_E_DISCONNECTED;
    // Without the keyboard focus the result stays VT_EMPTY, even though app_->focus may still
    // remember a part.
    if (!windowFocused(window_)) return S_FALSE;
    focus->vt = VT_I4;
    // A focused drop area gives 5; with no part focused the client area itself, id 0, is reported.
    focus->lVal = app_->focus != hitNone ? accessibleChild(app_->focus) : CHILDID_SELF;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_accSelection(VARIANT* selection) override {
    if (!selection) return E_POINTER;
    selection->vt = VT_EMPTY;
    return app_ ? S_FALSE : RPC_E_DISCONNECTED;
  }
  HRESULT STDMETHODCALLTYPE get_accDefaultAction(VARIANT child, BSTR* action) override {
    return text(child, action, [](const accessiblePart& p) { return p.action; });
  }
  HRESULT STDMETHODCALLTYPE accSelect(long flags, VARIANT child) override {
    if (!app_) return RPC_E_DISCONNECTED;
    const long id = childId(child);
    if (id < 0) return E_INVALIDARG;
    // Only a plain request to take the focus is accepted. Combined with any other flag, such as
    // SELFLAG_TAKESELECTION, it is refused as a whole and nothing is changed.
    if (!(flags & SELFLAG_TAKEFOCUS) || (flags & ~SELFLAG_TAKEFOCUS)) return DISP_E_MEMBERNOTFOUND;
    // Moving the focus as Tab does, onto a part Tab would stop at.
    hitTarget target = hitNone;
    // Selecting the client area itself leaves the target at hitNone, which takes the focus off the
    // part that had it.
    if (id != CHILDID_SELF) {
      const accessiblePart p = parts()[static_cast<size_t>(id - 1)];
      if (!(p.state & STATE_SYSTEM_FOCUSABLE)) return E_INVALIDARG;
      target = p.target;
    }
    // Asking for the part that already has the focus succeeds without a repaint or a second focus
    // event.
    if (app_->focus != target) {
      app_->focus = target;
      win::InvalidateRect(window_, static_cast<const RECT*>(nullptr), FALSE);
      accessibleFocusMoved(*app_);
    }
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE accLocation(long* left, long* top, long* width, long* height, VARIANT child) override {
    if (!left || !top || !width || !height) return E_POINTER;
    *left = *top = *width = *height = 0;
    if (!app_) return RPC_E_DISCONNECTED;
    const long id = childId(child);
    if (id < 0) return E_INVALIDARG;
    RECT r{};
    if (id == CHILDID_SELF) {
      win::GetClientRect(window_, &r);
    } else {
      // Part rectangles are in layout units and must be scaled to the window's DPI before they are
      // turned into screen coordinates.
      r = scaledRect(parts()[static_cast<size_t>(id - 1)].rect, app_->dpi);
    }
    // Only the corner is converted to screen coordinates; width and height come from the client
    // rectangle, as moving the origin does not change the size.
    POINT corner{r.left, r.top};
    win::ClientToScreen(window_, &corner);
    *left = corner.x;
    *top = corner.y;
    *width = r.right - r.left;
    *height = r.bottom - r.top;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE accNavigate(long direction, VARIANT start, VARIANT* end) override {
    if (!end) return E_POINTER;
    end->vt = VT_EMPTY;
    if (!app_) return RPC_E_DISCONNECTED;
    const long id = childId(start);
    if (id < 0) return E_INVALIDARG;
    long next = 0;
    switch (direction) {
      case NAVDIR_FIRSTCHILD:
      case NAVDIR_LASTCHILD:
        if (id != CHILDID_SELF) return E_INVALIDARG;
        // The first and last child are asked of the client area only, since the parts have no
        // children of their own.
        next = direction == NAVDIR_FIRSTCHILD ? 1 : accessibleChildCount;
        break;
      case NAVDIR_NEXT:
      case NAVDIR_DOWN:
      case NAVDIR_RIGHT:
        if (id == CHILDID_SELF) return S_FALSE;  // the window's siblings are the system's
        next = id + 1;
        break;
      case NAVDIR_PREVIOUS:
      case NAVDIR_UP:
      case NAVDIR_LEFT:
        if (id == CHILDID_SELF) return S_FALSE;
        next = id - 1;
        break;
      default:
        return E_INVALIDARG;
    }
    // Stepping on from 12 gives 13 and stepping back from 1 gives 0; both end the walk with
    // S_FALSE. Without the lower bound, 0 would be handed out as CHILDID_SELF.
    if (next < 1 || next > accessibleChildCount) return S_FALSE;
    end->vt = VT_I4;
    end->lVal = next;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE accHitTest(long x, long y, VARIANT* child) override {
    if (!child) return E_POINTER;
    child->vt = VT_EMPTY;
    if (!app_) return RPC_E_DISCONNECTED;
    POINT p{x, y};
    win::ScreenToClient(window_, &p);
    RECT client{};
    win::GetClientRect(window_, &client);
    // The right and bottom edges lie outside, as usual for a RECT. Such a point gives S_FALSE with
    // an empty result.
    if (p.x < client.left || p.x >= client.right || p.y < client.top || p.y >= client.bottom) return S_FALSE;
    child->vt = VT_I4;
    // The client area is the answer for a point between the parts; the first visible part in
    // reading order that contains the point replaces it.
    child->lVal = CHILDID_SELF;
    const auto all = parts();
    for (size_t i = 0; i < all.size(); ++i)
      if (!(all[i].state & STATE_SYSTEM_INVISIBLE) && contains(all[i].rect, app_->dpi, p.x, p.y)) {
        child->lVal = static_cast<long>(i + 1);
        break;
      }
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE accDoDefaultAction(VARIANT child) override {
    if (!app_) return RPC_E_DISCONNECTED;
    const long id = childId(child);
    if (id < 0) return E_INVALIDARG;
    if (id == CHILDID_SELF) return DISP_E_MEMBERNOTFOUND;
    const accessiblePart p = parts()[static_cast<size_t>(id - 1)];
    // The part is judged by its state at this moment, so a client acting on an older description
    // of the drop area is still refused once a batch has started.
    if (p.action.empty() || (p.state & STATE_SYSTEM_UNAVAILABLE)) return DISP_E_MEMBERNOTFOUND;
    // The picker and the details box are modal: the action runs after the
    // client's call has returned, as a click's would.
    win::PostMessageW(window_, accessibleActionMessage, static_cast<WPARAM>(p.target), LPARAM{0});
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_accName(VARIANT, BSTR) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE put_accValue(VARIANT, BSTR) override { return E_NOTIMPL; }

 private:
  // CHILDID_SELF, a child id, or -1 for anything else.
  static long childId(const VARIANT& v) {
    // This check is what makes id - 1 a valid index in the callers: 13, negative numbers and
    // variants of another type all become -1, which they answer with E_INVALIDARG.
    if (v.vt != VT_I4) return -1;
    if (v.lVal == CHILDID_SELF) return CHILDID_SELF;
    return v.lVal >= 1 && v.lVal <= accessibleChildCount ? v.lVal : -1;
  }
  std::vector<accessiblePart> parts() const {
    // Dereferences app_, so every caller must first have ruled out a detached object.
    return accessibleParts(*app_, app_->snapshot(), windowFocused(window_));
  }
  long selfState() const {
    long state = STATE_SYSTEM_FOCUSABLE;
    // app_ is tested here as well because get_accState evaluates this as an argument, before
    // number() gets to its own check for a detached object.
    if (app_ && windowFocused(window_) && app_->focus == hitNone) state |= STATE_SYSTEM_FOCUSED;
    return state;
  }
  // A text of a part; the client area itself has none of its own (the
  // window's title names it).
  template <typename F>
  HRESULT text(const VARIANT& child, BSTR* out, F field) {
    if (!out) return E_POINTER;
    *out = nullptr;
    if (!app_) return RPC_E_DISCONNECTED;
    const long id = childId(child);
    if (id < 0) return E_INVALIDARG;
    if (id == CHILDID_SELF) return S_FALSE;
    const std::string value = field(parts()[static_cast<size_t>(id - 1)]);
    // An empty field means that the part has no such text; the client gets S_FALSE and a null
    // string.
    if (value.empty()) return S_FALSE;
    *out = bstr(value);
    return *out ? S_OK : E_OUTOFMEMORY;
  }
  // Shared by role and state: `self` answers for the client area and `field` picks the number from
  // a part. The output is marked empty first, so each error return leaves a valid variant.
  template <typename F>
  HRESULT number(const VARIANT& child, VARIANT* out, F field, long self) {
    if (!out) return E_POINTER;
    out->vt = VT_EMPTY;
    if (!app_) return RPC_E_DISCONNECTED;
    const long id = childId(child);
    if (id < 0) return E_INVALIDARG;
    out->vt = VT_I4;
    out->lVal = id == CHILDID_SELF ? self : field(parts()[static_cast<size_t>(id - 1)]);
    return S_OK;
  }

  // Starts at one for the reference that accessibleWindow keeps; those of clients are counted on
  // top.
  std::atomic<ULONG> references_{1};
  appState* app_;
  HWND window_;
};

}  // namespace

// The object of the window and what the events last announced of each part.
struct accessibleWindow {
  accessibleObject* object = nullptr;  // one reference of our own
  // True once `announced` holds a baseline to compare with. Until then the two lists below are
  // empty and must not be indexed.
  bool tracking = false;
  std::vector<accessiblePart> announced;
  // Tick of the last event for each part, with 0 for a part that has had none yet and so need not
  // wait.
  std::vector<ULONGLONG> lastEvent;
  bool timerSet = false;

  // Has nothing to do after disconnectAccessible, which clears the pointer; otherwise it detaches
  // before releasing, since a client may keep the object alive.
  ~accessibleWindow() {
    if (object) {
      object->detach();
      object->Release();
    }
  }
};

namespace {
accessibleWindow& accessOf(appState& app) {
  if (!app.accessible) app.accessible = std::make_shared<accessibleWindow>();
  return *app.accessible;
}
}  // namespace

void enterWindowApartment() {
  CoInitializeExCall(static_cast<void*>(nullptr), DWORD{COINIT_APARTMENTTHREADED});
}

LRESULT answerGetObject(appState& app, HWND window, WPARAM wParam, LPARAM lParam) {
  // Object ids are negative 32-bit numbers, and a 64-bit lParam may carry one with or without sign
  // extension. Comparing the low 32 bits matches both forms.
  if (static_cast<LONG>(lParam) != OBJID_CLIENT) return 0;
  accessibleWindow& a = accessOf(app);
  // Later requests get the same object, so a single detach() reaches every client.
  if (!a.object) a.object = new accessibleObject(app, window);
  return lresultFromObject(__uuidof(IAccessible), wParam, static_cast<IAccessible*>(a.object));
}

void accessibleFocusMoved(appState& app) {
  const HWND window = static_cast<HWND>(app.hwnd);
  if (!window) return;
  // Uses the same mapping as get_accFocus, so a client that queries after the event finds the
  // child the event named.
  const long child = app.focus != hitNone ? accessibleChild(app.focus) : CHILDID_SELF;
  win::NotifyWinEvent(DWORD{EVENT_OBJECT_FOCUS}, window, LONG{OBJID_CLIENT}, LONG{child});
  // The focused states changed with it and need no state event of their
  // own; texts and values held back by the rate limit stay pending.
  if (app.accessible && app.accessible->tracking) {
    const auto now = accessibleParts(app, app.snapshot(), windowFocused(window));
    for (size_t i = 0; i < now.size(); ++i) {
      const long focusBits = STATE_SYSTEM_FOCUSED;
      auto& was = app.accessible->announced[i].state;
      // Takes over the focused bit alone. Copying the whole part would mark a held-back text or
      // value as announced, and its event would never be sent.
      was = (was & ~focusBits) | (now[i].state & focusBits);
    }
  }
}

void accessibleStateChanged(appState& app) {
  const HWND window = static_cast<HWND>(app.hwnd);
  if (!window) return;
  accessibleWindow& a = accessOf(app);
  const auto now = accessibleParts(app, app.snapshot(), windowFocused(window));
  // The first call records what is on show without any event, because there is nothing earlier to
  // compare it with.
  if (!a.tracking) {
    a.announced = now;
    a.lastEvent.assign(now.size(), 0);
    a.tracking = true;
    return;
  }
  const ULONGLONG tick = GetTickCount64();
  ULONGLONG wait = 0;  // the soonest a held-back change may go
  for (size_t i = 0; i < now.size(); ++i) {
    const accessiblePart& was = a.announced[i];
    const accessiblePart& is = now[i];
    // A changed description or role goes out as a name change as well.
    const bool named = was.name != is.name || was.description != is.description || was.role != is.role;
    const bool valued = was.value != is.value;
    const bool stated = was.state != is.state;
    if (!named && !valued && !stated) continue;
    const ULONGLONG since = tick - a.lastEvent[i];
    // With the last event at tick 1000 and the present tick 1100, 100 ms have passed, so the
    // change waits 150 ms more. That remainder is at least 1, which lets a `wait` of 0 mean that
    // nothing is held back.
    if (a.lastEvent[i] != 0 && since < accessibleEventGapMs) {
      const ULONGLONG left = accessibleEventGapMs - since;
      if (wait == 0 || left < wait) wait = left;
      // The record is left untouched, so the next call finds the difference again. If the part has
      // returned to its announced content by then, no event is sent.
      continue;
    }
    const LONG child = static_cast<LONG>(i + 1);
    if (stated) win::NotifyWinEvent(DWORD{EVENT_OBJECT_STATECHANGE}, window, LONG{OBJID_CLIENT}, child);
    if (named) win::NotifyWinEvent(DWORD{EVENT_OBJECT_NAMECHANGE}, window, LONG{OBJID_CLIENT}, child);
    if (valued) win::NotifyWinEvent(DWORD{EVENT_OBJECT_VALUECHANGE}, window, LONG{OBJID_CLIENT}, child);
    // The whole part is recorded, since events for all its differences have just been sent.
    a.announced[i] = is;
    a.lastEvent[i] = tick;
  }
  if (wait != 0) {
    // Setting a timer with the same id replaces the running one, so one timer serves all parts and
    // is due when the first held-back change may go.
    win::SetTimer(window, accessibleTimer, static_cast<UINT>(wait), static_cast<TIMERPROC>(nullptr));
    a.timerSet = true;
  } else if (a.timerSet) {
    // A window timer keeps firing until it is killed, so it is stopped as soon as a pass leaves
    // nothing held back.
    win::KillTimer(window, accessibleTimer);
    a.timerSet = false;
  }
}

void disconnectAccessible(appState& app) {
  if (!app.accessible) return;
  accessibleWindow& a = *app.accessible;
  // Killing the timer needs the window handle, so this has to run while app.hwnd is still set.
  if (a.timerSet && app.hwnd) win::KillTimer(static_cast<HWND>(app.hwnd), accessibleTimer);
  a.timerSet = false;
  // The order matters: disconnecting needs a live object, detaching must come before our reference
  // goes, and the release comes last because it may delete the object.
  if (a.object) {
    // Remote clients lose their proxies; one in this process finds it detached.
    CoDisconnectObjectCall(static_cast<IUnknown*>(static_cast<IAccessible*>(a.object)), DWORD{0});
    a.object->detach();
    a.object->Release();
    a.object = nullptr;
  }
  // Stops accessibleFocusMoved from touching the old record; a later state change would start from
  // a fresh baseline.
  a.tracking = false;
}

}  // namespace kavrimot
